// The framework's own way to make a service from parts, under any name, its reserved ones included.
#pragma once

#include <memory>
#include <string>

#include "framework/service.hpp"

namespace framework {

// A service under any name. The framework's own services run on the workers unless they say otherwise;
// one without a handler answers every command as not found, and says so to the bridge beforehand.
std::unique_ptr<Service> make_service(std::string name, std::string page_script, ServiceSetup setup,
                                      ServiceHandler handler, CallThread thread = CallThread::worker);

}  // namespace framework
