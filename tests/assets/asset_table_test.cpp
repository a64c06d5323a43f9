// The embedded asset table: what it stores equals the page build, its hashes, its lookups and damaged streams.
#include "asset_table.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace {

using framework::ScriptHash;
using framework::ScriptHashKind;

// Build output that the embedded table must reproduce exactly.
const std::filesystem::path dist_dir = std::filesystem::path(RAVOLEN_BINARY_DIR) / "dist";

struct DistFile {
  std::string_view key;
  std::string_view path;
};
// Keys and build paths in the order the table lists them, which is not sorted by key; index 1 is
// the markup, later reused as a known-good stream.
constexpr std::array dist_files = {
    DistFile{"/assets/app-DJMUCXy4.js", "assets/app-DJMUCXy4.js"},
    DistFile{"/index.html", "index.html"},
    DistFile{"/assets/app-CXT7oK3j.css", "assets/app-CXT7oK3j.css"},
};

// The window bits declared by a Brotli stream header (RFC 7932, section 9.1).
int declared_window_bits(std::span<const std::uint8_t> stream) {
  const unsigned first = stream[0];
  // A clear low bit means the default 16-bit window.
  if ((first & 1) == 0) return 16;
  const unsigned n = (first >> 1) & 7;
  // A nonzero three-bit field gives 17 + n, so 22 comes from n = 5, a first byte whose low four
  // bits are 1011.
  if (n != 0) return static_cast<int>(17 + n);
  // For the header {0x11, 0x00} used below, bit 0 is set, n is 0 and m is 1, so the function
  // returns -1.
  const unsigned m = (first >> 4) & 7;
  return m == 1 ? -1 : static_cast<int>(8 + m);  // m == 1 is the large-window escape
}

// One-shot decoding with the library's own buffer API, apart from the table's streaming decoder.
std::string one_shot_decode(std::span<const std::uint8_t> stream, std::size_t plain_size) {
  // One byte of slack: a stream decoding to more than plain_size bytes then either fails or yields
  // a longer string, and both differ from the source.
  std::string out(plain_size + 1, '\0');
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(stream.size(), stream.data(), &size, reinterpret_cast<std::uint8_t*>(out.data())) !=
      BROTLI_DECODER_RESULT_SUCCESS) {
    // Returned as text so a failure shows up as an inequality with the source in the test message.
    return "<decoding failed>";
  }
  out.resize(size);
  return out;
}

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(AssetTable, StoresExactlyThePageBuildInTableOrder) {
  const auto table = ravolen::make_asset_table();
  const auto entries = table->list_assets();
  ASSERT_EQ(entries.size(), dist_files.size());
  for (std::size_t i = 0; i < dist_files.size(); ++i) {
    SCOPED_TRACE(dist_files[i].key);
    const std::string source = assets_test::read_text(dist_dir / dist_files[i].path);
    // An empty read means the build file is missing, since read_text gives an empty string for a
    // file it cannot open.
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(entries[i].first, dist_files[i].key);

    // Stored bytes must be a Brotli stream declaring a 22-bit window, smaller than the source,
    // decodable by the library alone and equal to what fetch_asset returns.
    const auto stored = entries[i].second;
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(declared_window_bits(stored), 22);
    EXPECT_LT(stored.size(), source.size());
    EXPECT_EQ(one_shot_decode(stored, source.size()), source);

    const auto fetched = table->fetch_asset(dist_files[i].key);
    ASSERT_TRUE(fetched.has_value());
    EXPECT_EQ(as_text(*fetched), source);
  }
}

TEST(AssetTable, HashesAreThoseOfThePageContent) {
  const auto table = ravolen::make_asset_table();
  const std::string shared = assets_test::sha256_source(assets_test::read_text(dist_dir / "assets/app-DJMUCXy4.js"));
  // The markup's one script element loads the module by its src and holds no inline text.
  const std::string page = assets_test::sha256_source("");

  const auto for_script = table->policy_hashes_for("/assets/app-DJMUCXy4.js");
  ASSERT_EQ(for_script.size(), 1u);
  EXPECT_EQ(for_script[0].kind, ScriptHashKind::script);
  EXPECT_EQ(for_script[0].source, shared);

  const auto for_markup = table->policy_hashes_for("/index.html");
  // The markup's list has the shared script hash first and the empty-text hash second; 53 is the
  // length of any sha256_source result, 8 + 44 + 1.
  ASSERT_EQ(for_markup.size(), 2u);
  EXPECT_EQ(for_markup[0].source, shared);
  EXPECT_EQ(for_markup[1].kind, ScriptHashKind::script);
  EXPECT_EQ(for_markup[1].source, page);
  EXPECT_EQ(for_markup[1].source.size(), 53u);

  EXPECT_EQ(table->policy_hashes_for("index.html").size(), 1u) << "page lists match whole keys only";
}

