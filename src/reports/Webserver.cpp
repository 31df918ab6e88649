/*
 * Holds the application context that the web server object was built with.
 */
#include "reports/Webserver.h"

#include "shell/AppContext.h"

TFormWebServer::TFormWebServer(AppContext& ctx) : ctx_(ctx) {}
TFormWebServer::~TFormWebServer() = default;
void TFormWebServer::RestartServer(uint16_t) {}
void TFormWebServer::PushEvent(int, const QDateTime&) {}
