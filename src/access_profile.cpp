// Compiling the grant patterns of the generated access profile.
#include "access_profile.hpp"

#include <string>

#include "framework/fatal.hpp"

namespace ravolen {

framework::GlobPattern compile_grant_pattern(std::string_view pattern, const PatternSource& source,
                                             std::source_location where) {
  auto compiled = framework::GlobPattern::compile(pattern);
  if (!compiled) {
    framework::panic(std::string(source.member) + "[" + std::to_string(source.index) + "] of the access profile \"" +
                         std::string(source.profile) + "\" (" + std::string(source.file) + "): " + compiled.error(),
                     where);
  }
  return std::move(*compiled);
}

}  // namespace ravolen
