// The application's access profile, resolved at build time against the services' catalogues.
#pragma once

#include <cstddef>
#include <source_location>
#include <string_view>

#include "framework/access.hpp"
#include "framework/glob.hpp"

namespace ravolen {

// Builds the catalogue map, the grant tables and the scopes from generated constant data; a grant pattern
// that fails to compile panics at `where`, the creation site of the context.
framework::AccessAuthority make_access_authority(std::source_location where = std::source_location::current());

// Where a grant's pattern was written: the profile file, the profile, and the member and position in it.
struct PatternSource {
  std::string_view file;
  std::string_view profile;
  std::string_view member;  // "windows" or "webviews"
  std::size_t index = 0;
};

// Compiles one pattern of a grant; a failure panics at `where` with a message that names `source`.
framework::GlobPattern compile_grant_pattern(std::string_view pattern, const PatternSource& source,
                                             std::source_location where);

}  // namespace ravolen
