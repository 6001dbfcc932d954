// The one road from native code into script: async ids around the call, the before and
// after hooks, and the draining of the microtask and tick queues at the outermost level.
#ifndef SRC_CORE_CALLBACK_SCOPE_H_
#define SRC_CORE_CALLBACK_SCOPE_H_

#include "core/env.h"
#include "v8.h"
#include "zelk.h"

namespace zelk {

class AsyncWrap;

class InternalCallbackScope {
 public:
  enum ResourceExpectation { kRequireResource, kAllowEmptyResource };

  InternalCallbackScope(Environment* env, v8::Local<v8::Object> object,
                        const async_context& asyncContext,
                        ResourceExpectation expect = kRequireResource);
  explicit InternalCallbackScope(AsyncWrap* async_wrap);
  ~InternalCallbackScope();
  InternalCallbackScope(const InternalCallbackScope&) = delete;
  InternalCallbackScope& operator=(const InternalCallbackScope&) = delete;

  // Pops the ids and, at the outermost level, drains the microtask and tick queues.
  void Close();

  bool Failed() const { return failed_; }
  void MarkAsFailed() { failed_ = true; }

 private:
  Environment* env_;
  async_context async_context_;
  v8::Local<v8::Object> object_;
  Environment::AsyncCallbackScope callback_scope_;
  bool failed_ = false;
  bool pushed_ids_ = false;
  bool closed_ = false;
};

v8::MaybeLocal<v8::Value> InternalMakeCallback(Environment* env, v8::Local<v8::Object> recv,
                                               const v8::Local<v8::Function> callback, int argc,
                                               v8::Local<v8::Value> argv[],
                                               async_context asyncContext);

}  // namespace zelk

#endif  // SRC_CORE_CALLBACK_SCOPE_H_
