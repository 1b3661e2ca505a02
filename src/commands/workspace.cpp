#include "commands/workspace.h"

#include <chrono>
#include <memory>
#include <span>

#include "base/base64.h"
#include "base/logging.h"
#include "base/text.h"
#include "commands/backend_origin.h"
#include "commands/keychain.h"
#include "net/http.h"
#include "platform/app.h"
#include "platform/keyring/keyring.h"
#include "storage/storage.h"

namespace murla::resources {
std::span<const unsigned char> test_audio_wav();
}

namespace murla::commands::workspace {
namespace {

constexpr std::string_view kLogTarget = "murla::commands::keychain";
constexpr std::chrono::milliseconds kEnrollmentTimeout{12000};
constexpr std::size_t kMaxReplyBytes = 1048576;

std::size_t char_count(std::string_view text) {
  auto decoded = code_points(text);
  return decoded ? decoded->size() : text.size();
}

bool is_blank(std::string_view text) { return valid_utf8(text) && trim_unicode(text).empty(); }

const Json* string_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &*it;
}

}  // namespace

Json to_json(const EnrolledWorkspace& workspace) {
  return Json{{"name", workspace.name},
              {"role", workspace.role},
              {"user_id", workspace.user_id},
              {"user_name", workspace.user_name}};
}

std::optional<std::string> normalize_invite_code(std::string_view code) {
  std::string out;
  for (char c : code) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '-') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    out.push_back(c);
  }
  if (out.size() != 12) return std::nullopt;
  for (char c : out) {
    if (kInviteAlphabet.find(c) == std::string_view::npos) return std::nullopt;
  }
  return out;
}

Result<std::string> checked_enrollment_label(std::string_view text, std::string_view label, std::size_t max_chars) {
  const auto invalid = [&] { return make_error(std::string(label) + "格式无效"); };
  auto decoded = code_points(text);
  if (!decoded) return invalid();
  std::string joined;
  std::size_t chars = 0;
  bool pending_space = false;
  for (char32_t c : *decoded) {
    if (is_white_space(c)) {
      pending_space = !joined.empty();
      continue;
    }
    if (is_control(c)) return invalid();
    if (pending_space) {
      joined.push_back(' ');
      ++chars;
      pending_space = false;
    }
    append_utf8(joined, c);
    ++chars;
  }
  if (joined.empty() || chars > max_chars) return invalid();
  return joined;
}

bool is_wire_secret(std::string_view text) {
  if (text.size() < 40 || text.size() > 256) return false;
  for (char c : text) {
    const bool allowed =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

Result<Enrollment> parse_enrollment_response(std::string_view body) {
  const auto malformed = [] { return make_error("Murla 团队入网响应格式无效"); };
  auto json = parse_json(body);
  if (!json || !json->is_object()) return malformed();
  const Json* token = string_member(*json, "token");
  const auto workspace = json->find("workspace");
  if (token == nullptr || workspace == json->end() || !workspace->is_object()) return malformed();
  const Json* name = string_member(*workspace, "name");
  const Json* role = string_member(*workspace, "role");
  const Json* user_id = string_member(*workspace, "user_id");
  const Json* user_name = string_member(*workspace, "user_name");
  if (name == nullptr || role == nullptr || user_id == nullptr || user_name == nullptr) return malformed();

  Enrollment enrollment{
      token->get<std::string>(),
      {name->get<std::string>(), role->get<std::string>(), user_id->get<std::string>(), user_name->get<std::string>()}};
  const EnrolledWorkspace& w = enrollment.workspace;
  const bool valid = w.role == "member" && !is_blank(w.name) && char_count(w.name) <= 80 && !is_blank(w.user_id) &&
                     w.user_id.size() <= 128 && !is_blank(w.user_name) && char_count(w.user_name) <= 80 &&
                     is_wire_secret(enrollment.token);
  if (!valid) return make_error("Murla 团队入网响应无效");
  return enrollment;
}

Result<std::string> request_workspace_stream_ticket(Keyring& keys, murla::storage::Storage& store,
                                                    std::string_view base_url) {
  log::info(kLogTarget, "Workspace stream ticket request started");
  auto reply = keychain::workspace_json_request(keys, store, "POST", base_url, "/api/v1/workspace/stream-ticket");
  if (!reply) {
    log::warn(kLogTarget, "Workspace stream ticket request failed: {}", reply.error().text);
    return reply.take_error();
  }
  const Json* ticket = reply->is_object() ? string_member(*reply, "ticket") : nullptr;
  if (ticket == nullptr || !is_wire_secret(ticket->get_ref<const std::string&>())) {
    log::warn(kLogTarget, "Workspace stream ticket response was invalid");
    return make_error("Murla 流式票据响应无效");
  }
  log::info(kLogTarget, "Workspace stream ticket request succeeded");
  return ticket->get<std::string>();
}

Result<Json> get_workspace_status(Keyring& keys, murla::storage::Storage& store, std::string_view base_url) {
  return keychain::workspace_json_request(keys, store, "GET", base_url, "/api/v1/workspace/status");
}

Result<EnrolledWorkspace> enroll_workspace(Keyring& keys, murla::storage::Storage& store,
                                           const EnrollmentInput& input) {
  auto base = keychain::validated_workspace_base_url(input.base_url, store);
  if (!base) return base.take_error();
  auto target = net::parse_url(base->origin() + "/api/v1/enrollment/exchange");
  if (!target) return make_error("Murla 团队入网地址无效");
  auto invite = normalize_invite_code(input.invite_code);
  if (!invite) return make_error("邀请码格式无效");
  auto user_name = checked_enrollment_label(input.user_name, "成员名称", 80);
  if (!user_name) return user_name.take_error();
  auto device_label = checked_enrollment_label(input.device_label, "设备名称", 120);
  if (!device_label) return device_label.take_error();

  const Json body{{"invite_code", *invite},
                  {"user_name", user_name.value()},
                  {"device_label", device_label.value()},
                  {"client_version", kClientVersion}};
  net::HttpRequest request;
  request.method = "POST";
  request.url = target->serialize();
  request.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}};
  request.body = compact_json(body);
  request.timeout = kEnrollmentTimeout;
  request.max_reply_bytes = kMaxReplyBytes;
  auto reply = net::perform(request);
  if (!reply) {
    switch (reply.error().kind) {
      case net::HttpFailure::Setup: return make_error("无法初始化 Murla 团队连接");
      case net::HttpFailure::Transport: return make_error("无法连接 Murla 团队服务器");
      case net::HttpFailure::TooLarge: return make_error("Murla 团队入网响应超过大小上限");
      case net::HttpFailure::BodyRead: return make_error("无法读取 Murla 团队入网响应");
    }
  }
  const int status = reply->status;
  if (status == 400) return make_error("邀请码不可用");
  if (status == 429) return make_error("请求过于频繁，请稍后重试");
  if (status == 503) return make_error("团队入网暂不可用");
  if (status < 200 || status > 299) return make_error("团队入网失败: HTTP " + std::to_string(status));

  auto enrollment = parse_enrollment_response(reply->body);
  if (!enrollment) return enrollment.take_error();
  if (auto stored = keychain::write_workspace_token(keys, enrollment->token, "无法将团队凭据写入 macOS 钥匙串: ");
      !stored) {
    return stored.take_error();
  }
  log::info(kLogTarget, "Workspace enrollment credential stored in macOS Keychain");
  return std::move(enrollment->workspace);
}

