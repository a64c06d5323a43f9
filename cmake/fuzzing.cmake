# libFuzzer harnesses. Each component keeps its harnesses in a fuzz/ folder beside its sources, one
# file per harness with its seed corpus in fuzz/corpus/<name>/.
#
# ravolen_add_fuzzer(NAME SOURCES ... [LIBS ...] [DICTIONARY file])
# The harness list, with corpus and dictionary, goes to fuzzers.tsv in the build tree for scripts/fuzz.sh.
add_custom_target(fuzzers)
set_property(GLOBAL PROPERTY RAVOLEN_FUZZERS "")

function(ravolen_add_fuzzer name)
  cmake_parse_arguments(F "" "DICTIONARY" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
  add_dependencies(fuzzers ${name})
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  if(NOT IS_DIRECTORY ${corpus})
    message(FATAL_ERROR "fuzz harness ${name} has no seed corpus in ${corpus}")
  endif()
  set(dictionary "-")
  if(F_DICTIONARY)
    set(dictionary ${CMAKE_CURRENT_SOURCE_DIR}/${F_DICTIONARY})
  endif()
  set_property(GLOBAL APPEND PROPERTY RAVOLEN_FUZZERS "${name}\t$<TARGET_FILE:${name}>\t${corpus}\t${dictionary}")
endfunction()

# Called once every harness is declared.
function(ravolen_write_fuzzer_list)
  get_property(entries GLOBAL PROPERTY RAVOLEN_FUZZERS)
  list(JOIN entries "\n" content)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers.tsv CONTENT "${content}\n")
endfunction()
