// The opener service on Windows with a recording launcher in place of the shell: nothing is launched.
#include <gtest/gtest.h>

#include <fstream>

#include "framework/services.hpp"
#include "service_call.hpp"
#include "services/internal.hpp"
#include "windows_support.hpp"

namespace {

namespace fs = std::filesystem;
using framework::services::LaunchTarget;
using services_test::call_service;
using services_test::json_payload;
using services_test::text;

// Recorder stands in for the shell: its launcher stores each target's kind and text and reports
// success, so the test sees exactly what the service would have launched, and in what order.
struct Recorder {
  std::vector<std::pair<LaunchTarget::Kind, std::string>> launched;
  framework::services::Launcher launcher() {
    // The lambda captures this, so the Recorder must outlive the service that holds the launcher;
    // here both live until the end of the test.
    return [this](const LaunchTarget& target) -> std::expected<void, std::string> {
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
  auto service = framework::services::opener_service(app.identifier(), recorder.launcher());
  framework::ServiceScope scope;
  // The scope admits any https URL and anything beneath $APPDATA/shown, so the file URL, the app
  // data directory itself and notepad.exe all fall outside it.
  scope.allow = {{{"url", "https://*"}}, {{"path", "$APPDATA/shown/*"}}};

  const std::string item = text(app.path() / L"shown" / L"item.txt");
  EXPECT_TRUE(call_service(*service, "open_url", json_payload({{"url", "https://server.test/a"}}), &scope).ok());
  EXPECT_FALSE(call_service(*service, "open_url", json_payload({{"url", "file:///C:/Windows"}}), &scope).ok());
  EXPECT_FALSE(call_service(*service, "open_url", json_payload({{"url", "https://x/%ff"}}), &scope).ok());
  auto opened = call_service(*service, "open_path", json_payload({{"path", item}}), &scope);
  EXPECT_TRUE(opened.ok()) << opened.error();
  auto shown = call_service(*service, "reveal_item_in_dir", json_payload({{"paths", {item}}}), &scope);
  EXPECT_TRUE(shown.ok()) << shown.error();
  EXPECT_FALSE(call_service(*service, "open_path", json_payload({{"path", text(app.path())}}), &scope).ok());
  EXPECT_FALSE(call_service(*service, "open_path", json_payload({{"path", "C:\\Windows\\notepad.exe"}}), &scope).ok());

  // Only three launches are expected. Refused calls never reach the launcher, and
  // reveal_item_in_dir hands over the item's parent directory rather than the item itself.
  const std::vector<std::pair<LaunchTarget::Kind, std::string>> expected = {
      {LaunchTarget::Kind::url, "https://server.test/a"},
      {LaunchTarget::Kind::path, item},
      {LaunchTarget::Kind::path, text(app.path() / L"shown")},
  };
  EXPECT_EQ(recorder.launched, expected);
}

// Refused before the shell is asked, so nothing runs even where the file would exist.
TEST(OpenerServiceWindows, ProgramsScriptsAndShortcutsAreNotOpened) {
  // The upper-case ".BAT" shows that the extension check ignores case. None of these paths need to
  // exist, because refusal comes before any lookup.
  for (const char* path : {"C:\\none\\setup.exe", "C:\\none\\run.BAT", "C:\\none\\x.lnk", "C:\\none\\x.ps1",
                           "C:\\none\\x.js", "C:\\none\\x.msi", "C:\\none\\x.cmd"}) {
    SCOPED_TRACE(path);
    // Called directly rather than through the service, so no scope takes part and only the
    // extension decides.
    auto result = framework::services::launch_with_default_handler({LaunchTarget::Kind::path, path});
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("opening programs, scripts and shortcuts is not supported: "));
  }
}

}  // namespace
