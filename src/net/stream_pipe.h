// A pipe between two native streams: it reads from the source only when the sink asks for
// data and stops while a write to the sink is in flight, so the sink's pace sets the source's.
// No chunk passes through script.
#ifndef SRC_NET_STREAM_PIPE_H_
#define SRC_NET_STREAM_PIPE_H_

#include "core/async_wrap.h"
#include "net/stream_base.h"
#include "uv.h"
#include "v8.h"

namespace zelk {

class StreamPipe : public AsyncWrap {
 public:
  StreamPipe(StreamBase* source, StreamBase* sink, v8::Local<v8::Object> object);
  ~StreamPipe() override;

  // The stream_pipe binding: the StreamPipe class.
  static void Initialize(v8::Local<v8::Object> target, v8::Local<v8::Value> unused,
                         v8::Local<v8::Context> context, void* priv);

  // Stops the pipe and takes its listeners off both streams; on the next turn `onunpipe` runs
  // and the links between the pipe and the streams' objects are cleared. `notify` false: the
  // pipe is being deleted, and nobody is left to tell.
  void Unpipe(bool notify = true);

  void MemoryInfo(MemoryTracker* tracker) const override;
  std::string MemoryInfoName() const override { return "StreamPipe"; }

 private:
  // On the source: reads into blocks of the size the sink asked for, and hands them on.
  class ReadableListener : public StreamListener {
   public:
    uv_buf_t OnStreamAlloc(size_t suggested_size) override;
    void OnStreamRead(ssize_t nread, const uv_buf_t& buf) override;
    void OnStreamDestroy() override;
  };

  // On the sink: its requests for data and the ends of the pipe's writes and shutdown.
  class WritableListener : public StreamListener {
   public:
    uv_buf_t OnStreamAlloc(size_t suggested_size) override;
    void OnStreamRead(ssize_t nread, const uv_buf_t& buf) override;
    void OnStreamAfterWrite(WriteWrap* w, int status) override;
    void OnStreamAfterShutdown(ShutdownWrap* w, int status) override;
    void OnStreamWantsWrite(size_t suggested_size) override;
    void OnStreamDestroy() override;
  };

  // Null once the pipe's listener has left the stream.
  StreamBase* source() const { return static_cast<StreamBase*>(readable_listener_.stream()); }
  StreamBase* sink() const { return static_cast<StreamBase*>(writable_listener_.stream()); }

  void ProcessData(size_t nread, const uv_buf_t& buf);
  void ShutdownWritable();
  static void AfterUnpipe(Environment* env, void* data);

  static void New(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Start(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void UnpipeMethod(const v8::FunctionCallbackInfo<v8::Value>& args);

  bool reading_requested_ = false;
  bool write_in_flight_ = false;
  // The source ended or failed.
  bool source_ended_ = false;
  // Not started, or unpiped.
  bool is_closed_ = true;
  bool sink_gone_ = false;
  bool source_gone_ = false;
  // What the sink last asked for.
  size_t requested_size_ = 0;
  ReadableListener readable_listener_;
  WritableListener writable_listener_;
};

}  // namespace zelk

#endif  // SRC_NET_STREAM_PIPE_H_
