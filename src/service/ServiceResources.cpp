/*
 * Registers each /api/v1 resource of the service on the ApiService. The order of the calls is part
 * of the routing, as the comments on the first and last calls show, so a new resource under an
 * existing path must be placed with that in mind. Some resources take the whole
 * ServiceResourceDeps, and others take only parts of it together with api.Context().
 */
#include "service/ServiceResources.h"

#include <QCoreApplication>
#include <memory>

#include "core/LoggerCore.h"
#include "notify/Notifier.h"
#include "service/ApiAlarms.h"
#include "service/ApiAudit.h"
#include "service/ApiChannels.h"
#include "service/ApiDeviceTest.h"
#include "service/ApiDevices.h"
#include "service/ApiLogging.h"
#include "service/ApiMaintenance.h"
#include "service/ApiRecords.h"
#include "service/ApiReports.h"
#include "service/ApiSettings.h"
#include "web/ApiService.h"

void AddServiceResources(web::ApiService& api, const ServiceResourceDeps& deps) {
  api.AddResource(std::make_unique<ApiDeviceTest>(deps));  // before the devices: .../{id}/test
  api.AddResource(std::make_unique<ApiDevices>(deps));
  api.AddResource(std::make_unique<ApiLogging>(deps));
  api.AddResource(std::make_unique<ApiRecords>(deps));
  api.AddResource(std::make_unique<ApiMaintenance>(deps, api.Context()));
  api.AddResource(std::make_unique<ApiAccountChanges>(deps, api.Context()));
  api.AddResource(std::make_unique<ApiAuditTrail>(deps));
  // The reports resource gets the program folder and the closing flag, and no core.
  api.AddResource(std::make_unique<ApiReports>(
      deps.dbPath, deps.iniPath, QCoreApplication::applicationDirPath(), deps.closing));
  api.AddResource(
      std::make_unique<ApiChannels>(deps.iniPath, CoreChannelApply(deps.core), api.Context()));
  api.AddResource(std::make_unique<ApiAlarms>(CoreAlarmFace(deps.core), deps.dbPath, deps.iniPath,
                                              api.Context()));
  // After the channels and alarms: it owns the rest of /api/v1/settings/.
  api.AddResource(std::make_unique<ApiSettings>(deps));
}
