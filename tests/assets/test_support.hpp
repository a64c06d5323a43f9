// Helpers of the asset tests: file reading and an independent digest of content.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace assets_test {

// Binary mode keeps bytes unchanged; a file that cannot be opened gives an empty string rather
// than an error, so callers assert non-empty.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  const std::string text = read_text(path);
  return {text.begin(), text.end()};
}

// "'sha256-<Base64>'" computed here with OpenSSL, apart from the generator.
inline std::string sha256_source(std::string_view content) {
  // EVP_EncodeBlock writes the 32 digest bytes as 44 Base64 characters plus a terminating NUL,
  // hence 45; the result is 8 + 44 + 1 = 53 characters long.
  std::array<unsigned char, 32> digest{};
  unsigned int size = 0;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  EVP_DigestUpdate(context, content.data(), content.size());
  EVP_DigestFinal_ex(context, digest.data(), &size);
  EVP_MD_CTX_free(context);
  std::array<unsigned char, 45> encoded{};
  const int length = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(size));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length)) +
         "'";
}

}  // namespace assets_test
