// The main thread on Linux: the one whose thread id is the process id.
#include "main_thread.hpp"

#include <unistd.h>

namespace framework {

bool on_main_thread() noexcept { return gettid() == getpid(); }

}  // namespace framework
