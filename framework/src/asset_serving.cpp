// Serving the application origin: request names, asset keys, fallbacks, content types and the page policy.
#include "framework/asset_serving.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>

#include "framework/origins.hpp"
#include "framework/url.hpp"
#include "framework/utf8.hpp"

namespace framework {

namespace {

// Case is ignored for ASCII letters only; a suffix longer than the text never matches.
bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && equal_ignoring_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

// The request name of a URL of the application origin, without its leading '/'.
std::string request_name_of(std::string_view url) {
  // Query and fragment are cut before decoding, so an escaped "%3F" stays part of the name. A URL
  // outside the origin leaves the path empty and so asks for "index.html".
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view path;
  if (url.starts_with(app_origin)) path = url.substr(app_origin.size());
  // One trailing '/' goes, so "/docs/" and "/docs" name the same asset, and the bare root "/"
  // becomes empty.
  if (path.ends_with('/')) path.remove_suffix(1);
  // Escapes are decoded first and the bytes then made valid UTF-8, so "/a%20b" becomes "/a b" and
  // a stray "%FF" becomes U+FFFD.
  const std::string decoded = decode_utf8_lossy(decode_percent_escapes_leniently(path));
  if (decoded.empty()) return "index.html";
  // Drop the first character, which is '/' for every URL of the origin; the text is valid UTF-8.
  const auto lead = static_cast<unsigned char>(decoded[0]);
  // The width of that first character follows from its lead byte: below 0x80 one byte, below 0xE0
  // two, below 0xF0 three, otherwise four.
  const std::size_t first = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return decoded.substr(first);
}

// "/" and the name's parts joined by '/'; '/' and '\' both separate, empty and "." parts go, ".." stays.
std::string asset_key_of(std::string_view name) {
  // Example: "css\.\app.css/" gives "/css/app.css"; "a/../b" keeps its "..", giving "/a/../b"; an
  // empty name gives "/".
  std::string key = "/";
  std::size_t begin = 0;
  // The bound is inclusive so that the last part, which ends at the text's end rather than at a
  // separator, is still added; `begin` then passes the size and the loop stops.
  while (begin <= name.size()) {
    const std::size_t end = std::min(name.find_first_of("/\\", begin), name.size());
    const std::string_view part = name.substr(begin, end - begin);
    if (!part.empty() && part != ".") {
      if (key.size() > 1) key += '/';
      key += part;
    }
    begin = end + 1;
  }
  return key;
}

std::vector<std::string> split_blanks(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  // Runs of blanks separate words, and leading or trailing blanks yield nothing: " a  b " gives
  // "a" and "b".
  while (at < text.size()) {
    const std::size_t begin = text.find_first_not_of(" \t\n\r\f", at);
    if (begin == std::string_view::npos) break;
    const std::size_t end = std::min(text.find_first_of(" \t\n\r\f", begin), text.size());
    parts.emplace_back(text.substr(begin, end - begin));
    at = end;
  }
  return parts;
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Directives in the order of their first appearance; a later directive of the same name replaces the sources.
std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> directives;
  std::size_t begin = 0;
  // The inclusive bound works as in asset_key_of; empty segments, such as those from ";;" or a
  // trailing ';', are skipped. Example: "a x;;b y; a z" gives a with z, then b with y.
  while (begin <= policy.size()) {
    const std::size_t end = std::min(policy.find(';', begin), policy.size());
    auto parts = split_blanks(policy.substr(begin, end - begin));
    begin = end + 1;
    if (parts.empty()) continue;
    Directive directive{std::move(parts.front()),
                        {std::make_move_iterator(parts.begin() + 1), std::make_move_iterator(parts.end())}};
    const auto same = std::ranges::find(directives, directive.name, &Directive::name);
    if (same != directives.end()) {
      same->sources = std::move(directive.sources);
    } else {
      directives.push_back(std::move(directive));
    }
  }
  return directives;
}

// Nonces must not be guessable by content injected into the page, so they come from the system's entropy source.
std::uint64_t fresh_nonce() {
  // Each thread keeps its own device, so calls from several threads never share one; two draws are
  // joined, the first shifted up by 32 bits.
  thread_local std::random_device device;
  const std::uint64_t high = device();
  return (high << 32) | device();
}

// Replaces every occurrence of `placeholder` with its own fresh nonce and returns the nonces in order.
std::vector<std::uint64_t> replace_placeholders(std::string& text, std::string_view placeholder) {
  std::vector<std::uint64_t> nonces;
  std::size_t at = 0;
  while ((at = text.find(placeholder, at)) != std::string::npos) {
    nonces.push_back(fresh_nonce());
    const std::string number = std::to_string(nonces.back());
    text.replace(at, placeholder.size(), number);
    // The search resumes after the inserted number, so text already written is never searched
    // again.
    at += number.size();
  }
  return nonces;
}

struct SignatureType {
  std::size_t offset;
  std::string_view bytes;
  std::string_view type;
};

using namespace std::string_view_literals;

// Binary formats recognised by their leading bytes.
constexpr std::array signature_types = {
    SignatureType{0, "\x89PNG\r\n\x1a\n"sv, "image/png"},
    SignatureType{0, "\xFF\xD8\xFF"sv, "image/jpeg"},
    SignatureType{0, "GIF87a"sv, "image/gif"},
    SignatureType{0, "GIF89a"sv, "image/gif"},
    SignatureType{8, "WEBP"sv, "image/webp"},
    SignatureType{0, "\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"},
    SignatureType{0, "II*\x00"sv, "image/tiff"},
    SignatureType{0, "MM\x00*"sv, "image/tiff"},
    SignatureType{4, "ftypavif"sv, "image/avif"},
    SignatureType{4, "ftypheic"sv, "image/heic"},
    SignatureType{4, "ftypisom"sv, "video/mp4"},
    SignatureType{4, "ftypmp42"sv, "video/mp4"},
    SignatureType{4, "ftypM4A "sv, "audio/mp4"},
    SignatureType{0, "\x1A\x45\xDF\xA3"sv, "video/webm"},
    SignatureType{8, "AVI "sv, "video/x-msvideo"},
    SignatureType{0, "FLV\x01"sv, "video/x-flv"},
    SignatureType{8, "WAVE"sv, "audio/wav"},
    SignatureType{0, "OggS"sv, "audio/ogg"},
    SignatureType{0, "fLaC"sv, "audio/x-flac"},
    SignatureType{0, "ID3"sv, "audio/mpeg"},
    SignatureType{0, "MThd"sv, "audio/midi"},
    SignatureType{0, "wOFF"sv, "font/woff"},
    SignatureType{0, "wOF2"sv, "font/woff2"},
    SignatureType{0, "\x00\x01\x00\x00\x00"sv, "font/ttf"},
    SignatureType{0, "OTTO"sv, "font/otf"},
    SignatureType{0, "%PDF-"sv, "application/pdf"},
    SignatureType{0, "PK\x03\x04"sv, "application/zip"},
    SignatureType{0, "\x1F\x8B"sv, "application/gzip"},
    SignatureType{0, "BZh"sv, "application/x-bzip2"},
    SignatureType{0, "\xFD\x37\x7A\x58\x5A\x00"sv, "application/x-xz"},
    SignatureType{0, "\x28\xB5\x2F\xFD"sv, "application/zstd"},
    SignatureType{0, "7z\xBC\xAF\x27\x1C"sv, "application/x-7z-compressed"},
    SignatureType{0, "Rar!\x1A\x07"sv, "application/vnd.rar"},
    SignatureType{257, "ustar"sv, "application/x-tar"},
    SignatureType{0, "\x7F\x45\x4C\x46"sv, "application/x-executable"},
    SignatureType{0, "MZ"sv, "application/vnd.microsoft.portable-executable"},
    SignatureType{0, "\x00\x61\x73\x6D"sv, "application/wasm"},
};

// Start tags and comments that mark HTML when they open the content (after blanks), in any case.
constexpr std::array html_openings = {
    "<!doctype html"sv, "<html"sv, "<head"sv,  "<script"sv, "<iframe"sv, "<h1"sv,   "<div"sv, "<font"sv,
    "<table"sv,         "<a"sv,    "<style"sv, "<title"sv,  "<b"sv,      "<body"sv, "<br"sv,  "<p"sv,
    "<!--"sv,
};

// An opening must be followed by one more character, a blank or '>' except after "<!--", so
// "<abbr" is not taken for "<a", and content of just "<html" is not HTML.
std::optional<std::string_view> text_signature_type(std::string_view content) {
  const std::size_t start = content.find_first_not_of(" \t\n\r\f");
  if (start == std::string_view::npos) return std::nullopt;
  const std::string_view text = content.substr(start);
  for (const auto opening : html_openings) {
    if (text.size() <= opening.size() || !equal_ignoring_ascii_case(text.substr(0, opening.size()), opening)) continue;
    const char next = text[opening.size()];
    if (opening == "<!--" || next == ' ' || next == '>' || next == '\t' || next == '\n' || next == '\r' ||
        next == '\f') {
      return "text/html";
    }
  }
  // Unlike the HTML openings, this check is case-sensitive.
  if (text.starts_with("<?xml")) return "application/xml";
  // Only a shell interpreter line: a "#!" line that starts an ordinary script of another language is no shell script.
  if (content.starts_with("#!")) {
    // The words run from after "#!" to the newline, or to the end when there is none.
    // "#!/usr/bin/env bash" gives "/usr/bin/env" and "bash"; the program becomes "env", then
    // "bash". The check uses `content`, so leading blanks rule out a shell script.
    const auto words = split_blanks(content.substr(2, content.find('\n') - 2));
    if (!words.empty()) {
      std::string_view program = words.front();
      program = program.substr(program.rfind('/') + 1);
      if (program == "env" && words.size() > 1) program = words[1];
      constexpr std::array shells = {"sh"sv, "bash"sv, "dash"sv, "zsh"sv, "ksh"sv};
      if (std::ranges::find(shells, program) != shells.end()) return "text/x-shellscript";
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> signature_type(std::span<const std::uint8_t> content) {
  const std::string_view bytes(reinterpret_cast<const char*>(content.data()), content.size());
  // Table order decides, and the first signature lying wholly inside the content wins; content
  // shorter than an entry's offset plus length never matches that entry, and the text checks run
  // last.
  for (const auto& signature : signature_types) {
    if (bytes.size() >= signature.offset + signature.bytes.size() &&
        bytes.substr(signature.offset, signature.bytes.size()) == signature.bytes) {
      return signature.type;
    }
  }
  return text_signature_type(bytes);
}

struct ExtensionType {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array extension_types = {
    ExtensionType{"html", "text/html"},
    ExtensionType{"htm", "text/html"},
    ExtensionType{"js", "text/javascript"},
    ExtensionType{"mjs", "text/javascript"},
    ExtensionType{"css", "text/css"},
    ExtensionType{"json", "application/json"},
    ExtensionType{"map", "application/json"},
    ExtensionType{"txt", "text/plain"},
    ExtensionType{"csv", "text/csv"},
    ExtensionType{"xml", "application/xml"},
    ExtensionType{"svg", "image/svg+xml"},
    ExtensionType{"png", "image/png"},
    ExtensionType{"jpg", "image/jpeg"},
    ExtensionType{"jpeg", "image/jpeg"},
    ExtensionType{"gif", "image/gif"},
    ExtensionType{"webp", "image/webp"},
    ExtensionType{"avif", "image/avif"},
    ExtensionType{"bmp", "image/bmp"},
    ExtensionType{"ico", "image/vnd.microsoft.icon"},
    ExtensionType{"woff", "font/woff"},
    ExtensionType{"woff2", "font/woff2"},
    ExtensionType{"ttf", "font/ttf"},
    ExtensionType{"otf", "font/otf"},
    ExtensionType{"mp3", "audio/mpeg"},
    ExtensionType{"wav", "audio/wav"},
    ExtensionType{"ogg", "audio/ogg"},
    ExtensionType{"mp4", "video/mp4"},
    ExtensionType{"webm", "video/webm"},
    ExtensionType{"wasm", "application/wasm"},
    ExtensionType{"pdf", "application/pdf"},
    ExtensionType{"zip", "application/zip"},
};

}  // namespace

// Gives the first header whose name matches ignoring case; the pointer refers into `headers` and
// is null when none matches.
const std::string* HttpResponse::header(std::string_view name) const {
  const auto found =
      std::ranges::find_if(headers, [&](const auto& header) { return equal_ignoring_ascii_case(header.first, name); });
  return found == headers.end() ? nullptr : &found->second;
}

std::string content_type_for(std::string_view request_name, std::span<const std::uint8_t> content) {
  // An SVG is XML text that may open like HTML, so its name decides.
  if (!ends_with_ignoring_case(request_name, ".svg")) {
    if (const auto type = signature_type(content)) return std::string(*type);
  }
  // Without a recognised signature, the extension after the last '.' decides, ignoring case; a
  // name with no known extension, or with no '.', is served as HTML. Example: "logo.SVG" gives
  // image/svg+xml, and "notes" gives text/html.
  const std::size_t dot = request_name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view extension = request_name.substr(dot + 1);
    const auto known = std::ranges::find_if(
        extension_types, [&](const ExtensionType& entry) { return equal_ignoring_ascii_case(entry.extension, extension); });
    if (known != extension_types.end()) return std::string(known->type);
  }
  return "text/html";
}

std::string complete_policy(std::string_view configured_policy, std::string& page_text,
                            std::span<const ScriptHash> hashes, bool modification_disabled) {
  // With modification disabled, the page's placeholders are left as written and the configured
  // policy is returned verbatim.
  if (modification_disabled) return std::string(configured_policy);

  auto directives = parse_policy(configured_policy);
  struct Completion {
    std::string_view directive;
    std::string_view placeholder;
    ScriptHashKind kind;
  };
  constexpr std::array completions = {
      Completion{"script-src", script_nonce_placeholder, ScriptHashKind::script},
      Completion{"style-src", style_nonce_placeholder, ScriptHashKind::style},
  };
  for (const auto& completion : completions) {
    // Script placeholders are replaced before style ones. A kind with neither nonces nor hashes
    // adds nothing, so a policy without placeholders or hashes comes back reparsed with the same
    // directives.
    const auto nonces = replace_placeholders(page_text, completion.placeholder);
    const bool has_hashes =
        std::ranges::any_of(hashes, [&](const ScriptHash& hash) { return hash.kind == completion.kind; });
    if (nonces.empty() && !has_hashes) continue;

    auto directive = std::ranges::find(directives, completion.directive, &Directive::name);
    // A missing directive is appended after the configured ones. Example: "default-src 'self'"
    // with one script nonce N gives "default-src 'self'; script-src 'self' 'nonce-N'".
    if (directive == directives.end()) {
      directives.push_back({std::string(completion.directive), {}});
      directive = directives.end() - 1;
    }
    auto& sources = directive->sources;
    if (std::ranges::find(sources, "'self'") == sources.end()) sources.emplace_back("'self'");
    for (const auto nonce : nonces) sources.push_back("'nonce-" + std::to_string(nonce) + "'");
    for (const auto& hash : hashes) {
      if (hash.kind == completion.kind) sources.emplace_back(hash.source);
    }
  }

  std::string policy;
  // Directives are joined by "; " and sources by one space, so the blanks and empty segments of
  // the configured text are normalised; a directive without sources is written as its name alone.
  for (const auto& directive : directives) {
    if (!policy.empty()) policy += "; ";
    policy += directive.name;
    for (const auto& source : directive.sources) {
      policy += ' ';
      policy += source;
    }
  }
  return policy;
}

HttpResponse serve_app_request(std::string_view url, const AssetContainer& assets, const SecuritySettings& security) {
  const std::string name = request_name_of(url);
  // These are tried in this order and the first hit wins: "docs" tries "/docs", "/docs.html",
  // "/docs/index.html", then "/index.html", so an unknown route gets the root page when it exists.
  const std::array candidates = {name, name + ".html", name + "/index.html", std::string("index.html")};

  std::string key;
  std::optional<std::vector<std::uint8_t>> content;
  for (const auto& candidate : candidates) {
    key = asset_key_of(candidate);
    content = assets.fetch_asset(key);
    if (content) break;
  }

  HttpResponse response;
  // Reached only when even "/index.html" is missing; the error body names the decoded request
  // name.
  if (!content) {
    response.status = 500;
    response.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", std::string(app_origin)}};
    response.body = "asset not found: " + name;
    return response;
  }

  response.headers = {{"Access-Control-Allow-Origin", std::string(app_origin)},
                      {"Content-Type", content_type_for(name, *content)}};
  // Only HTML keys are decoded lossily and given a policy; complete_policy writes the nonces into
  // `response.body`, so the placeholders are replaced in the very body that is sent.
  if (key.ends_with(".html")) {
    response.body = decode_utf8_lossy({reinterpret_cast<const char*>(content->data()), content->size()});
    const auto hashes = assets.policy_hashes_for(key);
    response.headers.emplace_back(
        "Content-Security-Policy",
        complete_policy(security.csp, response.body, hashes, security.dangerous_disable_asset_csp_modification));
  } else {
    // Other assets are copied byte for byte and get no policy header.
    response.body.assign(reinterpret_cast<const char*>(content->data()), content->size());
  }
  return response;
}

}  // namespace framework
