// The main thread's end of the inspector's cross-thread traffic, and the life of a remote
// frontend's session across the three threads involved: the main thread (the Environment's,
// the only one that touches the engine's inspector and the client), the IO thread (InspectorIo:
// the server and its connections) and any thread that sends messages to a frontend.
//
// A remote session's life:
//   1. Connected. The IO thread, on a WebSocket upgrade, calls MainThreadHandle::Connect, which
//      returns a CrossThreadInspectorSession at once; it posts two requests: make the session's
//      main-thread state (object id N of the managed objects), then connect it.
//   2. Open. The main thread, woken by the loop's async handle, a platform task (the nested
//      loop) or an isolate interrupt (running script), runs the requests: the state connects
//      to the agent (Agent::Connect: a channel of the client whose delegate queues for the IO
//      thread). Each frontend message is posted as a call of object N with a copy of the text;
//      replies and events go from the channel to the IO thread's RequestQueue (inspector_io.cc).
//   3. Ended. The IO thread drops the session when its connection ends; the drop posts the
//      deletion of object N, whose SameThreadInspectorSession disconnects from the client.
//   4. Torn down. ~Agent first ends the IO side (~InspectorIo: kKill posted, thread joined; the
//      sessions dropped there post deletions that stay queued), then the client, whose
//      ~MainThreadInterface cuts the handle (later posts are refused), frees the states left
//      (their sessions find the client gone and do not call it), drops the queued requests
//      unrun and closes its wake-up handle, which frees itself once closed.
//
// Invariants:
//   1. Engine and client objects are used on the main thread only; other threads reach them
//      only through requests posted to the interface.
//   2. Requests run on the main thread in the order posted, never re-entrantly; the one
//      exception is a request that pauses the debugger: while it waits in the nested loop
//      (WaitForFrontendEvent) the requests after it run, so that one can resume it.
//   3. A session's creation is posted before its calls and its deletion, all from the thread
//      that holds the CrossThreadInspectorSession, so no call finds its object missing.
//   4. No post reaches a freed interface: MainThreadHandle::Post holds the handle's lock while it
//      posts, and ~MainThreadInterface takes that lock to cut the link. The IO thread's queue
//      keeps the same rule with its own lock (RequestQueue).
//   5. Wake-ups that may run after the interface is gone (the platform task, the interrupt)
//      hold the handle, not the interface, and then find nothing to run.
//   6. The main thread blocks on the interface (the nested loop) only while it waits for a
//      frontend, or, paused or at exit, while a session that holds the process open is
//      connected; each post wakes it.
#include "inspector/main_thread_interface.h"

#include "core/util.h"
#include "inspector/agent.h"

namespace zelk {
namespace inspector {

namespace {

// The main-thread end of a cross-thread session: it opens the agent's session and passes the
// frontend's messages to it.
class MainThreadSessionState {
 public:
  MainThreadSessionState(MainThreadInterface* thread, bool prevent_shutdown)
      : thread_(thread), prevent_shutdown_(prevent_shutdown) {}

  static std::unique_ptr<MainThreadSessionState> Create(MainThreadInterface* thread,
                                                        bool prevent_shutdown) {
    return std::unique_ptr<MainThreadSessionState>(
        new MainThreadSessionState(thread, prevent_shutdown));
  }

  void Connect(std::unique_ptr<InspectorSessionDelegate> delegate) {
    Agent* agent = thread_->inspector_agent();
    if (agent != nullptr) session_ = agent->Connect(std::move(delegate), prevent_shutdown_);
  }

  void Dispatch(std::unique_ptr<v8_inspector::StringBuffer> message) {
    if (session_) session_->Dispatch(message->string());
  }

 private:
  MainThreadInterface* const thread_;
  const bool prevent_shutdown_;
  std::unique_ptr<InspectorSession> session_;
};

class CrossThreadInspectorSession : public InspectorSession {
 public:
  CrossThreadInspectorSession(std::shared_ptr<MainThreadHandle> thread,
                              std::unique_ptr<InspectorSessionDelegate> delegate,
                              bool prevent_shutdown)
      : state_(std::move(thread), [prevent_shutdown](MainThreadInterface* thread) {
          return MainThreadSessionState::Create(thread, prevent_shutdown);
        }) {
    state_.Call([delegate = std::move(delegate)](MainThreadSessionState* state) mutable {
      state->Connect(std::move(delegate));
    });
  }

  void Dispatch(const v8_inspector::StringView& message) override {
    state_.Call([copy = v8_inspector::StringBuffer::create(message)](
                    MainThreadSessionState* state) mutable { state->Dispatch(std::move(copy)); });
  }

 private:
  AnotherThreadObjectReference<MainThreadSessionState> state_;
};

// The platform task and the interrupt keep the handle, not the interface: either may run after
// the interface is gone, and then finds nothing to do.
class DispatchMessagesTask : public v8::Task {
 public:
  explicit DispatchMessagesTask(std::shared_ptr<MainThreadHandle> handle)
      : handle_(std::move(handle)) {}
  void Run() override {
    if (MainThreadInterface* thread = handle_->interface_on_main_thread())
      thread->DispatchMessages();
  }

