// The fs service: scope checks against hostile paths, and the four commands the page uses.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <glib.h>

#include "framework/services.hpp"
#include "services/internal.hpp"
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
  // Escapes every byte outside letters, digits and - . _ ~ and the listed reserved characters;
  // FALSE escapes UTF-8 bytes too, so "/a b" becomes "%2Fa%20b".
  gchar* escaped = g_uri_escape_string(text.c_str(), "!*'()", FALSE);
  std::string out(escaped);
  g_free(escaped);
  return out;
}

// The write command's payload: the file's bytes as the raw body, the encoded path as a header, and
// an options header that is the text "undefined" by default and left out for nullopt.
framework::Payload raw_payload(std::string_view bytes, std::string encoded_path,
                               std::optional<std::string> options = "undefined") {
  framework::Payload payload;
  payload.raw = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  payload.headers["path"] = std::move(encoded_path);
  if (options) payload.headers["options"] = *options;
  return payload;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // Sorted, so comparisons do not depend on the order the directory yields.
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
  // Resulting tree: data/Ravolen/sub, the look-alike data/Ravolen2, and outside/secret.txt, with
  // links in data/Ravolen pointing outside, at the secret, at a missing file and back at sub.
  void SetUp() override {
    data_ = tmp_.path() / "data";
    app_ = data_ / "Ravolen";
    outside_ = tmp_.path() / "outside";
    fs::create_directories(app_ / "sub");
    fs::create_directories(data_ / "Ravolen2");
    fs::create_directories(outside_);
    std::ofstream(outside_ / "secret.txt") << "secret";
    fs::create_directory_symlink(outside_, app_ / "link-out");
    // A relative target is resolved from the link's directory: data/Ravolen, up two levels to the
    // temporary root, then outside.
    fs::create_directory_symlink("../../outside", app_ / "rel-out");
    fs::create_symlink(outside_ / "secret.txt", app_ / "link-secret");
    fs::create_symlink(outside_ / "new.txt", app_ / "dangling");
    fs::create_directory_symlink(app_ / "sub", app_ / "link-in");
  }

  // exists takes its path as JSON; write sends raw bytes with an encoded path and always uses the
  // fixture's scope.
  services_test::Outcome exists(const std::string& path, const framework::ServiceScope* scope) {
    return call_service(*service_, "exists", json_payload({{"path", path}}), scope);
  }
  services_test::Outcome write(const std::string& encoded_path, std::string_view bytes,
                               std::optional<std::string> options = "undefined") {
    return call_service(*service_, "write_text_file", raw_payload(bytes, encoded_path, std::move(options)), &scope_);
  }

  TempDir tmp_;
  fs::path data_, app_, outside_;
  // Members are initialised in declaration order, so tmp_ exists here; the path is built from tmp_
  // because data_ is only assigned in SetUp.
  EnvOverride data_home_{"XDG_DATA_HOME", (tmp_.path() / "data").string()};
  framework::ServiceScope scope_ = app_data_scope();
  std::unique_ptr<framework::Service> service_ = framework::services::fs_service("Ravolen");
};

struct AdmissionCase {
  std::string path;
  bool admitted;
};

// The "/../Ravolen" case normalises back inside and is admitted; Ravolen2 shares the prefix but is
// another directory; relative and empty paths are refused.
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

TEST_F(FsService, AdmitsTheApplicationDataDirectoryAndNothingOutside) {
  for (const auto& c : admission_cases(app_, data_, outside_)) {
    SCOPED_TRACE(c.path);
    auto outcome = exists(c.path, &scope_);
    ASSERT_TRUE(outcome.handled);
    if (c.admitted) {
      EXPECT_TRUE(outcome.ok()) << outcome.body();
    } else {
      // A refusal's error begins with "forbidden path: " followed by the path as it was sent.
      EXPECT_TRUE(outcome.error().starts_with("forbidden path: " + c.path)) << outcome.error();
    }
  }
}

