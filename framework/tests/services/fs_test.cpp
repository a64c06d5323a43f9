// The fs service: scope checks against hostile paths, and the four commands the page uses.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <glib.h>

#include "framework/services.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using services_test::call_service;
using services_test::EnvOverride;
using services_test::json_payload;
using services_test::TempDir;

// The page's encoding: every byte but ASCII letters, digits and - _ . ! ~ * ' ( ).
std::string percent_encode(const std::string& text) {
  // Letters, digits and "-._~" stay unescaped, and so do the listed "!*'()". The FALSE argument
  // escapes non-ASCII UTF-8 bytes as well. So "/" becomes %2F, and a "ü" becomes two %XX escapes.
  gchar* escaped = g_uri_escape_string(text.c_str(), "!*'()", FALSE);
  std::string out(escaped);
  g_free(escaped);
  return out;
}

// The request mirrors what write_text_file receives from the page. The file's bytes are the raw
// body, the target path is the percent-encoded "path" header, and the options go as text in an
// "options" header. That header defaults to the literal text "undefined", and std::nullopt leaves
// it out.
framework::Payload raw_payload(std::string_view bytes, std::string encoded_path,
                               std::optional<std::string> options = "undefined") {
  framework::Payload payload;
  payload.raw = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  payload.headers["path"] = std::move(encoded_path);
  if (options) payload.headers["options"] = *options;
  return payload;
}

// The whole file is read as binary, so NUL and high bytes survive the comparison. When the file
// cannot be opened nothing is copied, and the result is an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Sorting makes comparisons independent of directory order. Symbolic links are listed by their own
// names; they are not followed.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

framework::ServiceScope app_data_scope() {
  framework::ServiceScope scope;
  for (int i = 0; i < 2; ++i) {
    scope.allow.push_back({{"path", "$APPDATA"}});
    scope.allow.push_back({{"path", "$APPDATA/**"}});
  }
  return scope;
}

// A data home with the application's directory, a sibling that shares its prefix, a directory
// outside, and symbolic links from inside the application's directory to all of them.
class FsService : public ::testing::Test {
 protected:
  // tmp/data/Ravolen is the application's directory and holds sub. tmp/data/Ravolen2 is a sibling
  // whose name starts with the same text. tmp/outside holds secret.txt. Inside the application's
  // directory sit five links: one to outside by absolute path, one by relative path, one to the
  // secret file, one to a file that does not exist, and one to sub.
  void SetUp() override {
    data_ = tmp_.path() / "data";
    app_ = data_ / "Ravolen";
    outside_ = tmp_.path() / "outside";
    fs::create_directories(app_ / "sub");
    fs::create_directories(data_ / "Ravolen2");
    fs::create_directories(outside_);
    std::ofstream(outside_ / "secret.txt") << "secret";
    fs::create_directory_symlink(outside_, app_ / "link-out");
    // A relative target resolves from the link's own directory, data/Ravolen. Going up two levels
    // reaches tmp, and then outside.
    fs::create_directory_symlink("../../outside", app_ / "rel-out");
    fs::create_symlink(outside_ / "secret.txt", app_ / "link-secret");
    fs::create_symlink(outside_ / "new.txt", app_ / "dangling");
    fs::create_directory_symlink(app_ / "sub", app_ / "link-in");
  }

  // Only exists takes the scope as a pointer, so a test can pass nullptr; write and read always
  // use scope_.
  services_test::Outcome exists(const std::string& path, const framework::ServiceScope* scope) {
    return call_service(*scoped(scope), "exists", json_payload({{"path", path}}));
  }
  services_test::Outcome write(const std::string& encoded_path, std::string_view bytes,
                               std::optional<std::string> options = "undefined") {
    return call_service(*scoped(scope_), "write_text_file", raw_payload(bytes, encoded_path, std::move(options)));
  }
  services_test::Outcome read(const std::string& path) {
    return call_service(*scoped(scope_), "read_text_file", json_payload({{"path", path}}));
  }

