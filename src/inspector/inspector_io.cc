/*
 * Runs the inspector's server on a thread of its own and carries traffic between it and the main
 * thread. The InspectorIo constructor starts the thread and waits until ThreadMain has built the
 * loop, queue, delegate and server and tried to listen. Frontend messages go from the server to
 * InspectorIoDelegate, which passes them to the session with that id. Messages for frontends and
 * control actions go through RequestQueue::Post, which appends to RequestQueueData and wakes the
 * loop, where DoDispatch hands them to the server. The RequestQueue handle can outlive the data
 * and then drops what is posted.
 */
#include "inspector/inspector_io.h"

#include <deque>
#include <map>
#include <tuple>

#include "core/debug_utils.h"
#include "core/internals.h"
#include "core/util.h"
#include "crypto/crypto.h"
#include "inspector/inspector_socket_server.h"
#include "inspector/loop_wakeup.h"
#include "inspector/string_util.h"
#include "options/options.h"

namespace zelk {
namespace inspector {

namespace {

using v8_inspector::StringBuffer;
using v8_inspector::StringView;

std::string ScriptPath(uv_loop_t* loop, const std::string& script_name) {
  std::string script_path;
  if (!script_name.empty()) {
    uv_fs_t req;
    req.ptr = nullptr;
    if (uv_fs_realpath(loop, &req, script_name.c_str(), nullptr) == 0) {
      CHECK_NOT_NULL(req.ptr);
      script_path = std::string(static_cast<char*>(req.ptr));
    }
    uv_fs_req_cleanup(&req);
  }
  return script_path;
}

}  // namespace

std::string GenerateID() {
  uint16_t buffer[8];
  CHECK(crypto::EntropySource(reinterpret_cast<unsigned char*>(buffer), sizeof(buffer)));
  char uuid[256];
  // The masks fix the version and variant digits and leave the other bits random: 0xABCD in
  // buffer[3] becomes 0x4BCD, and 0xFFFF in buffer[4] becomes 0xBFFF.
  snprintf(uuid, sizeof(uuid), "%04x%04x-%04x-%04x-%04x-%04x%04x%04x", buffer[0], buffer[1],
           buffer[2], (buffer[3] & 0x0fff) | 0x4000, (buffer[4] & 0x3fff) | 0x8000, buffer[5],
           buffer[6], buffer[7]);
  return uuid;
}

// The queue itself, on the IO thread; shared, and freed by CloseAndFree once the last holder
// lets go of it (after the server released its delegate).
class RequestQueueData {
 public:
  typedef std::tuple<TransportAction, int, std::unique_ptr<StringBuffer>> Request;

  // Referenced: the loop lives while the queue does.
  explicit RequestQueueData(uv_loop_t* loop)
      : handle_(std::make_shared<RequestQueue>(this)),
        wakeup_(new LoopWakeup(
            loop, [](void* data) { static_cast<RequestQueueData*>(data)->DoDispatch(); }, this,
            true)) {}

  // Reset waits for a post in progress and turns later ones into no-ops, so no other thread
  // reaches the queue once the wakeup starts closing. The delete is left to the close callback,
  // because the wakeup points at this object until then.
  static void CloseAndFree(RequestQueueData* queue) {
    queue->handle_->Reset();
    queue->handle_.reset();
    queue->wakeup_->Close([](void* data) { delete static_cast<RequestQueueData*>(data); });
  }

  void Post(int session_id, TransportAction action, std::unique_ptr<StringBuffer> message) {
    bool notify;
    {
      std::lock_guard<std::mutex> lock(state_lock_);
      // Only the post that finds the queue empty wakes the loop. Of three posts made before the IO
      // thread runs, the first sends and the other two ride along, because GetMessages takes the
      // whole queue at once; the next post finds it empty and sends again.
      notify = messages_.empty();
      messages_.emplace_back(action, session_id, std::move(message));
    }
    // Sent after the lock is released, so that the woken IO thread does not wait for this
    // system call to fetch the queue. The data outlives the call: its release takes the
    // queue's lock, which the poster holds.
    if (notify) wakeup_->Send();
  }

  void SetServer(InspectorSocketServer* server) { server_ = server; }
  std::shared_ptr<RequestQueue> handle() { return handle_; }

