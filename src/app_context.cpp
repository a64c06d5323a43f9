// The application context: configuration, identity, icon, page assets and access authority.
#include "app_context.hpp"

#include <string>

#include "access_profile.hpp"
#include "asset_table.hpp"
#include "framework/fatal.hpp"
#include "product_texts.hpp"

namespace ravolen {

// Both parse helpers turn a parse error into a panic reported at `where`, the caller's site, so a
// malformed text stops the context from being built; on success the parsed value is moved out of
// the result.
framework::Url parse_dev_url(std::string_view text, std::source_location where) {
  auto url = framework::Url::parse(text);
  if (!url) framework::panic("invalid development server address: " + url.error(), where);
  return std::move(*url);
}

framework::SemVer parse_product_version(std::string_view text, std::source_location where) {
  auto version = framework::SemVer::parse(text);
  if (!version) framework::panic("invalid product version: " + version.error(), where);
  return std::move(*version);
}

// The config is built first and the asset table next. The identity copies the product name from
// the config and takes authors, description and package name from product_texts. Version parsing
// or grant compilation can panic at `where`.
framework::AppContext create_app_context(std::source_location where) {
  framework::Config config = context_data::build_config(where);
  auto assets = make_asset_table();

  framework::ProductIdentity identity;
  identity.name = config.identity.product_name;
  {
    // The version is parsed from a copy of its own, released before the record is assembled.
    std::string version_text = config.identity.version;
    identity.version = parse_product_version(version_text, where);
  }
  identity.authors = product_texts::authors;
  identity.description = product_texts::description;
  identity.package_name = product_texts::package_name;

  // Made after the identity, then config, identity, assets and authority are all moved into the
  // returned context.
  framework::AccessAuthority access = make_access_authority(where);

  return framework::AppContext{
      .config = std::move(config),
      .identity = std::move(identity),
      .default_window_icon = context_data::window_icon(),
      .assets = std::move(assets),
      .access = std::move(access),
  };
}

}  // namespace ravolen
