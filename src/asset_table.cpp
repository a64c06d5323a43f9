// The embedded page files: exact-key lookup and streaming Brotli decoding.
#include "asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

namespace ravolen {

namespace {

// Fixed windows keep the decoder's working memory small whatever the file size.
constexpr std::size_t window_size = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// The whole plain content of one Brotli stream, or nothing if it is corrupt, truncated or followed by
// further bytes.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stored) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::vector<std::uint8_t> plain;
  plain.reserve(stored.size());  // a first estimate; the buffer grows as output arrives
  std::array<std::uint8_t, window_size> output{};
  std::size_t consumed = 0;
  const std::uint8_t* next_in = nullptr;
  std::size_t available_in = 0;
  for (;;) {
    if (available_in == 0 && consumed < stored.size()) {
      available_in = std::min(window_size, stored.size() - consumed);
      next_in = stored.data() + consumed;
      consumed += available_in;
    }
    std::uint8_t* next_out = output.data();
    std::size_t available_out = output.size();
    const auto result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    plain.insert(plain.end(), output.data(), next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Why: bytes after the stream's end mean the stored value is not the one stream it should be.
        if (available_in != 0 || consumed != stored.size()) return std::nullopt;
        return plain;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (available_in == 0 && consumed == stored.size()) return std::nullopt;  // truncated
        break;
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace

AssetTable::AssetTable(std::span<const asset_data::StoredAsset> assets,
                       std::span<const framework::ScriptHash> shared_hashes,
                       std::span<const asset_data::PageHashes> page_hashes)
    : assets_(assets), shared_hashes_(shared_hashes), page_hashes_(page_hashes) {}

void AssetTable::prepare_assets(framework::Application&) {}

// Why a scan: the table holds a handful of entries, so comparing whole keys in order is as fast as hashing.
std::optional<std::vector<std::uint8_t>> AssetTable::fetch_asset(std::string_view key) const {
  const auto entry = std::ranges::find(assets_, key, &asset_data::StoredAsset::key);
  if (entry == assets_.end()) return std::nullopt;
  return brotli_decode(entry->bytes);
}

std::vector<framework::AssetEntry> AssetTable::list_assets() const {
  std::vector<framework::AssetEntry> entries;
  entries.reserve(assets_.size());
  for (const auto& asset : assets_) entries.emplace_back(asset.key, asset.bytes);
  return entries;
}

std::vector<framework::ScriptHash> AssetTable::policy_hashes_for(std::string_view key) const {
  std::vector<framework::ScriptHash> hashes(shared_hashes_.begin(), shared_hashes_.end());
  const auto page = std::ranges::find(page_hashes_, key, &asset_data::PageHashes::key);
  if (page != page_hashes_.end()) hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
  return hashes;
}

std::unique_ptr<framework::AssetContainer> make_asset_table() {
  return std::make_unique<AssetTable>(asset_data::assets, asset_data::shared_script_hashes,
                                      asset_data::page_script_hashes);
}

}  // namespace ravolen
