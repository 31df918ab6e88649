#pragma once
// A small HTTP server of the tests' own on 127.0.0.1: it keeps every request (method, path,
// headers, body) and answers each with the status and body set for it. One thread, one
// connection at a time; stopped by its destructor.
#include <QByteArray>
#include <QString>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

struct CaughtRequest {
  QByteArray method, path, body;
  std::map<QByteArray, QByteArray> headers;  // names in lower case
};

class HttpCatcher {
 public:
  HttpCatcher();
  ~HttpCatcher();
  int port() const { return port_; }
  QString Url(const char* path) const;
  void Answer(int status, QByteArray body = "{}");  // for the requests from now on
  std::vector<CaughtRequest> Requests() const;

 private:
  void Run();
  void Serve(int fd);
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex lock_;
  int status_ = 200;
  QByteArray answer_ = "{}";
  std::vector<CaughtRequest> requests_;
  std::thread thread_;
};
