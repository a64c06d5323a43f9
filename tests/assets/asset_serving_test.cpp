// Serving the application origin: request names and keys, fallbacks, headers, content types and the page policy.
#include "framework/asset_serving.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "asset_table.hpp"
#include "framework/origins.hpp"
#include "test_support.hpp"

namespace {

using framework::ScriptHash;
using framework::ScriptHashKind;

// Build output of the page under the binary directory; tests compare what the embedded table
// serves against these files on disk.
const std::filesystem::path dist_dir = std::filesystem::path(RAVOLEN_BINARY_DIR) / "dist";
// Same two directives the application context holds; neither is script-src nor style-src, so any
// such directive in a served policy was added by the server.
constexpr std::string_view configured_policy =
    "default-src 'self' ipc: ipc://localhost; img-src 'self' data: asset: asset://localhost";

// Only the policy text and the switch differ from default settings; with the switch true,
// complete_policy returns the policy unchanged.
framework::SecuritySettings security_with(std::string_view policy, bool modification_disabled = false) {
  framework::SecuritySettings security;
  security.csp = policy;
  security.dangerous_disable_asset_csp_modification = modification_disabled;
  return security;
}

using Policy = std::map<std::string, std::vector<std::string>>;

// Directive name to sources; directive order carries no meaning, source order does.
Policy parse(std::string_view text) {
  Policy policy;
  std::stringstream directives{std::string(text)};
  std::string directive;
  // Splitting on ';' gives one piece per directive; a trailing ';' or a ';;' yields a piece with
  // no words, which the continue below skips.
  while (std::getline(directives, directive, ';')) {
    std::stringstream parts(directive);
    std::string name;
    if (!(parts >> name)) continue;
    // A served policy must write each directive once; otherwise policy[name] would merge both
    // source lists under one name and hide the duplicate.
    EXPECT_FALSE(policy.contains(name)) << "directive written twice: " << name;
    auto& sources = policy[name];
    // Sources are whitespace-separated, so tabs and runs of blanks count as one gap; 'img-src
    // data:\ta:' gives {data:, a:}.
    for (std::string source; parts >> source;) sources.push_back(source);
  }
  return policy;
}

// A container that records the keys it is asked for and knows only the keys given to it.
class RecordingAssets final : public framework::AssetContainer {
 public:
  explicit RecordingAssets(std::map<std::string, std::string> files) : files_(std::move(files)) {}

  void prepare_assets(framework::Application&) override {}
  // Keys are compared exactly, with no normalisation, so the recorded order shows exactly which
  // keys serve_app_request tried.
  std::optional<std::vector<std::uint8_t>> fetch_asset(std::string_view key) const override {
    // Each call is recorded before the lookup, hits and misses alike, which lets tests check the
    // whole fallback sequence.
    asked.emplace_back(key);
    const auto found = files_.find(std::string(key));
    if (found == files_.end()) return std::nullopt;
    return std::vector<std::uint8_t>(found->second.begin(), found->second.end());
  }
  std::vector<framework::AssetEntry> list_assets() const override { return {}; }
  std::vector<ScriptHash> policy_hashes_for(std::string_view key) const override {
    // Records which key hashes were asked for; the fallback test expects exactly one such call per
    // request.
    hashes_asked.emplace_back(key);
    return {};
  }

  // Mutable because fetch_asset and policy_hashes_for are const members of the container
  // interface.
  mutable std::vector<std::string> asked;
  mutable std::vector<std::string> hashes_asked;

