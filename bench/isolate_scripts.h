#ifndef BENCH_ISOLATE_SCRIPTS_H_
#define BENCH_ISOLATE_SCRIPTS_H_

// For native benchmarks that run script in an isolate of their own: a string of the isolate and
// a script run in its current context (both fail the benchmark on an exception).

#include <string>

#include "v8.h"

namespace bench {

inline v8::Local<v8::String> NewString(v8::Isolate* isolate, const std::string& text) {
  return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                                 static_cast<int>(text.size()))
      .ToLocalChecked();
}

inline v8::Local<v8::Value> RunScript(v8::Isolate* isolate, const std::string& source) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  return v8::Script::Compile(context, NewString(isolate, source))
      .ToLocalChecked()
      ->Run(context)
      .ToLocalChecked();
}

}  // namespace bench

#endif  // BENCH_ISOLATE_SCRIPTS_H_