TEST_F(FsService, RefusedWritesTouchNothing) {
  std::vector<std::string> encoded;
  for (const auto& c : admission_cases(app_, data_, outside_))
    if (!c.admitted) encoded.push_back(percent_encode(c.path));
  // Separators and dots sent encoded are still separators and dots once decoded.
  encoded.push_back(percent_encode(app_.string()) + "%2F..%2F..%2Foutside%2Fpwned");
  encoded.push_back(percent_encode(app_.string()) + "%2F%2E%2E%2FRavolen2%2Fpwned");
  encoded.push_back("%2E%2E%2Fpwned");
  encoded.push_back(percent_encode(app_.string()) + "%2Fx%zz");     // malformed escape
  encoded.push_back(percent_encode(app_.string()) + "%2Fx%00.txt");  // escaped NUL

  for (const auto& path : encoded) {
    SCOPED_TRACE(path);
    auto outcome = write(path, "pwned");
    ASSERT_TRUE(outcome.handled);
    // Each refused write gets exactly one answer, and it is a failure.
    EXPECT_EQ(outcome.answers.size(), 1u);
    EXPECT_FALSE(outcome.ok());
  }
  // After all refused writes nothing was created or changed anywhere in the tree.
  EXPECT_EQ(listing(outside_), std::vector<std::string>{"secret.txt"});
  EXPECT_EQ(read_file(outside_ / "secret.txt"), "secret");
  EXPECT_EQ(listing(data_), (std::vector<std::string>{"Ravolen", "Ravolen2"}));
  EXPECT_TRUE(listing(data_ / "Ravolen2").empty());
  EXPECT_EQ(listing(app_), (std::vector<std::string>{"dangling", "link-in", "link-out", "link-secret", "rel-out", "sub"}));
}

TEST_F(FsService, DanglingLinkInsideTheScopeIsNotFollowed) {
  // The link's own name lies inside the scope, but its target does not.
  auto outcome = write(percent_encode((app_ / "dangling").string()), "pwned");
  EXPECT_FALSE(outcome.ok());
  // symlink_status checks the link's target itself, so this proves the write did not create it
  // through the dangling link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside_ / "new.txt")));
}

TEST_F(FsService, DoubleEncodedSeparatorsStayInOneFileName) {
  // "%252F" decodes once, to the three characters "%2F" of a name inside the scope.
  auto outcome = write(percent_encode(app_.string()) + "%2F..%252F..%252Foutside%252Fx", "data");
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  // The written file keeps the literal "%2F" characters in its single name inside the application
  // directory.
  EXPECT_EQ(read_file(app_ / "..%2F..%2Foutside%2Fx"), "data");
  EXPECT_EQ(listing(outside_), std::vector<std::string>{"secret.txt"});
}

TEST_F(FsService, WriteAndReadRoundTrip) {
  const fs::path file = app_ / "my config ü.json";
  // The explicit length of 28 keeps the embedded NUL and the 0xff byte that a C string would cut
  // off.
  const std::string bytes("{ \"server_address\": [\"\"] }\0\xff", 28);
  auto written = write(percent_encode(file.string()), bytes);
  ASSERT_TRUE(written.ok()) << written.error();
  // A successful write answers with the JSON value null.
  EXPECT_EQ(written.body(), "null");
  EXPECT_EQ(read_file(file), bytes);

  auto read = call_service(*service_, "read_text_file", json_payload({{"path", file.string()}}), &scope_);
  ASSERT_TRUE(read.ok()) << read.error();
  // Content is read back as raw bytes, so the NUL and the invalid byte survive the round trip.
  EXPECT_EQ(read.answers[0].content_type, "application/octet-stream");
  EXPECT_EQ(read.body(), bytes);

  // An existing file is emptied first; an options header that is JSON is honoured.
  ASSERT_TRUE(write(percent_encode(file.string()), "short", "not json {").ok());
  EXPECT_EQ(read_file(file), "short");
  ASSERT_TRUE(write(percent_encode(file.string()), "+more", R"({"append": true})").ok());
  EXPECT_EQ(read_file(file), "short+more");
  // With no options header at all the write replaces the content as well.
  ASSERT_TRUE(write(percent_encode(file.string()), "again", std::nullopt).ok());
  EXPECT_EQ(read_file(file), "again");
}

TEST_F(FsService, ReadAndWriteErrors) {
  auto missing = call_service(*service_, "read_text_file", json_payload({{"path", (app_ / "none").string()}}), &scope_);
  // The error carries the operating system's message and error number.
  EXPECT_NE(missing.error().find("No such file or directory (os error 2)"), std::string::npos) << missing.error();
  auto secret = call_service(*service_, "read_text_file", json_payload({{"path", (app_ / "link-secret").string()}}),
                             &scope_);
  // The link's name lies inside the scope but its target is outside, so the read is refused.
  EXPECT_TRUE(secret.error().starts_with("forbidden path: ")) << secret.error();

  // write_text_file refuses a JSON payload, and a raw body without a path header; neither creates
  // a file.
  auto as_json = call_service(*service_, "write_text_file", json_payload({{"path", (app_ / "x").string()}}), &scope_);
  EXPECT_FALSE(as_json.ok());
  framework::Payload no_header;
  no_header.raw = std::vector<std::uint8_t>{'x'};
  EXPECT_FALSE(call_service(*service_, "write_text_file", no_header, &scope_).ok());
  EXPECT_FALSE(fs::exists(app_ / "x"));
}

