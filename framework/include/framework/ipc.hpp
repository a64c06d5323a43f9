// Page calls as the bridge hands them on: the call record, its one-shot responder and the answer.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/access.hpp"
#include "framework/result.hpp"

namespace framework {

// The arguments of a call: a JSON value, or raw bytes with the call's extra request headers.
struct Payload {
  nlohmann::json json = nlohmann::json::object();
  std::optional<std::vector<std::uint8_t>> raw;
  std::map<std::string, std::string> headers;  // header names in lower case
};

// A request's body as sent, or the text of why it could not be read.
using BodyResult = Result<std::string>;
using BodyDelivery = std::function<void(BodyResult)>;

// Starts reading a request's body and hands it to the delivery once it has arrived, on the main thread,
// at most once; the main loop keeps running meanwhile. A reader that drops the delivery unrun leaves the
// call unanswered, which its responder then answers. Call it once, on the main thread; refused calls
// never read the body.
using BodyReader = std::function<void(BodyDelivery)>;

// A reader of a body that is already in memory: it delivers at once, on the calling thread.
inline BodyReader body_in_memory(std::string body) {
  return [body = std::move(body)](const BodyDelivery& deliver) mutable { deliver(std::move(body)); };
}

struct Answer {
  enum class Kind { success, error };
  Kind kind = Kind::success;
  std::string body;                             // JSON text, or raw bytes for a binary success
  std::string content_type = "application/json";

  static Answer json_success(std::string json_text) { return {Kind::success, std::move(json_text), "application/json"}; }
  static Answer bytes_success(std::string bytes) { return {Kind::success, std::move(bytes), "application/octet-stream"}; }
  // Never throws: text that is not UTF-8 (a name or path the page sent, say) has each maximal ill-formed
  // subsequence replaced by U+FFFD before it is written as JSON.
  static Answer error(const nlohmann::json& value) noexcept;
  static Answer error_text(std::string_view text) noexcept;
};

// JSON text of a success answer's value; strings that are not valid UTF-8 (a file name, say) have their
// ill-formed bytes replaced, never thrown on.
inline std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The call's answer callback behind a lock; the first answer is delivered, later ones are dropped.
// A responder released unanswered delivers `unanswered_text` as an error, so every call gets an answer.
class Responder {
 public:
  static constexpr std::string_view unanswered_text = "the call ended without an answer";

  explicit Responder(std::function<void(Answer)> deliver) : deliver_(std::move(deliver)) {}
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();
  void respond(Answer answer);

 private:
  std::mutex mutex_;
  std::optional<std::function<void(Answer)>> deliver_;
};

// The web view that made a call, as the framework knows it (never as the page describes itself).
struct WebviewHandle {
  std::string window_label;
  std::string webview_label;
  CallerOrigin origin;
};

struct CallRecord {
  std::string command;                              // bytes as sent, not necessarily UTF-8
  std::map<std::string, std::string> headers;       // the request's, names in lower case
  BodyReader body;                                  // unread: the application's command reads none
  std::optional<std::vector<CommandGrant>> grants;  // absent for application commands
  WebviewHandle caller;
  std::shared_ptr<Responder> responder;
  std::uint32_t callback_id = 0;
  std::uint32_t error_id = 0;
};

// The application's page-command handler: true when it took the call (and will answer it once).
using CommandHandler = std::function<bool(CallRecord&& call)>;

// The bridge's answer operation; callable from any thread.
void answer_call(const WebviewHandle& caller, const std::shared_ptr<Responder>& responder, Answer answer,
                 std::string_view command, std::uint32_t callback_id, std::uint32_t error_id);

}  // namespace framework
