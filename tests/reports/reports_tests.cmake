climora_add_test(query_history_test SOURCES query_HistoryTest.cpp LIBS climora_reports_core climora_uikit)
climora_add_test(query_window_test SOURCES query_WindowTest.cpp LIBS climora_reports_ui)
climora_add_test(export_workbook_test SOURCES export_WorkbookTest.cpp LIBS climora_reports_core climora_uikit)
climora_add_test(chart_window_test SOURCES chart_WindowTest.cpp chart_RulesTest.cpp
  LIBS climora_reports_ui)
climora_add_test(maint_cleanup_test SOURCES maint_CleanupTest.cpp LIBS climora_shell_ui)
climora_add_test(clock_change_test SOURCES clock_ChangeTest.cpp
  LIBS climora_shell_ui climora_reports_ui climora_web)
set_property(TEST clock_change_test APPEND PROPERTY ENVIRONMENT "TZ=Europe/Berlin")
climora_add_test(report_figures_test SOURCES report_FiguresTest.cpp report_PdfTest.cpp
  report_DialogTest.cpp LIBS climora_reports_ui)
set_property(TEST report_figures_test APPEND PROPERTY ENVIRONMENT "TZ=Europe/Berlin")

# Scheduled reports against the SMTP test server of the notification tests.
find_program(REPORTS_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
climora_add_test(report_mail_test SOURCES report_MailTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/notify/SmtpTestServer.cpp
  LIBS climora_report_mail climora_reports_ui climorad_service Qt6::Network TIMEOUT 120)
target_include_directories(report_mail_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/notify)
target_compile_definitions(report_mail_test PRIVATE NOTIFY_PYTHON="${REPORTS_PYTHON}"
  CLIMORA_PDF_HELPER_DIR="$<TARGET_FILE_DIR:climora-report-pdf>")
add_dependencies(report_mail_test climora-report-pdf)
set_property(TEST report_mail_test APPEND PROPERTY ENVIRONMENT "TZ=Europe/Berlin")
