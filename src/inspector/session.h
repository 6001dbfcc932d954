// The interface pair through which every frontend, remote or in-process, talks to the inspector
// agent: a frontend's session dispatches its messages, and its delegate receives every message
// that goes to the frontend (16-bit text).
#ifndef SRC_INSPECTOR_SESSION_H_
#define SRC_INSPECTOR_SESSION_H_

#include "v8-inspector.h"

namespace zelk {
namespace inspector {

class InspectorSession {
 public:
  virtual ~InspectorSession() = default;
  virtual void Dispatch(const v8_inspector::StringView& message) = 0;
};

class InspectorSessionDelegate {
 public:
  virtual ~InspectorSessionDelegate() = default;
  virtual void SendMessageToFrontend(const v8_inspector::StringView& message) = 0;
  // Whether messages may be sent from any thread (a remote frontend's delegate only queues
  // them); otherwise only from the main thread.
  virtual bool SendsFromAnyThread() const { return false; }
};

}  // namespace inspector
}  // namespace zelk

#endif  // SRC_INSPECTOR_SESSION_H_