 private:
  std::map<std::string, std::string> files_;
};

TEST(AssetServing, AnswersEveryRequestFromTheTable) {
  // The real embedded table, so every response body is compared byte for byte with the build
  // output.
  const auto table = ravolen::make_asset_table();
  const auto security = security_with(configured_policy);
  const std::string markup = assets_test::read_text(dist_dir / "index.html");
  const std::string script = assets_test::read_text(dist_dir / "assets/app-DJMUCXy4.js");
  const std::string style = assets_test::read_text(dist_dir / "assets/app-CXT7oK3j.css");

  // body is a reference so the policy check below can recognise markup cases by address instead of
  // by content.
  struct Case {
    std::string_view url;
    const std::string& body;
    std::string_view content_type;
  };
  // Covers the root in several spellings, dropped query and fragment, a decoded percent escape,
  // backslashes, '.' segments and doubled slashes, plus unknown names, a '..' path, another host
  // and another scheme; all of the latter are answered with the markup.
  const Case cases[] = {
      {"app://localhost/", markup, "text/html"},
      {"app://localhost", markup, "text/html"},
      {"app://localhost/index.html", markup, "text/html"},
      {"app://localhost/index.html/", markup, "text/html"},
      {"app://localhost/index", markup, "text/html"},
      {"app://localhost/?page=2#top", markup, "text/html"},
      {"app://localhost/assets/app-CXT7oK3j.css?v=1#top", style, "text/css"},
      {"app://localhost/assets/app%2DDJMUCXy4.js", script, "text/javascript"},
      {"app://localhost/assets\\.\\app-DJMUCXy4.js", script, "text/javascript"},
      {"app://localhost//assets//app-CXT7oK3j.css", style, "text/css"},
      {"app://localhost/no/such/page", markup, "text/html"},
      {"app://localhost/no/such/page.css", markup, "text/html"},
      {"app://localhost/assets/../index.html", markup, "text/html"},
      {"app://otherhost/assets/app-CXT7oK3j.css", markup, "text/html"},
      {"ipc://localhost/assets/app-CXT7oK3j.css", markup, "text/html"},
  };
  // The expected script-src lists the bundled script's hash, then the hash of empty text, the
  // order policy_hashes_for gives for /index.html.
  const std::string shared = assets_test::sha256_source(script);
  const std::string empty_text = assets_test::sha256_source("");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto response = framework::serve_app_request(c.url, *table, security);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, c.body);
    // ASSERT rather than EXPECT so the dereference below never follows a null header.
    ASSERT_NE(response.header("Content-Type"), nullptr);
    EXPECT_EQ(*response.header("Content-Type"), c.content_type);
    ASSERT_NE(response.header("Access-Control-Allow-Origin"), nullptr);
    EXPECT_EQ(*response.header("Access-Control-Allow-Origin"), framework::app_origin);

    const auto* csp = response.header("Content-Security-Policy");
    // Only markup gets a policy; scripts and stylesheets are served with no
    // Content-Security-Policy header at all.
    if (&c.body != &markup) {
      EXPECT_EQ(csp, nullptr);
      continue;
    }
    ASSERT_NE(csp, nullptr);
    // script-src is absent from the configured text, so the server adds it with 'self' first; no
    // style-src is expected, as nothing of that kind is added for this page.
    const Policy expected = {
        {"default-src", {"'self'", "ipc:", "ipc://localhost"}},
        {"img-src", {"'self'", "data:", "asset:", "asset://localhost"}},
        {"script-src", {"'self'", shared, empty_text}},
    };
    EXPECT_EQ(parse(*csp), expected) << *csp;
  }
}

