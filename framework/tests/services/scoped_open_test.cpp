// Opening beneath a directory descriptor: the kernel's lookup and the component walk behave alike,
// follow no link and cannot be led outside by a directory swapped for a link mid-way. Replacing a file:
// whichever step fails, the old file stays whole and no new file remains.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "services/scoped_open_linux.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using framework::services::BeneathResolution;
using framework::services::FileDescriptor;
using framework::services::open_beneath;
using framework::services::ReplaceCalls;
using framework::services::ScopedError;
using framework::services::WriteMode;
using services_test::TempDir;

// Counts only direct entries; used to show that nothing new appeared outside.
std::size_t entry_count(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Parameterized so the same cases must hold for both the kernel lookup and the component walk.
class OpenBeneath : public ::testing::TestWithParam<BeneathResolution> {
 protected:
  void SetUp() override {
    root_ = tmp_.path() / "root";
    outside_ = tmp_.path() / "outside";
    fs::create_directories(root_ / "sub");
    fs::create_directories(outside_);
    std::ofstream(root_ / "sub/file") << "inside";
    std::ofstream(outside_ / "secret") << "secret";
    // Four links: an absolute and a relative one leading outside, a relative one staying inside,
    // and a dangling one whose target would be created outside.
    fs::create_directory_symlink(outside_, root_ / "abs-out");
    fs::create_directory_symlink("../outside", root_ / "rel-out");
    fs::create_directory_symlink("sub", root_ / "rel-in");
    fs::create_symlink(outside_ / "new", root_ / "dangling");
    // O_PATH opens the root only as a handle for lookups; every open_beneath call starts from this
    // descriptor.
    root_fd_ = FileDescriptor(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(root_fd_.get(), 0);
  }

  TempDir tmp_;
  fs::path root_, outside_;
  FileDescriptor root_fd_;
};

TEST_P(OpenBeneath, FollowsNoLinkAndTakesOnlyPlainNames) {
  struct Case {
    std::vector<std::string> names;
    int flags;
    int error;  // 0: opens
  };
  // Each vector element is one path component, and flags apply to the final open. An empty list
  // opens the root itself. A link fails with ELOOP even when it points inside (rel-in), so the
  // rule never depends on the target. ".", "..", "", a name holding "/", and an absolute name are
  // each EINVAL.
  const Case cases[] = {
      {{}, O_PATH | O_DIRECTORY, 0},
      {{"sub", "file"}, O_RDONLY, 0},
      {{"sub", "fresh"}, O_WRONLY | O_CREAT, 0},
      {{"sub"}, O_PATH | O_DIRECTORY, 0},
      {{"missing", "x"}, O_RDONLY, ENOENT},
      {{"sub", "file", "x"}, O_PATH, ENOTDIR},
      {{"abs-out", "secret"}, O_RDONLY, ELOOP},
      {{"rel-out", "secret"}, O_RDONLY, ELOOP},
      {{"rel-in", "file"}, O_RDONLY, ELOOP},
      {{"rel-in"}, O_PATH, ELOOP},
      {{"rel-in"}, O_PATH | O_DIRECTORY, ELOOP},
      {{"dangling"}, O_WRONLY | O_CREAT, ELOOP},
      {{"dangling"}, O_PATH, ELOOP},
      {{".."}, O_PATH, EINVAL},
      {{"sub", "..", ".."}, O_PATH, EINVAL},
      {{"."}, O_PATH, EINVAL},
      {{""}, O_PATH, EINVAL},
      {{"sub/file"}, O_RDONLY, EINVAL},
      {{"/etc"}, O_RDONLY, EINVAL},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& name : c.names) joined += "[" + name + "]";
    SCOPED_TRACE(joined);
    // Mode 0600 matters only where O_CREAT actually creates a file.
    auto fd = open_beneath(root_fd_.get(), c.names, c.flags, 0600, GetParam());
    // A failed open yields an errno value, which is compared against the case's error.
    EXPECT_EQ(fd ? 0 : fd.error(), c.error);
  }
  // The dangling link's target was never created, and outside still holds only "secret".
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside_ / "new")));
  EXPECT_EQ(entry_count(outside_), 1u);
}

