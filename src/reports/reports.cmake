add_library(climora_reports_ui STATIC Query.cpp Chart.cpp)
target_link_libraries(climora_reports_ui PUBLIC climora_uikit climora_devices_core climora_acquisition
  Qt6::Widgets Qt6::Charts Qt6::PrintSupport PkgConfig::XLSXWRITER)
