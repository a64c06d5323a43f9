// The configuration generator: a wrong configuration fails the build with a message naming the setting.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// status is the generator's exit code, or -1 when the pipe could not be opened or the process did
// not exit normally; output holds its standard output and error stream merged.
struct GenResult {
  int status;
  std::string output;
};

// Each test gets a scratch directory, emptied in TearDown. generate writes the configuration there
// and runs the generator, and generated reads the code it wrote.
class ContextGen : public testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name gives two test processes running at once different directories.
    dir_ = std::filesystem::temp_directory_path() / ("context_gen_test." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  GenResult generate(const std::string& config) {
    {
      // The stream lives in its own block so it is closed and flushed before the generator reads
      // the file.
      std::ofstream out(dir_ / "app.json", std::ios::trunc);
      out << config;
    }
    // The output from an earlier run is deleted first, so a refused configuration shows up as a
    // missing out.cpp and not as a leftover file.
    std::filesystem::remove(dir_ / "out.cpp");
    // Each path is wrapped in single quotes so the shell passes it as one argument; 2>&1 folds the
    // error stream into the pipe, so refusal messages land in output.
    std::string command = std::string("'") + CONTEXT_GEN + "' '" + (dir_ / "app.json").string() + "' '" +
                          RAVOLEN_SOURCE_DIR "/icons' '" + (dir_ / "out.cpp").string() + "' 2>&1";
    GenResult run{-1, {}};
    FILE* pipe = ::popen(command.c_str(), "r");
    // A failed popen keeps status -1, which the refusal checks count as nonzero and the success
    // check rejects.
    if (pipe == nullptr) return run;
    std::array<char, 4096> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) run.output.append(buffer.data(), n);
    // pclose gives the wait status, not the exit code, so it is decoded next; a crash or signal
    // becomes -1 and never reads as success.
    int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  // Yields an empty string when out.cpp does not exist.
  std::string generated() {
    std::ifstream in(dir_ / "out.cpp");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir_;
};

// Every case must give a nonzero exit, a message containing the expected text, and no output file.
TEST_F(ContextGen, RefusesWrongConfigurations) {
  struct Case {
    const char* config;
    const char* message;  // must appear in the generator's output
  };
  // The cases reach from unparsable text and a wrong top-level type to misspelled keys, wrong
  // value types with the JSON type named, nested paths with array indexes, and unknown enumeration
  // values.
  const Case cases[] = {
      {R"({)", "not valid JSON"},
      {R"([])", "configuration: expected an object"},
      {R"({"productName": "x"})", "identifier: missing"},
      {R"({"identifier": "x", "productNme": "x"})", "productNme: unknown key"},
      {R"({"identifier": 7})", "identifier: expected a string, got number"},
      {R"({"identifier": "x", "app": {"windows": [{"title": "t", "widht": 3}]}})", "app.windows[0].widht: unknown key"},
      {R"({"identifier": "x", "app": {"windows": [{}, {"width": "wide"}]}})",
       "app.windows[1].width: expected a number, got string"},
      {R"({"identifier": "x", "app": {"windows": [{"resizable": 1}]}})",
       "app.windows[0].resizable: expected a boolean"},
      {R"({"identifier": "x", "app": {"windows": [{"title": null}]}})",
       "app.windows[0].title: expected a string, got null"},
      {R"({"identifier": "x", "app": {"windows": {}}})", "app.windows: expected an array"},
      {R"({"identifier": "x", "app": {"windows": [{"titleBarStyle": "hidden"}]}})",
       "app.windows[0].titleBarStyle: unknown value \"hidden\""},
      {R"({"identifier": "x", "app": {"security": {"assetProtocol": {"scope": ["a", 1]}}}})",
       "app.security.assetProtocol.scope[1]: expected a string"},
      {R"({"identifier": "x", "app": {"security": {"capabilities": []}}})", "app.security.capabilities: unknown key"},
      {R"({"identifier": "x", "build": {"devUrl": true}})", "build.devUrl: expected a string, got boolean"},
      {R"({"identifier": "x", "bundle": {"webviewInstallMode": "never"}})", "bundle.webviewInstallMode: unknown value"},
      {R"({"identifier": "x", "services": []})", "services: expected an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    GenResult run = generate(c.config);
    EXPECT_NE(run.status, 0);
    // The message is matched as a substring; on failure the whole generator output is printed.
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out.cpp")) << "a refused configuration writes nothing";
  }
}

// Settings that are not given keep the framework's defaults: the generator writes nothing for them.
TEST_F(ContextGen, WritesOnlyTheSettingsGiven) {
  // The window gives x as an explicit null and a fractional width, and leaves height out.
  GenResult run = generate(
      R"({"identifier": "x", "app": {"windows": [{"x": null, "width": 640.5}]}, "services": {"fs": {"a": 1}}})");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string code = generated();
  EXPECT_NE(code.find("config.identity.identifier = \"x\";"), std::string::npos) << code;
  EXPECT_EQ(code.find("config.identity.product_name"), std::string::npos) << code;
  // An explicit null is written as std::nullopt, while the absent height writes nothing at all.
  EXPECT_NE(code.find("window.x = std::nullopt;"), std::string::npos) << code;
  EXPECT_NE(code.find("window.width = 640.5;"), std::string::npos) << code;
  EXPECT_EQ(code.find("window.height"), std::string::npos) << code;
  // With no build key in the configuration, no build setting is written.
  EXPECT_EQ(code.find("config.build."), std::string::npos) << code;
  EXPECT_NE(code.find("config.services.emplace(\"fs\""), std::string::npos) << code;
}

}  // namespace
