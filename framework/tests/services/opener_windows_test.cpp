// The opener service on Windows with a recording launcher in place of the shell: nothing is launched.
#include <gtest/gtest.h>

#include <fstream>

#include "framework/services.hpp"
#include "service_call.hpp"
#include "windows_support.hpp"

namespace {

namespace fs = std::filesystem;
using framework::LaunchTarget;
using services_test::call_service;
using services_test::json_payload;
using services_test::text;

// The launcher it returns captures `this`, so the Recorder must outlive any service holding that
// launcher.
struct Recorder {
  std::vector<std::pair<LaunchTarget::Kind, std::string>> launched;
  framework::Launcher launcher() {
    // Every target is recorded and reported as launched, so the test sees exactly what the service
    // hands over and no program starts.
    return [this](const LaunchTarget& target) -> framework::Result<void> {
      launched.emplace_back(target.kind, target.text);
      return {};
    };
  }
};

TEST(OpenerServiceWindows, HandsOnlyAdmittedTargetsToTheLauncher) {
  services_test::AppDataDir app;
  fs::create_directories(app.path() / L"shown");
  std::ofstream(app.path() / L"shown" / L"item.txt") << "x";
  Recorder recorder;
  framework::ServiceScope scope;
  // One url entry and one path entry. $APPDATA names the application's data directory that
  // AppDataDir sets up for app.identifier().
  scope.allow = {{{"url", "https://*"}}, {{"path", "$APPDATA/shown/*"}}};
  auto service = services_test::set_up(framework::opener_service(recorder.launcher()), app.identifier(), &scope);

  // text() turns the wide path into the string form that the service receives and the recorder
  // stores, so the two can be compared directly.
  const std::string item = text(app.path() / L"shown" / L"item.txt");
  EXPECT_TRUE(call_service(*service, "open_url", json_payload({{"url", "https://server.test/a"}})).ok());
  EXPECT_FALSE(call_service(*service, "open_url", json_payload({{"url", "file:///C:/Windows"}})).ok());
  // Refused for its escape, which decodes to a byte that is not UTF-8.
  EXPECT_FALSE(call_service(*service, "open_url", json_payload({{"url", "https://x/%ff"}})).ok());
  auto opened = call_service(*service, "open_path", json_payload({{"path", item}}));
  EXPECT_TRUE(opened.ok()) << opened.error();
  // Revealing records the containing folder, not the item, as the third expected entry shows.
  auto shown = call_service(*service, "reveal_item_in_dir", json_payload({{"paths", {item}}}));
  EXPECT_TRUE(shown.ok()) << shown.error();
  EXPECT_FALSE(call_service(*service, "open_path", json_payload({{"path", text(app.path())}})).ok());
  EXPECT_FALSE(call_service(*service, "open_path", json_payload({{"path", "C:\\Windows\\notepad.exe"}})).ok());

  // The list is compared in order and in full, so any refused call that reached the launcher would
  // show up as an extra entry.
  const std::vector<std::pair<LaunchTarget::Kind, std::string>> expected = {
      {LaunchTarget::Kind::url, "https://server.test/a"},
      {LaunchTarget::Kind::path, item},
      {LaunchTarget::Kind::path, text(app.path() / L"shown")},
  };
  EXPECT_EQ(recorder.launched, expected);
}

// Refused before the shell is asked, so nothing runs even where the file would exist.
TEST(OpenerServiceWindows, ProgramsScriptsAndShortcutsAreNotOpened) {
  for (const char* path : {"C:\\none\\setup.exe", "C:\\none\\run.BAT", "C:\\none\\x.lnk", "C:\\none\\x.ps1",
                           "C:\\none\\x.js", "C:\\none\\x.msi", "C:\\none\\x.cmd"}) {
    SCOPED_TRACE(path);
    // Called directly, with no service or scope. The refusal rests on the extension alone, in any
    // letter case ("BAT"), and happens for paths that do not exist.
    auto result = framework::launch_with_default_handler({LaunchTarget::Kind::path, path});
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().text.starts_with("opening programs, scripts and shortcuts is not supported: "));
  }
}

}  // namespace
