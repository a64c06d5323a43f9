// The service that the framework makes from parts: a name, a page script, a setup step and a handler.
#include "built_service.hpp"

namespace framework {
namespace {

// Holds the parts it was made with; an empty setup or handler becomes a skipped setup or a
// not-found answer.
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
  void setup(const ServiceEnvironment& environment) override {
    // An empty setup function is simply skipped, so a service may have none.
    if (setup_) setup_(environment);
  }
  Result<Answer> handle(const ServiceCall& call) override {
    // Without a handler every command gets the not-found answer, matching what may_handle reports.
    if (!handler_) return command_not_found(call.command);
    return handler_(call);
  }
  // Ignores the command: true exactly when a handler is held, so the bridge can refuse before
  // calling handle.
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

std::unique_ptr<Service> make_service(std::string name, std::string page_script, ServiceSetup setup,
                                      ServiceHandler handler, CallThread thread) {
  // The thread choice is stored as given and returned by call_thread.
  return std::make_unique<BuiltService>(std::move(name), std::move(page_script), std::move(setup), std::move(handler),
                                        thread);
}

}  // namespace framework
