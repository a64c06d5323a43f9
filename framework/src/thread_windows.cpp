// Threads on Windows: _beginthreadex with a stack reservation, the name through SetThreadDescription.
#include <windows.h>

#include <process.h>

#include <cerrno>

#include "thread_platform.hpp"
#include "windows/wide_text.hpp"

namespace framework::detail {
namespace {

unsigned __stdcall thread_main(void* argument) {
  run_thread(*static_cast<ThreadHandle*>(argument));
  return 0;
}

using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Looked up, not linked: systems before Windows 10 version 1607 lack it, and a name is not worth failing for.
SetThreadDescriptionFunction set_thread_description() {
  static const auto function = reinterpret_cast<SetThreadDescriptionFunction>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  return function;
}

}  // namespace

std::error_code start_native_thread(ThreadHandle& handle, std::uint32_t stack_bytes) {
  // Without the flag the size would be what is committed at once, and the reservation would be rounded up.
  const std::uintptr_t thread =
      ::_beginthreadex(nullptr, stack_bytes, thread_main, &handle, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  // The C run time's error numbers, which the generic category words.
  if (thread == 0) return std::error_code(errno, std::generic_category());
  handle.native = thread;
  return {};
}

void join_native_thread(ThreadHandle& handle) {
  const auto thread = reinterpret_cast<HANDLE>(handle.native);
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
}

void name_current_thread(std::string_view name) {
  const SetThreadDescriptionFunction describe = set_thread_description();
  if (describe == nullptr) return;
  if (const auto wide = windows::wide_from_utf8(name)) describe(::GetCurrentThread(), wide->c_str());
}

}  // namespace framework::detail
