// A terminal descriptor as a libuv stream.
#ifndef SRC_NET_TTY_WRAP_H_
#define SRC_NET_TTY_WRAP_H_

#include "net/stream_wrap.h"
#include "uv.h"

namespace zelk {

// Instances come from New, since the constructor is private. The handle is a member, so its memory
// lasts exactly as long as the wrapper.
class TTYWrap : public LibuvStreamWrap {
 public:
  // The tty_wrap binding: the TTY class, isTTY and guessHandleType.
  static void Initialize(v8::Local<v8::Object> target, v8::Local<v8::Value> unused,
                         v8::Local<v8::Context> context, void* priv);

  // Points into this object, so it must not outlive the wrapper.
  uv_tty_t* UVHandle() { return &handle_; }

  void MemoryInfo(MemoryTracker* tracker) const override;
  std::string MemoryInfoName() const override { return "TTYWrap"; }

 private:
  // Writes uv_tty_init's result, 0 or a negative code, to init_err.
  TTYWrap(Environment* env, v8::Local<v8::Object> object, int fd, bool readable, int* init_err);

  static void GuessHandleType(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void IsTTY(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void GetWindowSize(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void SetRawMode(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void New(const v8::FunctionCallbackInfo<v8::Value>& args);

  // Must keep its address while open, because the base class and the event loop refer to it.
  uv_tty_t handle_;
};

}  // namespace zelk

#endif  // SRC_NET_TTY_WRAP_H_
