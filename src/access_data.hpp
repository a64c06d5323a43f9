// The resolved access profiles as constant rows, written by access_gen into the generated access_data.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace ravolen::access_data {

// Texts are stored once and rows name them by index into `texts`. A list of texts is a range of `lists`,
// whose items are indices into `texts`.
struct Range {
  std::uint32_t first;
  std::uint32_t count;
};

// Scope entries are lists of JSON object texts.
struct PermissionRow {
  std::uint32_t identifier;
  std::optional<std::uint32_t> description;
  Range allowed_commands;
  Range denied_commands;
  std::optional<Range> allowed_scope;
  std::optional<Range> denied_scope;
};

struct SetRow {
  std::uint32_t identifier;
  std::uint32_t description;
  Range members;
};

// A catalogue's permissions and sets are ranges of `permission_rows` and `set_rows`.
struct CatalogueRow {
  std::uint32_t key;
  std::optional<SetRow> default_set;
  Range permissions;
  Range sets;
  std::optional<std::uint32_t> scope_schema;
};

// `file` is where the profile was read, for a report on a pattern that does not compile.
struct ProfileRow {
  std::uint32_t identifier;
  std::uint32_t file;
  Range windows;
  Range webviews;
};

// One profile's grants of one command name: `count` grants, each with the profile's patterns.
struct GrantRow {
  std::uint32_t name;
  std::uint32_t profile;  // index into profile_rows
  std::uint32_t count;
};

struct ServiceScopeRow {
  std::uint32_t service;
  Range allow;
  Range deny;
};

extern const std::span<const std::string_view> texts;
extern const std::span<const std::uint32_t> lists;
// Catalogues by key, and each catalogue's permissions and sets by identifier, in ascending byte order.
extern const std::span<const PermissionRow> permission_rows;
extern const std::span<const SetRow> set_rows;
extern const std::span<const CatalogueRow> catalogue_rows;
extern const std::span<const ProfileRow> profile_rows;
// Command names in ascending byte order.
extern const std::span<const GrantRow> allowed_rows;
extern const std::span<const GrantRow> denied_rows;
extern const std::span<const ServiceScopeRow> service_scope_rows;

}  // namespace ravolen::access_data
