// The access data generator on small catalogues: it resolves a sound profile and fails the build otherwise.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// The inputs every run starts from. They hold two catalogues, one profile "default" granting the
// demo default set (only allow-go) and the files set read-home, and an app.json that names that
// profile.
const std::map<std::string, std::string> sound_inputs = {
    {"catalogues/demo.json",
     R"({"key": "core:demo", "commands": ["go", "stop"], "default": ["allow-go"]})"},
    {"catalogues/files.json",
     R"({"key": "files", "commands": ["read"],
         "permissions": [{"identifier": "home", "description": "Home.", "allowed_scope": [{"path": "$HOME"}]}],
         "sets": [{"identifier": "read-home", "description": "Read home.", "members": ["allow-read", "home"]}]})"},
    {"access/default.json",
     R"({"identifier": "default", "windows": ["*"], "permissions": ["core:demo:default", "files:read-home"]})"},
    {"app.json", R"({"identifier": "demo", "app": {"security": {"accessProfiles": ["default"]}}})"},
};

// One generator run: the exit status (-1 when the shell did not exit normally), everything it
// wrote to standard error, and whether the output file exists afterwards.
struct GenRun {
  int status;
  std::string errors;
  bool wrote_output;
};

// Each test gets a fresh temporary directory that holds the inputs, the error text and the output.
class AccessGen : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, hence the writable buffer; if it fails, the ASSERT
    // stops the test before dir_ is used.
    std::string pattern = (fs::temp_directory_path() / "access_gen_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Changes map a relative path to new file text. They can replace or add files but not remove
  // one.
  GenRun run(std::map<std::string, std::string> changes) {
    std::map<std::string, std::string> inputs = sound_inputs;
    for (auto& [file, text] : changes) inputs[file] = std::move(text);
    // Each run starts from the sound inputs alone, so a file added by one case does not stay for the next.
    fs::remove_all(dir_ / "catalogues");
    // app.json is not removed here, because the merged inputs always contain it and it is
    // rewritten below.
    fs::remove_all(dir_ / "access");
    for (const auto& [file, text] : inputs) {
      fs::create_directories((dir_ / file).parent_path());
      std::ofstream(dir_ / file) << text;
    }
    const fs::path out = dir_ / "out" / "access_data.cpp";
    // The output is removed first, so wrote_output reports only this run; the failure cases rely
    // on that.
    fs::remove(out);
    // The arguments are the catalogue directory, app.json, the profile directory and the output
    // path. Standard error goes to errors.txt, which is read back below.
    const std::string command = std::string(ACCESS_GEN) + " '" + (dir_ / "catalogues").string() + "' '" +
                                (dir_ / "app.json").string() + "' '" + (dir_ / "access").string() + "' '" +
                                out.string() + "' 2> '" + (dir_ / "errors.txt").string() + "'";
    const int raw = std::system(command.c_str());
    std::ostringstream errors;
    errors << std::ifstream(dir_ / "errors.txt").rdbuf();
    // WIFEXITED and WEXITSTATUS decode the wait status that system returns; a run ended by a
    // signal reports -1.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, errors.str(), fs::exists(out)};
  }

  // The generated source from the last run. It reads as empty if no output was written.
  std::string generated() const {
    std::ostringstream text;
    text << std::ifstream(dir_ / "out" / "access_data.cpp").rdbuf();
    return text.str();
  }

  fs::path dir_;
};

// The sound inputs resolve. The demo default grants go but not stop, and read-home brings in the
// files command read.
TEST_F(AccessGen, ResolvesASoundProfile) {
  const GenRun result = run({});
  ASSERT_EQ(result.status, 0) << result.errors;
  ASSERT_TRUE(result.wrote_output);
  const std::string text = generated();
  // The expected names show the catalogue key core:demo appearing as plugin:demo in command
  // identifiers.
  EXPECT_NE(text.find("\"plugin:demo|go\"sv"), std::string::npos);
  EXPECT_NE(text.find("\"plugin:files|read\"sv"), std::string::npos);
  EXPECT_EQ(text.find("\"plugin:demo|stop\"sv"), std::string::npos);
  // The file that holds the profile, for a start-up report on a pattern that does not compile.
  EXPECT_NE(text.find("\"" + (dir_ / "access" / "default.json").string() + "\"sv"), std::string::npos);
}

