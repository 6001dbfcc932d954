// The probe functions that the net and http scripts call at connection, request and
// response points. They fire no probe in this build yet, so each is a plain no-op.
#include "diagnostics/dtrace.h"

#include "core/env-inl.h"
#include "core/util.h"

namespace zelk {

using v8::FunctionCallbackInfo;
using v8::Local;
using v8::Object;
using v8::Value;

namespace {

void ProbeNoOp(const FunctionCallbackInfo<Value>& args) {}

}  // namespace

void InitDTrace(Environment* env, Local<Object> target) {
  static const char* const kProbes[] = {
      "DTRACE_NET_SERVER_CONNECTION", "DTRACE_NET_STREAM_END",      "DTRACE_HTTP_SERVER_REQUEST",
      "DTRACE_HTTP_SERVER_RESPONSE",  "DTRACE_HTTP_CLIENT_REQUEST", "DTRACE_HTTP_CLIENT_RESPONSE",
  };
  for (const char* name : kProbes) env->SetMethod(target, name, ProbeNoOp);
}

}  // namespace zelk
