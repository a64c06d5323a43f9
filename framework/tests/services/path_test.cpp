// The path service's commands and the base directories it resolves.
#include <gtest/gtest.h>

#include "framework/services.hpp"
#include "support.hpp"

namespace {

using nlohmann::json;
using services_test::call_service;
using services_test::CommandCase;
using services_test::expect_command_cases;
using services_test::EnvOverride;
using services_test::json_payload;

TEST(PathService, Commands) {
  // A fixed XDG_DATA_HOME makes directory 14 resolve to the same path on any machine.
  EnvOverride data("XDG_DATA_HOME", "/xdg/data");
  auto service = services_test::builtin_service("path");
  // resolve of a relative path is expected to prefix the working directory read here, so it must
  // not change during the test.
  const std::string cwd = std::filesystem::current_path().string();
  // The explicit length 13 keeps the embedded NUL and everything after it; constructing from the
  // literal alone would stop at "/a".
  const std::string with_nul("/a\0/../../etc", 13);

  // Directory numbers must be JSON integers from 1 to 23. The large ones are refused rather than
  // cut: 4294967310 − 4294967296 = 14, and −4294967282 + 4294967296 = 14. Floats are refused even
  // when whole, and the error quotes the value as JSON prints it. join does not restart at a later
  // leading "/", so "/a/", "/b", "c" gives "/a/b/c". extname returns only the last extension, and
  // a leading dot starts none.
  const CommandCase cases[] = {
      {"resolve_directory", {{"directory", 14}}, "/xdg/data/Ravolen"},
      {"resolve_directory", {{"directory", 14}, {"path", "a/../config.json"}}, "/xdg/data/Ravolen/config.json"},
      {"resolve_directory", {{"directory", 14}, {"path", "/etc"}}, std::nullopt, "the path must be relative to the base directory"},
      {"resolve_directory", {{"directory", 99}}, std::nullopt, "argument `directory` must be a base-directory number from 1 to 23, not 99"},
      {"resolve_directory", {{"directory", "14"}}, std::nullopt, "argument `directory` must be a base-directory number from 1 to 23, not \"14\""},
      {"resolve_directory", {{"directory", 14u}}, "/xdg/data/Ravolen"},
      // Numbers that an int cut would turn into a known one, and others outside the numbering.
      {"resolve_directory", {{"directory", 4294967310u}}, std::nullopt, "argument `directory` must be a base-directory number from 1 to 23, not 4294967310"},
      {"resolve_directory", {{"directory", -4294967282}}, std::nullopt, "argument `directory` must be a base-directory number from 1 to 23, not -4294967282"},
      {"resolve_directory", json::parse(R"({"directory": 18446744073709551615})"), std::nullopt, "argument `directory` must be a base-directory number from 1 to 23, not 18446744073709551615"},
      {"resolve_directory", json::parse(R"({"directory": 1e300})"), std::nullopt, "argument `directory` must be a base-directory number from 1 to 23, not 1e+300"},
      {"resolve_directory", {{"directory", 14.5}}, std::nullopt, "argument `directory` must be a base-directory number from 1 to 23, not 14.5"},
      {"resolve_directory", {{"directory", 14.0}}, std::nullopt, "argument `directory` must be a base-directory number from 1 to 23, not 14.0"},
      {"resolve_directory", {{"directory", -1}}, std::nullopt, "argument `directory` must be a base-directory number from 1 to 23, not -1"},
      {"resolve_directory", {{"directory", 0}}, std::nullopt, "argument `directory` must be a base-directory number from 1 to 23, not 0"},
      {"resolve_directory", {{"directory", 24}}, std::nullopt, "argument `directory` must be a base-directory number from 1 to 23, not 24"},
      {"resolve_directory", {{"directory", nullptr}}, std::nullopt, "argument `directory` must be a base-directory number from 1 to 23, not null"},
      {"resolve_directory", json::object(), std::nullopt, "missing argument `directory`"},
      {"resolve_directory", {{"directory", 14}, {"path", std::string("a\0/../../b", 10)}}, std::nullopt, "argument `path` contains a NUL character"},
      {"join", {{"paths", {"/xdg/data/Ravolen", "config.json"}}}, "/xdg/data/Ravolen/config.json"},
      {"join", {{"paths", {"/a/", "/b", "c"}}}, "/a/b/c"},
      {"join", {{"paths", {"/a", 1}}}, std::nullopt, "argument `paths` must be an array of strings"},
      {"join", {{"paths", "/a"}}, std::nullopt, "argument `paths` must be an array of strings"},
      {"join", {{"paths", {with_nul, "b"}}}, std::nullopt, "argument `paths` holds a path with a NUL character"},  // was "/a/b"
      {"join", {{"paths", {"/a", std::string("b\0", 2)}}}, std::nullopt, "argument `paths` holds a path with a NUL character"},
      {"basename", {{"path", "/a/b/c.txt"}}, "c.txt"},
      {"basename", {{"path", "/a/b/"}}, "b"},
      {"basename", {{"path", "/"}}, std::nullopt, "the path has no final component: /"},
      {"basename", {{"path", "/a/.."}}, std::nullopt, "the path has no final component: /a/.."},
      {"dirname", {{"path", "/a/b/c.txt"}}, "/a/b"},
      {"dirname", {{"path", "/a"}}, "/"},
      {"dirname", {{"path", "c.txt"}}, "."},
      {"dirname", {{"path", "/"}}, std::nullopt, "the path has no parent: /"},
      {"extname", {{"path", "/a/b.tar.gz"}}, "gz"},
      {"extname", {{"path", "/a/.profile"}}, std::nullopt, "the path has no extension: /a/.profile"},
      {"extname", {{"path", "/a/b"}}, std::nullopt, "the path has no extension: /a/b"},
      {"is_absolute", {{"path", "/a"}}, true},
      {"is_absolute", {{"path", "a/b"}}, false},
      {"normalize", {{"path", "/a/./b/../c/"}}, "/a/c"},
      {"normalize", {{"path", "a/../.."}}, ".."},
      {"normalize", {{"path", ""}}, "."},
      {"resolve", {{"path", "/a/b/../c"}}, "/a/c"},
      {"resolve", {{"path", "x/./y"}}, cwd + "/x/y"},
      {"basename", json::object(), std::nullopt, "missing argument `path`"},
      {"basename", {{"path", with_nul}}, std::nullopt, "argument `path` contains a NUL character"},
      {"dirname", {{"path", with_nul}}, std::nullopt, "argument `path` contains a NUL character"},
      {"extname", {{"path", with_nul + ".txt"}}, std::nullopt, "argument `path` contains a NUL character"},
      {"normalize", {{"path", with_nul}}, std::nullopt, "argument `path` contains a NUL character"},
      {"resolve", {{"path", with_nul}}, std::nullopt, "argument `path` contains a NUL character"},
      {"is_absolute", {{"path", with_nul}}, std::nullopt, "argument `path` contains a NUL character"},
      {"dirname", {{"path", 5}}, std::nullopt, "argument `path` must be a string"},
  };
  expect_command_cases(*service, cases);
  // "to_string" is not a command of the path service, so the call goes unhandled.
  EXPECT_FALSE(call_service(*service, "to_string", json_payload({})).handled);

  // Bytes that are not UTF-8 are names like any other: an answer, never a throw.
  for (const char* command : {"basename", "dirname", "extname", "normalize", "resolve", "is_absolute"}) {
    SCOPED_TRACE(command);
    services_test::Outcome outcome;
    // The path mixes lone high bytes with a truncated sequence; each command must still produce an
    // ok answer.
    ASSERT_NO_THROW(outcome = call_service(*service, command, json_payload({{"path", "/a\xff/b\xfe.\xc3"}})));
    EXPECT_TRUE(outcome.ok());
  }
}

TEST(PathService, ApplicationDataDirectoryFollowsTheDataHome) {
  // An empty data_home or home removes that variable for the case; an empty expected means no
  // directory can be resolved.
  struct Case {
    std::optional<std::string> data_home;
    std::optional<std::string> home;
    std::optional<std::string> expected;
  };
  // Traced: an absolute data home gives data home plus "Ravolen". An unset, empty or relative one
  // falls back to HOME/.local/share plus "Ravolen". With neither variable set, nothing resolves.
  const Case cases[] = {
      {"/xdg/data", "/home/u", "/xdg/data/Ravolen"},
      {std::nullopt, "/home/u", "/home/u/.local/share/Ravolen"},
      {"", "/home/u", "/home/u/.local/share/Ravolen"},
      {"relative/data", "/home/u", "/home/u/.local/share/Ravolen"},  // a relative value is invalid
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data_home.value_or("<unset>") + " " + c.home.value_or("<unset>"));
    EnvOverride data("XDG_DATA_HOME", c.data_home);
    EnvOverride home("HOME", c.home);
    auto dir = framework::resolve_base_directory(14, "Ravolen");
    // transform converts only a present path to a string, so a missing directory compares equal to
    // nullopt.
    EXPECT_EQ(dir.transform([](auto p) { return p.string(); }), c.expected);
  }
}

TEST(PathService, AppDirectoriesNeedAPlainIdentifier) {
  EnvOverride data("XDG_DATA_HOME", "/xdg/data");
  // Otherwise "$APPDATA" could widen to the whole data home or climb out of it.
  for (const char* identifier : {"", ".", "..", "a/b"}) {
    SCOPED_TRACE(identifier);
    // Each is refused: "" or "." would name the data home itself, ".." its parent, and a slash a
    // directory elsewhere.
    EXPECT_FALSE(framework::resolve_base_directory(14, identifier));
  }
  // 0 and 24 lie just outside the 1..23 numbering.
  EXPECT_FALSE(framework::resolve_base_directory(0, "Ravolen"));
  EXPECT_FALSE(framework::resolve_base_directory(24, "Ravolen"));
}

}  // namespace
