// The access authority built from the generated rows of the access profile, and its grant patterns compiled.
#include "access_profile.hpp"

#include <string>
#include <vector>

#include "access_data.hpp"
#include "framework/fatal.hpp"

namespace ravolen {
namespace {

using namespace access_data;

// A Range names a slice of the shared `lists`, and each item there is an index into `texts`.
std::span<const std::uint32_t> view(Range range) { return lists.subspan(range.first, range.count); }

// The rows only hold string_views into `texts`, so each item is copied into an owned string.
std::vector<std::string> strings(Range range) {
  std::vector<std::string> out;
  out.reserve(range.count);
  for (std::uint32_t index : view(range)) out.emplace_back(texts[index]);
  return out;
}

// Each indexed text is a JSON object and is parsed into a scope entry, one per item in order.
std::vector<framework::ScopeEntry> entries(Range range) {
  std::vector<framework::ScopeEntry> out;
  out.reserve(range.count);
  for (std::uint32_t index : view(range)) out.push_back(framework::ScopeEntry::parse(texts[index]));
  return out;
}

framework::CatalogPermission make_permission(const PermissionRow& row) {
  framework::CatalogPermission permission;
  permission.identifier = std::string(texts[row.identifier]);
  // Optional parts are set only when the row has them, so an absent scope stays distinct from an
  // empty list.
  if (row.description) permission.description = std::string(texts[*row.description]);
  permission.allowed_commands = strings(row.allowed_commands);
  permission.denied_commands = strings(row.denied_commands);
  if (row.allowed_scope) permission.allowed_scope = entries(*row.allowed_scope);
  if (row.denied_scope) permission.denied_scope = entries(*row.denied_scope);
  return permission;
}

framework::CatalogSet make_set(const SetRow& row) {
  return {std::string(texts[row.identifier]), std::string(texts[row.description]), strings(row.members)};
}

// The rows come in ascending order, so each insertion goes at the end.
framework::PermissionCatalog make_catalogue(const CatalogueRow& row) {
  framework::PermissionCatalog catalogue;
  if (row.default_set) catalogue.default_set = make_set(*row.default_set);
  for (const PermissionRow& permission : permission_rows.subspan(row.permissions.first, row.permissions.count)) {
    catalogue.permissions.emplace_hint(catalogue.permissions.end(), std::string(texts[permission.identifier]),
                                       make_permission(permission));
  }
  for (const SetRow& set : set_rows.subspan(row.sets.first, row.sets.count)) {
    catalogue.sets.emplace_hint(catalogue.sets.end(), std::string(texts[set.identifier]), make_set(set));
  }
  // The schema is parsed as ordered_json, which keeps the key order of the stored text.
  if (row.scope_schema) catalogue.scope_schema = nlohmann::ordered_json::parse(texts[*row.scope_schema]);
  return catalogue;
}

// A failure names the profile entry that holds the pattern, not this file.
std::vector<framework::GlobPattern> patterns(const ProfileRow& profile, Range range, std::string_view member,
                                             std::source_location where) {
  std::vector<framework::GlobPattern> out;
  out.reserve(range.count);
  for (std::size_t i = 0; i < range.count; ++i) {
    // `index` is the position within the range. It is reported as member[index], e.g. windows[1],
    // so the failing entry can be found in the profile.
    const PatternSource source{
        .file = texts[profile.file], .profile = texts[profile.identifier], .member = member, .index = i};
    out.push_back(compile_grant_pattern(texts[lists[range.first + i]], source, where));
  }
  return out;
}

framework::GrantTable make_grant_table(std::span<const GrantRow> rows, std::source_location where) {
  framework::GrantTable table;
  for (const GrantRow& row : rows) {
    // Rows are sorted by command name, and several profiles can grant the same name. try_emplace
    // returns the existing entry in that case, so grants from all those profiles add up in one
    // vector.
    auto& grants = table.try_emplace(table.end(), std::string(texts[row.name]))->second;
    const ProfileRow& profile = profile_rows[row.profile];
    // Patterns are compiled again for every grant. For example, a count of 3 with 2 window
    // patterns compiles 6 window patterns.
    for (std::size_t i = 0; i < row.count; ++i) {
      // Each grant compiles patterns of its own.
      framework::CommandGrant grant;
      grant.window_patterns = patterns(profile, profile.windows, "windows", where);
      grant.webview_patterns = patterns(profile, profile.webviews, "webviews", where);
      grant.origin.embedded = true;
      grants.push_back(std::move(grant));
    }
  }
  return table;
}

}  // namespace

// Builds the catalogues, the allowed and denied grant tables and the service scopes from the
// generated rows. All of them go to build_access_authority; a grant pattern that does not compile
// panics at `where`.
framework::AccessAuthority make_access_authority(std::source_location where) {
  framework::CatalogMap catalogues;
  for (const CatalogueRow& row : catalogue_rows) {
    catalogues.emplace_hint(catalogues.end(), std::string(texts[row.key]), make_catalogue(row));
  }
  framework::GrantTable allowed = make_grant_table(allowed_rows, where);
  framework::GrantTable denied = make_grant_table(denied_rows, where);
  framework::ServiceScopeTable service_scopes;
  for (const ServiceScopeRow& row : service_scope_rows) {
    service_scopes.emplace_hint(service_scopes.end(), std::string(texts[row.service]),
                                framework::ServiceScope{entries(row.allow), entries(row.deny)});
  }
  // The command scope table is always passed empty here.
  return framework::build_access_authority(std::move(catalogues), std::move(allowed), std::move(denied),
                                           framework::CommandScopeTable{}, std::move(service_scopes));
}

framework::GlobPattern compile_grant_pattern(std::string_view pattern, const PatternSource& source,
                                             std::source_location where) {
  auto compiled = framework::GlobPattern::compile(pattern);
  // On failure the message names the source entry, e.g. `windows[1] of the access profile "p" (f):
  // ` followed by the compiler's error.
  if (!compiled) {
    framework::panic(std::string(source.member) + "[" + std::to_string(source.index) + "] of the access profile \"" +
                         std::string(source.profile) + "\" (" + std::string(source.file) + "): " + compiled.error(),
                     where);
  }
  return std::move(*compiled);
}

}  // namespace ravolen
