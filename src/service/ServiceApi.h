#pragma once
// The service's API and sign-in: made beside the web server, with the service's log, the
// [WS] READ_LOGIN switch and, while no account exists, a one-time setup link in the log.
#include <QString>
#include <memory>

namespace web {
class ApiService;
}
class IniFile;

// Null (after a log line) when the accounts cannot be opened: the web server then serves the
// read documents and files only.
std::unique_ptr<web::ApiService> MakeServiceApi(const QString& dbPath, const IniFile& ini);
// Reads READ_LOGIN again (SIGHUP).
void ApplyApiSettings(web::ApiService& api, const IniFile& ini);
// With no account yet: a new setup token, and the link to it in the log.
void OfferSetupLink(web::ApiService& api, bool secure, int port);
