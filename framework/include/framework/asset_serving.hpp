// Answers requests of the application origin from the application's asset container.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/assets.hpp"
#include "framework/context.hpp"

namespace framework {

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  const std::string* header(std::string_view name) const;
};

// Placeholders in a served HTML page that the framework replaces with fresh nonces.
inline constexpr std::string_view script_nonce_placeholder = "__FRAMEWORK_SCRIPT_NONCE__";
inline constexpr std::string_view style_nonce_placeholder = "__FRAMEWORK_STYLE_NONCE__";

// Serves one request URL of the application origin (fallbacks, headers, completed policy).
HttpResponse serve_app_request(std::string_view url, const AssetContainer& assets, const SecuritySettings& security);

// The configured policy completed for one HTML answer; replaces nonce placeholders in `page_text`.
std::string complete_policy(std::string_view configured_policy, std::string& page_text,
                            std::span<const ScriptHash> hashes, bool modification_disabled);

// The Content-Type of an answer: known file signatures first (except for .svg names), then the extension.
std::string content_type_for(std::string_view request_name, std::span<const std::uint8_t> content);

}  // namespace framework
