// The built-in "path" service, which builtin_services() lists first.
#pragma once

#include <memory>

#include "framework/service.hpp"

namespace framework {

// Path arithmetic for the page and the base directories of the application its setup names.
std::unique_ptr<Service> path_service();

}  // namespace framework