  // Members are initialised in declaration order, and data_home_ reads tmp_.path(). tmp_ must
  // therefore stay declared above it.
  TempDir tmp_;
  fs::path data_, app_, outside_;
  // With the data home at tmp/data, "$APPDATA" for the name given at set-up is data/Ravolen, which
  // is app_.
  EnvOverride data_home_{"XDG_DATA_HOME", (tmp_.path() / "data").string()};
  framework::ServiceScope scope_ = app_data_scope();
  // The fs service as the application sets it up, with the scope.
  // The fs service set up with `scope`, or with none.
  std::unique_ptr<framework::Service> scoped(const framework::ServiceScope* scope) const {
    // Each call sets up a new service. The scope is compiled at that moment, so an environment
    // change made before the call takes effect and one made after it does not.
    return services_test::set_up(framework::fs_service(), "Ravolen", scope);
  }
  std::unique_ptr<framework::Service> scoped(const framework::ServiceScope& scope) const { return scoped(&scope); }

};

// A path as the page sends it, and whether the scope must admit it.
struct AdmissionCase {
  std::string path;
  bool admitted;
};

// Only absolute paths are admitted, so the three relative or empty rows fail.
// "/../Ravolen/config.json" normalises back inside and is admitted. "sub/../../Ravolen2/x" lands
// in the sibling, which is refused even though its name starts with the application's: the check
// must compare whole components, not a text prefix. Every link row is refused, including link-in,
// whose target stays inside.
std::vector<AdmissionCase> admission_cases(const fs::path& app, const fs::path& data, const fs::path& outside) {
  const std::string a = app.string();
  return {
      {a, true},
      {a + "/config.json", true},
      {a + "/sub/deep/er/x.json", true},
      {a + "/./sub//x", true},
      // No link below the root is followed, not even one that stays inside: what is checked is what opens.
      {a + "/link-in/x", false},
      {a + "/../Ravolen/config.json", true},
      {a + "/../secret", false},
      {a + "/sub/../../Ravolen2/x", false},
      {(data / "Ravolen2").string(), false},
      {(data / "Ravolen2/x").string(), false},
      {data.string(), false},
      {a + "/link-out/secret.txt", false},
      {a + "/link-out", false},
      {a + "/link-secret", false},
      {a + "/rel-out/secret.txt", false},
      {a + "/missing/../../outside/secret.txt", false},
      {(outside / "secret.txt").string(), false},
      {"Ravolen/config.json", false},
      {"./config.json", false},
      {"", false},
      {"/etc/passwd", false},
  };
}

// Every row goes through exists with the shared scope. A refusal must begin with "forbidden path:
// " followed by the path exactly as sent.
TEST_F(FsService, AdmitsTheApplicationDataDirectoryAndNothingOutside) {
  for (const auto& c : admission_cases(app_, data_, outside_)) {
    SCOPED_TRACE(c.path);
    auto outcome = exists(c.path, &scope_);
    ASSERT_TRUE(outcome.handled);
    if (c.admitted) {
      EXPECT_TRUE(outcome.ok()) << outcome.body();
    } else {
      EXPECT_TRUE(outcome.error().starts_with("forbidden path: " + c.path)) << outcome.error();
    }
  }
}

// Every refused admission path is sent percent-encoded as a write target. Each attempt must get a
// single error answer, and afterwards the whole tree must be unchanged.
TEST_F(FsService, RefusedWritesTouchNothing) {
  std::vector<std::string> encoded;
  for (const auto& c : admission_cases(app_, data_, outside_))
    if (!c.admitted) encoded.push_back(percent_encode(c.path));
  // Separators and dots sent encoded are still separators and dots once decoded.
  encoded.push_back(percent_encode(app_.string()) + "%2F..%2F..%2Foutside%2Fpwned");
  // %2E is ".", so this decodes to "/../Ravolen2/pwned" after the application's path, which lands
  // in the sibling.
  encoded.push_back(percent_encode(app_.string()) + "%2F%2E%2E%2FRavolen2%2Fpwned");
  encoded.push_back("%2E%2E%2Fpwned");
  encoded.push_back(percent_encode(app_.string()) + "%2Fx%zz");     // malformed escape
  encoded.push_back(percent_encode(app_.string()) + "%2Fx%00.txt");  // escaped NUL

  for (const auto& path : encoded) {
    SCOPED_TRACE(path);
    auto outcome = write(path, "pwned");
    ASSERT_TRUE(outcome.handled);
    // Exactly one answer per call: a refusal must not be followed by a second, partial answer.
    EXPECT_EQ(outcome.answers.size(), 1u);
    EXPECT_FALSE(outcome.ok());
  }
  EXPECT_EQ(listing(outside_), std::vector<std::string>{"secret.txt"});
  EXPECT_EQ(read_file(outside_ / "secret.txt"), "secret");
  EXPECT_EQ(listing(data_), (std::vector<std::string>{"Ravolen", "Ravolen2"}));
  EXPECT_TRUE(listing(data_ / "Ravolen2").empty());
  // The links are still present, the dangling one still points nowhere, and no file named by any
  // case appeared.
  EXPECT_EQ(listing(app_), (std::vector<std::string>{"dangling", "link-in", "link-out", "link-secret", "rel-out", "sub"}));
}

