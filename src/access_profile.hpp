// The application's access profile, resolved at build time against the services' catalogues.
#pragma once

#include "framework/access.hpp"

namespace ravolen {

// Builds the catalogue map, the grant tables and the scopes from generated constant data.
framework::AccessAuthority make_access_authority();

}  // namespace ravolen
