// The request of one outgoing TCP or pipe connect.
#ifndef SRC_NET_CONNECT_WRAP_H_
#define SRC_NET_CONNECT_WRAP_H_

#include "core/req_wrap.h"
#include "uv.h"
#include "v8.h"

namespace zelk {

class ConnectWrap : public ReqWrap<uv_connect_t> {
 public:
  ConnectWrap(Environment* env, v8::Local<v8::Object> req_wrap_obj,
              AsyncWrap::ProviderType provider);

  // The script class of request objects (TCPConnectWrap, PipeConnectWrap, SendWrap): the
  // native request binds itself to an object only when it is dispatched.
  static void AddRequestClass(Environment* env, v8::Local<v8::Object> target, const char* name);

  void MemoryInfo(MemoryTracker* tracker) const override;
  std::string MemoryInfoName() const override { return "ConnectWrap"; }
};

}  // namespace zelk

#endif  // SRC_NET_CONNECT_WRAP_H_
