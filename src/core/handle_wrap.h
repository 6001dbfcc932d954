// A wrapper that owns one libuv handle; it deletes itself once the handle has closed.
#ifndef SRC_CORE_HANDLE_WRAP_H_
#define SRC_CORE_HANDLE_WRAP_H_

#include "core/async_wrap.h"
#include "core/util.h"
#include "uv.h"
#include "v8.h"

namespace zelk {

class Environment;

class HandleWrap : public AsyncWrap {
 public:
  static void Close(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Ref(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Unref(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void HasRef(const v8::FunctionCallbackInfo<v8::Value>& args);

  static inline bool IsAlive(const HandleWrap* wrap) {
    return wrap != nullptr && wrap->state_ != kClosed;
  }

  static inline bool HasRef(const HandleWrap* wrap) {
    return IsAlive(wrap) && uv_has_ref(wrap->GetHandle());
  }

  inline uv_handle_t* GetHandle() const { return handle_; }
  // Closing, closed, or not initialised yet.
  inline bool IsHandleClosing() const { return state_ != kInitialized; }

  // Closes the handle; `close_callback` (a function or nothing) runs once it has closed.
  virtual void Close(v8::Local<v8::Value> close_callback = v8::Local<v8::Value>());

  // Installs close, hasRef, ref and unref on the prototype.
  static void AddWrapMethods(Environment* env, v8::Local<v8::FunctionTemplate> constructor);

 protected:
  HandleWrap(Environment* env, v8::Local<v8::Object> object, uv_handle_t* handle,
             AsyncWrap::ProviderType provider);
  ~HandleWrap() override;
  // Runs after the handle has closed.
  virtual void OnClose() {}

  // For subclasses whose handle is set up after construction, or whose set-up failed.
  void MarkAsInitialized();
  void MarkAsUninitialized();

 private:
  friend class Environment;
  friend struct ListTraits<HandleWrap>;
  friend struct PostmortemOffsets;  // diagnostics/postmortem.cc
  static void OnClose(uv_handle_t* handle);

  // Position in the Environment's list of live handle wrappers.
  ListNode<HandleWrap> handle_wrap_queue_;
  enum { kInitialized, kClosing, kClosed } state_;
  uv_handle_t* const handle_;
};

template <>
struct ListTraits<HandleWrap> {
  static ListNode<HandleWrap>* node(HandleWrap* wrap) { return &wrap->handle_wrap_queue_; }
  static HandleWrap* from(ListNode<HandleWrap>* node) {
    return ContainerOf(&HandleWrap::handle_wrap_queue_, node);
  }
};

}  // namespace zelk

#endif  // SRC_CORE_HANDLE_WRAP_H_
