// The path service's Windows forms: "\" and ";", drive-letter and UNC paths with either separator, and the
// base directories from the known folders.
#include <gtest/gtest.h>

#include "framework/services.hpp"
#include "service_call.hpp"
#include "windows_support.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using services_test::CommandCase;
using services_test::expect_command_cases;
using services_test::text;

TEST(PathServiceWindows, PageScriptCarriesTheBackslashAndTheSemicolon) {
  auto service = services_test::builtin_service("path");
  // The raw string is the literal as it appears in the script, where the single backslash
  // separator is written escaped as two.
  EXPECT_NE(service->page_script().find(R"({sep: "\\", delimiter: ";"})"), std::string::npos)
      << service->page_script();
}

TEST(PathServiceWindows, Commands) {
  auto service = services_test::builtin_service("path");
  // The expected directory comes from the shell's known folder, not from environment variables.
  const std::string app_data = text(services_test::known_folder(FOLDERID_RoamingAppData) / L"Ravolen");
  const std::string cwd = text(fs::current_path());

  // "/Windows" and "\Windows" are not absolute here (they have no drive), yet resolve_directory
  // still refuses them because they would replace the base's path. join keeps the first part's
  // separators and adds backslashes: "C:/a/", "/b", "c" gives "C:/a\b\c". normalize and resolve
  // turn every separator into a backslash. Names that are not UTF-8 cannot be converted and fail.
  const CommandCase cases[] = {
      {"resolve_directory", {{"directory", 14}}, app_data},
      {"resolve_directory", {{"directory", 14}, {"path", "a/../config.json"}}, app_data + "\\config.json"},
      {"resolve_directory", {{"directory", 14}, {"path", "sub\\x.json"}}, app_data + "\\sub\\x.json"},
      // Any root would replace the base: a drive, a drive-relative path, the current drive's root, UNC.
      {"resolve_directory", {{"directory", 14}, {"path", "C:\\Windows"}}, std::nullopt},
      {"resolve_directory", {{"directory", 14}, {"path", "C:Windows"}}, std::nullopt},
      {"resolve_directory", {{"directory", 14}, {"path", "\\Windows"}}, std::nullopt},
      {"resolve_directory", {{"directory", 14}, {"path", "/Windows"}}, std::nullopt},
      {"resolve_directory", {{"directory", 14}, {"path", "\\\\server\\share"}}, std::nullopt},
      // No user executables, fonts or run-time directory of the user's own.
      {"resolve_directory", {{"directory", 19}}, std::nullopt},
      {"resolve_directory", {{"directory", 20}}, std::nullopt},
      {"resolve_directory", {{"directory", 22}}, std::nullopt},
      {"join", {{"paths", {"C:\\data\\", "\\Ravolen", "config.json"}}}, "C:\\data\\Ravolen\\config.json"},
      {"join", {{"paths", {"C:/a/", "/b", "c"}}}, "C:/a\\b\\c"},
      {"join", {{"paths", {"\\\\server\\share", "x"}}}, "\\\\server\\share\\x"},
      {"basename", {{"path", "C:\\a\\b\\c.txt"}}, "c.txt"},
      {"basename", {{"path", "C:/a/b/"}}, "b"},
      {"basename", {{"path", "C:\\"}}, std::nullopt},
      {"dirname", {{"path", "C:\\a\\b.txt"}}, "C:\\a"},
      {"dirname", {{"path", "C:/a/b.txt"}}, "C:/a"},
      {"dirname", {{"path", "C:\\a"}}, "C:\\"},
      {"dirname", {{"path", "C:\\"}}, std::nullopt},
      {"dirname", {{"path", "C:"}}, std::nullopt},
      {"dirname", {{"path", "b.txt"}}, "."},
      {"extname", {{"path", "C:\\a\\b.tar.gz"}}, "gz"},
      {"extname", {{"path", "C:\\a\\b"}}, std::nullopt},
      {"is_absolute", {{"path", "C:\\a"}}, true},
      {"is_absolute", {{"path", "c:/a"}}, true},
      {"is_absolute", {{"path", "\\\\server\\share\\a"}}, true},
      {"is_absolute", {{"path", "C:a"}}, false},
      {"is_absolute", {{"path", "\\a"}}, false},
      {"is_absolute", {{"path", "/a"}}, false},
      {"is_absolute", {{"path", "a\\b"}}, false},
      {"normalize", {{"path", "C:/a/./b/../c/"}}, "C:\\a\\c"},
      {"normalize", {{"path", "C:\\"}}, "C:\\"},
      {"normalize", {{"path", "a\\..\\.."}}, ".."},
      {"normalize", {{"path", ""}}, "."},
      {"resolve", {{"path", "C:\\a\\b\\..\\c\\"}}, "C:\\a\\c"},
      {"resolve", {{"path", "C:/a//b/./c"}}, "C:\\a\\b\\c"},
      {"resolve", {{"path", "x\\.\\y"}}, cwd + "\\x\\y"},
      // Not UTF-8: no Windows name can hold it.
      {"basename", {{"path", "C:\\a\xff"}}, std::nullopt},
      {"normalize", {{"path", "C:\\a\xff"}}, std::nullopt},
      {"resolve", {{"path", "C:\\a\xff"}}, std::nullopt},
  };
  expect_command_cases(*service, cases);
}

TEST(PathServiceWindows, BaseDirectoriesAreTheKnownFolders) {
  // Read once each and reused for several directory numbers below.
  const fs::path roaming = services_test::known_folder(FOLDERID_RoamingAppData);
  const fs::path local = services_test::known_folder(FOLDERID_LocalAppData);
  struct Case {
    int directory;
    fs::path expected;
  };
  // Traced: 3 and 4 resolve to roaming, 2 and 5 to local. 13 and 14 add the identifier under
  // roaming, 15 and 16 under local, and 17 adds a logs folder beneath the roaming application
  // directory.
  const Case cases[] = {
      {3, roaming},
      {4, roaming},
      {2, local},
      {5, local},
      {6, services_test::known_folder(FOLDERID_Documents)},
      {21, services_test::known_folder(FOLDERID_Profile)},
      {13, roaming / L"Ravolen"},
      {14, roaming / L"Ravolen"},
      {15, local / L"Ravolen"},
      {16, local / L"Ravolen"},
      {17, roaming / L"Ravolen" / L"logs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directory);
    auto dir = framework::resolve_base_directory(c.directory, "Ravolen");
    ASSERT_TRUE(dir);
    // native() compares the wide strings exactly, so any difference in case or separator fails.
    EXPECT_EQ(dir->native(), c.expected.native());
  }
  // Neither separator may widen or leave the application's directory.
  for (const char* identifier : {"", ".", "..", "a/b", "a\\b"}) {
    SCOPED_TRACE(identifier);
    // "a\\b" is added to the Linux set because the backslash is a separator here too.
    EXPECT_FALSE(framework::resolve_base_directory(14, identifier));
  }
}

}  // namespace
