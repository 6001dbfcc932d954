// The trace-file writer: events become JSON in memory and reach numbered files by asynchronous
// writes on the tracing thread's loop, a new file every 524,288 events.
#ifndef SRC_TRACING_TRACE_WRITER_H_
#define SRC_TRACING_TRACE_WRITER_H_

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "tracing/agent.h"
#include "tracing/loop_signals.h"
#include "uv.h"
#include "v8-tracing.h"

namespace zelk {
namespace tracing {

class ZelkTraceWriter : public AsyncTraceWriter {
 public:
  static constexpr int kTracesPerFile = 1 << 19;

  // `log_file_pattern` names the files: "${pid}" becomes the process id, "${rotation}" the
  // file's number (from 1).
  explicit ZelkTraceWriter(const std::string& log_file_pattern);
  ~ZelkTraceWriter() override;

  void InitializeOnThread(uv_loop_t* loop) override;
  void AppendTraceEvent(TraceObject* trace_event) override;
  void Flush(bool blocking) override;

 private:
  struct WriteRequest {
    std::string text;
    int highest_request_id;
    int fd;
    std::string path;
  };

  void FlushPrivate();
  // Under the stream mutex: closes the document and queues its text for the file it ends.
  void EndFileLocked();
  void OpenNewFileForStreaming();
  void WriteToFile(std::string&& text, int highest_request_id);
  void StartWrite();
  void AfterWrite(ssize_t result);
  void CompleteRequestsLocked(int highest_request_id);
  void WriteSuffix();

  uv_loop_t* tracing_loop_ = nullptr;
  LoopSignals flush_signals_;

  // Guards the stream, the JSON writer and the event count.
  std::mutex stream_mutex_;
  std::ostringstream stream_;
  std::unique_ptr<v8::platform::tracing::TraceWriter> json_trace_writer_;
  std::atomic<bool> json_trace_writer_made_{false};
  int total_traces_ = 0;

  // Guards the write queue, the counters and the current file.
  std::mutex request_mutex_;
  std::condition_variable request_cond_;
  std::deque<WriteRequest> write_req_queue_;
  int num_write_requests_ = 0;
  int highest_request_id_completed_ = 0;
  int fd_ = -1;
  std::string path_;
  // A file whose write failed takes no more text (its message is printed once).
  int failed_fd_ = -1;
  // The front of the queue is being written (on the tracing thread).
  bool writing_ = false;
  uv_fs_t write_req_;
  uv_buf_t write_buf_;

  const std::string log_file_pattern_;
  int file_num_ = 0;
};

}  // namespace tracing
}  // namespace zelk

#endif  // SRC_TRACING_TRACE_WRITER_H_