// Writing through the link would create its missing target.
TEST_F(FsService, DanglingLinkInsideTheScopeIsNotFollowed) {
  // The link's own name lies inside the scope, but its target does not.
  auto outcome = write(percent_encode((app_ / "dangling").string()), "pwned");
  EXPECT_FALSE(outcome.ok());
  // symlink_status counts anything at that name, a created file or a link, without following it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside_ / "new.txt")));
}

TEST_F(FsService, DoubleEncodedSeparatorsStayInOneFileName) {
  // "%252F" decodes once, to the three characters "%2F" of a name inside the scope.
  auto outcome = write(percent_encode(app_.string()) + "%2F..%252F..%252Foutside%252Fx", "data");
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  // The name on disk holds the literal characters "%2F", which shows the path is decoded once and
  // then treated as one name.
  EXPECT_EQ(read_file(app_ / "..%2F..%2Foutside%2Fx"), "data");
  EXPECT_EQ(listing(outside_), std::vector<std::string>{"secret.txt"});
}

// Round trip of a file with a space and a non-ASCII letter in its name.
TEST_F(FsService, WriteAndReadRoundTrip) {
  const fs::path file = app_ / "my config ü.json";
  // The explicit length of 28 keeps the embedded NUL and the 0xff byte after the 26 text
  // characters; the constructor without a length would stop at the NUL.
  const std::string bytes("{ \"server_address\": [\"\"] }\0\xff", 28);
  auto written = write(percent_encode(file.string()), bytes);
  ASSERT_TRUE(written.ok()) << written.error();
  // A successful write answers the JSON text null.
  EXPECT_EQ(written.body(), "null");
  EXPECT_EQ(read_file(file), bytes);

  auto read = call_service(*scoped(scope_), "read_text_file", json_payload({{"path", file.string()}}));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.answers[0].content_type, "application/octet-stream");
  EXPECT_EQ(read.body(), bytes);

  // An existing file is replaced; an options header that is JSON is honoured.
  ASSERT_TRUE(write(percent_encode(file.string()), "short", "not json {").ok());
  EXPECT_EQ(read_file(file), "short");
  ASSERT_TRUE(write(percent_encode(file.string()), "+more", R"({"append": true})").ok());
  EXPECT_EQ(read_file(file), "short+more");
  ASSERT_TRUE(write(percent_encode(file.string()), "again", std::nullopt).ok());
  EXPECT_EQ(read_file(file), "again");
}

// A file whose link count is above one is refused for reading, writing and appending. The error is
// "has other links: " followed by the path.
TEST_F(FsService, AFileWithOtherLinksIsNeitherReadNorWritten) {
  // A hard link inside the scope to a file outside it, and a file inside with a second name inside.
  ASSERT_EQ(::link((outside_ / "secret.txt").c_str(), (app_ / "linked.json").c_str()), 0);
  std::ofstream(app_ / "twin-a") << "twin";
  ASSERT_EQ(::link((app_ / "twin-a").c_str(), (app_ / "twin-b").c_str()), 0);
  for (const fs::path& path : {app_ / "linked.json", app_ / "twin-a"}) {
    SCOPED_TRACE(path);
    const std::string refused = "has other links: " + path.string();
    EXPECT_EQ(read(path.string()).error(), refused);
    for (const char* options : {"undefined", R"({"append": true})"})
      EXPECT_EQ(write(percent_encode(path.string()), "pwned", options).error(), refused) << options;
  }
  EXPECT_EQ(read_file(outside_ / "secret.txt"), "secret");
  EXPECT_EQ(read_file(app_ / "twin-b"), "twin");
  // The count is still 2, so the refused write neither removed nor replaced linked.json.
  EXPECT_EQ(fs::hard_link_count(outside_ / "secret.txt"), 2u);
}

