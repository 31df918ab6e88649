/*
 * Sends the chart document while it is being read. ChartRowsWriter formats rows into the same
 * bytes ChartDocument produces. Start suspends the connection and runs Produce on a thread of its
 * own. Read steps the statement and passes blocks to Hand, which either keeps a document that
 * ended within the head size as whole_ for TakeWhole, or queues blocks that ReadInto copies out
 * through the callback response. lock_ guards every shared field, room_ holds the reader back
 * while four blocks wait, and Cancel wakes the reader and interrupts SQLite.
 */
#include "web/WebChartStream.h"

#include <cstring>
#include <new>

#include "storage/Database.h"
#include "storage/Sqlcommands.h"
#include "web/JsonWriter.h"
#include "web/WebDocuments.h"

namespace web {


void ChartRowsWriter::Append(const storage::Statement& st, QByteArray& out) {
  // Column positions are looked up on the first row only and reused for every later row.
  if (rows_ == 0) {
    dt_ = RequireColumn(st, "dt");
    value_ = RequireColumn(st, "value");
    status_ = RequireColumn(st, "status");
    sid_ = RequireColumn(st, "sid");
  }
  // Records of one save share their time: its text is made once.
  const QString dt = st.Text(dt_);
  if (rows_ == 0 || dt != lastDt_) {
    const QDateTime t = storage::ParseDateTime(dt);
    // A stored time that is not a date-time is written as null.
    lastIso_ = t.isValid() ? '"' + FormatIsoDateTime(t) + '"' : QByteArray("null");
    lastDt_ = dt;
  }
  // The first row opens both arrays, and each later row starts with a comma: [[t,21.5,0,3] then
  // ,[t,20,0,3]. Finish adds the final bracket; with no rows the output stays empty.
  out += rows_++ == 0 ? "[[" : ",[";
  out += lastIso_;
  out += ',';
  out += FormatJsonNumber(st.Double(value_));
  out += ',';
  out += QByteArray::number(st.Int(status_));
  out += ',';
  out += QByteArray::number(st.Int(sid_));
  out += ']';
}

void ChartRowsWriter::Finish(QByteArray& out) const {
  if (rows_ > 0) out += ']';
}

ChartStream::ChartStream(QString dbPath, ChartQuery query, size_t headBytes)
    : dbPath_(std::move(dbPath)), query_(std::move(query)), headBytes_(headBytes) {}

ChartStream::~ChartStream() {
  // Cancel wakes a reader waiting for room and interrupts the statement, so the join that follows
  // does not wait for the whole query.
  Cancel(true);
  Join();
}

void ChartStream::Start(MHD_Connection* c) {
  std::lock_guard<std::mutex> g(lock_);
  connection_ = c;
  // The thread decides under this lock, so it cannot resume before the suspend below.
  thread_ = std::thread(&ChartStream::Produce, this);
  suspended_ = true;
  MHD_suspend_connection(c);
}

ChartStream::Phase ChartStream::CurrentPhase() {
  std::lock_guard<std::mutex> g(lock_);
  return cancelled_ ? Phase::kCancelled : phase_;
}

QByteArray ChartStream::TakeWhole() {
  std::lock_guard<std::mutex> g(lock_);
  return std::move(whole_);
}

void ChartStream::Produce() {
  try {
    Read();
  } catch (...) {
    // A database error or memory running out: before the head is sent the answer is the empty
    // body of a failed read; later the connection is cut, so the client never takes a short
    // document for a whole one.
    std::lock_guard<std::mutex> g(lock_);
    if (phase_ == Phase::kReading) phase_ = Phase::kFailed;
    failed_ = true;
    producing_ = false;
    ResumeLocked();
  }
  std::lock_guard<std::mutex> g(lock_);
  producing_ = false;
  finished_ = true;
  ResumeLocked();
}

void ChartStream::Read() {
  storage::Connection db(QStringLiteral("WebChartConnection"), dbPath_);
  {
    std::lock_guard<std::mutex> g(lock_);
    if (cancelled_) return;
    reading_ = db.handle();
  }
  // Forget is destroyed before db, so reading_ is cleared before the handle closes and Cancel
  // never interrupts a closed handle.
  struct Forget {
    ChartStream* s;
    ~Forget() {
      std::lock_guard<std::mutex> g(s->lock_);
      s->reading_ = nullptr;
    }
  } forget{this};

  storage::Statement st(db, Sqlcommands::W2(query_.ids));
  st.BindText("Pstarttime", query_.start).BindText("Pstoptime", query_.stop);
  ChartRowsWriter rows;
  QByteArray block;
  // The first hand-over waits for headBytes_ of output, later ones for 64 KiB each. With a 1 MiB
  // head, a 300 KiB document never hands early and goes out whole. A larger one streams in blocks
  // that may exceed the limit by one row.
  size_t limit = headBytes_;
  while (st.Next()) {
    rows.Append(st, block);
    if (size_t(block.size()) >= limit) {
      if (!Hand(block, false)) return;
      limit = kBlockBytes;
    }
  }
  rows.Finish(block);
  Hand(block, true);
}

bool ChartStream::Hand(QByteArray& block, bool last) {
  std::unique_lock<std::mutex> lk(lock_);
  // The reader sleeps while four blocks wait unsent, which bounds memory; ReadInto and Cancel
  // notify room_.
  room_.wait(lk, [this] { return cancelled_ || queue_.size() < kMaxQueuedBlocks; });
  if (cancelled_) return false;
  // A last block becomes the whole document only while still in kReading, that is, when nothing
  // was handed before. Once streaming, even the last block joins the queue, and an empty one is
  // dropped.
  if (phase_ == Phase::kReading && last) {
    phase_ = Phase::kWhole;
    whole_ = std::move(block);
  } else {
    phase_ = Phase::kStreaming;
    if (!block.isEmpty()) queue_.push_back(std::move(block));
  }
  block = QByteArray();
  // Clearing producing_ lets ReadInto report end of stream once the queue is drained.
  if (last) producing_ = false;
  ResumeLocked();
  return true;
}

void ChartStream::ResumeLocked() {
  if (suspended_ && connection_ && !cancelled_) {
    suspended_ = false;
    MHD_resume_connection(connection_);
  }
}

void ChartStream::Cancel(bool connectionGone) {
  std::lock_guard<std::mutex> g(lock_);
  if (!cancelled_) {
    cancelled_ = true;
    if (reading_) sqlite3_interrupt(reading_);
    // A suspended connection must run again before the server may stop; it then ends.
    if (suspended_ && connection_ && !connectionGone) MHD_resume_connection(connection_);
    suspended_ = false;
  }
  // With connection_ cleared, ResumeLocked never touches a connection the server has released.
  if (connectionGone) connection_ = nullptr;
  room_.notify_all();
}

bool ChartStream::Finished() {
  std::lock_guard<std::mutex> g(lock_);
  return finished_;
}

void ChartStream::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

MHD_Response* ChartStream::CreateResponse(const std::shared_ptr<ChartStream>& s) {
  // The heap copy of the shared pointer keeps the stream alive as long as the response exists;
  // ReleaseCallback deletes it. MHD_SIZE_UNKNOWN makes the body go out chunked.
  auto* holder = new (std::nothrow) std::shared_ptr<ChartStream>(s);
  if (!holder) return nullptr;
  MHD_Response* r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kBlockBytes, &ReadCallback,
                                                      holder, &ReleaseCallback);
  if (!r) delete holder;
  return r;
}