 private:
  ~RequestQueueData() = default;

  // Swapping under the lock lets DoDispatch call the server with no lock held, so other threads
  // can post while a batch is being handled.
  std::deque<Request> GetMessages() {
    std::lock_guard<std::mutex> lock(state_lock_);
    std::deque<Request> messages;
    messages_.swap(messages);
    return messages;
  }

  void DoDispatch() {
    if (server_ == nullptr) return;
    for (const auto& request : GetMessages()) {
      switch (std::get<0>(request)) {
        case TransportAction::kKill:
          server_->TerminateConnections();
          server_->Stop();
          break;
        case TransportAction::kStop:
          server_->Stop();
          break;
        case TransportAction::kSendMessage:
          server_->Send(std::get<1>(request),
                        protocol::StringUtil::StringViewToUtf8(std::get<2>(request)->string()));
          break;
      }
    }
  }

  std::shared_ptr<RequestQueue> handle_;
  LoopWakeup* const wakeup_;
  InspectorSocketServer* server_ = nullptr;
  std::deque<Request> messages_;
  std::mutex state_lock_;
};

void RequestQueue::Post(int session_id, TransportAction action,
                        std::unique_ptr<StringBuffer> message) {
  // Held across the call into the data, so that Reset cannot let the data be freed in the middle
  // of a post. The order of locks is this one, then the queue's state_lock_.
  std::lock_guard<std::mutex> lock(lock_);
  if (data_ != nullptr) data_->Post(session_id, action, std::move(message));
}

bool RequestQueue::Expired() {
  std::lock_guard<std::mutex> lock(lock_);
  return data_ == nullptr;
}

void RequestQueue::Reset() {
  std::lock_guard<std::mutex> lock(lock_);
  data_ = nullptr;
}

namespace {

// A remote session's delegate: messages for the frontend are queued for the IO thread, from
// whatever thread they come.
class IoSessionDelegate : public InspectorSessionDelegate {
 public:
  IoSessionDelegate(std::shared_ptr<RequestQueue> queue, int id)
      : request_queue_(std::move(queue)), id_(id) {}
  void SendMessageToFrontend(const StringView& message) override {
    // The text is copied into a buffer of its own, since it is sent later on the IO thread, when
    // the caller's view may no longer be valid.
    request_queue_->Post(id_, TransportAction::kSendMessage, StringBuffer::create(message));
  }
  bool SendsFromAnyThread() const override { return true; }

 private:
  const std::shared_ptr<RequestQueue> request_queue_;
  const int id_;
};

// The server's delegate: sessions become cross-thread sessions of the agent, and the one target
// the process offers is described.
class InspectorIoDelegate : public SocketServerDelegate {
 public:
  InspectorIoDelegate(std::shared_ptr<RequestQueueData> queue,
                      std::shared_ptr<MainThreadHandle> main_thread, const std::string& target_id,
                      const std::string& script_path, const std::string& script_name)
      : request_queue_(std::move(queue)),
        main_thread_(std::move(main_thread)),
        script_name_(script_name),
        script_path_(script_path),
        target_id_(target_id) {}

  void AssignServer(InspectorSocketServer* server) override { request_queue_->SetServer(server); }

  void StartSession(int session_id, const std::string& target_id) override {
    std::unique_ptr<InspectorSession> session =
        main_thread_->Connect(std::unique_ptr<InspectorSessionDelegate>(
                                  new IoSessionDelegate(request_queue_->handle(), session_id)),
                              true);
    if (session) {
      sessions_[session_id] = std::move(session);
      fprintf(stderr, "Debugger attached.\n");
    }
  }

  void EndSession(int session_id) override { sessions_.erase(session_id); }

  void MessageReceived(int session_id, const std::string& message) override {
    auto session = sessions_.find(session_id);
    if (session != sessions_.end()) session->second->Dispatch(Utf8ToStringView(message)->string());
  }

  std::vector<std::string> GetTargetIds() override { return {target_id_}; }
  std::string GetTargetTitle(const std::string& id) override {
    return script_name_.empty() ? GetHumanReadableProcessName() : script_name_;
  }
  std::string GetTargetUrl(const std::string& id) override { return "file://" + script_path_; }

