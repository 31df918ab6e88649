# Reports without widgets: history query, result rows, workbook export, chart rules, record cleanup.
add_library(climora_reports_core STATIC StoredTime.cpp History.cpp ResultTable.cpp ExportCells.cpp
  ResultModel.cpp XlsxExport.cpp ChartData.cpp RecordCleanup.cpp)
target_link_libraries(climora_reports_core PUBLIC climora_storage climora_devices_core
  climora_acquisition Qt6::Core PkgConfig::XLSXWRITER PkgConfig::SQLITE3)

# The query and chart windows.
add_library(climora_reports_ui STATIC Query.cpp QueryActions.cpp Chart.cpp ChartDraw.cpp
  ChartOutput.cpp ChartView.cpp)
target_link_libraries(climora_reports_ui PUBLIC climora_reports_core climora_uikit
  climora_devices_core climora_acquisition Qt6::Widgets Qt6::Charts Qt6::PrintSupport)