ssize_t ChartStream::ReadCallback(void* cls, uint64_t, char* buf, size_t max) {
  return (*static_cast<std::shared_ptr<ChartStream>*>(cls))->ReadInto(buf, max);
}

void ChartStream::ReleaseCallback(void* cls) {
  auto* holder = static_cast<std::shared_ptr<ChartStream>*>(cls);
  (*holder)->Cancel(true);
  delete holder;
}

ssize_t ChartStream::ReadInto(char* buf, size_t max) {
  std::lock_guard<std::mutex> g(lock_);
  if (cancelled_) return MHD_CONTENT_READER_END_WITH_ERROR;
  if (!queue_.empty()) {
    const QByteArray& front = queue_.front();
    // A block larger than max is sent over several calls. A 100 KiB block with max 64 KiB gives
    // 65536 bytes, then the remaining 36864; only then is it popped and room announced.
    const size_t n = std::min(max, size_t(front.size() - offset_));
    std::memcpy(buf, front.constData() + offset_, n);
    offset_ += qsizetype(n);
    if (offset_ == front.size()) {
      queue_.pop_front();
      offset_ = 0;
      room_.notify_all();
    }
    return ssize_t(n);
  }
  if (producing_) {
    // Nothing read yet: the connection sleeps until the next block resumes it.
    suspended_ = true;
    MHD_suspend_connection(connection_);
    return 0;
  }
  // A failed read ends with an error, so the connection is cut instead of closing a short document
  // as if it were complete.
  return failed_ ? MHD_CONTENT_READER_END_WITH_ERROR : MHD_CONTENT_READER_END_OF_STREAM;
}

}  // namespace web
