// Test helpers for the page services: a temporary directory, an environment override and a recorded call.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/service.hpp"

namespace services_test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ravolen-services-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Resolved, so that expected paths compare equal to the services' resolved ones.
    path_ = std::filesystem::canonical(pattern);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets or unsets one variable and restores the old value when it goes.
class EnvOverride {
 public:
  EnvOverride(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    apply(value);
  }
  ~EnvOverride() { apply(old_); }
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  void apply(const std::optional<std::string>& value) {
    if (value) setenv(name_.c_str(), value->c_str(), 1);
    else unsetenv(name_.c_str());
  }
  std::string name_;
  std::optional<std::string> old_;
};

// What a service did with one call: whether it took it, and every answer it delivered.
struct Outcome {
  bool handled = false;
  std::vector<framework::Answer> answers;

  bool ok() const { return answers.size() == 1 && answers[0].kind == framework::Answer::Kind::success; }
  std::string body() const { return answers.empty() ? std::string() : answers[0].body; }
  // The error text of a single error answer, without its JSON quoting.
  std::string error() const {
    if (answers.size() != 1 || answers[0].kind != framework::Answer::Kind::error) return "<no error answer>";
    return nlohmann::json::parse(answers[0].body).get<std::string>();
  }
};

inline Outcome call_service(framework::Service& service, std::string command, framework::Payload payload,
                            const framework::ServiceScope* scope = nullptr) {
  // Kept beyond the responder, which drops the deliver callback after the first answer.
  auto answers = std::make_shared<std::vector<framework::Answer>>();
  framework::ServiceCall call;
  call.command = std::move(command);
  call.payload = std::move(payload);
  call.scope = scope;
  call.responder = std::make_shared<framework::Responder>(
      [answers](framework::Answer answer) { answers->push_back(std::move(answer)); });
  Outcome outcome;
  outcome.handled = service.handle(call);
  outcome.answers = *answers;
  return outcome;
}

inline framework::Payload json_payload(nlohmann::json args) {
  framework::Payload payload;
  payload.json = std::move(args);
  return payload;
}

}  // namespace services_test