 private:
  const std::shared_ptr<MainThreadHandle> handle_;
};

}  // namespace

MainThreadHandle::~MainThreadHandle() {
  CHECK_NULL(main_thread_);
}

std::unique_ptr<InspectorSession> MainThreadHandle::Connect(
    std::unique_ptr<InspectorSessionDelegate> delegate, bool prevent_shutdown) {
  return std::unique_ptr<InspectorSession>(
      new CrossThreadInspectorSession(shared_from_this(), std::move(delegate), prevent_shutdown));
}

bool MainThreadHandle::Post(std::unique_ptr<Request> request) {
  std::lock_guard<std::mutex> lock(block_lock_);
  if (main_thread_ == nullptr) return false;
  main_thread_->Post(std::move(request));
  return true;
}

void MainThreadHandle::Reset() {
  std::lock_guard<std::mutex> lock(block_lock_);
  main_thread_ = nullptr;
}

MainThreadInterface::MainThreadInterface(Agent* agent, uv_loop_t* loop, v8::Isolate* isolate,
                                         v8::Platform* platform)
    : agent_(agent),
      isolate_(isolate),
      platform_(platform),
      // Never keeps the loop alive: it only wakes a loop that waits anyway.
      wakeup_(new LoopWakeup(loop, DispatchMessagesWakeup, this, false)),
      handle_(std::make_shared<MainThreadHandle>(this)) {}

MainThreadInterface::~MainThreadInterface() {
  handle_->Reset();
  managed_objects_.clear();
  handle_.reset();
  wakeup_->Close(nullptr);
}

void MainThreadInterface::DispatchMessagesWakeup(void* data) {
  static_cast<MainThreadInterface*>(data)->DispatchMessages();
}

void MainThreadInterface::DispatchMessagesInterrupt(v8::Isolate* isolate, void* data) {
  std::unique_ptr<std::shared_ptr<MainThreadHandle>> handle(
      static_cast<std::shared_ptr<MainThreadHandle>*>(data));
  if (MainThreadInterface* thread = (*handle)->interface_on_main_thread())
    thread->DispatchMessages();
}

void MainThreadInterface::Post(std::unique_ptr<Request> request) {
  bool needs_notify;
  {
    std::lock_guard<std::mutex> lock(requests_lock_);
    needs_notify = requests_.empty();
    requests_.push_back(std::move(request));
  }
  // The wake-ups go out after the lock is released: the main thread, woken by the first, takes
  // the lock to fetch the queue and must not wait for the poster's other system calls. The
  // interface outlives this call (its destruction waits for the handle's lock, which the poster
  // holds).
  if (needs_notify) {
    wakeup_->Send();
    if (isolate_ != nullptr && platform_ != nullptr) {
      platform_->CallOnForegroundThread(isolate_, new DispatchMessagesTask(handle_));
      isolate_->RequestInterrupt(DispatchMessagesInterrupt,
                                 new std::shared_ptr<MainThreadHandle>(handle_));
    }
  }
  incoming_message_cond_.notify_all();
}

void MainThreadInterface::DispatchMessages() {
  if (dispatching_) return;
  dispatching_ = true;
  bool had_messages;
  do {
    while (!dispatching_message_queue_.empty()) {
      std::unique_ptr<Request> request = std::move(dispatching_message_queue_.front());
      dispatching_message_queue_.pop_front();
      request->Call(this);
    }
    {
      std::lock_guard<std::mutex> lock(requests_lock_);
      requests_.swap(dispatching_message_queue_);
    }
    had_messages = !dispatching_message_queue_.empty();
  } while (had_messages);
  dispatching_ = false;
}

bool MainThreadInterface::WaitForFrontendEvent() {
  // A request that paused the debugger is still running in an outer DispatchMessages: the
  // requests that follow it (the one that resumes, say) must run in the meantime.
  dispatching_ = false;
  if (!dispatching_message_queue_.empty()) return true;
  std::unique_lock<std::mutex> lock(requests_lock_);
  incoming_message_cond_.wait(lock, [this] { return !requests_.empty(); });
  return true;
}

void MainThreadInterface::AddObject(int id, std::unique_ptr<Deletable> object) {
  CHECK_NOT_NULL(object);
  managed_objects_[id] = std::move(object);
}

void MainThreadInterface::RemoveObject(int id) {
  CHECK_EQ(1, managed_objects_.erase(id));
}

Deletable* MainThreadInterface::GetObject(int id) {
  auto it = managed_objects_.find(id);
  CHECK(it != managed_objects_.end());
  Deletable* object = it->second.get();
  CHECK_NOT_NULL(object);
  return object;
}

}  // namespace inspector
}  // namespace zelk