// A directory inside swapped back and forth with a link to outside while files are created through it:
// a lookup that checked a name and then used it again by path would land some of them outside.
TEST_P(OpenBeneath, ADirectorySwappedForALinkLeadsNothingOutside) {
  struct Tally {
    int outside;
    int created;
    long swaps;
    bool set_up;
  };
  const BeneathResolution resolution = GetParam();
  // The body runs inside run_unprivileged; its Tally comes back in run.result, or
  // cannot_drop_privileges is set and the test is skipped.
  auto run = services_test::run_unprivileged<Tally>(tmp_.path(), [&] {
    const fs::path dir = tmp_.path() / "race";
    const fs::path away = tmp_.path() / "away";
    std::error_code error;
    fs::create_directories(dir / "d", error);
    fs::create_directories(away, error);
    fs::create_directory_symlink(away, dir / "link", error);
    FileDescriptor root(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // Set-up errors go into error_code and are reported as set_up false, rather than throwing
    // inside the run.
    if (error || root.get() < 0) return Tally{0, 0, 0, false};
    int created = 0;
    long swaps = 0;
    {
      // The swapper exchanges d and link while it lives. Its block ends before the count below, so
      // no further swap happens during the count.
      services_test::EntrySwapper swapper(dir / "d", dir / "link");
      for (int i = 0; i < 4000; ++i) {
        const std::vector<std::string> names{"d", "f" + std::to_string(i)};
        // A fresh name each pass plus O_EXCL means every success is a new file; any file created
        // through the link would land in away.
        if (open_beneath(root.get(), names, O_WRONLY | O_CREAT | O_EXCL, 0600, resolution)) ++created;
      }
      swaps = swapper.swaps();
    }
    return Tally{static_cast<int>(entry_count(away)), created, swaps, true};
  });
  if (run.cannot_drop_privileges) GTEST_SKIP() << run.failure;
  ASSERT_TRUE(run.result) << run.failure;
  const auto& tally = run.result;
  ASSERT_TRUE(tally->set_up);
  EXPECT_EQ(tally->outside, 0);
  EXPECT_GT(tally->created, 0);  // the race did run both ways
  EXPECT_GT(tally->swaps, 0);
  RecordProperty("created", tally->created);
  RecordProperty("swaps", std::to_string(tally->swaps));
}

INSTANTIATE_TEST_SUITE_P(Resolutions, OpenBeneath,
                         ::testing::Values(BeneathResolution::kernel, BeneathResolution::component_walk),
                         [](const auto& info) {
                           // Names the two instantiations "kernel" and "component_walk" in test
                           // output.
                           return info.param == BeneathResolution::kernel ? std::string("kernel")
                                                                          : std::string("component_walk");
                         });

class ReplaceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path() / "app";
    fs::create_directories(dir_);
    std::ofstream(dir_ / "config.json") << old_;
    fs::permissions(dir_ / "config.json", fs::perms(0640));
    // replace_file_at works by name relative to this descriptor, not by full path.
    dir_fd_ = FileDescriptor(::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(dir_fd_.get(), 0);
  }

  std::expected<void, ScopedError> replace(std::string_view text, const ReplaceCalls& calls = {},
                                           WriteMode mode = {}) {
    // The text is viewed as bytes and passed on as uint8_t; nothing is copied.
    auto bytes = std::as_bytes(std::span(text));
    return framework::services::replace_file_at(
        dir_fd_.get(), "config.json",
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, mode, calls);
  }

  std::string content() const {
    std::ifstream in(dir_ / "config.json", std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) found.push_back(entry.path().filename());
    return found;
  }

  TempDir tmp_;
  fs::path dir_;
  FileDescriptor dir_fd_;
  // Written at set-up; every failed replace must leave it byte for byte.
  const std::string old_ = R"({ "server_address": ["http://192.0.2.10:8080"] })";
};

TEST_F(ReplaceFile, ReplacesTheContentKeepsThePermissionsAndLeavesNoOtherFile) {
  const std::string fresh(300000, 'x');
  ASSERT_TRUE(replace(fresh));
  EXPECT_EQ(content(), fresh);
  // 0640 comes from the old file, so the replacement carries over its permissions rather than
  // using a create mode.
  EXPECT_EQ(fs::status(dir_ / "config.json").permissions(), fs::perms(0640));
  EXPECT_EQ(names(), std::vector<std::string>{"config.json"});
}