// A second profile for windows matching tools-* grants allow-stop, so stop now appears beside go,
// along with that window pattern.
TEST_F(AccessGen, ResolvesEveryNamedProfile) {
  const GenRun result = run({
      {"app.json", R"({"identifier": "demo", "app": {"security": {"accessProfiles": ["default", "tools"]}}})"},
      {"access/tools.json",
       R"({"identifier": "tools", "windows": ["tools-*"], "permissions": ["core:demo:allow-stop"]})"},
  });
  ASSERT_EQ(result.status, 0) << result.errors;
  const std::string text = generated();
  EXPECT_NE(text.find("\"plugin:demo|go\"sv"), std::string::npos);
  EXPECT_NE(text.find("\"plugin:demo|stop\"sv"), std::string::npos);
  EXPECT_NE(text.find("\"tools-*\"sv"), std::string::npos);
}

// A schema document is written in the order of its source, not sorted by member name.
TEST_F(AccessGen, ScopeSchemaKeepsItsMemberOrder) {
  // The keys title, $schema and anyOf are not in sorted order, so finding them in source order in
  // the escaped literal shows no re-sorting took place.
  const GenRun result = run({{"catalogues/files.json",
                              R"({"key": "files", "commands": ["read"],
                                  "sets": [{"identifier": "read-home", "description": "d", "members": ["allow-read"]}],
                                  "scope_schema": {"title": "T", "$schema": "S", "anyOf": [{"type": "string", "description": "D"}]}})"}});
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_NE(generated().find(
                R"("{\"title\":\"T\",\"$schema\":\"S\",\"anyOf\":[{\"type\":\"string\",\"description\":\"D\"}]}"sv)"),
            std::string::npos)
      << generated();
}

// Each case breaks the sound inputs in one way. The generator must exit non-zero, name the fault
// in its errors and write no output file.
TEST_F(AccessGen, FailsTheBuildOnAnUnresolvableProfile) {
  struct Case {
    std::string what;
    std::map<std::string, std::string> changes;
    std::string message;
  };
  // Builds a default.json whose permissions array holds the given text verbatim between its
  // brackets.
  auto profile = [](const std::string& permissions) {
    return std::map<std::string, std::string>{
        {"access/default.json", R"({"identifier": "default", "windows": ["*"], "permissions": [)" + permissions + "]}"}};
  };
  const Case cases[] = {
      {"unknown identifier", profile(R"("files:write-home")"), "\"files:write-home\" names no permission or set"},
      {"unknown catalogue", profile(R"("nowhere:default")"), "the catalogue \"nowhere\", which does not exist"},
      {"no colon", profile(R"("files")"), "\"files\" is not a reference"},
      {"no default set", profile(R"("files:default")"), "the catalogue \"files\" has no default set"},
      {"dangling set member",
       {{"catalogues/files.json",
         R"({"key": "files", "commands": ["read"],
             "sets": [{"identifier": "read-home", "description": "d", "members": ["allow-read", "gone"]}]})"}},
       "\"files:gone\" names no permission or set"},
      {"set containing itself",
       {{"catalogues/files.json",
         R"({"key": "files", "sets": [{"identifier": "read-home", "description": "d", "members": ["read-home"]}]})"}},
       "\"files:read-home\" contains itself"},
      {"commands with scope entries",
       {{"catalogues/files.json",
         R"({"key": "files", "sets": [{"identifier": "read-home", "description": "d", "members": ["both"]}],
             "permissions": [{"identifier": "both", "allowed_commands": ["read"], "allowed_scope": [{"path": "$HOME"}]}]})"}},
       "carries both commands and scope entries"},
      {"profile file that app.json does not name",
       {{"access/extra.json", R"({"identifier": "extra", "windows": ["*"], "permissions": ["files:read-home"]})"}},
       "extra.json: the access profile \"extra\" is not named by app.security.accessProfiles in "},
      {"named profile without a file",
       {{"app.json", R"({"identifier": "demo", "app": {"security": {"accessProfiles": ["default", "tools"]}}})"}},
       "app.json: app.security.accessProfiles names \"tools\", but there is no "},
      {"no profile named at all",
       {{"app.json", R"({"identifier": "demo"})"}},
       "default.json: the access profile \"default\" is not named by app.security.accessProfiles"},
      {"profile named twice",
       {{"app.json", R"({"identifier": "demo", "app": {"security": {"accessProfiles": ["default", "default"]}}})"}},
       "app.security.accessProfiles: \"default\" stands twice"},
      {"file named after another profile",
       {{"access/default.json", R"({"identifier": "main", "windows": ["*"], "permissions": []})"}},
       "default.json: holds the access profile \"main\""},
      {"unsupported profile member",
       {{"access/default.json", R"({"identifier": "default", "windows": ["*"], "remote": {"urls": ["https://*"]},
                                   "permissions": []})"}},
       "unknown member \"remote\""},
  };
  // Messages are matched as substrings, so several end mid-sentence where a path follows. The
  // trace labels any failure with the case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GenRun result = run(c.changes);
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.errors;
    EXPECT_FALSE(result.wrote_output);
  }
}

}  // namespace
