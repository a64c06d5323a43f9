// The start-up on Windows, run for real: ravolen.exe itself, and the failure paths in a child copy of this
// test program. Without a web-view host, building the application is the honest end of the start-up here.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>

#include "app_context.hpp"
#include "framework/app.hpp"
#include "framework/fatal.hpp"
#include "framework/thread.hpp"
#include "context_failure_report.hpp"
#include "startup.hpp"

namespace {

namespace fs = std::filesystem;

// When this variable is present in the environment, main runs one start-up case instead of the
// tests.
constexpr const char* child_variable = "RAVOLEN_STARTUP_CHILD";
char* volatile allocation_sink = nullptr;

// GetModuleFileNameW returns the length written, so the path is built from exactly that many
// characters of the MAX_PATH buffer.
fs::path own_directory() {
  wchar_t self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(std::wstring(self, length)).parent_path();
}

fs::path own_program() {
  wchar_t self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(std::wstring(self, length));
}

// The child's exit code, and everything it wrote to standard error.
struct ChildResult {
  DWORD exit_code = 0;
  std::string standard_error;
};

// Runs the program with its standard error on a pipe (and the other streams on NUL), with `child_case`
// in the environment when given.
ChildResult run_program(const fs::path& program, const char* child_case) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  // Both pipe ends start inheritable; the next line then makes only the read end non-inheritable,
  // so the child holds the write end alone.
  if (!::CreatePipe(&read_end, &write_end, &inheritable, 0)) std::abort();
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  // NUL is opened inheritable as well, so the child's standard input and output point at it.
  HANDLE null = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                              OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null;
  startup.hStdOutput = null;
  startup.hStdError = write_end;
  PROCESS_INFORMATION process{};
  // The program path is quoted so that spaces in it survive; CreateProcessW needs a writable
  // buffer, hence command.data().
  std::wstring command = L"\"" + program.native() + L"\"";
  // Set in this process's environment just before the launch, because the child inherits it (the
  // environment argument is null); it is cleared right after, so later children do not see it.
  if (child_case != nullptr) ::SetEnvironmentVariableA(child_variable, child_case);
  // Handle inheritance is on, so the pipe's write end and NUL reach the child.
  const BOOL started =
      ::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  ::SetEnvironmentVariableA(child_variable, nullptr);
  ::CloseHandle(write_end);
  ::CloseHandle(null);
  ChildResult result;
  // A failed start yields exit code 0xFFFFFFFF, which matches none of the expected statuses.
  if (!started) {
    ::CloseHandle(read_end);
    result.exit_code = static_cast<DWORD>(-1);
    return result;
  }
  // The read loop ends only when every copy of the write end is closed, which is why this process
  // closed its own copy above. Reading before waiting keeps the child from blocking on a full
  // pipe.
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) result.standard_error.append(buffer, got);
  ::CloseHandle(read_end);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::GetExitCodeProcess(process.hProcess, &result.exit_code);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  return result;
}

// Starts another copy of this test program, which main turns into the given start-up case.
ChildResult run_child_case(const char* child_case) { return run_program(own_program(), child_case); }

// The same boundary that the process entry puts around the application.
ravolen::StartupOptions options_under_test;
// start_application is expected not to return, and std::exit ends the process with the entry's
// status either way.
[[noreturn]] void start_with_options_under_test() {
  std::exit(framework::run_process_entry([] { ravolen::start_application(options_under_test); }));
}

// Each case adjusts options_under_test and then runs the start-up as the real entry would.
// "allocation" never starts it, and returns 0 only if the huge allocation somehow succeeded.
int run_as_child(std::string_view child_case) {
  if (child_case == "context-failure") {
    options_under_test.make_context = []() -> framework::AppContext { framework::panic("version text is broken"); };
  } else if (child_case == "thread-cannot-start") {
    options_under_test.context_stack_bytes = std::size_t{1} << 52;
  } else if (child_case == "allocation") {
    volatile std::size_t size = std::size_t{1} << 60;
    allocation_sink = new char[size];  // stored so that the allocation cannot be elided
    framework::write_stderr_line("still running");
    return 0;
  }
  start_with_options_under_test();
}

TEST(StartupWindows, TheExecutableStartsAndEndsWithoutAWebViewHost) {
  // No child case is given, so the real executable runs and must end with status 101 because no
  // web-view host is available.
  const ChildResult result = run_program(own_directory() / L"ravolen.exe", nullptr);
  EXPECT_EQ(result.exit_code, 101u);
  // Exactly the two lines of the report: the thread and place (a line and column of src/startup.cpp), the message.
  const std::string& err = result.standard_error;
  EXPECT_TRUE(err.starts_with("thread 'main' failed at src/startup.cpp:")) << err;
  EXPECT_TRUE(err.ends_with(":\nerror while running the application: no web-view host is available in this build\n"))
      << err;
  // Exactly two newlines, so the report is two lines with nothing else around it.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
}

