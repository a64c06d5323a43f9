// The fs service on Windows: "$APPDATA" is the roaming folder joined with the identifier, and nothing
// that Windows would read as another place (another drive, UNC, a device, a stream, a name with trailing
// dots or blanks, a device name, a short name) is admitted or opened.
#include <gtest/gtest.h>

#include <array>
#include <chrono>

#include <fstream>
#include <sstream>

#include "framework/services.hpp"
#include "service_call.hpp"
#include "windows_support.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using services_test::call_service;
using services_test::json_payload;
using services_test::text;

framework::Payload raw_payload(std::string_view bytes, std::string encoded_path, std::string options = "undefined") {
  framework::Payload payload;
  payload.raw = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  payload.headers["path"] = std::move(encoded_path);
  payload.headers["options"] = std::move(options);
  return payload;
}

// Every byte but ASCII letters and digits escaped, as the page's encoding does at most.
std::string percent_encode(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte)) {
      out += c;
    } else {
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 0xf];
    }
  }
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::size_t entry_count(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

class FsServiceWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app_.path() / L"sub");
    std::ofstream(app_.path() / L"config.json") << "{}";
    scope_.allow = {{{"path", "$APPDATA"}}, {{"path", "$APPDATA/**"}}};
  }

  services_test::Outcome exists(const std::string& path) {
    return call_service(*scoped(scope_), "exists", json_payload({{"path", path}}));
  }
  services_test::Outcome write(const std::string& path, std::string_view bytes, std::string options = "undefined") {
    return call_service(*scoped(scope_), "write_text_file", raw_payload(bytes, percent_encode(path), std::move(options)));
  }
  services_test::Outcome read(const std::string& path) {
    return call_service(*scoped(scope_), "read_text_file", json_payload({{"path", path}}));
  }

  services_test::AppDataDir app_;
  const std::string a_ = text(app_.path());
  framework::ServiceScope scope_;
  // The fs service as the application sets it up, with the scope.
  std::unique_ptr<framework::Service> scoped(const framework::ServiceScope& scope) const {
    return services_test::set_up(framework::fs_service(), app_.identifier(), &scope);
  }

};

std::string with_slashes(std::string text) {
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST_F(FsServiceWindows, AdmitsTheApplicationDataDirectoryInEveryFormOfItsName) {
  for (const std::string& path : {a_ + "\\config.json", with_slashes(a_) + "/config.json", lower(a_) + "\\CONFIG.JSON",
                                  a_ + "\\sub\\..\\config.json", a_ + "\\.\\config.json", a_ + "\\\\config.json"}) {
    SCOPED_TRACE(path);
    auto outcome = exists(path);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome.body(), "true");
  }
  EXPECT_EQ(exists(a_).body(), "true");
  EXPECT_EQ(exists(a_ + "\\missing.json").body(), "false");
  EXPECT_EQ(read(lower(a_) + "/CONFIG.json").body(), "{}");
}

TEST_F(FsServiceWindows, RefusesEveryOtherFormAndTouchesNothing) {
  const std::string drive = a_.substr(0, 2);  // "C:"
  const std::string below = a_.substr(3);     // the path after "C:\"
  const std::string cases[] = {
      // Outside, or climbing out.
      a_ + "\\..\\" + app_.identifier() + "-other\\x",
      a_ + "\\..",
      a_ + "2\\x",
      // Not absolute in Windows' sense: drive-relative, the current drive's root, a bare name, a POSIX path.
      drive + below + "\\x",
      "\\" + below + "\\x",
      "config.json",
      "/" + with_slashes(below) + "/x",
      // The verbatim and device forms, and UNC forms of the same place.
      "\\\\?\\" + a_ + "\\x",
      "//?/" + with_slashes(a_) + "/x",
      "\\\\.\\" + a_ + "\\x",
      "\\\\?\\UNC\\localhost\\" + drive.substr(0, 1) + "$\\" + below + "\\x",
      "\\\\localhost\\" + drive.substr(0, 1) + "$\\" + below + "\\x",
      // Names that Windows would read as another name, a device or a stream.
      a_ + "\\x.txt:stream",
      a_ + "\\x.txt::$DATA",
      a_ + "\\x.txt.",
      a_ + "\\x.txt ",
      a_ + "\\x.txt. .",
      a_ + "\\sub.\\x",
      a_ + "\\CON",
      a_ + "\\con.txt",
      a_ + "\\Nul .json",
      a_ + "\\sub\\aux",
      a_ + "\\COM1",
      a_ + "\\lpt9.log",
      a_ + "\\COM\u00b9",
      a_ + "\\CONOUT$",
      a_ + "\\CONFIG~1.JSO",
      a_ + "\\x<y",
      a_ + "\\x|y",
      a_ + "\\x\"y",
      a_ + "\\x*y",
      a_ + "\\x?y",
      a_ + "\\x\ty",
      a_ + "\\x\xff",
  };
  for (const auto& path : cases) {
    SCOPED_TRACE(path);
    // Bounded: a device name that reached an open could block it for ever.
    auto outcomes = services_test::finishes_within(std::chrono::seconds(10), [this, path] {
      return std::array{write(path, "pwned"), exists(path), read(path)};
    });
    ASSERT_TRUE(outcomes) << "the calls did not finish in time";
    const auto& [written, existing, reading] = *outcomes;
    ASSERT_EQ(written.answers.size(), 1u);
    EXPECT_FALSE(written.ok());
    EXPECT_TRUE(existing.error().starts_with("forbidden path: ")) << existing.error();
    EXPECT_TRUE(reading.error().starts_with("forbidden path: ")) << reading.error();
  }
  // The directory holds only what the fixture made.
  EXPECT_EQ(entry_count(app_.path()), 2u);
  EXPECT_EQ(read_file(app_.path() / L"config.json"), "{}");
  EXPECT_FALSE(fs::exists(app_.path().parent_path() / (app_.identifier() + "-other")));
}