TEST_F(ReplaceFile, AFailureAtAnyStepKeepsTheOldFileAndRemovesTheNewOne) {
  // Each case makes one step fail; a write fails after it has put part of the bytes down, as on a full disk.
  struct Case {
    const char* step;
    int error;
    std::string_view action;
    void (*break_step)(ReplaceCalls&, int);
  };
  // Each case pairs a broken step with its errno and the action reported in the error. A failed
  // sync is reported as "write", a failed create as "open", and a failed rename as "replace".
  const Case cases[] = {
      {"create", EACCES, "open",
       [](ReplaceCalls& c, int error) { c.create = [error](int, const char*, mode_t) { return errno = error, -1; }; }},
      {"write", ENOSPC, "write",
       [](ReplaceCalls& c, int error) {
         // The first call writes half the bytes for real and every later call fails with ENOSPC,
         // leaving a partly written temporary file that must be removed.
         c.write = [error, real = c.write, calls = 0](int fd, const void* data, std::size_t size) mutable -> ssize_t {
           if (calls++ == 0) return real(fd, data, size / 2);
           return errno = error, -1;
         };
       }},
      {"sync", EIO, "write", [](ReplaceCalls& c, int error) { c.sync = [error](int) { return errno = error, -1; }; }},
      {"rename", EXDEV, "replace",
       [](ReplaceCalls& c, int error) {
         c.rename = [error](int, const char*, const char*, bool) { return errno = error, -1; };
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    ReplaceCalls calls;
    c.break_step(calls, c.error);
    auto replaced = replace(std::string(600000, 'n'), calls);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().kind, ScopedError::Kind::os_error);
    EXPECT_EQ(replaced.error().os_error, c.error);
    EXPECT_EQ(replaced.error().action, c.action);
    EXPECT_EQ(content(), old_);
    EXPECT_EQ(names(), std::vector<std::string>{"config.json"});
  }
}

TEST_F(ReplaceFile, TheNewFileIsCreatedHiddenAndExclusivelyBesideTheTarget) {
  ReplaceCalls calls;
  std::vector<std::string> tried;
  // A name that is taken is never opened: another one is tried.
  calls.create = [&, real = calls.create](int dir, const char* name, mode_t mode) {
    tried.push_back(name);
    if (tried.size() == 1) {
      std::ofstream(dir_ / name) << "someone else's";
    }
    return real(dir, name, mode);
  };
  ASSERT_TRUE(replace("new", calls));
  ASSERT_EQ(tried.size(), 2u);
  for (const auto& name : tried) {
    EXPECT_TRUE(name.starts_with(".config.json.") && name.ends_with(".tmp")) << name;
  }
  EXPECT_NE(tried[0], tried[1]);
  EXPECT_EQ(content(), "new");
  std::ifstream kept(dir_ / tried[0]);
  // The occupied file keeps its content, which shows the first name was never opened for writing.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "someone else's");
}

TEST_F(ReplaceFile, ACreateNewWriteNeverReplacesAFileThatAppearedMeanwhile) {
  // The target is removed so that the create-new write has nothing to replace at the start.
  fs::remove(dir_ / "config.json");
  ReplaceCalls calls;
  // The wrapper makes another file appear at the target just before the rename, so a create-new
  // rename must fail with EEXIST and leave that file alone.
  calls.rename = [&, real = calls.rename](int dir, const char* from, const char* to, bool replace) {
    std::ofstream(dir_ / to) << "theirs";
    return real(dir, from, to, replace);
  };
  auto replaced = replace("mine", calls, WriteMode{false, true, true, 0600});
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().os_error, EEXIST);
  EXPECT_EQ(content(), "theirs");
  EXPECT_EQ(names(), std::vector<std::string>{"config.json"});
}

TEST_F(ReplaceFile, LongAndOddNamesGetATemporaryNameThatFitsAndSplitsNoCharacter) {
  // The cut at 64 bytes falls inside the second "\xc3\xbc", which goes whole.
  const std::string long_name = std::string(61, 'a') + "\xc3\xbc\xc3\xbc" + std::string(150, 'b');
  const std::string temporary = framework::services::temporary_name_beside(long_name);
  // Whatever the target's length, the temporary name stays within 100 bytes.
  EXPECT_LE(temporary.size(), 100u);
  EXPECT_TRUE(temporary.starts_with("." + std::string(61, 'a') + "\xc3\xbc.")) << temporary;
  // Two calls for the same name give different results, so a retry after a taken name gets a new
  // candidate.
  EXPECT_NE(framework::services::temporary_name_beside("config.json"),
            framework::services::temporary_name_beside("config.json"));
}

}  // namespace
