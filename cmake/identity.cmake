# The product's identity in one place: what config/app.json gives, and the texts it does not carry.
# The executable's constants, the desktop entry, the metainfo and the Debian package all come from here.
file(READ ${CMAKE_SOURCE_DIR}/config/app.json RAVOLEN_APP_JSON)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/config/app.json)
string(JSON RAVOLEN_PRODUCT_NAME GET "${RAVOLEN_APP_JSON}" productName)
string(JSON RAVOLEN_VERSION GET "${RAVOLEN_APP_JSON}" version)
string(JSON RAVOLEN_IDENTIFIER GET "${RAVOLEN_APP_JSON}" identifier)
string(REGEX MATCH "^[0-9]+\\.[0-9]+\\.[0-9]+" ravolen_version_core "${RAVOLEN_VERSION}")
if(NOT ravolen_version_core STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "config/app.json gives version ${RAVOLEN_VERSION}, project() ${PROJECT_VERSION}: make them agree")
endif()

set(RAVOLEN_AUTHORS "Ravolen Ltd.")
set(RAVOLEN_DESCRIPTION "Ravolen App")
set(RAVOLEN_PACKAGE_NAME "Ravolen")
# The day this version was released, for the metainfo's release and the package's changelog.
set(RAVOLEN_RELEASE_DATE 2026-12-16)
# What the longer descriptions (metainfo, Debian package) say after the one-line description.
set(RAVOLEN_ABOUT "opens one window that shows an embedded page. The page finds the product's servers on \
the local network with one UDP broadcast probe and lists them, after the servers saved in its settings file, \
as links that open in the window.")

# The desktop's reverse-DNS application id. An identifier of that form is used as it is; a bare name goes
# under the maker's domain, taken from the first word of the authors line ("Ravolen" -> com.ravolen.Ravolen).
if(RAVOLEN_IDENTIFIER MATCHES "^[A-Za-z][A-Za-z0-9_]*(\\.[A-Za-z][A-Za-z0-9_]*)+$")
  set(RAVOLEN_APP_ID "${RAVOLEN_IDENTIFIER}")
else()
  string(REGEX MATCH "^[A-Za-z0-9]+" ravolen_maker "${RAVOLEN_AUTHORS}")
  string(TOLOWER "${ravolen_maker}" ravolen_maker)
  string(REGEX REPLACE "[^A-Za-z0-9_]" "_" ravolen_id_name "${RAVOLEN_IDENTIFIER}")
  set(RAVOLEN_APP_ID "com.${ravolen_maker}.${ravolen_id_name}")
endif()

# Sets OUT to VALUE escaped for the inside of a C++ string literal.
function(ravolen_cxx_string_literal out value)
  string(REPLACE "\\" "\\\\" escaped "${value}")
  string(REPLACE "\"" "\\\"" escaped "${escaped}")
  set(${out} "${escaped}" PARENT_SCOPE)
endfunction()
