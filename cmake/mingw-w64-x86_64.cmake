# Cross build for 64-bit Windows with MinGW-w64. The -posix compilers: the -win32 ones have no std::thread.
# Programs built here run under Wine (cmake/run-under-wine.sh), so ctest runs the Windows tests directly.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RAVOLEN_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RAVOLEN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RAVOLEN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${RAVOLEN_MINGW_PREFIX}-windres)
set(CMAKE_AR ${RAVOLEN_MINGW_PREFIX}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${RAVOLEN_MINGW_PREFIX}-gcc-ranlib-posix CACHE FILEPATH "Ranlib")

# Libraries and headers come only from the MinGW sysroot; programs (generators, tools) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${RAVOLEN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static: the executables then need no MinGW run-time DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Windows 10 and later; lean headers keep windows.h from pulling in the old Winsock.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/run-under-wine.sh)
