# The test helpers shared by the framework's tests (framework/tests) and the application's (tests).
# The Windows build compiles GoogleTest itself (cmake/windows.cmake).
if(NOT WIN32)
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# ravolen_add_test(NAME SOURCES ... [LIBS ...] [LABELS ...] [WINDOWS]): one test executable, one CTest entry.
# WINDOWS: the test is also built for Windows and run under Wine; the cross build skips all others.
function(ravolen_add_test name)
  cmake_parse_arguments(T "WINDOWS" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(WIN32 AND NOT T_WINDOWS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    RAVOLEN_SOURCE_DIR="${CMAKE_SOURCE_DIR}" RAVOLEN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
endfunction()

# ravolen_add_test_folders(WINDOWS dir ...): adds every folder of the calling directory that has a
# CMakeLists.txt; the Windows build adds only the folders listed, the others need the window platform or
# run generators.
function(ravolen_add_test_folders)
  cmake_parse_arguments(F "" "" "WINDOWS" ${ARGN})
  if(WIN32)
    foreach(dir IN LISTS F_WINDOWS)
      add_subdirectory(${dir})
    endforeach()
  else()
    file(GLOB listfiles CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
    foreach(listfile IN LISTS listfiles)
      get_filename_component(dir ${listfile} DIRECTORY)
      add_subdirectory(${dir})
    endforeach()
  endif()
endfunction()
