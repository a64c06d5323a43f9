// The native side of the page bridge: admission of every page call and its routing.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/access.hpp"
#include "framework/ipc.hpp"
#include "framework/service.hpp"

namespace framework {

// The script that every page gets before its own scripts: defines window.__nativeBridge.
const std::string& bridge_page_script();

class Bridge {
 public:
  Bridge(const AccessAuthority& authority, std::vector<Service*> services, CommandHandler handler);

  // Admits the call and hands it to its service or to the command handler; a refused call is
  // answered at once with its error text. Runs on the main thread and never blocks.
  void handle_call(CallRecord call);

 private:
  Service* find_service(std::string_view name) const;

  std::mutex authority_lock_;
  const AccessAuthority& authority_;
  std::vector<Service*> services_;
  CommandHandler handler_;
};

}  // namespace framework
