// Opening beneath a directory handle on Windows: which names are taken, and a walk that opens each name
// relative to the directory before it and follows no reparse point.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "service_call.hpp"
#include "services/scoped_open_windows.hpp"
#include "windows_support.hpp"

#include <winioctl.h>  // after windows.h, which it needs

namespace {

namespace fs = std::filesystem;
using framework::services::OpenRequest;
using framework::services::ScopedError;
using framework::services::Target;

TEST(SafeName, TakesOnlyNamesThatWindowsReadsAsWritten) {
  struct Case {
    const char* name;
    bool safe;
  };
  const Case cases[] = {
      {"config.json", true},
      {"my config \xc3\xbc.json", true},
      {".profile", true},
      {"a..b", true},
      {"CONSOLE", true},
      {"COM10", true},
      {"LPT", true},
      {"con-fig", true},
      {"x~y", true},
      {"", false},
      {".", false},
      {"..", false},
      {"...", false},
      {"a/b", false},
      {"a\\b", false},
      {"C:", false},
      {"C:x", false},
      {"x:stream", false},
      {"x::$DATA", false},
      {"x.", false},
      {"x ", false},
      {"x. ", false},
      {"CON", false},
      {"con", false},
      {"Con.txt", false},
      {"CON .txt", false},
      {"PRN", false},
      {"AUX.json", false},
      {"NUL", false},
      {"nul.tar.gz", false},
      {"COM0", false},
      {"COM9", false},
      {"com1.log", false},
      {"LPT1", false},
      {"lpt9.x", false},
      {"COM\xc2\xb9", false},
      {"LPT\xc2\xb3", false},
      {"CONIN$", false},
      {"conout$.x", false},
      {"PROGRA~1", false},
      {"config~2.jso", false},
      {"x<y", false},
      {"x>y", false},
      {"x\"y", false},
      {"x|y", false},
      {"x?y", false},
      {"x*y", false},
      {"x\ty", false},
      {"x\x7f", true},
      {"x\xff", false},
      {"\xc3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(framework::services::is_safe_name(c.name), c.safe);
  }
}

class OpenBeneathWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / L"sub");
    std::ofstream(dir_.path() / L"sub" / L"file") << "inside";
    auto root = framework::services::open_root(services_test::text(dir_.path()), "open");
    ASSERT_TRUE(root);
    root_ = std::move(*root);
  }

  // The open's outcome, or -4 when it did not finish in time (a device name opened, say, can wait for ever).
  int error_of(std::vector<std::string> names, const OpenRequest& request) {
    const HANDLE root = root_.get();
    auto outcome = services_test::finishes_within(std::chrono::seconds(10), [root, names, request] {
      auto opened = framework::services::open_beneath(root, names, request, "open");
      if (opened) return 0;
      if (opened.error().kind == ScopedError::Kind::unsafe_name) return -1;
      if (opened.error().kind == ScopedError::Kind::symbolic_link) return -2;
      if (opened.error().kind == ScopedError::Kind::not_regular_file) return -3;
      return static_cast<int>(opened.error().os_error);
    });
    return outcome.value_or(-4);
  }

  services_test::AppDataDir dir_;
  framework::services::FileHandle root_;
};

TEST_F(OpenBeneathWindows, OpensPlainNamesOnlyAndNeverReplaces) {
  const OpenRequest read{FILE_GENERIC_READ, FILE_OPEN, Target::file};
  const OpenRequest create{FILE_GENERIC_WRITE, FILE_CREATE, Target::file};
  const OpenRequest directory{FILE_TRAVERSE, FILE_OPEN, Target::directory};
  struct Case {
    std::vector<std::string> names;
    OpenRequest request;
    int error;  // 0: opens; -1 unsafe name; -3 not a regular file; else the Windows error code
  };
  const Case cases[] = {
      {{"sub", "file"}, read, 0},
      {{"SUB", "FILE"}, read, 0},
      {{"sub"}, directory, 0},
      {{"sub", "fresh"}, create, 0},
      {{"sub", "file"}, create, ERROR_ALREADY_EXISTS},
      {{"sub"}, read, -3},
      {{"missing"}, read, ERROR_FILE_NOT_FOUND},
      {{"missing", "x"}, read, ERROR_FILE_NOT_FOUND},
      {{"sub", "file", "x"}, read, ERROR_PATH_NOT_FOUND},
      {{}, read, -1},
      {{".."}, read, -1},
      {{"sub", "..", ".."}, read, -1},
      {{"sub\\file"}, read, -1},
      {{"sub/file"}, read, -1},
      {{"C:\\Windows"}, read, -1},
      {{"sub", "file:stream"}, create, -1},
      {{"sub", "file."}, read, -1},
      {{"sub", "CON"}, create, -1},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& name : c.names) joined += "[" + name + "]";
    SCOPED_TRACE(joined);
    // The name check first: a name it wrongly takes is never opened (a device name could block the open).
    const bool names_safe =
        !c.names.empty() && std::ranges::all_of(c.names, [](const std::string& name) {
          return framework::services::is_safe_name(name);
        });
    if (names_safe != (c.error != -1)) {
      ADD_FAILURE() << "the name check " << (names_safe ? "takes" : "refuses") << " these names";
      continue;
    }
    EXPECT_EQ(error_of(c.names, c.request), c.error);
  }
  // Nothing was made but the one new file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / L"sub"), fs::directory_iterator()), 2);
}