 private:
  std::shared_ptr<RequestQueueData> request_queue_;
  std::shared_ptr<MainThreadHandle> main_thread_;
  std::map<int, std::unique_ptr<InspectorSession>> sessions_;
  const std::string script_name_;
  const std::string script_path_;
  const std::string target_id_;
};

}  // namespace

std::unique_ptr<InspectorIo> InspectorIo::Start(std::shared_ptr<MainThreadHandle> main_thread,
                                                const std::string& path,
                                                std::shared_ptr<DebugOptions> options) {
  auto io = std::unique_ptr<InspectorIo>(
      new InspectorIo(std::move(main_thread), path, std::move(options)));
  // Once ThreadMain has dropped its own reference, the server's delegate keeps the queue data
  // alive. An expired queue therefore means that the delegate is already gone and nothing is
  // serving; destroying io still joins the thread.
  if (io->request_queue_->Expired()) return nullptr;
  return io;
}

InspectorIo::InspectorIo(std::shared_ptr<MainThreadHandle> main_thread, const std::string& path,
                         std::shared_ptr<DebugOptions> options)
    : main_thread_(std::move(main_thread)),
      options_(std::move(options)),
      script_name_(path),
      id_(GenerateID()) {
  // Taken before the thread exists, so ThreadMain cannot report its start until wait releases the
  // lock. The predicate guards against spurious wakeups, and once it holds, request_queue_ is set
  // and visible here.
  std::unique_lock<std::mutex> lock(thread_start_lock_);
  CHECK_EQ(uv_thread_create(&thread_, InspectorIo::ThreadMain, this), 0);
  thread_start_condition_.wait(lock, [this] { return thread_start_done_; });
}

InspectorIo::~InspectorIo() {
  // The kill stops the server, which lets uv_run return and the thread end. If the queue is
  // already gone the post is dropped. The join has to come before the members are destroyed,
  // because the thread uses them.
  request_queue_->Post(0, TransportAction::kKill, nullptr);
  const int err = uv_thread_join(&thread_);
  CHECK_EQ(err, 0);
}

void InspectorIo::StopAcceptingNewConnections() {
  request_queue_->Post(0, TransportAction::kStop, nullptr);
}

const std::string& InspectorIo::host() const {
  return options_->host();
}

void InspectorIo::ThreadMain(void* io) {
  static_cast<InspectorIo*>(io)->ThreadMain();
}

void InspectorIo::ThreadMain() {
  uv_loop_t loop;
  loop.data = nullptr;
  const int err = uv_loop_init(&loop);
  CHECK_EQ(err, 0);
  std::shared_ptr<RequestQueueData> queue(new RequestQueueData(&loop),
                                          RequestQueueData::CloseAndFree);
  const std::string script_path = ScriptPath(&loop, script_name_);
  std::unique_ptr<InspectorIoDelegate> delegate(
      new InspectorIoDelegate(queue, main_thread_, id_, script_path, script_name_));
  std::string host;
  int port;
  {
    // The options' host and port may be written by open() on the main thread meanwhile.
    std::lock_guard<std::mutex> lock(process_mutex);
    host = options_->host();
    port = options_->host_port.port < 0 ? DebugOptions::kDefaultInspectorPort
                                        : options_->host_port.port;
  }
  InspectorSocketServer server(std::move(delegate), &loop, host, port);
  request_queue_ = queue->handle();
  // From here on the server's delegate keeps the queue alive.
  queue.reset();
  {
    std::lock_guard<std::mutex> lock(thread_start_lock_);
    // A failed start leaves port_ at -1 but still reports done, or the constructor would wait
    // forever.
    if (server.Start()) port_ = server.Port();
    thread_start_done_ = true;
    thread_start_condition_.notify_all();
  }
  // Returns once no active handle is left on the loop, which needs the server stopped and the
  // queue's wakeup closed. The loop lives on this stack, so nothing may use it after this
  // function.
  uv_run(&loop, UV_RUN_DEFAULT);
  loop.data = nullptr;
  CheckedUvLoopClose(&loop);
}

}  // namespace inspector
}  // namespace zelk
