// process.env: named-property interceptors over the C environment. Every access to the
// environment holds environ_mutex; no script runs while it is held.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/env-inl.h"
#include "core/internals.h"
#include "core/util.h"
#include "errors/errors.h"
#include "process/process.h"

extern char** environ;

namespace zelk {

using v8::Array;
using v8::Boolean;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::Name;
using v8::NewStringType;
using v8::PropertyCallbackInfo;
using v8::String;
using v8::Value;

namespace {

// Assigning anything but a string, number or boolean is deprecated; the first assignment
// made with --pending-deprecation decides whether the warning comes.
bool WarnNonStringAssignment(Environment* env, Local<Value> value) {
  if (!env->options()->pending_deprecation) return true;
  if (!env->EmitProcessEnvWarning()) return true;
  if (value->IsString() || value->IsNumber() || value->IsBoolean()) return true;
  return ProcessEmitDeprecationWarning(
             env,
             "Assigning any value other than a string, number, or boolean to a process.env "
             "property is deprecated. Please make sure to convert the value to a string before "
             "setting process.env with it.",
             "DEP0104")
      .IsJust();
}

}  // namespace

void EnvGetter(Local<Name> property, const PropertyCallbackInfo<Value>& info) {
  Isolate* isolate = info.GetIsolate();
  if (property->IsSymbol()) return info.GetReturnValue().SetUndefined();
  String::Utf8Value key(isolate, property);
  std::string value;
  {
    std::lock_guard<std::mutex> lock(environ_mutex);
    const char* found = getenv(*key);
    if (found == nullptr) return;
    value = found;
  }
  info.GetReturnValue().Set(Utf8String(isolate, value));
}

void EnvSetter(Local<Name> property, Local<Value> value, const PropertyCallbackInfo<Value>& info) {
  Environment* env = Environment::GetCurrent(info);
  if (!WarnNonStringAssignment(env, value)) return;
  String::Utf8Value key(info.GetIsolate(), property);
  String::Utf8Value text(info.GetIsolate(), value);
  if (*key != nullptr && *text != nullptr) {
    std::lock_guard<std::mutex> lock(environ_mutex);
    setenv(*key, *text, 1);
  }
  info.GetReturnValue().Set(value);
}

void EnvQuery(Local<Name> property, const PropertyCallbackInfo<Integer>& info) {
  if (!property->IsString()) return;
  String::Utf8Value key(info.GetIsolate(), property);
  std::lock_guard<std::mutex> lock(environ_mutex);
  if (getenv(*key) != nullptr) info.GetReturnValue().Set(0);
}

void EnvDeleter(Local<Name> property, const PropertyCallbackInfo<Boolean>& info) {
  if (property->IsString()) {
    String::Utf8Value key(info.GetIsolate(), property);
    std::lock_guard<std::mutex> lock(environ_mutex);
    unsetenv(*key);
  }
  info.GetReturnValue().Set(true);
}

// The names are copied under the lock and handed to script after it is released, since the
// push function is script and may read process.env itself.
void EnvEnumerator(const PropertyCallbackInfo<Array>& info) {
  Environment* env = Environment::GetCurrent(info);
  std::vector<std::string> names;
  {
    std::lock_guard<std::mutex> lock(environ_mutex);
    for (char** entry = environ; *entry != nullptr; entry += 1) {
      const char* equals = strchr(*entry, '=');
      names.emplace_back(*entry, equals != nullptr ? equals - *entry : strlen(*entry));
    }
  }
  ArrayBatch batch(env);
  for (const std::string& name : names) {
    batch.Push(Utf8String(env->isolate(), name));
  }
  info.GetReturnValue().Set(batch.Finish());
}

}  // namespace zelk