TEST_F(FsServiceWindows, WriteReadAndCreateDirectory) {
  const std::string file = a_ + "\\sub\\my config \xc3\xbc.json";
  const std::string bytes("{ \"server_address\": [\"\"] }\0\xff", 28);
  auto written = write(file, bytes);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(read_file(app_.path() / L"sub" / L"my config \u00fc.json"), bytes);
  auto back = read(with_slashes(file));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.body(), bytes);

  // An existing file is replaced, and nothing else is left beside it; appending writes in place.
  ASSERT_TRUE(write(file, "short").ok());
  EXPECT_EQ(read(file).body(), "short");
  ASSERT_TRUE(write(file, "+more", R"({"append": true})").ok());
  EXPECT_EQ(read(file).body(), "short+more");
  EXPECT_EQ(entry_count(app_.path() / L"sub"), 1u);
  EXPECT_NE(write(file, "x", R"({"createNew": true})").error().find("(os error 183)"), std::string::npos);
  EXPECT_EQ(read(file).body(), "short+more");

  auto mkdir = [&](const std::string& path) {
    return call_service(*scoped(scope_), "mkdir", json_payload({{"path", path}}));
  };
  ASSERT_TRUE(mkdir(a_ + "\\fresh").ok());
  EXPECT_TRUE(fs::is_directory(app_.path() / L"fresh"));
  EXPECT_FALSE(mkdir(a_ + "\\fresh").ok());
  EXPECT_FALSE(mkdir(a_ + "\\a\\b").ok());
  EXPECT_FALSE(fs::exists(app_.path() / L"a"));

  EXPECT_EQ(read(a_ + "\\sub").error(), "not a regular file: " + a_ + "\\sub");
  EXPECT_EQ(read(a_).error(), "not a regular file: " + a_);
  EXPECT_EQ(write(a_ + "\\sub", "x").error(), "not a regular file: " + a_ + "\\sub");
  // The system's own text for the error and its code.
  EXPECT_NE(read(a_ + "\\none").error().find("(os error 2)"), std::string::npos) << read(a_ + "\\none").error();
  // A file where a directory would have to be: nothing there.
  EXPECT_EQ(exists(a_ + "\\config.json\\x").body(), "false");
}

TEST_F(FsServiceWindows, AReplaceThatCannotRenameKeepsTheOldFileAndDeletesTheNewOne) {
  // Held open without leave to delete, as another program may hold it: the rename over it must fail.
  const fs::path config = app_.path() / L"config.json";
  HANDLE held = ::CreateFileW(config.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto written = write(a_ + "\\config.json", std::string(100000, 'n'));
  ::CloseHandle(held);
  // Access denied, or a sharing violation: the system's word for a file that another handle keeps.
  const std::string& error = written.error();
  EXPECT_TRUE(error.starts_with("failed to replace " + a_ + "\\config.json: ") &&
              (error.ends_with("(os error 5)") || error.ends_with("(os error 32)")))
      << error;
  EXPECT_EQ(read_file(config), "{}");
  EXPECT_EQ(entry_count(app_.path()), 2u);
}

TEST_F(FsServiceWindows, AFileWithOtherLinksIsNeitherReadNorWritten) {
  const fs::path outside = app_.path().parent_path() / (app_.identifier() + "-outside.txt");
  std::ofstream(outside) << "secret";
  const fs::path linked = app_.path() / L"linked.json";
  const bool made = ::CreateHardLinkW(linked.c_str(), outside.c_str(), nullptr);
  if (!made) {
    fs::remove(outside);
    GTEST_SKIP() << "this system makes no hard links here";
  }
  const std::string path = a_ + "\\linked.json";
  EXPECT_EQ(read(path).error(), "has other links: " + path);
  EXPECT_EQ(write(path, "pwned").error(), "has other links: " + path);
  EXPECT_EQ(write(path, "pwned", R"({"append": true})").error(), "has other links: " + path);
  EXPECT_EQ(read_file(outside), "secret");
  fs::remove(linked);
  fs::remove(outside);
}

TEST_F(FsServiceWindows, TheApplicationDirectoryItselfIsCreatedOnFirstStart) {
  fs::remove_all(app_.path());
  EXPECT_EQ(exists(a_).body(), "false");
  ASSERT_TRUE(call_service(*scoped(scope_), "mkdir", json_payload({{"path", a_}})).ok());
  EXPECT_EQ(exists(a_).body(), "true");
}

TEST_F(FsServiceWindows, DenyEntriesHoldInEveryCase) {
  fs::create_directories(app_.path() / L"private");
  std::ofstream(app_.path() / L"private" / L"key") << "secret";
  framework::ServiceScope scope = scope_;
  scope.deny.push_back({{"path", "$APPDATA/private/**"}});
  scope.deny.push_back({{"path", "$APPDATA/*.key"}});
  for (const std::string& path : {a_ + "\\private\\key", a_ + "\\PRIVATE\\key", lower(a_) + "/Private/KEY",
                                  a_ + "\\x.key", a_ + "\\x.KEY"}) {
    SCOPED_TRACE(path);
    auto outcome = call_service(*scoped(scope), "read_text_file", json_payload({{"path", path}}));
    EXPECT_TRUE(outcome.error().starts_with("forbidden path: ")) << outcome.error();
  }
  EXPECT_TRUE(call_service(*scoped(scope), "exists", json_payload({{"path", a_ + "\\config.json"}})).ok());
}

}  // namespace
