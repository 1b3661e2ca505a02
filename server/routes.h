#pragma once
// The workspace server's route table: every endpoint as one row (method,
// path, who may call it, the largest body, the handler in handlers.h).

#include <span>
#include <string_view>

#include "server/handlers.h"
#include "server/route_table.h"

namespace murla::server {

// The streaming path: its row answers a request that is no WebSocket
// upgrade; the network layer hands the upgrade to the router's
// authorize_stream.
inline constexpr std::string_view kStreamPath = "/api/v1/transcription/stream";

// Every path under it is the administrator's, one of no row too.
inline constexpr std::string_view kAdministrationPrefix = "/api/v1/admin/";

std::span<const Route<WorkspaceHandlers>> workspace_routes();

}  // namespace murla::server