TEST(StartupWindows, TheExecutableIsAGuiProgramWithItsStackAndResources) {
  // The executable is read whole so that its PE headers can be checked without loading it.
  std::ifstream in(own_directory() / L"ravolen.exe", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GE(bytes.size(), sizeof(IMAGE_DOS_HEADER));
  IMAGE_DOS_HEADER dos;
  std::memcpy(&dos, bytes.data(), sizeof dos);
  // e_lfanew gives the offset of the NT headers; the size is checked before copying from there.
  ASSERT_GE(bytes.size(), static_cast<std::size_t>(dos.e_lfanew) + sizeof(IMAGE_NT_HEADERS64));
  IMAGE_NT_HEADERS64 nt;
  std::memcpy(&nt, bytes.data() + dos.e_lfanew, sizeof nt);
  // A 64-bit image for the GUI subsystem, whose main thread reserves 1 << 20 = 1048576 bytes of
  // stack.
  EXPECT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
  EXPECT_EQ(nt.OptionalHeader.SizeOfStackReserve, 1u << 20);

  // Loaded as data and an image resource only, so no code in it runs while its resources are
  // looked up.
  HMODULE module = ::LoadLibraryExW((own_directory() / L"ravolen.exe").c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  EXPECT_NE(::FindResourceW(module, MAKEINTRESOURCEW(32512), RT_GROUP_ICON), nullptr);
  EXPECT_NE(::FindResourceW(module, MAKEINTRESOURCEW(1), RT_VERSION), nullptr);
  EXPECT_NE(::FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST), nullptr);
  ::FreeLibrary(module);
}

TEST(StartupWindows, FailedContextCreationReportsTheThreadThenTheContextFailure) {
  const ChildResult result = run_child_case("context-failure");
  EXPECT_EQ(result.exit_code, 101u);
  startup_test::expect_context_failure_report(result.standard_error, "version text is broken");
}

TEST(StartupWindows, ContextThreadThatCannotStartIsFatal) {
  const ChildResult result = run_child_case("thread-cannot-start");
  EXPECT_EQ(result.exit_code, 101u);
  EXPECT_NE(result.standard_error.find("thread 'main' failed at src/startup.cpp:"), std::string::npos)
      << result.standard_error;
  EXPECT_NE(result.standard_error.find("unable to create thread with 8MiB stack: "), std::string::npos);
}

// The C run time's abort ends the process with status 3.
TEST(StartupWindows, FailedAllocationWritesItsSizeAndEndsTheProcessAtOnce) {
  const ChildResult result = run_child_case("allocation");
  // The C run time's abort gives status 3, and only the size line reaches standard error.
  EXPECT_EQ(result.exit_code, 3u);
  EXPECT_EQ(result.standard_error, "memory allocation of 1152921504606846976 bytes failed\n");
}

// The system's name of the calling thread, where the system keeps one; nothing elsewhere.
std::optional<std::wstring> system_thread_name() {
  using GetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  // Looked up at run time, because kernel32 may not export GetThreadDescription; without it there
  // is no system name.
  const auto get = reinterpret_cast<GetThreadDescriptionFunction>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  PWSTR description = nullptr;
  // On success the description is allocated by the system and must be released with LocalFree
  // after it is copied.
  if (get == nullptr || FAILED(get(::GetCurrentThread(), &description))) return std::nullopt;
  std::wstring name(description);
  ::LocalFree(description);
  return name;
}

TEST(StartupWindows, TheContextThreadReservesItsStackAndCarriesItsName) {
  auto thread = framework::spawn_named_thread(ravolen::context_thread_name, ravolen::context_thread_stack_bytes, [] {
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    ::GetCurrentThreadStackLimits(&low, &high);
    // high - low is the thread's stack range, compared with the 8 MiB that the context thread
    // requests.
    return std::tuple(framework::current_thread_name(), static_cast<std::size_t>(high - low), system_thread_name());
  });
  ASSERT_TRUE(thread.has_value());
  auto [name, stack, system_name] = *thread->join();
  EXPECT_EQ(name, "app-context-creation");
  EXPECT_EQ(stack, std::size_t{8} * 1024 * 1024);
  // Checked only where the system keeps thread names.
  if (system_name) {
    EXPECT_EQ(*system_name, L"app-context-creation");
  }
}

}  // namespace

// A child copy of this program runs one case of the start-up instead of the tests.
int main(int argc, char** argv) {
  // A child started by run_child_case finds the variable and runs its case; otherwise the tests
  // run as usual.
  if (const char* child_case = std::getenv(child_variable)) return run_as_child(child_case);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
