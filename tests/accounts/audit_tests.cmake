# The audit trail: the chain, its checks and export, and the commands (real SQLite files).
climora_add_test(audit_trail_test
  SOURCES audit_TrailTest.cpp audit_ChangesTest.cpp audit_CommandsTest.cpp audit_DeletionTest.cpp
  ${CMAKE_SOURCE_DIR}/src/service/AutoDeletion.cpp
  LIBS climora_audit_commands climora_accounts climora_reports_core climora_devices_core)

# Every face writing into one trail: the desktop's commands in process, then climorad as a real
# process (start, SIGHUP reload, automatic deletion, stop), then "audit verify".
climora_add_test(audit_faces_test
  SOURCES audit_FacesTest.cpp ${CMAKE_SOURCE_DIR}/tests/service/service_fixture.cpp
  LIBS climora_shell_ui climora_audit_commands climora_devices_core TIMEOUT 120)
target_include_directories(audit_faces_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/service)
target_compile_definitions(audit_faces_test PRIVATE CLIMORAD_PATH="$<TARGET_FILE:climorad>")
add_dependencies(audit_faces_test climorad)
