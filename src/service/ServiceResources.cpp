#include "service/ServiceResources.h"

#include <memory>

#include "service/ApiReports.h"
#include "web/ApiService.h"

void AddServiceResources(web::ApiService& api, const ServiceResourceDeps& deps) {
  api.AddResource(std::make_unique<ApiReports>(deps.dbPath, deps.iniPath));
}
