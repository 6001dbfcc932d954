// A stream whose reads, writes and shutdowns are done by script: native consumers that work
// on a StreamBase (TLS, HTTP/2) run over any script Duplex through it.
#ifndef SRC_NET_JS_STREAM_H_
#define SRC_NET_JS_STREAM_H_

#include "core/async_wrap.h"
#include "net/stream_base.h"
#include "uv.h"
#include "v8.h"

namespace zelk {

class JSStream : public AsyncWrap, public StreamBase {
 public:
  // The js_stream binding: the JSStream class.
  static void Initialize(v8::Local<v8::Object> target, v8::Local<v8::Value> unused,
                         v8::Local<v8::Context> context, void* priv);

  bool IsAlive() override { return true; }
  bool IsClosing() override;
  int ReadStart() override;
  int ReadStop() override;
  int DoShutdown(ShutdownWrap* req_wrap) override;
  int DoWrite(WriteWrap* w, uv_buf_t* bufs, size_t count, uv_stream_t* send_handle) override;
  AsyncWrap* GetAsyncWrap() override { return this; }

  void MemoryInfo(MemoryTracker* tracker) const override;
  std::string MemoryInfoName() const override { return "JSStream"; }

 private:
  JSStream(Environment* env, v8::Local<v8::Object> object);

  // Calls the script callback `name` and reads its result as a status; UV_EPROTO when the
  // callback is missing, throws or answers something else (a throw is reported as uncaught).
  int CallStatusMethod(v8::Local<v8::String> name, int argc, v8::Local<v8::Value>* argv);

  static void New(const v8::FunctionCallbackInfo<v8::Value>& args);
  // finishWrite and finishShutdown: the request completes with the status.
  static void Finish(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void ReadBuffer(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void EmitEOF(const v8::FunctionCallbackInfo<v8::Value>& args);
};

}  // namespace zelk

#endif  // SRC_NET_JS_STREAM_H_