// The umask is fixed at 022 so the expected modes can be computed. The setuid, setgid and sticky
// bits are dropped, and then the umask applies. So 06777 becomes 0777 & ~022 = 0755, 04600 becomes
// 0600, 07777 for mkdir becomes 0755, and 01700 becomes 0700.
TEST_F(FsService, ModeKeepsOnlyThePermissionBits) {
  const mode_t saved_umask = ::umask(022);
  struct Case {
    const char* command;
    unsigned mode;
    unsigned expected;
  };
  const Case cases[] = {
      {"write_text_file", 06777, 0755}, {"write_text_file", 04600, 0600}, {"write_text_file", 0640, 0640},
      {"mkdir", 07777, 0755},           {"mkdir", 01700, 0700},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.mode));
    const fs::path path = app_ / ("made-" + std::to_string(n++));
    const json options = {{"mode", c.mode}};
    // mkdir takes its options inside the JSON arguments; write_text_file takes them as text in the
    // options header.
    auto outcome = std::string_view(c.command) == "mkdir"
                       ? call_service(*scoped(scope_), "mkdir", json_payload({{"path", path.string()}, {"options", options}}))
                       : write(percent_encode(path.string()), "x", options.dump());
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask keeps the special bits too, so a setuid bit that survived would fail the
    // comparison.
    EXPECT_EQ(info.st_mode & 07777, c.expected);
  }
  // A replaced file keeps its own permission bits, as a file rewritten in place would.
  const fs::path kept = app_ / "made-0";
  // The mode 438 is 0666 in octal. It is ignored for an existing file, which keeps the 0755 it was
  // made with.
  ASSERT_TRUE(write(percent_encode(kept.string()), "again", R"({"mode": 438})").ok());
  EXPECT_EQ(fs::status(kept).permissions(), fs::perms(0755));
  EXPECT_EQ(read_file(kept), "again");
  ::umask(saved_umask);
}

// The directory is made read-only (0555), so no new file can be created in it. Permission bits do
// not stop root, so the work runs through run_unprivileged, and the test is skipped when
// privileges cannot be dropped.
TEST_F(FsService, AFailedReplaceLeavesTheOldFileAndNoTemporaryFile) {
  // A directory where the service may not create files: the new file cannot be made beside the old one.
  struct Result {
    bool set_up, refused_as_denied, old_content, only_the_old_file;
  };
  auto run = services_test::run_unprivileged<Result>(tmp_.path(), [&] {
    const fs::path dir = tmp_.path() / "locked-data" / "Ravolen";
    std::error_code error;
    fs::create_directories(dir, error);
    std::ofstream(dir / "config.json") << "old";
    fs::permissions(dir, fs::perms(0555), error);
    // Any error in creating the directory or setting its mode leaves set_up false, and the
    // assertion below then fails.
    if (error) return Result{};
    ::setenv("XDG_DATA_HOME", (tmp_.path() / "locked-data").c_str(), 1);
    auto service = services_test::set_up(framework::fs_service(), "Ravolen", &scope_);
    auto written = call_service(*service, "write_text_file",
                                raw_payload("new", percent_encode((dir / "config.json").string())));
    // The error must end with the operating system's text for EACCES. The old content must remain,
    // and no temporary file may be left in the directory.
    return Result{true, written.error().ends_with("Permission denied (os error 13)"),
                  read_file(dir / "config.json") == "old", listing(dir) == std::vector<std::string>{"config.json"}};
  });
  if (run.cannot_drop_privileges) GTEST_SKIP() << run.failure;
  ASSERT_TRUE(run.result) << run.failure;
  const auto& result = run.result;
  ASSERT_TRUE(result->set_up);
  EXPECT_TRUE(result->refused_as_denied);
  EXPECT_TRUE(result->old_content);
  EXPECT_TRUE(result->only_the_old_file);
}

// A missing file reports the operating system's ENOENT text. The link to the secret is refused by
// the scope. A write sent as JSON arguments rather than a raw body fails, a raw body without a
// path header fails too, and neither creates x.
TEST_F(FsService, ReadAndWriteErrors) {
  auto missing = call_service(*scoped(scope_), "read_text_file", json_payload({{"path", (app_ / "none").string()}}));
  EXPECT_NE(missing.error().find("No such file or directory (os error 2)"), std::string::npos) << missing.error();
  auto secret = call_service(*scoped(scope_), "read_text_file", json_payload({{"path", (app_ / "link-secret").string()}}));
  EXPECT_TRUE(secret.error().starts_with("forbidden path: ")) << secret.error();

  auto as_json = call_service(*scoped(scope_), "write_text_file", json_payload({{"path", (app_ / "x").string()}}));
  EXPECT_FALSE(as_json.ok());
  framework::Payload no_header;
  no_header.raw = std::vector<std::uint8_t>{'x'};
  EXPECT_FALSE(call_service(*scoped(scope_), "write_text_file", no_header).ok());
  EXPECT_FALSE(fs::exists(app_ / "x"));
}

