// The page's files, embedded at build time and decoded on every request.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "asset_data.hpp"
#include "framework/assets.hpp"

namespace ravolen {

// Lends constant tables; it owns nothing and never changes, so any thread may read it.
class AssetTable final : public framework::AssetContainer {
 public:
  AssetTable(std::span<const asset_data::StoredAsset> assets, std::span<const framework::ScriptHash> shared_hashes,
             std::span<const asset_data::PageHashes> page_hashes);

  void prepare_assets(framework::Application& app) override;
  std::optional<std::vector<std::uint8_t>> fetch_asset(std::string_view key) const override;
  std::vector<framework::AssetEntry> list_assets() const override;
  std::vector<framework::ScriptHash> policy_hashes_for(std::string_view key) const override;

 private:
  std::span<const asset_data::StoredAsset> assets_;
  std::span<const framework::ScriptHash> shared_hashes_;
  std::span<const asset_data::PageHashes> page_hashes_;
};

// The table over the generated page build.
std::unique_ptr<framework::AssetContainer> make_asset_table();

}  // namespace ravolen
