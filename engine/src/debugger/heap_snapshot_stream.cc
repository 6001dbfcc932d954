#include "debugger/heap_snapshot_stream.h"

#include <string>
#include <vector>

#include "debugger/backend.h"

namespace v8 {
namespace internal {
namespace debugger {

namespace {

// The size of the chunks frontends receive.
constexpr int kChunkSize = 100 * 1024;

std::string ProgressMessage(int done, int total, bool finished) {
  std::string text =
      "{\"method\":\"HeapProfiler.reportHeapSnapshotProgress\",\"params\":{\"done\":" +
      std::to_string(done) + ",\"total\":" + std::to_string(total);
  if (finished) text += ",\"finished\":true";
  return text + "}}";
}

// Progress comes while the heap is being walked, where nothing may run that could allocate in
// it (a session of the process itself hands its messages to script): it is sent afterwards.
class Progress : public ActivityControl {
 public:
  explicit Progress(bool report) : report_(report) {}
  ControlOption ReportProgressValue(int done, int total) override {
    if (report_) messages_.push_back(ProgressMessage(done, total, false));
    total_ = total;
    return kContinue;
  }
  void SendTo(Backend* backend, int session_id) {
    if (!report_) return;
    messages_.push_back(ProgressMessage(total_, total_, true));
    for (const std::string& message : messages_) {
      // The session may end on any message it receives.
      Session* session = backend->FindSession(session_id);
      if (session == nullptr) return;
      session->SendNotification(AsciiToU16(message));
    }
  }

 private:
  const bool report_;
  int total_ = 0;
  std::vector<std::string> messages_;
};

class ChunkStream : public OutputStream {
 public:
  ChunkStream(Backend* backend, int session_id) : backend_(backend), session_id_(session_id) {}
  int GetChunkSize() override { return kChunkSize; }
  void EndOfStream() override {}
  WriteResult WriteAsciiChunk(char* data, int size) override {
    std::string message =
        "{\"method\":\"HeapProfiler.addHeapSnapshotChunk\",\"params\":{\"chunk\":";
    AppendJsonString(&message, std::string(data, static_cast<size_t>(size)));
    message += "}}";
    Session* session = backend_->FindSession(session_id_);
    if (session == nullptr) return kAbort;
    session->SendNotification(AsciiToU16(message));
    return kContinue;
  }

 private:
  Backend* const backend_;
  const int session_id_;
};

}  // namespace

bool StreamHeapSnapshot(Backend* backend, int session_id, bool report_progress) {
  Isolate* api = ToApi(backend->isolate());
  HandleScope scope(api);
  Progress progress(report_progress);
  const HeapSnapshot* snapshot = api->GetHeapProfiler()->TakeHeapSnapshot(&progress);
  if (snapshot == nullptr) return false;
  progress.SendTo(backend, session_id);
  ChunkStream stream(backend, session_id);
  snapshot->Serialize(&stream, HeapSnapshot::kJSON);
  const_cast<HeapSnapshot*>(snapshot)->Delete();
  return true;
}

}  // namespace debugger
}  // namespace internal
}  // namespace v8
