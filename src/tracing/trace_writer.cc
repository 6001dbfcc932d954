#include "tracing/trace_writer.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/util.h"

namespace zelk {
namespace tracing {

namespace {

// Every `from` in `text` replaced by `to`, left to right, going on after each replacement.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

void CloseFile(int fd) {
  uv_fs_t req;
  const int result = uv_fs_close(nullptr, &req, fd, nullptr);
  uv_fs_req_cleanup(&req);
  CHECK_EQ(result, 0);
}

}  // namespace

ZelkTraceWriter::ZelkTraceWriter(const std::string& log_file_pattern)
    : log_file_pattern_(log_file_pattern) {}

void ZelkTraceWriter::InitializeOnThread(uv_loop_t* loop) {
  CHECK_NULL(tracing_loop_);
  tracing_loop_ = loop;
  flush_signals_.Init(
      loop, [](void* writer) { static_cast<ZelkTraceWriter*>(writer)->FlushPrivate(); }, this);
}

ZelkTraceWriter::~ZelkTraceWriter() {
  WriteSuffix();
  {
    std::lock_guard<std::mutex> lock(request_mutex_);
    if (fd_ != -1) CloseFile(fd_);
    fd_ = -1;
  }
  if (flush_signals_.initialized()) flush_signals_.CloseAndWait();
}

void ZelkTraceWriter::AppendTraceEvent(TraceObject* trace_event) {
  std::lock_guard<std::mutex> lock(stream_mutex_);
  // A file ends at its count, whenever the text is flushed.
  if (total_traces_ == kTracesPerFile) EndFileLocked();
  if (total_traces_ == 0) {
    OpenNewFileForStreaming();
    // The old writer's closing (if one is left) goes before the new document's opening.
    json_trace_writer_.reset();
    json_trace_writer_.reset(v8::platform::tracing::TraceWriter::CreateJSONTraceWriter(stream_));
    json_trace_writer_made_.store(true);
  }
  ++total_traces_;
  json_trace_writer_->AppendTraceEvent(trace_event);
}

void ZelkTraceWriter::EndFileLocked() {
  json_trace_writer_.reset();
  total_traces_ = 0;
  std::string text = stream_.str();
  stream_.str(std::string());
  std::lock_guard<std::mutex> lock(request_mutex_);
  // Queued for the file it ends; only the tracing thread starts writes. The flush requests
  // it completes are those of the text queued after it.
  if (fd_ != -1 && fd_ != failed_fd_)
    write_req_queue_.push_back({std::move(text), highest_request_id_completed_, fd_, path_});
}

void ZelkTraceWriter::OpenNewFileForStreaming() {
  ++file_num_;
  std::string path = ReplaceAll(log_file_pattern_, "${pid}", std::to_string(uv_os_getpid()));
  path = ReplaceAll(path, "${rotation}", std::to_string(file_num_));
  uv_fs_t req;
  int fd = uv_fs_open(nullptr, &req, path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644, nullptr);
  uv_fs_req_cleanup(&req);
  if (fd < 0) {
    fprintf(stderr, "Could not open trace file %s: %s\n", path.c_str(), uv_strerror(fd));
    fd = -1;
  }
  std::lock_guard<std::mutex> lock(request_mutex_);
  const int old = fd_;
  fd_ = fd;
  path_ = path;
  // The old file closes now, or after the last queued write to it.
  if (old != -1 && std::none_of(write_req_queue_.begin(), write_req_queue_.end(),
                                [old](const WriteRequest& r) { return r.fd == old; })) {
    CloseFile(old);
    if (failed_fd_ == old) failed_fd_ = -1;
  }
}

void ZelkTraceWriter::Flush(bool blocking) {
  if (!json_trace_writer_made_.load()) return;
  int request_id;
  {
    std::lock_guard<std::mutex> lock(request_mutex_);
    request_id = ++num_write_requests_;
  }
  CHECK(flush_signals_.Send());
  if (!blocking) return;
  std::unique_lock<std::mutex> lock(request_mutex_);
  request_cond_.wait(lock, [&] { return highest_request_id_completed_ >= request_id; });
}

void ZelkTraceWriter::FlushPrivate() {
  // The requests counted first: every event appended before one of them is in the text.
  int highest_request_id;
  {
    std::lock_guard<std::mutex> lock(request_mutex_);
    highest_request_id = num_write_requests_;
  }
  std::string text;
  int fd;
  std::string path;
  {
    std::lock_guard<std::mutex> lock(stream_mutex_);
    if (total_traces_ >= kTracesPerFile) {
      // The document is complete; the next event opens the next file.
      total_traces_ = 0;
      json_trace_writer_.reset();
    }
    text = stream_.str();
    stream_.str(std::string());
    // The text belongs to the file open now, whatever opens after.
    std::lock_guard<std::mutex> request_lock(request_mutex_);
    fd = fd_;
    path = path_;
  }
  std::lock_guard<std::mutex> lock(request_mutex_);
  if (fd == -1 || fd == failed_fd_ || text.empty()) {
    // Nothing to write (or nowhere): the requests complete with the writes before them.
    if (write_req_queue_.empty()) {
      CompleteRequestsLocked(highest_request_id);
    } else {
      write_req_queue_.back().highest_request_id =
          std::max(write_req_queue_.back().highest_request_id, highest_request_id);
    }
  } else {
    write_req_queue_.push_back({std::move(text), highest_request_id, fd, path});
  }
  if (!writing_ && !write_req_queue_.empty()) StartWrite();
}

void ZelkTraceWriter::StartWrite() {
  writing_ = true;
  WriteRequest& request = write_req_queue_.front();
  write_buf_ = uv_buf_init(&request.text[0], static_cast<unsigned int>(request.text.size()));
  write_req_.data = this;
  CHECK_EQ(uv_fs_write(tracing_loop_, &write_req_, request.fd, &write_buf_, 1, -1,
                       [](uv_fs_t* req) {
                         ZelkTraceWriter* writer = static_cast<ZelkTraceWriter*>(req->data);
                         const ssize_t result = req->result;
                         uv_fs_req_cleanup(req);
                         writer->AfterWrite(result);
                       }),
           0);
}

void ZelkTraceWriter::AfterWrite(ssize_t result) {
  std::lock_guard<std::mutex> lock(request_mutex_);
  WriteRequest& front = write_req_queue_.front();
  if (result > 0 && static_cast<size_t>(result) < front.text.size()) {
    // A short write: the rest follows.
    front.text.erase(0, static_cast<size_t>(result));
    StartWrite();
    return;
  }
  if (result <= 0 && failed_fd_ != front.fd) {
    // A full disk does not end the process: this file takes no more text.
    const int error = result < 0 ? static_cast<int>(result) : UV_EIO;
    fprintf(stderr, "Could not write trace file %s: %s\n", front.path.c_str(), uv_strerror(error));
    failed_fd_ = front.fd;
  }
  CompleteRequestsLocked(front.highest_request_id);
  const int fd = front.fd;
  write_req_queue_.pop_front();
  while (!write_req_queue_.empty() && write_req_queue_.front().fd == failed_fd_) {
    CompleteRequestsLocked(write_req_queue_.front().highest_request_id);
    write_req_queue_.pop_front();
  }
  if (fd != fd_ && std::none_of(write_req_queue_.begin(), write_req_queue_.end(),
                                [fd](const WriteRequest& r) { return r.fd == fd; })) {
    CloseFile(fd);
    if (failed_fd_ == fd) failed_fd_ = -1;
  }
  if (write_req_queue_.empty()) {
    writing_ = false;
  } else {
    StartWrite();
  }
}

void ZelkTraceWriter::CompleteRequestsLocked(int highest_request_id) {
  highest_request_id_completed_ = std::max(highest_request_id_completed_, highest_request_id);
  request_cond_.notify_all();
}

void ZelkTraceWriter::WriteSuffix() {
  {
    std::lock_guard<std::mutex> lock(stream_mutex_);
    if (total_traces_ > 0) total_traces_ = kTracesPerFile;
  }
  Flush(true);
}

}  // namespace tracing
}  // namespace zelk
