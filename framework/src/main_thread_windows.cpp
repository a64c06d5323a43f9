// The main thread on Windows: the one that ran the static initialisers, before main.
#include "main_thread.hpp"

#include <windows.h>

namespace framework {
namespace {

const DWORD main_thread_id = ::GetCurrentThreadId();

}  // namespace

bool on_main_thread() noexcept { return ::GetCurrentThreadId() == main_thread_id; }

}  // namespace framework
