// Permission catalogues, resolved grants and the lookup that every page call goes through.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/glob.hpp"

namespace framework {

// A scope entry: a JSON value whose meaning belongs to the service that owns it.
using ScopeEntry = nlohmann::ordered_json;

struct CatalogPermission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<ScopeEntry>> allowed_scope;
  std::optional<std::vector<ScopeEntry>> denied_scope;

  bool operator==(const CatalogPermission&) const = default;
};

struct CatalogSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;

  bool operator==(const CatalogSet&) const = default;
};

// std::string's ordering compares bytes as unsigned char, a prefix first: the order the catalogues need.
struct PermissionCatalog {
  std::optional<CatalogSet> default_set;
  std::map<std::string, CatalogPermission, std::less<>> permissions;
  std::map<std::string, CatalogSet, std::less<>> sets;
  std::optional<nlohmann::ordered_json> scope_schema;

  bool operator==(const PermissionCatalog&) const = default;
};

using CatalogMap = std::map<std::string, PermissionCatalog, std::less<>>;

// Who may obtain a grant: the embedded page, or remote pages whose address matches a pattern.
struct GrantOrigin {
  bool embedded = true;
  std::optional<GlobPattern> remote_url;

  bool operator==(const GrantOrigin&) const = default;
};

struct CommandGrant {
  std::optional<std::uint64_t> scope_id;
  std::vector<GlobPattern> window_patterns;
  std::vector<GlobPattern> webview_patterns;
  GrantOrigin origin;

  bool operator==(const CommandGrant&) const = default;
};

using GrantTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct ServiceScope {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;

  bool operator==(const ServiceScope&) const = default;
};

using CommandScopeTable = std::map<std::uint64_t, ServiceScope>;
using ServiceScopeTable = std::map<std::string, ServiceScope, std::less<>>;

// The caller of a page call, as the framework determined it from the calling web view.
struct CallerOrigin {
  bool embedded = false;
  std::string url;  // the address of the calling page
};

// Immutable after construction; the framework serialises access under a lock of its own.
class AccessAuthority {
 public:
  AccessAuthority() = default;  // grants nothing

  const CatalogMap& catalogues() const { return catalogues_; }
  const GrantTable& allowed() const { return allowed_; }
  const GrantTable& denied() const { return denied_; }
  const CommandScopeTable& command_scopes() const { return command_scopes_; }
  const ServiceScopeTable& service_scopes() const { return service_scopes_; }

  // The grants of `command` that apply to the caller, or nothing (never an empty list).
  std::optional<std::vector<CommandGrant>> find_grants(std::string_view command, std::string_view window_label,
                                                       std::string_view webview_label,
                                                       const CallerOrigin& origin) const;
  // Whether a catalogue of the application's own commands exists under the reserved key.
  bool has_app_catalogue() const;
  const ServiceScope* service_scope(std::string_view service) const;

  bool operator==(const AccessAuthority&) const = default;

 private:
  friend AccessAuthority build_access_authority(CatalogMap, GrantTable, GrantTable, CommandScopeTable,
                                                ServiceScopeTable);
  CatalogMap catalogues_;
  GrantTable allowed_;
  GrantTable denied_;
  CommandScopeTable command_scopes_;
  ServiceScopeTable service_scopes_;
};

inline constexpr std::string_view app_catalogue_key = "__app-acl__";

AccessAuthority build_access_authority(CatalogMap catalogues, GrantTable allowed, GrantTable denied,
                                       CommandScopeTable command_scopes, ServiceScopeTable service_scopes);

}  // namespace framework
