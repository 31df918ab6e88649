#include "service/ServiceResources.h"

#include "core/LoggerCore.h"
#include "notify/Notifier.h"
#include "service/ApiAlarms.h"
#include "service/ApiChannels.h"
#include "web/ApiService.h"

void AddServiceResources(web::ApiService& api, const ServiceResourceDeps& deps) {
  (void)api;
  (void)deps;
  api.AddResource(
      std::make_unique<ApiChannels>(deps.iniPath, CoreChannelApply(deps.core), api.Context()));
  api.AddResource(std::make_unique<ApiAlarms>(CoreAlarmFace(deps.core), deps.dbPath, deps.iniPath,
                                              api.Context()));
}
