#include "service/ServiceResources.h"

#include "web/ApiService.h"

void AddServiceResources(web::ApiService& api, const ServiceResourceDeps& deps) {
  (void)api;
  (void)deps;
}
