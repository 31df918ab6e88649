#include "service/ServiceResources.h"

#include "service/ApiAudit.h"
#include "service/ApiMaintenance.h"
#include "service/ApiRecords.h"
#include "service/ApiSettings.h"
#include "web/ApiService.h"

void AddServiceResources(web::ApiService& api, const ServiceResourceDeps& deps) {
  api.AddResource(std::make_unique<ApiSettings>(deps));
  api.AddResource(std::make_unique<ApiRecords>(deps));
  api.AddResource(std::make_unique<ApiMaintenance>(deps, api.Context()));
  api.AddResource(std::make_unique<ApiAccountChanges>(deps, api.Context()));
  api.AddResource(std::make_unique<ApiAuditTrail>(deps));
}