// mkdir makes exactly one level: an existing directory gives the EEXIST text, and a missing parent
// fails, even with recursive true.
TEST_F(FsService, MkdirCreatesOneDirectory) {
  const fs::path fresh = app_ / "fresh";
  auto mkdir = [&](const fs::path& path, json options = nullptr) {
    json args = {{"path", path.string()}};
    if (!options.is_null()) args["options"] = options;
    return call_service(*scoped(scope_), "mkdir", json_payload(args));
  };
  auto created = mkdir(fresh);
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_TRUE(fs::is_directory(fresh));

  EXPECT_NE(mkdir(fresh).error().find("File exists (os error 17)"), std::string::npos);
  EXPECT_FALSE(mkdir(app_ / "a/b").ok());  // no parents
  EXPECT_FALSE(fs::exists(app_ / "a"));
  EXPECT_FALSE(mkdir(app_ / "c/d", {{"recursive", true}}).ok());
  EXPECT_FALSE(fs::exists(app_ / "c"));
  EXPECT_TRUE(mkdir(data_ / "Ravolen2/new").error().starts_with("forbidden path: "));
  EXPECT_FALSE(fs::exists(data_ / "Ravolen2/new"));
}

// exists on the missing directory is admitted and answers false rather than an error, so a page
// can check first and then create it.
TEST_F(FsService, FirstStartCreatesTheDirectoryItChecked) {
  fs::remove_all(app_);
  auto before = exists(app_.string(), &scope_);
  ASSERT_TRUE(before.ok()) << before.error();
  EXPECT_EQ(before.body(), "false");
  ASSERT_TRUE(call_service(*scoped(scope_), "mkdir", json_payload({{"path", app_.string()}})).ok());
  EXPECT_EQ(exists(app_.string(), &scope_).body(), "true");
  EXPECT_EQ(exists((app_ / "config.json").string(), &scope_).body(), "false");
}

// With no scope even the application's own directory is refused.
TEST_F(FsService, WithoutAScopeNothingIsAdmitted) {
  EXPECT_TRUE(exists(app_.string(), nullptr).error().starts_with("forbidden path: "));
  EXPECT_TRUE(exists((app_ / "sub").string(), nullptr).error().starts_with("forbidden path: "));
}

// A command the service does not offer, including the empty name, is left unhandled with "Command
// <name> not found".
TEST_F(FsService, UngrantedCommandsAreNotHandled) {
  for (const char* command : {"size", "remove", "rename", "read_dir", "scope-app-index", ""}) {
    SCOPED_TRACE(command);
    auto outcome = call_service(*scoped(scope_), command, json_payload({{"path", app_.string()}}));
    EXPECT_FALSE(outcome.handled);
    EXPECT_EQ(outcome.error(), "Command " + std::string(command) + " not found");
  }
}

