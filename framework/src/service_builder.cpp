// The application's service builder: it refuses the framework's reserved names.
#include "framework/service_builder.hpp"

#include "built_service.hpp"
#include "framework/services.hpp"

namespace framework {

// Each setter replaces any earlier value and returns the builder so calls chain; build is
// rvalue-qualified, so it must be the builder's last call.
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

Result<std::unique_ptr<Service>> ServiceBuilder::build() && {
  // A reserved name fails the build before any service exists; names beginning with "__" and the
  // built-ins' names (such as "path" or "app") are refused.
  if (is_reserved_service_name(name_)) return fail("the service name \"" + name_ + "\" is reserved by the framework");
  // Every field is moved into the service except the call thread, which is a plain value.
  return make_service(std::move(name_), std::move(script_), std::move(setup_), std::move(handler_), thread_);
}

}  // namespace framework
