// The asset generator over small page builds: the hashes it derives from the markup and the markups it refuses.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;

// The generator's exit code and the text of the file it wrote.
struct Generated {
  int exit_code;
  std::string output;
};

// Runs the generator over a page build that holds `markup` and a fixed script and style sheet.
Generated generate(std::string_view markup, std::string_view script = "console.log('x');\n") {
  // The process id plus a counter gives every call its own directory, both within one run and
  // across concurrent test processes.
  static int runs = 0;
  const fs::path dir =
      fs::path(::testing::TempDir()) / ("asset_gen_" + std::to_string(::getpid()) + "_" + std::to_string(++runs));
  fs::create_directories(dir / "dist" / "assets");
  const auto write = [](const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; };
  write(dir / "dist" / "index.html", markup);
  write(dir / "dist" / "assets" / "app-DJMUCXy4.js", script);
  write(dir / "dist" / "assets" / "app-CXT7oK3j.css", "p { color: red; }\n");
  const fs::path out = dir / "asset_data.cpp";
  // Both paths are quoted for the shell and stderr is discarded. ASSET_GEN_PATH is a string
  // literal, joined with the quotes at compile time.
  const std::string command =
      "'" ASSET_GEN_PATH "' '" + (dir / "dist").string() + "' '" + out.string() + "' 2>/dev/null";
  const int status = std::system(command.c_str());
  // A generator killed by a signal has no exit status, so it is recorded as -1.
  Generated result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, assets_test::read_text(out)};
  // The output is read before the directory is removed, so no temporary files outlive the call.
  fs::remove_all(dir);
  return result;
}

TEST(AssetGen, HashesTheInlineTextOfTheOneScriptElement) {
  struct Case {
    std::string_view markup;
    std::string_view inline_text;
  };
  // Tag names match regardless of case, and a '>' inside a quoted attribute does not end the tag.
  // Commented-out script elements and elements such as <scripts> are ignored. An external script
  // with no inline text still gets the hash of empty text.
  const Case cases[] = {
      {R"(<head><script type="module" crossorigin src="/assets/app-DJMUCXy4.js"></script></head>)", ""},
      {"<SCRIPT>let a = 1;</SCRIPT>", "let a = 1;"},
      {"<script data-x=\"a>b\">\n  run();\n</script >", "\n  run();\n"},
      {"<!-- <script>old()</script> --><scripts></scripts><script>now()</script>", "now()"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.markup);
    const auto generated = generate(c.markup, "export const y = 2;\n");
    ASSERT_EQ(generated.exit_code, 0);
    EXPECT_NE(generated.output.find(assets_test::sha256_source(c.inline_text)), std::string::npos);
    // Every accepted build also contains the hash of the script file's contents.
    EXPECT_NE(generated.output.find(assets_test::sha256_source("export const y = 2;\n")), std::string::npos);
  }
}

TEST(AssetGen, RefusesMarkupWithoutExactlyOneScriptElement) {
  // Refused markups: no script element, two script elements, an element never closed, and a tag
  // never finished. A refusal must leave no readable output.
  for (const std::string_view markup : {
           "<html><body>no script</body></html>",
           "<script src=\"/a.js\"></script><script>b()</script>",
           "<script>never closed",
           "<script src=\"/a.js\"",
       }) {
    SCOPED_TRACE(markup);
    const auto generated = generate(markup);
    EXPECT_NE(generated.exit_code, 0);
    EXPECT_TRUE(generated.output.empty());
  }
}

}  // namespace
