// Process warnings raised from native code, through the script's process.emitWarning.
#include <cstdarg>
#include <cstdio>

#include "core/env-inl.h"
#include "core/util.h"
#include "errors/errors.h"

namespace zelk {

using v8::Context;
using v8::Function;
using v8::HandleScope;
using v8::Isolate;
using v8::Just;
using v8::Local;
using v8::Maybe;
using v8::MaybeLocal;
using v8::NewStringType;
using v8::Nothing;
using v8::Object;
using v8::String;
using v8::Value;

Maybe<bool> ProcessEmitWarningGeneric(Environment* env, const char* warning, const char* type,
                                      const char* code) {
  HandleScope handle_scope(env->isolate());
  // Callers may arrive straight from the event loop, as the immediate after a collected file
  // handle does, with no context entered.
  Context::Scope context_scope(env->context());
  Isolate* isolate = env->isolate();
  Local<Object> process = env->process_object();

  Local<Value> emit_warning;
  if (!process->Get(env->context(), env->emit_warning_string()).ToLocal(&emit_warning)) {
    return Nothing<bool>();
  }
  // With no function there the warning is dropped and false is returned, without an exception.
  if (!emit_warning->IsFunction()) return Just(false);

  int argc = 0;
  Local<Value> args[3];
  args[argc++] = Utf8String(isolate, warning);
  // Arguments are positional, so a code without a type is ignored. A plain warning passes one
  // argument, a deprecation two, or three with its code.
  if (type != nullptr) {
    args[argc++] = Latin1String(isolate, type);
    if (code != nullptr) args[argc++] = Latin1String(isolate, code);
  }

  // An empty result means the function threw; the exception stays pending for the caller.
  if (emit_warning.As<Function>()->Call(env->context(), process, argc, args).IsEmpty()) {
    return Nothing<bool>();
  }
  return Just(true);
}

Maybe<bool> ProcessEmitWarning(Environment* env, const char* fmt, ...) {
  char warning[1024];
  va_list ap;
  va_start(ap, fmt);
  // vsnprintf terminates the text within the given size, so a longer one arrives cut instead of
  // overrunning the array.
  vsnprintf(warning, sizeof(warning), fmt, ap);
  va_end(ap);
  return ProcessEmitWarningGeneric(env, warning, nullptr, nullptr);
}

Maybe<bool> ProcessEmitDeprecationWarning(Environment* env, const char* warning,
                                          const char* deprecation_code) {
  return ProcessEmitWarningGeneric(env, warning, "DeprecationWarning", deprecation_code);
}

}  // namespace zelk
