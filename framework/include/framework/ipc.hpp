// Page calls as the bridge hands them on: the call record, its one-shot responder and the answer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/access.hpp"

namespace framework {

// The arguments of a call: a JSON value, or raw bytes with the call's extra request headers.
struct Payload {
  nlohmann::json json = nlohmann::json::object();
  std::optional<std::vector<std::uint8_t>> raw;
  std::map<std::string, std::string> headers;  // header names in lower case
};

struct Answer {
  enum class Kind { success, error };
  Kind kind = Kind::success;
  std::string body;                             // JSON text, or raw bytes for a binary success
  std::string content_type = "application/json";

  static Answer json_success(std::string json_text) { return {Kind::success, std::move(json_text), "application/json"}; }
  static Answer bytes_success(std::string bytes) { return {Kind::success, std::move(bytes), "application/octet-stream"}; }
  static Answer error(const nlohmann::json& value) { return {Kind::error, value.dump(), "application/json"}; }
  static Answer error_text(std::string_view text) { return error(nlohmann::json(std::string(text))); }
};

// The call's answer callback behind a lock; the first answer is delivered, later ones are dropped.
class Responder {
 public:
  explicit Responder(std::function<void(Answer)> deliver) : deliver_(std::move(deliver)) {}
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
  std::string command;
  Payload payload;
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