TEST_F(FsService, ScopePatterns) {
  struct Case {
    std::vector<framework::ScopeEntry> allow;
    std::vector<framework::ScopeEntry> deny;
    std::string path;  // below the application data directory
    bool admitted;
  };
  using E = framework::ScopeEntry;
  const std::string outside_all = outside_.string() + "/*";
  const Case cases[] = {
      {{E{{"path", "$APPDATA/*"}}}, {}, "/x", true},
      {{E{{"path", "$APPDATA/*"}}}, {}, "/x/y", false},
      {{E{{"path", "$APPDATA/*"}}}, {}, "", false},
      {{E{{"path", "$APPDATA/**"}}}, {}, "/x/y/z", true},
      {{E{{"path", "$APPDATA/*.json"}}}, {}, "/c.json", true},
      {{E{{"path", "$APPDATA/*.json"}}}, {}, "/c.txt", false},
      {{E{{"path", "$APPDATA/sub/**"}}}, {}, "/sub/x", true},
      {{E{{"path", "$APPDATA/sub/**"}}}, {}, "/subway/x", false},
      {{E{{"path", "$APPDATA/**"}}}, {E{{"path", "$APPDATA/private/**"}}}, "/private/key", false},
      {{E{{"path", "$APPDATA/**"}}}, {E{{"path", "$APPDATA/private/**"}}}, "/public/key", true},
      {{E("$APPDATA/**")}, {}, "/x", true},  // the plain-text entry form
      {{E{{"path", "$APP/**"}}}, {}, "/x", false},
      {{E{{"path", "$NOPE/**"}}}, {}, "/x", false},
      {{E{{"url", "$APPDATA/**"}}}, {}, "/x", false},
      {{E{{"path", "APPDATA/**"}}}, {}, "/x", false},
      {{E{{"path", outside_all}}}, {}, "/../../outside/a", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json(c.allow).dump() + json(c.deny).dump() + " " + c.path);
    // The scope is built from this row's allow and deny lists only.
    framework::ServiceScope scope{c.allow, c.deny};
    // The opener resolves the path's links before the scope sees it; the launcher here launches nothing.
    auto opener = services_test::set_up(
        framework::opener_service([](const framework::LaunchTarget&) -> framework::Result<void> { return {}; }),
        "Ravolen", &scope);
    // The launcher always succeeds, so the call's success depends only on the scope.
    auto outcome = call_service(*opener, "open_path", json_payload({{"path", app_.string() + c.path}}));
    EXPECT_EQ(outcome.ok(), c.admitted) << outcome.error();
    if (!c.admitted) {
      EXPECT_TRUE(outcome.error().starts_with("forbidden path: ")) << outcome.error();
    }
  }
}

// "$APPDATA" is the data directory of the moment of setup, and the service keeps what it compiled,
// not the table it was given.
TEST_F(FsService, TheScopeIsCompiledWhenTheServiceIsSetUp) {
  // The table passed at set-up is destroyed at the closing brace, before any call. Later answers
  // can come only from what the service compiled.
  std::unique_ptr<framework::Service> service;
  {
    const framework::ServiceScope passing = scope_;
    service = scoped(passing);
  }
  const fs::path later = tmp_.path() / "later" / "Ravolen";
  fs::create_directories(later / "sub");
  // After set-up the data home moves to tmp/later: the earlier service must still admit app_ only,
  // and a service set up afterwards must admit later only.
  EnvOverride later_home("XDG_DATA_HOME", later.parent_path().string());
  auto exists_in = [](framework::Service& fs_service, const fs::path& path) {
    return call_service(fs_service, "exists", json_payload({{"path", path.string()}}));
  };
  EXPECT_EQ(exists_in(*service, app_ / "sub").body(), "true");
  EXPECT_TRUE(exists_in(*service, later / "sub").error().starts_with("forbidden path: "));
  auto set_up_later = scoped(scope_);
  EXPECT_EQ(exists_in(*set_up_later, later / "sub").body(), "true");
  EXPECT_TRUE(exists_in(*set_up_later, app_ / "sub").error().starts_with("forbidden path: "));
}

// If the home's name were read as a pattern, "w*d" would also match "wild".
TEST_F(FsService, WildcardsInTheDataHomeAreLiteral) {
  // A data home whose name holds glob characters must not admit its look-alikes.
  fs::create_directories(tmp_.path() / "w*d/Ravolen");
  fs::create_directories(tmp_.path() / "wild/Ravolen");
  EnvOverride odd_home("XDG_DATA_HOME", (tmp_.path() / "w*d").string());
  EXPECT_TRUE(exists((tmp_.path() / "w*d/Ravolen/x").string(), &scope_).ok());
  EXPECT_TRUE(exists((tmp_.path() / "wild/Ravolen/x").string(), &scope_).error().starts_with("forbidden path: "));
}

// The home is reached through a link. The file must be found whether the path is written through
// the link or through the real directory, and a deny entry must hold for both spellings.
TEST_F(FsService, ADataHomeReachedThroughALinkIsAdmittedWrittenEitherWay) {
  fs::create_directory_symlink(data_, tmp_.path() / "data-link");
  EnvOverride linked_home("XDG_DATA_HOME", (tmp_.path() / "data-link").string());
  std::ofstream(app_ / "config.json") << "{}";
  for (const fs::path& dir : {tmp_.path() / "data-link/Ravolen", app_}) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(exists((dir / "config.json").string(), &scope_).body(), "true");
    EXPECT_EQ(read((dir / "config.json").string()).body(), "{}");
  }
  // A deny entry holds whichever way the path is written.
  framework::ServiceScope scope = scope_;
  scope.deny.push_back({{"path", "$APPDATA/config.json"}});
  for (const fs::path& dir : {tmp_.path() / "data-link/Ravolen", app_})
    EXPECT_TRUE(exists((dir / "config.json").string(), &scope).error().starts_with("forbidden path: "));
}

