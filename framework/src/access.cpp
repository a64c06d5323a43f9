// The access authority: assembly of the frozen tables and the grant lookup behind every page call.
#include "framework/access.hpp"

#include <algorithm>
#include <utility>

namespace framework {
namespace {

// An embedded grant matches exactly the embedded callers and ignores its address; a grant that is
// neither embedded nor holds a remote address matches no caller.
bool origin_matches(const GrantOrigin& grant, const CallerOrigin& caller) {
  if (grant.embedded) return caller.embedded;
  // Why: a remote grant never serves the embedded page, even if its address would match.
  return !caller.embedded && grant.remote_url.has_value() && grant.remote_url->matches(caller.url);
}

bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view label) {
  return std::ranges::any_of(patterns, [&](const GlobPattern& pattern) { return pattern.matches(label); });
}

// The origin is checked first; then one matching webview label or one matching window label is
// enough, and a grant whose two pattern lists are both empty never applies.
bool applies(const CommandGrant& grant, std::string_view window_label, std::string_view webview_label,
             const CallerOrigin& origin) {
  if (!origin_matches(grant.origin, origin)) return false;
  return any_matches(grant.webview_patterns, webview_label) || any_matches(grant.window_patterns, window_label);
}

}  // namespace

// Only moves the five tables into place; nothing is checked or merged here, so lookups see the
// tables exactly as given.
AccessAuthority build_access_authority(CatalogMap catalogues, GrantTable allowed, GrantTable denied,
                                       CommandScopeTable command_scopes, ServiceScopeTable service_scopes) {
  AccessAuthority authority;
  authority.catalogues_ = std::move(catalogues);
  authority.allowed_ = std::move(allowed);
  authority.denied_ = std::move(denied);
  authority.command_scopes_ = std::move(command_scopes);
  authority.service_scopes_ = std::move(service_scopes);
  return authority;
}

// Gives only the grants of `command` that apply to this caller, in table order. It gives nothing
// when an applying denial exists, when the command has no allowed entry, or when no entry applies,
// so an empty vector is never returned.
std::optional<std::vector<CommandGrant>> AccessAuthority::find_grants(std::string_view command,
                                                                      std::string_view window_label,
                                                                      std::string_view webview_label,
                                                                      const CallerOrigin& origin) const {
  // A denial that applies to this caller outweighs every grant of the same name.
  if (auto denied = denied_.find(command); denied != denied_.end()) {
    for (const CommandGrant& grant : denied->second) {
      if (applies(grant, window_label, webview_label, origin)) return std::nullopt;
    }
  }
  auto found = allowed_.find(command);
  if (found == allowed_.end()) return std::nullopt;
  std::vector<CommandGrant> kept;
  for (const CommandGrant& grant : found->second) {
    if (applies(grant, window_label, webview_label, origin)) kept.push_back(grant);
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

bool AccessAuthority::has_app_catalogue() const { return catalogues_.contains(app_catalogue_key); }

// Points into the authority's own table, so it stays valid only while the authority lives; null
// when the service has no scope.
const ServiceScope* AccessAuthority::service_scope(std::string_view service) const {
  auto found = service_scopes_.find(service);
  return found == service_scopes_.end() ? nullptr : &found->second;
}

}  // namespace framework