TEST_F(FsService, MkdirCreatesOneDirectory) {
  const fs::path fresh = app_ / "fresh";
  auto mkdir = [&](const fs::path& path, json options = nullptr) {
    json args = {{"path", path.string()}};
    if (!options.is_null()) args["options"] = options;
    return call_service(*service_, "mkdir", json_payload(args), &scope_);
  };
  auto created = mkdir(fresh);
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_TRUE(fs::is_directory(fresh));

  // A second mkdir of the same directory fails instead of succeeding quietly.
  EXPECT_NE(mkdir(fresh).error().find("File exists (os error 17)"), std::string::npos);
  EXPECT_FALSE(mkdir(app_ / "a/b").ok());  // no parents
  EXPECT_FALSE(fs::exists(app_ / "a"));
  // Even with recursive set, a missing parent is not created.
  EXPECT_FALSE(mkdir(app_ / "c/d", {{"recursive", true}}).ok());
  EXPECT_FALSE(fs::exists(app_ / "c"));
  EXPECT_TRUE(mkdir(data_ / "Ravolen2/new").error().starts_with("forbidden path: "));
  EXPECT_FALSE(fs::exists(data_ / "Ravolen2/new"));
}

TEST_F(FsService, FirstStartCreatesTheDirectoryItChecked) {
  fs::remove_all(app_);
  auto before = exists(app_.string(), &scope_);
  ASSERT_TRUE(before.ok()) << before.error();
  // A missing path inside the scope is an answer of false, not an error.
  EXPECT_EQ(before.body(), "false");
  ASSERT_TRUE(call_service(*service_, "mkdir", json_payload({{"path", app_.string()}}), &scope_).ok());
  EXPECT_EQ(exists(app_.string(), &scope_).body(), "true");
  EXPECT_EQ(exists((app_ / "config.json").string(), &scope_).body(), "false");
}

TEST_F(FsService, WithoutAScopeNothingIsAdmitted) {
  // A null scope refuses every path, even the application directory itself.
  EXPECT_TRUE(exists(app_.string(), nullptr).error().starts_with("forbidden path: "));
  EXPECT_TRUE(exists((app_ / "sub").string(), nullptr).error().starts_with("forbidden path: "));
}

// Commands outside the granted set are not handled at all and get no answers, unlike a refusal,
// which is handled and answered.
TEST_F(FsService, UngrantedCommandsAreNotHandled) {
  for (const char* command : {"size", "remove", "rename", "read_dir", "scope-app-index", ""}) {
    SCOPED_TRACE(command);
    auto outcome = call_service(*service_, command, json_payload({{"path", app_.string()}}), &scope_);
    EXPECT_FALSE(outcome.handled);
    EXPECT_TRUE(outcome.answers.empty());
  }
}

// Each path is appended to the application directory, resolved and then matched against one allow
// and deny set; per these cases, a deny entry overrides an allow, an unknown variable, a "url" key
// or a missing "$" admits nothing, and a plain absolute pattern can admit a path outside the data
// directory.
TEST_F(FsService, ScopePatterns) {
  struct Case {
    std::vector<framework::ScopeEntry> allow;
    std::vector<framework::ScopeEntry> deny;
    std::string path;  // below the application data directory
    bool admitted;
  };
  using E = framework::ScopeEntry;
  // Admits only direct children of outside.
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
    framework::ServiceScope scope{c.allow, c.deny};
    // Resolution comes first and must succeed; only the resolved path is matched against the
    // patterns.
    auto resolved = framework::services::resolve_checked_path(app_.string() + c.path);
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(framework::services::scope_admits_path(&scope, *resolved, "Ravolen"), c.admitted);
  }
}

TEST_F(FsService, WildcardsInTheDataHomeAreLiteral) {
  // A data home whose name holds glob characters must not admit its look-alikes.
  fs::create_directories(tmp_.path() / "w*d/Ravolen");
  fs::create_directories(tmp_.path() / "wild/Ravolen");
  // The data home now names the directory whose name holds the glob character, so only paths below
  // that exact name may pass.
  EnvOverride odd_home("XDG_DATA_HOME", (tmp_.path() / "w*d").string());
  EXPECT_TRUE(exists((tmp_.path() / "w*d/Ravolen/x").string(), &scope_).ok());
  // "wild" would match "w*d" as a glob; it is refused because the data home is compared as literal
  // text.
  EXPECT_TRUE(exists((tmp_.path() / "wild/Ravolen/x").string(), &scope_).error().starts_with("forbidden path: "));
}

}  // namespace
