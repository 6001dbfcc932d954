// A wrapper that owns one libuv request; dispatching it counts it as outstanding in the
// Environment until its completion callback runs.
#ifndef SRC_CORE_REQ_WRAP_H_
#define SRC_CORE_REQ_WRAP_H_

#include "core/async_wrap.h"
#include "core/util.h"
#include "uv.h"
#include "v8.h"

namespace zelk {

class Environment;

// The part every request wrapper shares, whatever its request type.
class ReqWrapBase {
 public:
  explicit inline ReqWrapBase(Environment* env);
  virtual ~ReqWrapBase() = default;
  // Cancels the request when it has been dispatched.
  virtual void Cancel() = 0;
  // The wrapper that reports the request to script.
  virtual AsyncWrap* GetAsyncWrap() = 0;

 private:
  friend struct ListTraits<ReqWrapBase>;
  friend struct PostmortemOffsets;  // diagnostics/postmortem.cc
  // Position in the Environment's list of live request wrappers.
  ListNode<ReqWrapBase> req_wrap_queue_;
};

template <>
struct ListTraits<ReqWrapBase> {
  static ListNode<ReqWrapBase>* node(ReqWrapBase* wrap) { return &wrap->req_wrap_queue_; }
  static ReqWrapBase* from(ListNode<ReqWrapBase>* node) {
    return ContainerOf(&ReqWrapBase::req_wrap_queue_, node);
  }
};

template <typename T>
class ReqWrap : public AsyncWrap, public ReqWrapBase {
 public:
  inline ReqWrap(Environment* env, v8::Local<v8::Object> object, AsyncWrap::ProviderType provider);
  inline ~ReqWrap() override;
  // Call this after a request has been dispatched, when not using Dispatch().
  inline void Dispatched();
  inline void Reset();
  T* req() { return &req_; }
  inline void Cancel() final;
  AsyncWrap* GetAsyncWrap() override { return this; }

  static ReqWrap* from_req(T* req);

  // Runs the libuv function `fn` on the request; completion callbacks among `args` are
  // wrapped so that the Environment counts the request until it completes.
  template <typename LibuvFunction, typename... Args>
  inline int Dispatch(LibuvFunction fn, Args... args);

 private:
  template <typename ReqT, typename U>
  friend struct MakeLibuvRequestCallback;

  typedef void (*callback_t)();
  callback_t original_callback_ = nullptr;

 protected:
  // The request's `data` is null until it is dispatched, then the wrapper.
  T req_;
};

}  // namespace zelk

#endif  // SRC_CORE_REQ_WRAP_H_
