// The inspector's IO side: a thread with its own loop, on which the HTTP and WebSocket server
// runs. Frontend messages reach the main thread as calls of cross-thread sessions; messages for
// frontends and control actions reach the IO thread through a request queue woken by an async
// handle of its loop.
#ifndef SRC_INSPECTOR_INSPECTOR_IO_H_
#define SRC_INSPECTOR_INSPECTOR_IO_H_

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "inspector/main_thread_interface.h"
#include "uv.h"
#include "v8-inspector.h"

namespace zelk {

class DebugOptions;

namespace inspector {

class RequestQueueData;

enum class TransportAction {
  kKill,         // end every connection and stop the server
  kSendMessage,  // one message to a session
  kStop,         // no new connections
};

// The IO thread's request queue as other threads see it: posts are dropped once the queue's
// data (which lives on the IO thread) is gone.
class RequestQueue {
 public:
  explicit RequestQueue(RequestQueueData* data) : data_(data) {}
  void Post(int session_id, TransportAction action,
            std::unique_ptr<v8_inspector::StringBuffer> message);
  bool Expired();

 private:
  friend class RequestQueueData;
  void Reset();

  RequestQueueData* data_;
  std::mutex lock_;
};

class InspectorIo {
 public:
  // The IO side listening, or null when the server could not start (it said why).
  static std::unique_ptr<InspectorIo> Start(std::shared_ptr<MainThreadHandle> main_thread,
                                            const std::string& path,
                                            std::shared_ptr<DebugOptions> options);
  // Ends every connection, stops the server and joins the thread.
  ~InspectorIo();
  InspectorIo(const InspectorIo&) = delete;
  InspectorIo& operator=(const InspectorIo&) = delete;

  void StopAcceptingNewConnections();
  const std::string& host() const;
  int port() const { return port_; }
  std::vector<std::string> GetTargetIds() const { return {id_}; }

 private:
  InspectorIo(std::shared_ptr<MainThreadHandle> handle, const std::string& path,
              std::shared_ptr<DebugOptions> options);
  static void ThreadMain(void* io);
  void ThreadMain();

  const std::shared_ptr<MainThreadHandle> main_thread_;
  std::shared_ptr<RequestQueue> request_queue_;
  const std::shared_ptr<DebugOptions> options_;
  uv_thread_t thread_;
  std::mutex thread_start_lock_;
  std::condition_variable thread_start_condition_;
  bool thread_start_done_ = false;
  const std::string script_name_;
  int port_ = -1;
  // A version-4 UUID, made once.
  const std::string id_;
};

// 16 random bytes as a version-4 UUID: "xxxxxxxx-xxxx-4xxx-Yxxx-xxxxxxxxxxxx".
std::string GenerateID();

}  // namespace inspector
}  // namespace zelk

#endif  // SRC_INSPECTOR_INSPECTOR_IO_H_
