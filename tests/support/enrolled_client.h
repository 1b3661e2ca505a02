#pragma once
// The client side of the workspace benchmarks: a workspace server on its own
// data, one enrolled device, and Murla's store (trusting that server) and an
// in-memory keyring holding the device's credential.

#include <memory>
#include <string>

#include "base/logging.h"
#include "commands/keychain.h"
#include "platform/keyring/memory_keyring.h"
#include "storage/settings.h"
#include "storage/storage.h"
#include "tests/server/server_harness.h"

namespace murla::testing {

struct EnrolledClient {
  TempDir folder;
  std::unique_ptr<ServerProcess> server;
  std::unique_ptr<storage::Storage> store;
  platform::keyring::MemoryKeyring keys;
  std::string token;
  std::string base_url;

  std::filesystem::path db_path() const { return folder / "murla.db"; }

  // Starts everything once; the benchmarks' setup, so failures are not checked.
  void start() {
    log::init("warn", false);
    server = std::make_unique<ServerProcess>(ServerOptions{.create_invite = false, .control = false});
    token = server->enroll();
    base_url = "http://127.0.0.1:" + std::to_string(server->port());
    store = std::move(storage::Storage::open(db_path()).value());
    static_cast<void>(store->set(storage::kBackendBaseUrl, Json(base_url)));
    static_cast<void>(commands::keychain::set_workspace_token(keys, token));
  }
};

}  // namespace murla::testing
