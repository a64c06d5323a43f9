// The page build as constant data, written by asset_gen into the generated asset_data.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "framework/assets.hpp"

namespace ravolen::asset_data {

// One page file: its asset key and one complete Brotli stream of its bytes.
struct StoredAsset {
  std::string_view key;
  std::span<const std::uint8_t> bytes;
};

// The hashes admitted for one HTML page only.
struct PageHashes {
  std::string_view key;
  std::span<const framework::ScriptHash> hashes;
};

// In table order.
extern const std::span<const StoredAsset> assets;
// Added to the policy of every HTML answer.
extern const std::span<const framework::ScriptHash> shared_script_hashes;
extern const std::span<const PageHashes> page_script_hashes;

}  // namespace ravolen::asset_data
