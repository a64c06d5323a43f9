// The opener service end to end: a recording handler stands in for the desktop's default handlers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "framework/services.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using services_test::call_service;
using services_test::json_payload;

// A desktop of its own, set up before GIO first reads one: a handler for web, mail, telephone and
// folder addresses whose program appends its argument to a file.
class RecordingDesktop : public ::testing::Environment {
 public:
  void SetUp() override {
    root_ = std::make_unique<services_test::TempDir>();
    const fs::path root = root_->path();
    fs::create_directories(root / "data/applications");
    fs::create_directories(root / "config");
    fs::create_directories(root / "system-data");
    fs::create_directories(root / "system-config");
    log_ = root / "launched";

    const fs::path program = root / "record.sh";
    // The script appends its first argument and a newline to the log, so each launch adds exactly
    // one line.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log_.string() << "'\n";
    // owner_all makes the script executable; without it the desktop entry could not run it and
    // nothing would ever be recorded.
    fs::permissions(program, fs::perms::owner_all);
    // The entry's %u passes a single address to the script, and its MimeType list covers the four
    // address schemes plus inode/directory, so the same recorder also receives folders.
    std::ofstream(root / "data/applications/ravolen-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << program.string() << " %u\n"
        << "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
           "x-scheme-handler/tel;inode/directory;\n";
    // mimeapps.list under XDG_CONFIG_HOME makes the recorder the default for every listed type, so
    // an admitted address or shown folder ends up in the log.
    std::ofstream(root / "config/mimeapps.list") << "[Default Applications]\n"
                                                    "x-scheme-handler/http=ravolen-recorder.desktop\n"
                                                    "x-scheme-handler/https=ravolen-recorder.desktop\n"
                                                    "x-scheme-handler/mailto=ravolen-recorder.desktop\n"
                                                    "x-scheme-handler/tel=ravolen-recorder.desktop\n"
                                                    "inode/directory=ravolen-recorder.desktop\n";

    // Each variable is overwritten so nothing from the outer environment reaches GIO. They must be
    // in place before GIO first reads the desktop, which is why this is a global environment and
    // not a per-test fixture.
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root / "system-data").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root / "system-config").c_str(), 1);
    // No session bus and no portals: the launch must go to the handler above.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
    unsetenv("GIO_USE_PORTALS");
  }
  // Dropping the TempDir after the last test removes the whole desktop, including the script and
  // the log.
  void TearDown() override { root_.reset(); }

  static const fs::path& log() { return log_; }
  static fs::path root() { return root_->path(); }

  // The handler's arguments so far, once there are at least `count` of them (or after a deadline).
  static std::vector<std::string> launched(std::size_t count) {
    // The log is read again from the start on each pass, because launched handlers run as separate
    // processes and finish in their own time. Lines from every test in the binary accumulate in
    // this one log.
    std::vector<std::string> lines;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      lines.clear();
      std::ifstream in(log_);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      // Stops as soon as `count` lines exist. At the deadline it returns whatever is there, so a
      // missing launch shows up as a shorter list, not a hang.
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    // Sorted so the result does not depend on which handler process wrote first.
    std::sort(lines.begin(), lines.end());
    return lines;
  }

 private:
  static inline std::unique_ptr<services_test::TempDir> root_;
  static inline fs::path log_;
};

// Registered at namespace scope, before main runs; gtest owns the object and calls SetUp before
// the first test.
const auto* const desktop = ::testing::AddGlobalTestEnvironment(new RecordingDesktop);

// The opener as the application sets it up, with the scope.
std::unique_ptr<framework::Service> scoped(const framework::ServiceScope* scope) {
  // Each call builds a fresh service. A null scope means the service has no allow entries at all.
  return services_test::set_up(framework::opener_service(), "Ravolen", scope);
}

framework::ServiceScope default_url_scope() {
  framework::ServiceScope scope;
  // Each allow entry is a one-key object. The patterns admit mailto and tel addresses of any form,
  // and http and https only when followed by "//".
  for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"}) scope.allow.push_back({{"url", url}});
  return scope;
}

