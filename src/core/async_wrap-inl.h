#ifndef SRC_CORE_ASYNC_WRAP_INL_H_
#define SRC_CORE_ASYNC_WRAP_INL_H_

#include <cstdio>

#include "core/async_wrap.h"
#include "core/base_object-inl.h"
#include "core/env-inl.h"

namespace zelk {

// Resources created inside the scope are triggered by the wrapper.
inline Environment::AsyncHooks::DefaultTriggerAsyncIdScope::DefaultTriggerAsyncIdScope(
    AsyncWrap* async_wrap)
    : DefaultTriggerAsyncIdScope(async_wrap->env(), async_wrap->get_async_id()) {}

inline v8::MaybeLocal<v8::Value> AsyncWrap::MakeCallback(const v8::Local<v8::Name> symbol, int argc,
                                                         v8::Local<v8::Value>* argv) {
  v8::Local<v8::Value> cb_v;
  if (!object()->Get(env()->context(), symbol).ToLocal(&cb_v)) return v8::MaybeLocal<v8::Value>();
  if (!cb_v->IsFunction()) return v8::MaybeLocal<v8::Value>();
  return MakeCallback(cb_v.As<v8::Function>(), argc, argv);
}

template <typename... Args>
inline void UnconditionalAsyncWrapDebug(AsyncWrap* async_wrap, const char* format, Args&&... args) {
  // Checked first: the line costs an allocation that hot paths should not pay.
  const auto category = static_cast<DebugCategory>(async_wrap->provider_type());
  if (!async_wrap->env()->debug_enabled(category)) return;
  std::string line = async_wrap->diagnostic_name() + " " + format + "\n";
  if (sizeof...(Args) == 0) {
    // Without arguments the line is not a format: a "%" stays as it is.
    fputs(line.c_str(), stderr);
  } else {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    fprintf(stderr, line.c_str(), std::forward<Args>(args)...);
#pragma GCC diagnostic pop
  }
}

}  // namespace zelk

#endif  // SRC_CORE_ASYNC_WRAP_INL_H_
