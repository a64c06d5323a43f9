// The built-in "app" service, which tells the page the product's name and version.
#pragma once

#include <memory>

#include "framework/service.hpp"

namespace framework {

// "name" and "version", as its setup gives them.
std::unique_ptr<Service> app_service();

}  // namespace framework
