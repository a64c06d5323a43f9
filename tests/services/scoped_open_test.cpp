// Opening beneath a directory descriptor: the kernel's lookup and the component walk behave alike,
// follow no link and cannot be led outside by a directory swapped for a link mid-way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "services/scoped_open_linux.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using framework::services::BeneathResolution;
using framework::services::FileDescriptor;
using framework::services::open_beneath;
using services_test::TempDir;

// Counts the entries of dir. Used to prove that nothing new appeared in a directory outside the
// root.
std::size_t entry_count(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Parameterised over both resolutions, so every case runs once through the kernel's lookup and
// once through the component walk.
class OpenBeneath : public ::testing::TestWithParam<BeneathResolution> {
 protected:
  void SetUp() override {
    root_ = tmp_.path() / "root";
    outside_ = tmp_.path() / "outside";
    fs::create_directories(root_ / "sub");
    fs::create_directories(outside_);
    std::ofstream(root_ / "sub/file") << "inside";
    std::ofstream(outside_ / "secret") << "secret";
    // Four links are set up: an absolute one and a relative one leading outside, a relative one
    // staying inside, and a dangling one whose target outside does not exist yet, so creating
    // through it would make a file outside.
    fs::create_directory_symlink(outside_, root_ / "abs-out");
    fs::create_directory_symlink("../outside", root_ / "rel-out");
    fs::create_directory_symlink("sub", root_ / "rel-in");
    fs::create_symlink(outside_ / "new", root_ / "dangling");
    // This O_PATH directory descriptor is the root that every open_beneath call below resolves
    // from.
    root_fd_ = FileDescriptor(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(root_fd_.get(), 0);
  }

  TempDir tmp_;
  fs::path root_, outside_;
  FileDescriptor root_fd_;
};

TEST_P(OpenBeneath, FollowsNoLinkAndTakesOnlyPlainNames) {
  // names are the path components, handed over one by one; error is the errno expected, or 0 when
  // the open should succeed.
  struct Case {
    std::vector<std::string> names;
    int flags;
    int error;  // 0: opens
  };
  // An empty list opens the root itself. A link is refused with ELOOP even when it leads inside
  // (rel-in). A name that is ".", "..", empty or contains a slash is refused with EINVAL before
  // any lookup.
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
    auto fd = open_beneath(root_fd_.get(), c.names, c.flags, 0600, GetParam());
    // A descriptor counts as 0 and a failure as its error code, so success and each kind of
    // refusal compare against the same column.
    EXPECT_EQ(fd ? 0 : fd.error(), c.error);
  }
  // The dangling case with O_CREAT must not have created the link's target, and outside must still
  // hold only "secret".
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside_ / "new")));
  EXPECT_EQ(entry_count(outside_), 1u);
}

// A directory inside swapped back and forth with a link to outside while files are created through it:
// a lookup that checked a name and then used it again by path would land some of them outside.
TEST_P(OpenBeneath, ADirectorySwappedForALinkLeadsNothingOutside) {
  // Plain fields only, because run_unprivileged sends the result back as raw bytes and requires a
  // trivially copyable type.
  struct Tally {
    int outside;
    int created;
    long swaps;
    bool set_up;
  };
  const BeneathResolution resolution = GetParam();
  // Run in a child as an unprivileged user, so that permission bits apply to the files created
  // there.
  auto tally = services_test::run_unprivileged<Tally>(tmp_.path(), [&] {
    const fs::path dir = tmp_.path() / "race";
    const fs::path away = tmp_.path() / "away";
    std::error_code error;
    fs::create_directories(dir / "d", error);
    fs::create_directories(away, error);
    fs::create_directory_symlink(away, dir / "link", error);
    FileDescriptor root(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // A setup failure is reported through set_up = false rather than asserted inside the child,
    // where gtest would not see it.
    if (error || root.get() < 0) return Tally{0, 0, 0, false};
    int created = 0;
    long swaps = 0;
    {
      // Until the end of this block, the swapper exchanges "d" and "link" with RENAME_EXCHANGE, so
      // at any moment "d" is either the directory or a link to away.
      services_test::EntrySwapper swapper(dir / "d", dir / "link");
      for (int i = 0; i < 4000; ++i) {
        const std::vector<std::string> names{"d", "f" + std::to_string(i)};
        // O_EXCL with a fresh name each time means every success creates a new file, and any file
        // that landed in away shows up in the outside count.
        if (open_beneath(root.get(), names, O_WRONLY | O_CREAT | O_EXCL, 0600, resolution)) ++created;
      }
      // Read before the swapper is destroyed, since its destructor stops and joins the swapping
      // thread.
      swaps = swapper.swaps();
    }
    return Tally{static_cast<int>(entry_count(away)), created, swaps, true};
  });
  // An empty result means privileges could not be dropped or the child failed, so the race is
  // skipped rather than failed.
  if (!tally) GTEST_SKIP() << "could not run the race as an unprivileged user";
  ASSERT_TRUE(tally->set_up);
  EXPECT_EQ(tally->outside, 0);
  // Both counts above zero show that opens succeeded and that swapping happened during the loop,
  // so a zero outside count is meaningful.
  EXPECT_GT(tally->created, 0);  // the race did run both ways
  EXPECT_GT(tally->swaps, 0);
  RecordProperty("created", tally->created);
  RecordProperty("swaps", std::to_string(tally->swaps));
}

// The naming lambda turns each resolution into a readable test-name suffix.
INSTANTIATE_TEST_SUITE_P(Resolutions, OpenBeneath,
                         ::testing::Values(BeneathResolution::kernel, BeneathResolution::component_walk),
                         [](const auto& info) {
                           return info.param == BeneathResolution::kernel ? std::string("kernel")
                                                                          : std::string("component_walk");
                         });

}  // namespace
