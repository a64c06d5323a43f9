# The discovery probe under Wine, through Windows Sockets, in the test network: a Linux driver runs the
# Windows program once per case inside the client (or the isolated) namespace, against the e2e responder.
add_executable(probe_once probe_once.cpp)
target_link_libraries(probe_once PRIVATE ravolen_core)
add_test(NAME discovery_netns_test
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/support/test_network.sh /usr/bin/python3
    ${CMAKE_CURRENT_SOURCE_DIR}/wine_probe_test.py $<TARGET_FILE:probe_once>)
set_tests_properties(discovery_netns_test PROPERTIES LABELS netns TIMEOUT 300)