TEST(AssetTable, KeysMatchExactly) {
  const auto table = ravolen::make_asset_table();
  // Lookup does no normalisation: no leading slash is added, nothing is trimmed or case-folded,
  // and neither an empty key nor a bare '/' reaches index.html.
  for (const std::string_view key : {"index.html", "/index.htm", "/index.html/", "/INDEX.HTML", "", "/"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(table->fetch_asset(key).has_value());
  }
}

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> plain) {
  // Quality 1 with a 22-bit window, the same window the embedded streams declare.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()));
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(1, 22, BROTLI_DEFAULT_MODE, plain.size(), plain.data(), &size, out.data()));
  out.resize(size);
  return out;
}

std::vector<std::uint8_t> noise(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t state = 12345;
  for (auto& byte : bytes) {
    // Fixed seed, so every run produces the same bytes; the top byte of the state is taken because
    // the low bits of such a generator repeat quickly.
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

bool library_decodes(std::span<const std::uint8_t> stream) {
  // 1 MiB of output room is ample for the markup-sized fixtures checked with it.
  std::vector<std::uint8_t> out(1 << 20);
  std::size_t size = out.size();
  return BrotliDecoderDecompress(stream.size(), stream.data(), &size, out.data()) == BROTLI_DECODER_RESULT_SUCCESS;
}

TEST(AssetTable, DecodesStreamsLongerThanItsWindows) {
  // Barely compressible bytes, so the stored stream spans several 4096-byte input windows too.
  const auto plain = noise(50000);
  const auto stored = compress(plain);
  // More than three windows of stored input, so decoding has to carry its state across several
  // 4096-byte input windows.
  ASSERT_GT(stored.size(), 3 * 4096u);
  const std::array<ravolen::asset_data::StoredAsset, 1> entries = {{{"/large", stored}}};
  const ravolen::AssetTable table(entries, {}, {});
  const auto fetched = table.fetch_asset("/large");
  ASSERT_TRUE(fetched.has_value());
  EXPECT_EQ(*fetched, plain);
}

TEST(AssetTable, DamagedStreamsAnswerNothing) {
  // Index 1 of the table order is /index.html, a complete stream the library decodes.
  const auto markup = ravolen::make_asset_table()->list_assets()[1].second;
  const auto large = compress(noise(30000));
  ASSERT_GT(large.size(), 4096u + 100);

  const std::vector<std::uint8_t> truncated(markup.begin(), markup.end() - 1);
  const std::vector<std::uint8_t> header_only(markup.begin(), markup.begin() + 1);
  const std::vector<std::uint8_t> large_cut_at_window(large.begin(), large.begin() + 4096);
  const std::vector<std::uint8_t> large_cut_after_window(large.begin(), large.begin() + 4096 + 100);
  std::vector<std::uint8_t> corrupt(markup.begin(), markup.end());
  // Flips eight bytes a third of the way in; the assertion below proves the result is undecodable,
  // so the fixture cannot pass by accident.
  for (std::size_t i = corrupt.size() / 3; i < corrupt.size() / 3 + 8; ++i) corrupt[i] ^= 0xA5;
  ASSERT_FALSE(library_decodes(corrupt)) << "the fixture must be a corrupt stream";
  const std::vector<std::uint8_t> large_window_header = {0x11, 0x00};  // not a standard stream
  // A complete stream followed by more bytes: in the stream's last input window, or in a window of their own.
  std::vector<std::uint8_t> trailing_byte(markup.begin(), markup.end());
  trailing_byte.push_back(0);
  std::vector<std::uint8_t> two_streams(markup.begin(), markup.end());
  two_streams.insert(two_streams.end(), markup.begin(), markup.end());
  // A stream that ends exactly at an input window's end, so the extra byte comes in a window of its own.
  std::vector<std::uint8_t> window_then_byte;
  // Tries input sizes until the compressed stream is exactly 8192 bytes, two full windows; the
  // assertion stops the test if no size in range fits.
  for (std::size_t size = 8000; size < 12000 && window_then_byte.size() != 2 * 4096; ++size)
    window_then_byte = compress(noise(size));
  ASSERT_EQ(window_then_byte.size(), 2 * 4096u);
  window_then_byte.push_back(0);
  ASSERT_TRUE(library_decodes(markup)) << "the fixtures must start with a complete stream";

  const std::array<ravolen::asset_data::StoredAsset, 11> stored = {{
      {"/good", markup},
      {"/truncated", truncated},
      {"/header-only", header_only},
      {"/large-cut-at-window", large_cut_at_window},
      {"/large-cut-after-window", large_cut_after_window},
      {"/corrupt", corrupt},
      {"/large-window-header", large_window_header},
      {"/empty", {}},
      {"/trailing-byte", trailing_byte},
      {"/two-streams", two_streams},
      {"/window-then-byte", window_then_byte},
  }};
  const ravolen::AssetTable table(stored, {}, {});

  ASSERT_TRUE(table.fetch_asset("/good").has_value());
  // Every entry after /good must yield nothing, whether it is cut short, damaged, empty,
  // non-standard or followed by extra bytes.
  for (std::size_t i = 1; i < stored.size(); ++i) {
    SCOPED_TRACE(stored[i].key);
    EXPECT_FALSE(table.fetch_asset(stored[i].key).has_value());
  }
  // With both trailing constructor arguments empty, even a valid key gets no hashes.
  EXPECT_TRUE(table.policy_hashes_for("/good").empty());
}

}  // namespace
