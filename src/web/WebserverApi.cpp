// The libmicrohttpd side of the API: a request's headers, query, body and client address as an
// HttpRequest, and an HttpReply queued with its headers.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "web/ApiService.h"
#include "web/WebserverDaemon.h"
#include "web/WebserverHandler.h"

namespace web {

namespace {

// Names are lowercased so lookups ignore case; a repeated header keeps its last value, and one
// without a value is stored empty.
MHD_Result CollectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* headers = static_cast<std::map<QByteArray, QByteArray>*>(cls);
  if (key) (*headers)[QByteArray(key).toLower()] = value ? QByteArray(value) : QByteArray();
  return MHD_YES;
}

// args keeps every value in order, duplicates included, while query keeps only the last value per
// key.
MHD_Result CollectQuery(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* r = static_cast<HttpRequest*>(cls);
  r->args.append(value ? QString::fromUtf8(value) : QString());
  if (key) r->query[QByteArray(key)] = value ? QByteArray(value) : QByteArray();
  return MHD_YES;
}

// The client's address as text, and whether it is this machine (127.0.0.0/8, ::1, or an IPv4
// loopback address mapped into IPv6).
void ClientAddress(MHD_Connection* c, HttpRequest& r) {
  // Without address information, peer stays empty and loopback is left unchanged.
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (!info || !info->client_addr) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (info->client_addr->sa_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(info->client_addr);
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    r.loopback = (ntohl(a->sin_addr.s_addr) >> 24) == 127;
  } else if (info->client_addr->sa_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(info->client_addr);
    inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    r.loopback = IN6_IS_ADDR_LOOPBACK(&a->sin6_addr) ||
                 (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr) && a->sin6_addr.s6_addr[12] == 127);
  }
  r.peer = QString::fromLatin1(text);
}

HttpRequest RequestOf(MHD_Connection* c, const char* url, const char* method, QByteArray body,
                      bool secure) {
  HttpRequest r;
  r.method = QByteArray(method);
  r.path = QString::fromUtf8(url);
  r.body = std::move(body);
  r.secure = secure;
  MHD_get_connection_values(c, MHD_HEADER_KIND, &CollectHeader, &r.headers);
  MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, &CollectQuery, &r);
  ClientAddress(c, r);
  return r;
}

// A big body (a download of records) is handed over as it is, not copied: the response keeps a
// shared reference and gives it up when it is done.
constexpr qsizetype kSharedBodyBytes = 1 << 20;

ssize_t ReadShared(void* cls, uint64_t pos, char* buf, size_t max) {
  const auto* body = static_cast<const QByteArray*>(cls);
  // A read at or past the end tells libmicrohttpd that the body is finished.
  if (pos >= uint64_t(body->size())) return MHD_CONTENT_READER_END_OF_STREAM;
  // Copies at most what is left: with 10 bytes left and max 64 KiB, n is 10.
  const size_t n = std::min(max, size_t(uint64_t(body->size()) - pos));
  std::memcpy(buf, body->constData() + pos, n);
  return ssize_t(n);
}

void FreeShared(void* cls) {
  delete static_cast<QByteArray*>(cls);
}

MHD_Response* ResponseFor(const HttpReply& reply) {
  // A body under 1 MiB is copied by libmicrohttpd, so the reply may be destroyed right after.
  if (reply.body.size() < kSharedBodyBytes)
    return MHD_create_response_from_buffer(size_t(reply.body.size()),
                                           const_cast<char*>(reply.body.constData()),
                                           MHD_RESPMEM_MUST_COPY);
  auto* shared = new QByteArray(reply.body);  // implicitly shared: no copy of the bytes
  // Sent in 64 KiB blocks; FreeShared deletes the heap handle once the response is released.
  MHD_Response* resp = MHD_create_response_from_callback(uint64_t(shared->size()), 64 * 1024,
                                                         &ReadShared, shared, &FreeShared);
  // When creation fails, no response holds shared, so it is freed here.
  if (!resp) delete shared;
  return resp;
}

MHD_Result QueueReply(MHD_Connection* c, const HttpReply& reply) {
  MHD_Response* resp = ResponseFor(reply);
  // MHD_NO makes libmicrohttpd close the connection.
  if (!resp) return MHD_NO;
  if (!reply.contentType.isEmpty())
    MHD_add_response_header(resp, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.constData());
  for (const auto& [name, value] : reply.headers)
    MHD_add_response_header(resp, name.constData(), value.constData());
  const MHD_Result ok = MHD_queue_response(c, unsigned(reply.status), resp);
  // The queued response holds its own reference, so this local one is released right away.
  MHD_destroy_response(resp);
  return ok;
}

bool IsReadDocument(const char* url) {
  // A read document is any path with the "cgi" extension, or exactly "/metrics".
  return ExtensionOf(QString::fromUtf8(url)) == QLatin1String("cgi") ||
         std::strcmp(url, "/metrics") == 0;
}

}  // namespace

std::optional<MHD_Result> WebDaemon::AnswerApi(MHD_Connection* c, const char* url,
                                               const char* method, QByteArray& body) {
  const bool api = std::strncmp(url, "/api/", 5) == 0;
  // For other URLs the caller serves the request itself.
  if (!api && !IsReadDocument(url)) return std::nullopt;
  // Only API requests get the body; read documents get an empty one.
  const HttpRequest r = RequestOf(c, url, method, api ? std::move(body) : QByteArray(), secure_.load());
  if (api) {
    const std::optional<HttpReply> reply = api_->Handle(r);
    if (reply) return QueueReply(c, *reply);
    // When Handle has no answer for the path, a fixed JSON 404 goes out.
    return QueueReply(
        c, {404, "application/json; charset=utf-8", R"({"error":"No such resource."})", {}});
  }
  // A reply from GateRead is a refusal that is sent at once; nothing means the caller goes on to
  // serve the document.
  if (const std::optional<HttpReply> refusal = api_->GateRead(r)) return QueueReply(c, *refusal);
  return std::nullopt;
}

}  // namespace web
