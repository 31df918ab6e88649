# Reports without widgets: history query, result rows, workbook export, chart rules, record cleanup.
add_library(climora_reports_core STATIC StoredTime.cpp History.cpp ResultTable.cpp ExportCells.cpp
  ResultModel.cpp XlsxExport.cpp ChartData.cpp RecordCleanup.cpp Mkt.cpp ReportData.cpp
  ReportCsv.cpp ReportPeriod.cpp ReportSchedule.cpp ReportRequest.cpp)
target_link_libraries(climora_reports_core PUBLIC climora_common climora_storage climora_devices_core
  climora_acquisition Qt6::Core PkgConfig::XLSXWRITER PkgConfig::SQLITE3)
