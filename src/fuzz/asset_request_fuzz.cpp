// Request URLs of the application origin against the real asset table: input is the URL after
// "app://localhost". Every request is answered from the table (the root page is the fallback): a page
// with its completed policy, any other file byte for byte. No header value carries a line break or a NUL
// that the page could have put there.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "app_context.hpp"
#include "framework/asset_serving.hpp"
#include "framework/origins.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

using fuzz_support::fail;
constexpr std::string_view harness = "asset_request_fuzz";

std::set<std::string> plain_files(const framework::AssetContainer& assets) {
  std::set<std::string> files;
  for (const auto& [key, stored] : assets.list_assets()) {
    const auto content = assets.fetch_asset(key);
    if (!content) fail(harness, "an asset of the table cannot be read");
    files.emplace(content->begin(), content->end());
  }
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const framework::AppContext context = ravolen::create_app_context();
  static const std::set<std::string> files = plain_files(*context.assets);
  std::string url(framework::app_origin);
  url.append(reinterpret_cast<const char*>(data), size);

  const framework::HttpResponse response =
      framework::serve_app_request(url, *context.assets, context.config.app.security);
  if (response.status != 200) fail(harness, "a request was not answered from the table");
  if (response.header("Content-Type") == nullptr) fail(harness, "an answer has no Content-Type");
  for (const auto& [name, value] : response.headers)
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      fail(harness, "a header value holds a line break or NUL");
  // A page's body differs from the stored file by its fresh nonces; every other file is served as stored.
  if (response.header("Content-Security-Policy") == nullptr && !files.contains(response.body))
    fail(harness, "an answer is not a file of the table");
  return 0;
}
