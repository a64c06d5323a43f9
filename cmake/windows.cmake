# Dependencies of the Windows cross build. Asio and nlohmann-json are header-only and come from the host,
# each through a directory that holds only it (the cross compiler must not see the host's other headers);
# Link options of the Windows programs: the main thread reserves 1 MiB of stack (the linker's default is 2).
set(RAVOLEN_WINDOWS_EXE_LINK_OPTIONS -Wl,--stack,1048576)

# Brotli's decoder and GoogleTest are compiled from their sources; the generators are built natively.
enable_language(C)
enable_language(RC)
find_package(Threads REQUIRED)

set(host_include_dir ${CMAKE_BINARY_DIR}/host-include)
file(MAKE_DIRECTORY ${host_include_dir})
find_path(RAVOLEN_HOST_ASIO_DIR asio.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_path(RAVOLEN_HOST_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
  REQUIRED)
foreach(entry IN ITEMS "${RAVOLEN_HOST_ASIO_DIR}/asio.hpp" "${RAVOLEN_HOST_ASIO_DIR}/asio"
                       "${RAVOLEN_HOST_NLOHMANN_DIR}/nlohmann")
  get_filename_component(name ${entry} NAME)
  file(CREATE_LINK ${entry} ${host_include_dir}/${name} SYMBOLIC)
endforeach()

add_library(asio INTERFACE)
target_include_directories(asio SYSTEM INTERFACE ${host_include_dir})
target_compile_definitions(asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(asio INTERFACE Threads::Threads ws2_32 mswsock)

add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${host_include_dir})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

# Link options of the Windows programs: the main thread reserves 1 MiB of stack (the linker's default is 2).
set(RAVOLEN_WINDOWS_EXE_LINK_OPTIONS -Wl,--stack,1048576)

# Brotli's decoder from Debian's source package (scripts/install-deps.sh unpacks it).
set(RAVOLEN_BROTLI_SOURCE_DIR /usr/local/src/ravolen-windows/brotli CACHE PATH
  "Brotli's source tree, compiled here for Windows")
if(NOT EXISTS ${RAVOLEN_BROTLI_SOURCE_DIR}/c/include/brotli/decode.h)
  message(FATAL_ERROR "No Brotli sources at ${RAVOLEN_BROTLI_SOURCE_DIR}: run scripts/install-deps.sh")
endif()
file(GLOB brotli_decoder_sources ${RAVOLEN_BROTLI_SOURCE_DIR}/c/common/*.c ${RAVOLEN_BROTLI_SOURCE_DIR}/c/dec/*.c)
add_library(brotlidec STATIC ${brotli_decoder_sources})
target_include_directories(brotlidec SYSTEM PUBLIC ${RAVOLEN_BROTLI_SOURCE_DIR}/c/include)
# Someone else's code: its warnings are not ours to fix.
target_compile_options(brotlidec PRIVATE -w)
# Same name as the Linux build's pkg-config target, so the targets that use it read alike.
add_library(PkgConfig::BROTLIDEC ALIAS brotlidec)

# GoogleTest from Debian's source package.
if(RAVOLEN_TESTS)
  set(RAVOLEN_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's source tree")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${RAVOLEN_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # It defines the GTest:: names itself.
  foreach(library IN ITEMS gtest gtest_main gmock gmock_main)
    target_compile_options(${library} PRIVATE -w)
  endforeach()
endif()

# The generators, built for the build machine from this same source tree.
include(ExternalProject)
set(host_build_dir ${CMAKE_BINARY_DIR}/host-generators)
set(RAVOLEN_ASSET_GEN ${host_build_dir}/generator/asset_gen)
set(RAVOLEN_CONTEXT_GEN ${host_build_dir}/generator/context_gen)
set(RAVOLEN_ACCESS_GEN ${host_build_dir}/generator/access_gen)
ExternalProject_Add(host_generators
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${host_build_dir}
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  # The same build type as a native tree, which builds them without warnings.
  CMAKE_ARGS -DRAVOLEN_GENERATORS_ONLY=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
  INSTALL_COMMAND ""
  # Always asks the host tree, which rebuilds only what changed.
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${RAVOLEN_ASSET_GEN} ${RAVOLEN_CONTEXT_GEN} ${RAVOLEN_ACCESS_GEN})
