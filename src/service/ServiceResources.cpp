#include "service/ServiceResources.h"

#include "service/ApiDeviceTest.h"
#include "service/ApiDevices.h"
#include "service/ApiLogging.h"
#include "web/ApiService.h"

void AddServiceResources(web::ApiService& api, const ServiceResourceDeps& deps) {
  api.AddResource(std::make_unique<ApiDeviceTest>(deps));  // before the devices: .../{id}/test
  api.AddResource(std::make_unique<ApiDevices>(deps));
  api.AddResource(std::make_unique<ApiLogging>(deps));
}