TEST(AssetServing, RequestNamesAndTheirFallbackKeys) {
  struct Case {
    std::string_view url;
    std::vector<std::string> keys;  // asked in this order, the last one hits
  };
  // Candidates are the name, the name plus .html, the name plus /index.html, then /index.html, and
  // the search stops at the first hit; /guide stops at /guide.html, and /manual/ loses its
  // trailing slash and stops at /manual/index.html.
  const Case cases[] = {
      {"app://localhost/", {"/index.html"}},
      {"app://localhost/a/b", {"/a/b", "/a/b.html", "/a/b/index.html", "/index.html"}},
      {"app://localhost/docs", {"/docs", "/docs.html", "/docs/index.html", "/index.html"}},
      {"app://localhost/a/../b", {"/a/../b", "/a/../b.html", "/a/../b/index.html", "/index.html"}},
      {"app://localhost/./a\\\\b//", {"/a/b", "/a/b/.html", "/a/b/index.html", "/index.html"}},
      {"app://localhost/x%2Fy", {"/x/y", "/x/y.html", "/x/y/index.html", "/index.html"}},
      {"app://localhost/guide", {"/guide", "/guide.html"}},
      {"app://localhost/manual/", {"/manual", "/manual.html", "/manual/index.html"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // A fresh container per case, so asked and hashes_asked hold only that request's calls.
    const RecordingAssets assets({{"/index.html", "<!doctype html><p>x</p>"},
                                  {"/guide.html", "<p>guide</p>"},
                                  {"/manual/index.html", "<p>manual</p>"}});
    // The /a/../b case shows '..' reaching the container as written, while './', backslashes and
    // %2F are rewritten before any lookup.
    const auto response = framework::serve_app_request(c.url, assets, security_with(configured_policy));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(assets.asked, c.keys);
    // The page hashes belong to the key that hit.
    EXPECT_EQ(assets.hashes_asked, std::vector<std::string>{c.keys.back()});
  }
}

TEST(AssetServing, MissEverywhereAnswers500NamingTheRequest) {
  struct Case {
    std::string_view url;
    std::string_view name;
  };
  // The reported name drops the leading slash and the query, and the root reports index.html, the
  // last key tried; malformed percent escapes stay as written, and decoded bytes that are not
  // valid UTF-8 come back replaced, as the last cases show.
  const Case cases[] = {
      {"app://localhost/", "index.html"},
      {"app://localhost/no/such/page?q=1", "no/such/page"},
      {"app://localhost/x//", "x/"},  // only one trailing '/' goes
      {"app://localhost/a%zz%2", "a%zz%2"},
      {"app://localhost/%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"},
      {"app://localhost/%E2%82", "\xEF\xBF\xBD"},  // one replacement for one truncated sequence
      {"app://localhost/%FFx%C0%AF", "\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  // An empty container misses every key, so each request runs the whole fallback chain down to the
  // 500.
  const RecordingAssets nothing({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto response = framework::serve_app_request(c.url, nothing, security_with(configured_policy));
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body, "asset not found: " + std::string(c.name));
    // Asking for the lower-case name finds Content-Type, so header lookup ignores case.
    ASSERT_NE(response.header("content-type"), nullptr);
    EXPECT_EQ(*response.header("content-type"), "text/plain");
    ASSERT_NE(response.header("Access-Control-Allow-Origin"), nullptr);
    EXPECT_EQ(*response.header("Access-Control-Allow-Origin"), framework::app_origin);
    // Error answers carry no policy, unlike the markup.
    EXPECT_EQ(response.header("Content-Security-Policy"), nullptr);
  }
}

// Collects the digit run after each occurrence of before; with before 'nonce="', the text
// 'nonce="42">' gives {"42"}, and a match not followed by digits gives an empty string.
std::vector<std::string> numbers_in(const std::string& text, std::string_view before) {
  std::vector<std::string> numbers;
  for (std::size_t at = text.find(before); at != std::string::npos; at = text.find(before, at + 1)) {
    const std::size_t begin = at + before.size();
    // When only digits remain, find_first_not_of returns npos and substr takes the rest of the
    // text.
    numbers.push_back(text.substr(begin, text.find_first_not_of("0123456789", begin) - begin));
  }
  return numbers;
}

TEST(CompletePolicy, AddsSelfThenNoncesThenHashesPerKind) {
  const std::vector<ScriptHash> hashes = {
      {ScriptHashKind::script, "'sha256-first'"},
      {ScriptHashKind::style, "'sha256-style'"},
      {ScriptHashKind::script, "'sha256-second'"},
  };
  // Two script placeholders then one style placeholder, so numbers[0] and numbers[1] are script
  // nonces and numbers[2] is the style nonce.
  std::string page =
      "<script nonce=\"__FRAMEWORK_SCRIPT_NONCE__\"></script><script nonce=\"__FRAMEWORK_SCRIPT_NONCE__\">"
      "</script><style nonce=\"__FRAMEWORK_STYLE_NONCE__\"></style>";
  // page is taken by reference and rewritten in place, each placeholder becoming a decimal nonce.
  const std::string policy = framework::complete_policy(configured_policy, page, hashes, false);

  EXPECT_EQ(page.find("__FRAMEWORK_"), std::string::npos) << page;
  const auto numbers = numbers_in(page, "nonce=\"");
  ASSERT_EQ(numbers.size(), 3u);
  for (const auto& number : numbers) {
    EXPECT_FALSE(number.empty());
    EXPECT_LE(number.size(), 20u);  // a 64-bit number in decimal
  }
  EXPECT_EQ(std::set<std::string>(numbers.begin(), numbers.end()).size(), 3u) << "every placeholder gets its own nonce";

  // Per directive the order is 'self', then nonces in page order, then hashes of that kind in the
  // given order; the style hash goes to style-src although it sits between the two script hashes.
  const Policy expected = {
      {"default-src", {"'self'", "ipc:", "ipc://localhost"}},
      {"img-src", {"'self'", "data:", "asset:", "asset://localhost"}},
      {"script-src",
       {"'self'", "'nonce-" + numbers[0] + "'", "'nonce-" + numbers[1] + "'", "'sha256-first'", "'sha256-second'"}},
      {"style-src", {"'self'", "'nonce-" + numbers[2] + "'", "'sha256-style'"}},
  };
  EXPECT_EQ(parse(policy), expected) << policy;
}

TEST(CompletePolicy, ParsesTheConfiguredDirectives) {
  const std::vector<ScriptHash> script_hash = {{ScriptHashKind::script, "'sha256-h'"}};
  struct Case {
    std::string_view configured;
    std::vector<ScriptHash> hashes;
    Policy expected;
  };
  const Case cases[] = {
      // Existing sources stay first and 'self' is not added twice.
      {"script-src 'unsafe-eval' 'self'; img-src data:",
       script_hash,
       {{"script-src", {"'unsafe-eval'", "'self'", "'sha256-h'"}}, {"img-src", {"data:"}}}},
      // A later directive of the same name replaces the earlier one.
      {"default-src a:; img-src b:; default-src c: d:", {}, {{"default-src", {"c:", "d:"}}, {"img-src", {"b:"}}}},
      // Blanks of any length and empty pieces do not count.
      {"  default-src\t'self'   ipc: ;; img-src data: ;",
       {},
       {{"default-src", {"'self'", "ipc:"}}, {"img-src", {"data:"}}}},
      // Nothing to add for a kind: no directive is created for it.
      {"default-src 'self'", {}, {{"default-src", {"'self'"}}}},
      {"", script_hash, {{"script-src", {"'self'", "'sha256-h'"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    // false lets the policy be completed; a page without placeholders must come back unchanged.
    std::string page = "<p>no placeholders</p>";
    EXPECT_EQ(parse(framework::complete_policy(c.configured, page, c.hashes, false)), c.expected);
    EXPECT_EQ(page, "<p>no placeholders</p>");
  }
}

TEST(CompletePolicy, ModificationSwitchLeavesPolicyAndPageAlone) {
  const std::vector<ScriptHash> hashes = {{ScriptHashKind::script, "'sha256-h'"},
                                          {ScriptHashKind::style, "'sha256-s'"}};
  const std::string original = "<script nonce=\"__FRAMEWORK_SCRIPT_NONCE__\"></script>";
  std::string page = original;
  // With the switch set, both the returned policy and the page are exactly as given, placeholders
  // included.
  EXPECT_EQ(framework::complete_policy(configured_policy, page, hashes, true), configured_policy);
  EXPECT_EQ(page, original);

  // The same switch passed through serve_app_request sends the configured text verbatim with the
  // markup.
  const auto table = ravolen::make_asset_table();
  const auto response =
      framework::serve_app_request("app://localhost/", *table, security_with(configured_policy, true));
  ASSERT_NE(response.header("Content-Security-Policy"), nullptr);
  EXPECT_EQ(*response.header("Content-Security-Policy"), configured_policy);
}

TEST(ContentType, SignatureFirstThenExtension) {
  // The explicit lengths keep the bytes after the embedded '\0' characters; without them the
  // strings would end at the first one.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  const std::string wasm("\0asm\x01\0\0\0", 8);
  struct Case {
    std::string_view name;
    std::string content;
    std::string_view type;
  };
  // Sniffing decides first, but an .svg name always gives image/svg+xml, a .js name wins over a
  // shell shebang, extensions match in any case, markup detection skips leading blanks and ignores
  // case, and a name with no known extension and no known signature falls back to text/html.
  const Case cases[] = {
      {"index.html", "<!doctype html><html></html>", "text/html"},
      {"no/such/page", "<!DOCTYPE html>", "text/html"},
      {"page.txt", " \n<HTML lang=en>", "text/html"},
      {"assets/app.js", "export const x = 1;", "text/javascript"},
      {"assets/APP.JS", "x", "text/javascript"},
      {"assets/app.css", ":root { color: #000; }", "text/css"},
      {"logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"},
      {"logo.svg", "<html>not really</html>", "image/svg+xml"},  // an .svg name is never sniffed
      {"logo.svg", png, "image/svg+xml"},
      {"photo.txt", png, "image/png"},
      {"image", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"font.bin", "wOF2....", "font/woff2"},
      {"doc", "%PDF-1.7", "application/pdf"},
      {"module", wasm, "application/wasm"},
      {"feed", "<?xml version=\"1.0\"?><a/>", "application/xml"},
      {"run", "#!/bin/sh\necho hi\n", "text/x-shellscript"},
      {"tool.js", "#!/usr/bin/env node\nconsole.log(1)\n", "text/javascript"},
      {"data.json", "{\"a\": 1}", "application/json"},
      {"archive.unknownext", "plain words", "text/html"},
      {"noextension", "plain words", "text/html"},
      {"empty.css", "", "text/css"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Views the chars as bytes without copying; the span borrows c.content for the call.
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(c.content.data()), c.content.size());
    EXPECT_EQ(framework::content_type_for(c.name, bytes), c.type);
  }
}

}  // namespace