std::string test_audio_b64() {
  const auto clip = resources::test_audio_wav();
  return encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(clip.data()), clip.size()));
}

}  // namespace murla::commands::workspace

namespace murla::commands::workspace::ops {
namespace {

Keyring& keyring() { return platform::keyring::secret_service(); }
murla::storage::Storage& store_of(bridge::CommandCall& call) { return call.state<murla::storage::Storage>(); }

}  // namespace

bridge::CommandOutcome set_trusted_backend_url(bridge::CommandCall& call) {
  auto step = storage::begin_trust(store_of(call), call.text("value"), call.boolean("interactive"));
  if (!step) return step.take_error();
  if (!step->needs_dialog) return Json(step->origin);

  // The dialog lives on the main thread; its answer completes the command
  // there while this pool thread is free again.
  platform::App& app = call.app();
  auto store = app.states().shared<murla::storage::Storage>();
  const platform::Responder responder = call.responder();
  const std::string origin = step->origin;
  auto shown = app.post_main_thread_task([&app, store, responder, origin] {
    app.dialogs().message(storage::trust_dialog(origin),
                          [store, responder, origin](const std::optional<std::string>& pressed) {
                            auto answer = storage::finish_trust(*store, origin, pressed);
                            if (answer) {
                              responder.resolve(Json(answer.value()));
                            } else {
                              responder.reject(answer.error().text);
                            }
                          });
  });
  // A dialog that cannot be shown counts as a refusal.
  if (!shown) return make_error(std::string(storage::kTrustCancelledError));
  return bridge::NoReply{};
}

bridge::CommandOutcome reset_trusted_backend_url(bridge::CommandCall& call) {
  return bridge::text_outcome(storage::reset_trusted_backend_url(store_of(call)));
}

bridge::CommandOutcome set_workspace_token(bridge::CommandCall& call) {
  return bridge::status_outcome(keychain::set_workspace_token(keyring(), call.text("token")));
}

bridge::CommandOutcome delete_workspace_token(bridge::CommandCall&) {
  return bridge::status_outcome(keychain::delete_workspace_token(keyring()));
}

bridge::CommandOutcome has_workspace_token(bridge::CommandCall&) {
  auto has = keychain::has_workspace_token(keyring());
  if (!has) return has.take_error();
  return Json(has.value());
}

bridge::CommandOutcome request_workspace_stream_ticket(bridge::CommandCall& call) {
  return bridge::text_outcome(
      workspace::request_workspace_stream_ticket(keyring(), store_of(call), call.text("baseUrl")));
}

bridge::CommandOutcome get_workspace_status(bridge::CommandCall& call) {
  auto status = workspace::get_workspace_status(keyring(), store_of(call), call.text("baseUrl"));
  if (!status) return status.take_error();
  return std::move(status.value());
}

bridge::CommandOutcome enroll_workspace(bridge::CommandCall& call) {
  auto enrolled = workspace::enroll_workspace(
      keyring(), store_of(call),
      {call.text("baseUrl"), call.text("inviteCode"), call.text("userName"), call.text("deviceLabel")});
  if (!enrolled) return enrolled.take_error();
  return to_json(enrolled.value());
}

bridge::CommandOutcome get_test_audio_b64(bridge::CommandCall&) { return Json(test_audio_b64()); }

}  // namespace murla::commands::workspace::ops
