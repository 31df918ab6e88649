#pragma once
// The chart data document sent while it is read: a thread of its own runs the statement on a
// connection of its own and hands the document over in blocks, a few at a time, so a document of
// millions of rows costs a few megabytes and never holds the request lock.
//
// A document that ends within the head size goes out whole with its length, as any other
// document; a longer one goes out chunked as it is read. The bytes of the body are the same.
#include <microhttpd.h>
#include <sqlite3.h>

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace storage {
class Statement;
}

namespace web {

// What a chart request asks for: the range in the stored form and the device ids.
struct ChartQuery {
  QString start;
  QString stop;
  std::vector<long long> ids;
};

// Appends the chart document's rows one by one; the bytes are those of ChartDocument.
class ChartRowsWriter {
 public:
  void Append(const storage::Statement& st, QByteArray& out);  // the current row
  void Finish(QByteArray& out) const;                          // closes the outer array
  bool Empty() const { return rows_ == 0; }

 private:
  long long rows_ = 0;
  int dt_ = -1, value_ = -1, status_ = -1, sid_ = -1;
  QString lastDt_;
  QByteArray lastIso_;
};

class ChartStream {
 public:
  enum class Phase { kReading, kWhole, kStreaming, kFailed, kCancelled };

  ChartStream(QString dbPath, ChartQuery query, size_t headBytes);
  ~ChartStream();
  ChartStream(const ChartStream&) = delete;
  ChartStream& operator=(const ChartStream&) = delete;

  // From the access handler: suspends the connection and starts reading; the connection is
  // resumed once the answer's kind is known (Phase).
  void Start(MHD_Connection* c);
  Phase CurrentPhase();
  QByteArray TakeWhole();  // kWhole: the document
  // kStreaming: a response that sends the document as it is read; null when out of memory.
  static MHD_Response* CreateResponse(const std::shared_ptr<ChartStream>& s);

  // The connection has gone, or the server stops: reading ends, a suspended connection is
  // resumed (and ends), and the connection is never touched again.
  void Cancel(bool connectionGone);
  bool Finished();  // the reading thread has ended
  void Join();

  static constexpr size_t kBlockBytes = 64 * 1024;
  static constexpr size_t kMaxQueuedBlocks = 4;

 private:
  void Produce();
  void Read();
  bool Hand(QByteArray& block, bool last);  // false when cancelled
  void ResumeLocked();
  static ssize_t ReadCallback(void* cls, uint64_t pos, char* buf, size_t max);
  static void ReleaseCallback(void* cls);
  ssize_t ReadInto(char* buf, size_t max);

  const QString dbPath_;
  const ChartQuery query_;
  const size_t headBytes_;

  std::mutex lock_;
  std::condition_variable room_;
  MHD_Connection* connection_ = nullptr;
  sqlite3* reading_ = nullptr;  // the open connection, for an interrupt
  Phase phase_ = Phase::kReading;
  QByteArray whole_;
  std::deque<QByteArray> queue_;
  qsizetype offset_ = 0;
  bool suspended_ = false;
  bool producing_ = true;
  bool failed_ = false;
  bool cancelled_ = false;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace web