TEST(OpenerService, OpensOnlyAddressesInsideItsScope) {
  const auto scope = default_url_scope();

  struct Refused {
    nlohmann::json args;
    const framework::ServiceScope* scope;
  };
  // Every entry must draw exactly one error answer, whatever the cause: a scheme outside the
  // scope, an upper-case scheme, leading whitespace, a space in the host, a bad escape, an extra
  // "with" argument, no scope, or a non-string url.
  const Refused refused[] = {
      {{{"url", "javascript:alert(1)"}}, &scope},
      {{{"url", "file:///etc/passwd"}}, &scope},
      {{{"url", "ftp://files.test/"}}, &scope},
      {{{"url", "data:text/html,<b>x</b>"}}, &scope},
      {{{"url", "HTTP://upper.test/"}}, &scope},
      {{{"url", " https://space.test/"}}, &scope},
      {{{"url", "https://bad host.test/"}}, &scope},
      // Escapes that decode to text no address may hold: bytes that are not UTF-8, and NUL.
      {{{"url", "https://x.test/%ff"}}, &scope},
      {{{"url", "https://x.test/%c3%28"}}, &scope},
      {{{"url", "https://x.test/a%00b"}}, &scope},
      {{{"url", "mailto:a%ffb@example.test"}}, &scope},
      {{{"url", "https://named.test/"}, {"with", "sh"}}, &scope},
      {{{"url", "https://noscope.test/"}}, nullptr},
      {{{"url", 5}}, &scope},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.args.dump());
    auto outcome = call_service(*scoped(c.scope), "open_url", json_payload(c.args));
    // handled stays true: the command is recognized even when it is refused.
    ASSERT_TRUE(outcome.handled);
    EXPECT_EQ(outcome.answers.size(), 1u);
    EXPECT_EQ(outcome.answers[0].kind, framework::Answer::Kind::error);
  }

  // These cover a port, a query with a fragment, a mailto and a tel address; all four match
  // default_url_scope.
  const std::vector<std::string> allowed = {"http://192.0.2.7:8080/", "https://server.test/a?b=1#c",
                                            "mailto:someone@example.test", "tel:+15550100"};
  for (const auto& url : allowed) {
    SCOPED_TRACE(url);
    auto outcome = call_service(*scoped(&scope), "open_url", json_payload({{"url", url}}));
    EXPECT_TRUE(outcome.ok()) << outcome.error();
    // A successful open answers with a JSON null body.
    EXPECT_EQ(outcome.body(), "null");
  }
  // Sorted to match launched(). The comparison is of the whole list, so any refused address that
  // had been launched would make it fail.
  auto expected = allowed;
  std::sort(expected.begin(), expected.end());
  // Only the admitted addresses ever reached the handler.
  EXPECT_EQ(RecordingDesktop::launched(allowed.size()), expected);
}

TEST(OpenerService, PathsNeedAPathScope) {
  const auto url_scope = default_url_scope();
  const fs::path item = RecordingDesktop::root() / "shown/item.txt";
  fs::create_directories(item.parent_path());
  std::ofstream(item) << "x";

  for (const char* command : {"open_path", "reveal_item_in_dir"}) {
    SCOPED_TRACE(command);
    // With only url entries in scope, both path commands are recognized but refused with a
    // "forbidden path: " error.
    auto outcome = call_service(*scoped(&url_scope), command, json_payload({{"path", item.string()}}));
    ASSERT_TRUE(outcome.handled);
    EXPECT_TRUE(outcome.error().starts_with("forbidden path: ")) << outcome.error();
  }

  framework::ServiceScope path_scope;
  path_scope.allow.push_back({{"path", "$HOME/shown/*"}});
  // reveal_item_in_dir takes a "paths" array here, while the refused calls above passed "path".
  auto shown = call_service(*scoped(&path_scope), "reveal_item_in_dir", json_payload({{"paths", {item.string()}}}));
  ASSERT_TRUE(shown.ok()) << shown.error();
  // Five lines: the four addresses from OpensOnlyAddressesInsideItsScope plus this folder, since
  // all tests append to one log.
  auto lines = RecordingDesktop::launched(5);
  // The folder is shown, the item itself is not opened.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    // Matched by suffix because the handler receives the folder through %u and may get it with a
    // prefix in front of the plain path.
    return line.ends_with(item.parent_path().string());
  })) << ::testing::PrintToString(lines);
  EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.ends_with("item.txt"); }));
  // "open" is not a command of this service, so the call goes unhandled rather than refused, even
  // with no scope.
  EXPECT_FALSE(call_service(*scoped(nullptr), "open", json_payload({})).handled);
}

}  // namespace
