// The service builder, the service it builds, and small helpers that every page service uses.
#include "framework/service.hpp"

#include <array>
#include <cstring>
#include <system_error>

#include "services/internal.hpp"

namespace framework {
namespace {

// The built-in services' names: an application service under one of them would shadow or be shadowed.
constexpr std::array<std::string_view, 9> reserved_names = {"path",      "event", "window", "webview", "app",
                                                            "resources", "image", "menu",   "channel"};

bool is_reserved(std::string_view name) {
  if (name.starts_with("__")) return true;
  for (std::string_view reserved : reserved_names)
    if (name == reserved) return true;
  return false;
}

class BuiltService final : public Service {
 public:
  BuiltService(std::string name, std::string script, ServiceSetup setup, ServiceHandler handler, CallThread thread)
      : name_(std::move(name)),
        script_(std::move(script)),
        setup_(std::move(setup)),
        handler_(std::move(handler)),
        thread_(thread) {}

  const std::string& name() const override { return name_; }
  const std::string& page_script() const override { return script_; }
  void setup(Application& app) override {
    if (setup_) setup_(app);
  }
  bool handle(ServiceCall& call) override { return handler_ && handler_(call); }
  bool may_handle(std::string_view) const override { return static_cast<bool>(handler_); }
  CallThread call_thread() const override { return thread_; }

 private:
  std::string name_;
  std::string script_;
  ServiceSetup setup_;
  ServiceHandler handler_;
  CallThread thread_;
};

}  // namespace

ServiceBuilder& ServiceBuilder::page_script(std::string script) {
  script_ = std::move(script);
  return *this;
}

ServiceBuilder& ServiceBuilder::setup(ServiceSetup setup) {
  setup_ = std::move(setup);
  return *this;
}

ServiceBuilder& ServiceBuilder::handler(ServiceHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

ServiceBuilder& ServiceBuilder::call_thread(CallThread thread) {
  thread_ = thread;
  return *this;
}

std::expected<std::unique_ptr<Service>, std::string> ServiceBuilder::build() && {
  if (is_reserved(name_)) return std::unexpected("the service name \"" + name_ + "\" is reserved by the framework");
  return services::make_service(std::move(name_), std::move(script_), std::move(setup_), std::move(handler_),
                                thread_);
}

namespace services {

std::unique_ptr<Service> make_service(std::string name, std::string page_script, ServiceSetup setup,
                                      ServiceHandler handler, CallThread thread) {
  return std::make_unique<BuiltService>(std::move(name), std::move(page_script), std::move(setup),
                                        std::move(handler), thread);
}

std::expected<std::string, std::string> string_argument(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return std::unexpected("the arguments must be a JSON object");
  auto it = args.find(key);
  if (it == args.end()) return std::unexpected("missing argument `" + std::string(key) + "`");
  if (!it->is_string()) return std::unexpected("argument `" + std::string(key) + "` must be a string");
  return it->get<std::string>();
}

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace services
}  // namespace framework