// A FIFO named config.json, a bound Unix socket and a directory are each read and written. Each
// call must return within five seconds; a read reports "not a regular file: " with the path.
TEST_F(FsService, OnlyRegularFilesAreReadOrWrittenAndNothingWaits) {
  const fs::path fifo = app_ / "config.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path socket_path = app_ / "socket";
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path has a fixed size, and the copy also needs room for the terminating NUL.
  ASSERT_LT(socket_path.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  for (const fs::path& path : {fifo, socket_path, app_ / "sub"}) {
    SCOPED_TRACE(path);
    // Bounded: before, opening the FIFO waited for a writer or reader that never came.
    auto read_error = services_test::finishes_within(std::chrono::seconds(5), [&] { return read(path.string()).error(); });
    ASSERT_TRUE(read_error) << "reading did not return";
    EXPECT_EQ(*read_error, "not a regular file: " + path.string());
    auto write_error = services_test::finishes_within(std::chrono::seconds(5),
                                                      [&] { return write(percent_encode(path.string()), "x").error(); });
    ASSERT_TRUE(write_error) << "writing did not return";
    // For the directory the write may instead fail with the operating system's EISDIR text.
    EXPECT_TRUE(write_error->starts_with("not a regular file: ") || write_error->find("Is a directory") != std::string::npos)
        << *write_error;
  }
  ::close(sock);
  // The FIFO is still there, so the refused write did not replace it.
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(FsService, LargeFilesAreReadWholeUpToTheLimit) {
  const fs::path big = app_ / "big.bin";
  // 24u << 20 is 25165824 bytes, 24 MiB. resize_file extends the file sparsely, and the head and
  // tail markers show the answer holds the whole file.
  const std::uintmax_t size = 24u << 20;
  {
    std::ofstream out(big, std::ios::binary);
    out << "head";
  }
  fs::resize_file(big, size);  // sparse: no time spent writing
  {
    std::fstream out(big, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(size - 4));
    out << "tail";
  }
  auto whole = read(big.string());
  ASSERT_TRUE(whole.ok()) << whole.error();
  const std::string& content = whole.answers[0].body;
  ASSERT_EQ(content.size(), size);
  EXPECT_EQ(content.substr(0, 4), "head");
  EXPECT_EQ(content.substr(size - 4), "tail");

  // One byte over framework::max_read_size is refused with a message that names the path and the
  // limit.
  fs::resize_file(big, framework::max_read_size + 1);
  auto refused = read(big.string());
  EXPECT_EQ(refused.error(), "failed to read " + big.string() + ": larger than " +
                                 std::to_string(framework::max_read_size) + " bytes");
}

TEST_F(FsService, HostileArgumentsGetAnErrorAndTouchNothing) {
  const std::string a = app_.string();
  // The explicit length of 31 keeps the NUL after "/x" and the climb to outside/secret.txt that
  // follows it.
  const std::string nul_climb = a + std::string("/x\0/../../../outside/secret.txt", 31);
  struct Case {
    const char* command;
    json args;
  };
  // The rows hold a path with an embedded NUL, and a string where recursive should be a bool. One
  // mode is 2^32 + 0755, which gives 0755 if cut to 32 bits; another mode is negative. There are
  // paths with invalid UTF-8, a path that is an array, and arguments that are an array.
  const Case cases[] = {
      {"exists", {{"path", nul_climb}}},
      {"read_text_file", {{"path", nul_climb}}},
      {"mkdir", {{"path", nul_climb}}},
      {"mkdir", {{"path", a + "/fresh"}, {"options", {{"recursive", "yes"}}}}},
      {"mkdir", {{"path", a + "/fresh"}, {"options", {{"mode", 4294967296u + 0755u}}}}},
      {"mkdir", {{"path", a + "/fresh"}, {"options", {{"mode", -1}}}}},
      {"exists", {{"path", a + "/\xff\xfe/\xc3"}}},
      {"exists", {{"path", "/\xff/../" + a.substr(1)}}},
      {"exists", {{"path", json::array()}}},
      {"exists", json::array()},
  };
  for (const auto& c : cases) {
    // The replace handler keeps dump from throwing on the invalid UTF-8 rows.
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump(-1, ' ', false, json::error_handler_t::replace));
    services_test::Outcome outcome;
    // Each call must return one answer without throwing, and that answer must parse as JSON.
    ASSERT_NO_THROW(outcome = call_service(*scoped(scope_), c.command, json_payload(c.args)));
    ASSERT_EQ(outcome.answers.size(), 1u);
    // Odd bytes in a path reach the page as valid JSON text.
    ASSERT_NO_THROW(json::parse(outcome.body()));
  }
  EXPECT_FALSE(fs::exists(app_ / "fresh"));
  // Invalid UTF-8 inside the directory is still admitted, and the file is simply absent.
  EXPECT_EQ(exists(a + "/\xff\xfe/\xc3", &scope_).body(), "false");  // admitted, and simply not there

  // The length of 26 keeps the NUL and "/../../../outside/pwned" after it.
  const std::string raw_nul = a + std::string("/x\0/../../../outside/pwned", 26);
  // A raw NUL in the path header, a string for append, and a mode above 32 bits must each fail
  // without writing.
  for (const auto& [path, options] : std::vector<std::pair<std::string, std::string>>{
           {raw_nul, "undefined"},
           {percent_encode(a + "/x"), R"({"append": "yes"})"},
           {percent_encode(a + "/x"), R"({"mode": 4294967807})"},
       }) {
    SCOPED_TRACE(path + " " + options);
    auto outcome = write(path, "pwned", options);
    EXPECT_FALSE(outcome.ok());
  }
  EXPECT_FALSE(fs::exists(app_ / "x"));
  EXPECT_EQ(listing(outside_), std::vector<std::string>{"secret.txt"});
}

// Eight threads each run fifty write-read-exists rounds on their own file, on services set up per
// call. Any mismatch is counted as a failure.
TEST_F(FsService, CallsRunAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const fs::path file = app_ / ("file-" + std::to_string(t));
      for (int i = 0; i < 50; ++i) {
        const std::string text = std::to_string(t) + ":" + std::to_string(i);
        if (!write(percent_encode(file.string()), text).ok() || read(file.string()).body() != text ||
            exists(file.string(), &scope_).body() != "true")
          ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
}

// A directory inside the scope is swapped back and forth with a link to outside while the service
// writes through it. Before, the path was checked and then opened again by name, and about one write
// in five landed outside.
TEST_F(FsService, ADirectorySwappedForALinkMidCallLeadsNoWriteOutside) {
  // outside counts entries that appeared in away. written and swaps show that writes and swaps
  // both happened, so a zero count is not just from nothing running.
  struct Tally {
    int outside;
    int written;
    long swaps;
    bool set_up;
  };
  auto run = services_test::run_unprivileged<Tally>(tmp_.path(), [&] {
    const fs::path data = tmp_.path() / "race-data";
    const fs::path app = data / "Ravolen";
    const fs::path away = tmp_.path() / "away";
    std::error_code error;
    fs::create_directories(app / "d", error);
    fs::create_directories(away, error);
    fs::create_directory_symlink(away, app / "link", error);
    if (error) return Tally{0, 0, 0, false};
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    auto service = services_test::set_up(framework::fs_service(), "Ravolen", &scope_);
    int written = 0;
    long swaps = 0;
    {
      // While the swapper exists, d and link are exchanged; swaps() reports how often.
      services_test::EntrySwapper swapper(app / "d", app / "link");
      for (int i = 0; i < 4000; ++i) {
        const std::string path = percent_encode((app / "d" / ("f" + std::to_string(i))).string());
        if (call_service(*service, "write_text_file", raw_payload("x", path)).ok()) ++written;
      }
      swaps = swapper.swaps();
    }
    return Tally{static_cast<int>(std::distance(fs::directory_iterator(away), fs::directory_iterator())), written,
                 swaps, true};
  });
  if (run.cannot_drop_privileges) GTEST_SKIP() << run.failure;
  ASSERT_TRUE(run.result) << run.failure;
  const auto& tally = run.result;
  ASSERT_TRUE(tally->set_up);
  EXPECT_EQ(tally->outside, 0);
  // At least one write succeeded and at least one swap took place during the run.
  EXPECT_GT(tally->written, 0);
  EXPECT_GT(tally->swaps, 0);
}

}  // namespace
