#ifndef SRC_CORE_REQ_WRAP_INL_H_
#define SRC_CORE_REQ_WRAP_INL_H_

#include <type_traits>

#include "core/async_wrap-inl.h"
#include "core/env-inl.h"
#include "core/req_wrap.h"

namespace zelk {

ReqWrapBase::ReqWrapBase(Environment* env) {
  env->req_wrap_queue()->PushBack(this);
}

template <typename T>
ReqWrap<T>::ReqWrap(Environment* env, v8::Local<v8::Object> object,
                    AsyncWrap::ProviderType provider)
    : AsyncWrap(env, object, provider), ReqWrapBase(env) {
  Reset();
}

template <typename T>
ReqWrap<T>::~ReqWrap() {
  // A request wrapper is deleted by its owner, never collected.
  CHECK_EQ(false, persistent().IsEmpty());
}

template <typename T>
void ReqWrap<T>::Dispatched() {
  req_.data = this;
}

template <typename T>
void ReqWrap<T>::Reset() {
  original_callback_ = nullptr;
  req_.data = nullptr;
}

template <typename T>
ReqWrap<T>* ReqWrap<T>::from_req(T* req) {
  return ContainerOf(&ReqWrap<T>::req_, req);
}

template <typename T>
void ReqWrap<T>::Cancel() {
  // Only a dispatched request can be cancelled.
  if (req_.data == this) uv_cancel(reinterpret_cast<uv_req_t*>(&req_));
}

// Wraps a completion callback of a request of type ReqT: the wrapper stops counting the
// request as outstanding, then calls the original callback. Other arguments of a dispatch
// pass through unchanged.
template <typename ReqT, typename T>
struct MakeLibuvRequestCallback {
  static T For(ReqWrap<ReqT>* req_wrap, T v) {
    // A lambda would reach libuv unwrapped and never be counted as complete.
    static_assert(!std::is_class<T>::value, "pass completion callbacks as function pointers");
    return v;
  }
};

template <typename ReqT, typename... Args>
struct MakeLibuvRequestCallback<ReqT, void (*)(ReqT*, Args...)> {
  using F = void (*)(ReqT* req, Args... args);

  static void Wrapper(ReqT* req, Args... args) {
    ReqWrap<ReqT>* req_wrap = ReqWrap<ReqT>::from_req(req);
    req_wrap->env()->DecreaseWaitingRequestCounter();
    F original_callback = reinterpret_cast<F>(req_wrap->original_callback_);
    original_callback(req, args...);
  }

  static F For(ReqWrap<ReqT>* req_wrap, F v) {
    // One dispatch at a time per request wrapper.
    CHECK_NULL(req_wrap->original_callback_);
    req_wrap->original_callback_ = reinterpret_cast<typename ReqWrap<ReqT>::callback_t>(v);
    return Wrapper;
  }
};

namespace req_wrap_detail {

// Calls `fn` with the loop first when its first parameter is a loop.
template <typename ReqT, typename... FnArgs, typename... Args>
int CallLibuv(uv_loop_t* loop, int (*fn)(uv_loop_t*, ReqT*, FnArgs...), ReqT* req, Args... args) {
  return fn(loop, req, args...);
}

template <typename ReqT, typename... FnArgs, typename... Args>
int CallLibuv(uv_loop_t* loop, int (*fn)(ReqT*, FnArgs...), ReqT* req, Args... args) {
  return fn(req, args...);
}

}  // namespace req_wrap_detail

template <typename T>
template <typename LibuvFunction, typename... Args>
int ReqWrap<T>::Dispatch(LibuvFunction fn, Args... args) {
  Dispatched();
  const int err = req_wrap_detail::CallLibuv(env()->event_loop(), fn, req(),
                                             MakeLibuvRequestCallback<T, Args>::For(this, args)...);
  if (err >= 0) env()->IncreaseWaitingRequestCounter();
  return err;
}

}  // namespace zelk

#endif  // SRC_CORE_REQ_WRAP_INL_H_
