# The web client in headless Chromium (playwright-core from npm, Debian's chromium):
#  - web_browser_e2e: against the web server over a device list that a helper changes like
#    polling passes, including a server that goes away and comes back;
#  - web_climora_e2e: against Climora itself reading the device simulator;
#  - web_admin_e2e: the administration pages against climorad on an empty data folder;
#  - web_channels_e2e: a webhook's signed test and a report download from the pages.
add_executable(web_e2e_server web_e2e_server.cpp)
set_target_properties(web_e2e_server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_link_libraries(web_e2e_server PRIVATE climora_web climora_storage climora_devices_core Qt6::Core)
add_dependencies(web_e2e_server climora_runtime_files)
if(TARGET climora_web_libs)
  add_dependencies(web_e2e_server climora_web_libs)
endif()

find_program(CLIMORA_NODE node)
if(CLIMORA_NODE)
  add_test(NAME web_browser_e2e
    COMMAND ${CLIMORA_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/web_browser_test.mjs
            --server $<TARGET_FILE:web_e2e_server> --web ${CLIMORA_RUNTIME_DIR}/Web
            --modules ${CMAKE_SOURCE_DIR}/node_modules)
  add_test(NAME web_climora_e2e
    COMMAND ${CLIMORA_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/web_climora_test.mjs
            --program $<TARGET_FILE:Climora> --sim $<TARGET_FILE:climora-sim>
            --helper $<TARGET_FILE:web_e2e_server> --web ${CLIMORA_RUNTIME_DIR}/Web
            --modules ${CMAKE_SOURCE_DIR}/node_modules)
  add_test(NAME web_admin_e2e
    COMMAND ${CLIMORA_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/web_admin_test.mjs
            --service $<TARGET_FILE:climorad> --sim $<TARGET_FILE:climora-sim>
            --web ${CLIMORA_RUNTIME_DIR}/Web --modules ${CMAKE_SOURCE_DIR}/node_modules)
  add_test(NAME web_alarms_e2e
    COMMAND ${CLIMORA_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/web_alarms_test.mjs
            --service $<TARGET_FILE:climorad> --sim $<TARGET_FILE:climora-sim>
            --helper $<TARGET_FILE:web_e2e_server> --web ${CLIMORA_RUNTIME_DIR}/Web
            --modules ${CMAKE_SOURCE_DIR}/node_modules)
  add_test(NAME web_channels_e2e
    COMMAND ${CLIMORA_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/web_channels_test.mjs
            --service $<TARGET_FILE:climorad> --sim $<TARGET_FILE:climora-sim>
            --helper $<TARGET_FILE:web_e2e_server> --web ${CLIMORA_RUNTIME_DIR}/Web
            --modules ${CMAKE_SOURCE_DIR}/node_modules)
  # 77: no browser or no playwright-core on this machine (or, for web_admin_e2e, an /api/v1
  # resource the pages use is missing: the test prints it as PENDING).
  set_tests_properties(web_browser_e2e web_climora_e2e web_admin_e2e web_alarms_e2e web_channels_e2e PROPERTIES
    TIMEOUT 200 SKIP_RETURN_CODE 77 LABELS e2e ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()
