// The one road from other threads into the main thread's inspector: a locked queue of requests
// that the main thread runs, woken three ways (an async handle for a loop waiting for I/O, a
// platform task for the inspector's nested loop, an isolate interrupt for running script), and
// a table of main-thread objects that other threads address by id. Other threads hold a
// MainThreadHandle, which outlives the interface and then refuses requests.
#ifndef SRC_INSPECTOR_MAIN_THREAD_INTERFACE_H_
#define SRC_INSPECTOR_MAIN_THREAD_INTERFACE_H_

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "inspector/loop_wakeup.h"
#include "inspector/session.h"
#include "uv.h"
#include "v8-inspector.h"
#include "v8-platform.h"
#include "v8.h"

namespace zelk {
namespace inspector {

class Agent;
class MainThreadInterface;

// Runs once on the main thread, then is deleted.
class Request {
 public:
  virtual ~Request() = default;
  virtual void Call(MainThreadInterface* thread) = 0;
};

// A main-thread object that other threads address by id.
class Deletable {
 public:
  virtual ~Deletable() = default;
};

template <typename T>
class DeletableWrapper : public Deletable {
 public:
  explicit DeletableWrapper(std::unique_ptr<T> object) : object_(std::move(object)) {}
  T* get() const { return object_.get(); }

 private:
  std::unique_ptr<T> object_;
};

class MainThreadHandle : public std::enable_shared_from_this<MainThreadHandle> {
 public:
  explicit MainThreadHandle(MainThreadInterface* main_thread) : main_thread_(main_thread) {}
  ~MainThreadHandle();
  MainThreadHandle(const MainThreadHandle&) = delete;
  MainThreadHandle& operator=(const MainThreadHandle&) = delete;

  // A session whose every call is carried out on the main thread. Returns at once; requests
  // run in the order they are posted, so the session's calls never overtake its creation.
  std::unique_ptr<InspectorSession> Connect(std::unique_ptr<InspectorSessionDelegate> delegate,
                                            bool prevent_shutdown);
  int newObjectId() { return ++next_object_id_; }
  // Queues the request for the main thread; false (the request deleted here) once the
  // interface is gone.
  bool Post(std::unique_ptr<Request> request);

  // The interface, or null once it is gone. On the main thread only, where it changes.
  MainThreadInterface* interface_on_main_thread() const { return main_thread_; }

 private:
  friend class MainThreadInterface;
  void Reset();

  MainThreadInterface* main_thread_;
  std::mutex block_lock_;
  std::atomic<int> next_object_id_{1};
};

class MainThreadInterface {
 public:
  MainThreadInterface(Agent* agent, uv_loop_t* loop, v8::Isolate* isolate, v8::Platform* platform);
  ~MainThreadInterface();
  MainThreadInterface(const MainThreadInterface&) = delete;
  MainThreadInterface& operator=(const MainThreadInterface&) = delete;

  // Any thread.
  void Post(std::unique_ptr<Request> request);
  // Main thread: runs the queued requests (not reentrant).
  void DispatchMessages();
  // Main thread, from the nested loop: blocks until a request is queued.
  bool WaitForFrontendEvent();
  std::shared_ptr<MainThreadHandle> GetHandle() { return handle_; }
  Agent* inspector_agent() const { return agent_; }

  void AddObject(int id, std::unique_ptr<Deletable> object);
  Deletable* GetObject(int id);
  void RemoveObject(int id);

 private:
  typedef std::deque<std::unique_ptr<Request>> MessageQueue;

  static void DispatchMessagesWakeup(void* data);
  static void DispatchMessagesInterrupt(v8::Isolate* isolate, void* data);

  MessageQueue requests_;
  std::mutex requests_lock_;
  std::condition_variable incoming_message_cond_;
  // Main thread only.
  MessageQueue dispatching_message_queue_;
  bool dispatching_ = false;

  Agent* const agent_;
  v8::Isolate* const isolate_;
  v8::Platform* const platform_;
  // Frees itself once its handle has closed, after the interface is gone.
  LoopWakeup* const wakeup_;
  std::shared_ptr<MainThreadHandle> handle_;
  std::unordered_map<int, std::unique_ptr<Deletable>> managed_objects_;
};

// A main-thread object seen from another thread: made, called and destroyed by requests.
template <typename T>
class AnotherThreadObjectReference {
 public:
  template <typename Factory>
  AnotherThreadObjectReference(std::shared_ptr<MainThreadHandle> thread, Factory factory)
      : thread_(std::move(thread)), object_id_(thread_->newObjectId()) {
    thread_->Post(
        std::unique_ptr<Request>(new CreateObjectRequest<Factory>(object_id_, std::move(factory))));
  }
  ~AnotherThreadObjectReference() {
    thread_->Post(std::unique_ptr<Request>(new DeleteRequest(object_id_)));
  }
  AnotherThreadObjectReference(const AnotherThreadObjectReference&) = delete;
  AnotherThreadObjectReference& operator=(const AnotherThreadObjectReference&) = delete;

  // Runs fn(object) on the main thread.
  template <typename Fn>
  void Call(Fn fn) const {
    thread_->Post(std::unique_ptr<Request>(new CallRequest<Fn>(object_id_, std::move(fn))));
  }

 private:
  template <typename Factory>
  class CreateObjectRequest : public Request {
   public:
    CreateObjectRequest(int object_id, Factory factory)
        : object_id_(object_id), factory_(std::move(factory)) {}
    void Call(MainThreadInterface* thread) override {
      thread->AddObject(object_id_,
                        std::unique_ptr<Deletable>(new DeletableWrapper<T>(factory_(thread))));
    }

   private:
    const int object_id_;
    Factory factory_;
  };

  template <typename Fn>
  class CallRequest : public Request {
   public:
    CallRequest(int object_id, Fn fn) : object_id_(object_id), fn_(std::move(fn)) {}
    void Call(MainThreadInterface* thread) override {
      fn_(static_cast<DeletableWrapper<T>*>(thread->GetObject(object_id_))->get());
    }

   private:
    const int object_id_;
    Fn fn_;
  };

  class DeleteRequest : public Request {
   public:
    explicit DeleteRequest(int object_id) : object_id_(object_id) {}
    void Call(MainThreadInterface* thread) override { thread->RemoveObject(object_id_); }

   private:
    const int object_id_;
  };

  const std::shared_ptr<MainThreadHandle> thread_;
  const int object_id_;
};

}  // namespace inspector
}  // namespace zelk

#endif  // SRC_INSPECTOR_MAIN_THREAD_INTERFACE_H_