TEST_F(OpenBeneathWindows, ADirectoryOnTheWayCannotBeRenamedWhileItIsHeld) {
  auto held = framework::services::open_beneath(root_.get(), std::vector<std::string>{"sub"},
                                                {FILE_TRAVERSE, FILE_OPEN, Target::directory}, "open");
  ASSERT_TRUE(held);
  const fs::path from = dir_.path() / L"sub";
  const fs::path to = dir_.path() / L"moved";
  EXPECT_FALSE(::MoveFileExW(from.c_str(), to.c_str(), 0));
  held->close();
  EXPECT_TRUE(::MoveFileExW(from.c_str(), to.c_str(), 0)) << ::GetLastError();
}

// Makes `link` a junction (a mount point) to `target`, which needs no privilege, unlike a symbolic link.
bool make_junction(const fs::path& link, const fs::path& target) {
  if (!::CreateDirectoryW(link.c_str(), nullptr)) return false;
  HANDLE handle = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // The mount point's buffer: the header, then the substitute name and an empty print name, each ending in NUL.
  const std::wstring substitute = L"\\??\\" + target.wstring();
  const WORD name_bytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  std::vector<WORD> buffer(8 + substitute.size() + 2, 0);
  const WORD data_bytes = static_cast<WORD>(8 + name_bytes + 2 * sizeof(wchar_t));
  auto* header = reinterpret_cast<DWORD*>(buffer.data());
  header[0] = IO_REPARSE_TAG_MOUNT_POINT;
  buffer[2] = data_bytes;
  buffer[4] = 0;                                            // substitute name: offset
  buffer[5] = name_bytes;                                   // and length
  buffer[6] = static_cast<WORD>(name_bytes + sizeof(wchar_t));  // print name: offset, length 0
  std::copy(substitute.begin(), substitute.end(), reinterpret_cast<wchar_t*>(buffer.data() + 8));
  DWORD returned = 0;
  const bool set = ::DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(), 8 + data_bytes, nullptr, 0,
                                     &returned, nullptr);
  ::CloseHandle(handle);
  return set && (::GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool is_reparse_point(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A symbolic link where this system makes one (it needs a privilege or the developer mode), else a
// junction. Wine 8 does neither: its CreateSymbolicLinkW reports success and makes nothing, and
// FSCTL_SET_REPARSE_POINT fails with ERROR_NOT_SUPPORTED, so this runs only on Windows.
TEST_F(OpenBeneathWindows, ALinkOnTheWayIsNotFollowed) {
  const fs::path outside = dir_.path() / L"outside";
  fs::create_directories(outside);
  const fs::path link = dir_.path() / L"link";
  const bool made = (::CreateSymbolicLinkW(link.c_str(), outside.c_str(),
                                           SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
                     is_reparse_point(link)) ||
                    make_junction(link, outside);
  if (!made) GTEST_SKIP() << "this system makes neither symbolic links nor junctions here";
  EXPECT_EQ(error_of({"link", "x"}, {FILE_GENERIC_WRITE, FILE_CREATE, Target::file}), -2);
  EXPECT_EQ(error_of({"link"}, {FILE_READ_ATTRIBUTES, FILE_OPEN, Target::any}), -2);
  EXPECT_TRUE(fs::is_empty(outside));
}

}  // namespace
