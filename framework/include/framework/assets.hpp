// What the framework needs of an application's embedded page files.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace framework {

class Application;

enum class ScriptHashKind : std::uint8_t { script = 0, style = 1 };

// A policy source "'sha256-<base64 digest>'" admitting one inline script or style.
struct ScriptHash {
  ScriptHashKind kind = ScriptHashKind::script;
  std::string_view source;

  bool operator==(const ScriptHash&) const = default;
};

using AssetEntry = std::pair<std::string_view, std::span<const std::uint8_t>>;

// The page files of an application; keys start with '/' and match exactly.
class AssetContainer {
 public:
  virtual ~AssetContainer() = default;

  virtual void prepare_assets(Application& app) = 0;
  // The whole plain file, or nothing for a missing key or damaged stored bytes.
  virtual std::optional<std::vector<std::uint8_t>> fetch_asset(std::string_view key) const = 0;
  // Every entry in table order, with its stored (compressed) bytes.
  virtual std::vector<AssetEntry> list_assets() const = 0;
  // The shared hashes, then the hashes of the page under `key`.
  virtual std::vector<ScriptHash> policy_hashes_for(std::string_view key) const = 0;
};

}  // namespace framework
