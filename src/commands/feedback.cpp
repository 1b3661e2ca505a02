#include "commands/feedback.h"

#include <chrono>
#include <exception>

#include "base/logging.h"
#include "bridge/args.h"
#include "commands/keychain.h"
#include "net/http.h"
#include "net/url.h"
#include "platform/keyring/keyring.h"
#include "storage/storage.h"

namespace murla::commands::feedback {
namespace {

using murla::feedback::endpoint_path;
using murla::feedback::is_ticket_id;
using murla::feedback::kInvalidContent;
using murla::feedback::kInvalidTicketId;
using murla::feedback::kMalformedReply;
using murla::feedback::receipt_from_wire;
using murla::feedback::status_from_wire;
using murla::feedback::validate_submission;
using murla::feedback::wire_submission;

constexpr std::string_view kLogTarget = "murla::commands::feedback";
constexpr std::chrono::milliseconds kRequestTimeout{20000};

Error status_error(int status) {
  switch (status) {
    case 401: return make_error("团队身份已失效，请重新加入团队");
    case 404: return make_error("反馈工单不存在");
    case 413: return make_error("反馈截图超过大小限制");
    case 422: return make_error(std::string(kInvalidContent));
    case 429: return make_error("反馈提交过于频繁，请稍后重试");
    case 503: return make_error("团队反馈暂不可用");
    default: return make_error("反馈请求失败: HTTP " + std::to_string(status));
  }
}

}  // namespace

Result<Json> feedback_request(Keyring& keyring, murla::storage::Storage& store, std::string_view base_url,
                              FeedbackEndpoint endpoint, std::string_view ticket_id, std::optional<std::string> body) {
  auto base = keychain::validated_workspace_base_url(base_url, store);
  if (!base) return base.take_error();
  auto target = net::parse_url(base->origin() + endpoint_path(endpoint, ticket_id));
  if (!target) return make_error("Murla 反馈服务地址无效");
  auto token = keychain::optional_workspace_token(keyring);
  if (!token) return token.take_error();
  if (!token.value()) return make_error("团队访问令牌未配置");

  net::HttpRequest request;
  request.method = endpoint == FeedbackEndpoint::Status ? "GET" : "POST";
  request.url = target->serialize();
  request.headers = {{"Authorization", "Bearer " + *token.value()}, {"Cache-Control", "no-store"}};
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::move(body);
  }
  request.timeout = kRequestTimeout;
  request.max_reply_bytes = kMaxReplyBytes;
  auto reply = net::perform(request);
  if (!reply) {
    log::warn(kLogTarget, "Feedback request failed: {}", reply.error().detail);
    switch (reply.error().kind) {
      case net::HttpFailure::Setup: return make_error("无法初始化 Murla 反馈连接");
      case net::HttpFailure::Transport: return make_error("无法连接 Murla 反馈服务");
      case net::HttpFailure::TooLarge: return make_error("Murla 反馈响应超过大小上限");
      case net::HttpFailure::BodyRead: return make_error("无法读取 Murla 反馈响应");
    }
  }
  if (reply->status < 200 || reply->status > 299) return status_error(reply->status);
  auto json = parse_json(reply->body);
  if (!json) return make_error(std::string(kMalformedReply));
  return std::move(*json);
}

Result<FeedbackTicketReceipt> submit_feedback(Keyring& keyring, murla::storage::Storage& store,
                                              std::string_view base_url, FeedbackSubmission submission) {
  if (auto valid = validate_submission(submission); !valid) return valid.take_error();
  std::string body;
  try {
    body = compact_json(wire_submission(std::move(submission)));
  } catch (const std::exception&) {
    return make_error("无法准备反馈内容");
  }
  auto reply = feedback_request(keyring, store, base_url, FeedbackEndpoint::Create, {}, std::move(body));
  if (!reply) return reply.take_error();
  return receipt_from_wire(reply.value());
}

namespace {

Result<FeedbackTicketStatus> ticket_request(Keyring& keyring, murla::storage::Storage& store, std::string_view base_url,
                                            std::string_view ticket_id, FeedbackEndpoint endpoint) {
  if (!is_ticket_id(ticket_id)) return make_error(std::string(kInvalidTicketId));
  auto reply = feedback_request(keyring, store, base_url, endpoint, ticket_id, std::nullopt);
  if (!reply) return reply.take_error();
  return status_from_wire(reply.value());
}

}  // namespace

Result<FeedbackTicketStatus> get_feedback_ticket(Keyring& keyring, murla::storage::Storage& store,
                                                 std::string_view base_url, std::string_view ticket_id) {
  return ticket_request(keyring, store, base_url, ticket_id, FeedbackEndpoint::Status);
}

Result<FeedbackTicketStatus> withdraw_feedback_ticket(Keyring& keyring, murla::storage::Storage& store,
                                                      std::string_view base_url, std::string_view ticket_id) {
  return ticket_request(keyring, store, base_url, ticket_id, FeedbackEndpoint::Withdraw);
}

}  // namespace murla::commands::feedback

namespace murla::commands::feedback::ops {
namespace {

Keyring& keyring() { return platform::keyring::secret_service(); }
murla::storage::Storage& store_of(bridge::CommandCall& call) { return call.state<murla::storage::Storage>(); }

template <class T>
bridge::CommandOutcome record_outcome(Result<T> result) {
  if (!result) return result.take_error();
  return murla::feedback::to_json(result.value());
}

}  // namespace

bridge::CommandOutcome submit_feedback(bridge::CommandCall& call) {
  auto submission = murla::feedback::read_submission(call.json("data"));
  if (!submission) return make_error(bridge::invalid_args_text(call.name(), "data", submission.error().text));
  return record_outcome(
      feedback::submit_feedback(keyring(), store_of(call), call.text("baseUrl"), std::move(submission.value())));
}

bridge::CommandOutcome get_feedback_ticket(bridge::CommandCall& call) {
  return record_outcome(
      feedback::get_feedback_ticket(keyring(), store_of(call), call.text("baseUrl"), call.text("ticketId")));
}

bridge::CommandOutcome withdraw_feedback_ticket(bridge::CommandCall& call) {
  return record_outcome(
      feedback::withdraw_feedback_ticket(keyring(), store_of(call), call.text("baseUrl"), call.text("ticketId")));
}

}  // namespace murla::commands::feedback::ops
