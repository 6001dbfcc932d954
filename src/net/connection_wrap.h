// The base of the TCP and pipe wrappers: accepting incoming connections and finishing
// outgoing connects, with the callbacks into script that both make.
#ifndef SRC_NET_CONNECTION_WRAP_H_
#define SRC_NET_CONNECTION_WRAP_H_

#include <initializer_list>
#include <utility>

#include "net/connect_wrap.h"
#include "net/stream_wrap.h"
#include "uv.h"
#include "v8.h"

namespace zelk {

template <typename WrapType, typename UVType>
class ConnectionWrap : public LibuvStreamWrap {
 public:
  // libuv's connection callback of a listening handle: `onconnection(status, client)`.
  static void OnConnection(uv_stream_t* handle, int status);
  // A connect's completion: `oncomplete(status, handle, req, readable, writable)`.
  static void AfterConnect(uv_connect_t* req, int status);

  UVType* UVHandle() { return &handle_; }

 protected:
  ConnectionWrap(Environment* env, v8::Local<v8::Object> object, AsyncWrap::ProviderType provider);

  // The script class `name` with the wrapper, handle and stream members, made by `New`;
  // the environment keeps it as the class of client objects.
  static v8::Local<v8::FunctionTemplate> NewClass(Environment* env, const char* name,
                                                  v8::FunctionCallback New, int async_flags);
  // Installs the class, its request class `request_name` and `constants` on the binding.
  static void ExportClass(Environment* env, v8::Local<v8::Object> target, const char* name,
                          v8::Local<v8::FunctionTemplate> t, const char* request_name,
                          std::initializer_list<std::pair<const char*, int>> constants);

  UVType handle_;
};

}  // namespace zelk

#endif  // SRC_NET_CONNECTION_WRAP_H_
