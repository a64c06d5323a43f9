// The builder of an application's own page services: a name, a page script, a setup step and a handler.
#pragma once

#include <memory>
#include <string>

#include "framework/result.hpp"
#include "framework/service.hpp"

namespace framework {

class ServiceBuilder {
 public:
  explicit ServiceBuilder(std::string name) : name_(std::move(name)) {}
  ServiceBuilder& page_script(std::string script);
  ServiceBuilder& setup(ServiceSetup setup);
  ServiceBuilder& handler(ServiceHandler handler);
  // The main thread unless set: a handler that may block should run on the workers.
  ServiceBuilder& call_thread(CallThread thread);
  // Refuses the framework's own reserved names.
  Result<std::unique_ptr<Service>> build() &&;

 private:
  std::string name_;
  std::string script_;
  ServiceSetup setup_;
  ServiceHandler handler_;
  CallThread thread_ = CallThread::main;
};

}  // namespace framework
