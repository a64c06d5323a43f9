// Page calls as the bridge hands them on: the answer's texts, the one-shot responder and the answer operation.
#include "framework/ipc.hpp"

#include "framework/utf8.hpp"

namespace framework {

Answer Answer::error(const nlohmann::json& value) noexcept {
  try {
    // Strings inside compound values are replaced by the library's own rule; text goes through error_text.
    return {Kind::error, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json"};
  } catch (...) {
    return {Kind::error, R"("the error could not be written")", "application/json"};
  }
}

Answer Answer::error_text(std::string_view text) noexcept {
  try {
    return {Kind::error, nlohmann::json(decode_utf8_lossy(text)).dump(), "application/json"};
  } catch (...) {
    return {Kind::error, R"("the error could not be written")", "application/json"};
  }
}

Responder::~Responder() {
  if (deliver_ && *deliver_) {
    try {
      (*deliver_)(Answer::error_text(unanswered_text));
    } catch (...) {
      // A destructor reports nothing further; the answer could not be delivered.
    }
  }
}

void Responder::respond(Answer answer) {
  std::optional<std::function<void(Answer)>> deliver;
  {
    std::lock_guard lock(mutex_);
    deliver.swap(deliver_);
  }
  if (deliver && *deliver) (*deliver)(std::move(answer));
}

void answer_call(const WebviewHandle&, const std::shared_ptr<Responder>& responder, Answer answer, std::string_view,
                 std::uint32_t, std::uint32_t) {
  if (responder) responder->respond(std::move(answer));
}

}  // namespace framework
