// Serves the built-in module table to script. The engine's strings point straight into the
// executable's read-only data; nothing is copied or freed for the two-byte sources, and the
// one-byte sources are read by the engine without being owned by it.
#include <cstring>

#include "binding/binding.h"
#include "binding/javascript.h"
#include "core/env-inl.h"
#include "core/util.h"

namespace zelk {

using builtins::kModuleCount;
using builtins::kModules;
using builtins::ModuleSource;
using v8::Context;
using v8::Isolate;
using v8::Local;
using v8::NewStringType;
using v8::Object;
using v8::String;
using v8::Value;

namespace {

// Static one-byte text that the engine must never free.
class StaticOneByteResource final : public String::ExternalOneByteStringResource {
 public:
  StaticOneByteResource(const char* data, size_t length) : data_(data), length_(length) {}
  const char* data() const override { return data_; }
  size_t length() const override { return length_; }

 protected:
  void Dispose() override {}

 private:
  const char* const data_;
  const size_t length_;
};

// Static UTF-16 text that the engine must never free.
class StaticTwoByteResource final : public String::ExternalStringResource {
 public:
  StaticTwoByteResource(const uint16_t* data, size_t length) : data_(data), length_(length) {}
  const uint16_t* data() const override { return data_; }
  size_t length() const override { return length_; }

 protected:
  void Dispose() override {}

 private:
  const uint16_t* const data_;
  const size_t length_;
};

// One resource per source for the whole process, shared by every string made
// over it; none is ever disposed.
struct ModuleResources {
  String::ExternalOneByteStringResource* one_byte_source;
  String::ExternalStringResource* two_byte_source;
};

const ModuleResources& Resources(size_t index) {
  static const ModuleResources* const table = [] {
    auto* resources = new ModuleResources[kModuleCount];
    for (size_t i = 0; i < kModuleCount; i++) {
      const ModuleSource& module = kModules[i];
      resources[i].one_byte_source = nullptr;
      resources[i].two_byte_source = nullptr;
      if (module.two_byte) {
        resources[i].two_byte_source = new StaticTwoByteResource(
            static_cast<const uint16_t*>(module.source), module.source_length);
      } else {
        resources[i].one_byte_source = new StaticOneByteResource(
            static_cast<const char*>(module.source), module.source_length);
      }
    }
    return resources;
  }();
  return table[index];
}

// Ids become property keys, which the engine keeps as its own atoms: made as one at once.
Local<String> IdString(Isolate* isolate, size_t index) {
  const ModuleSource& module = kModules[index];
  return Latin1Internalized(isolate, module.id, static_cast<int>(module.id_length));
}

Local<String> SourceString(Isolate* isolate, size_t index) {
  const ModuleResources& resources = Resources(index);
  if (resources.two_byte_source != nullptr) {
    return String::NewExternalTwoByte(isolate, resources.two_byte_source).ToLocalChecked();
  }
  return String::NewExternalOneByte(isolate, resources.one_byte_source).ToLocalChecked();
}

size_t FindModule(const char* id) {
  const size_t length = strlen(id);
  for (size_t i = 0; i < kModuleCount; i++) {
    if (kModules[i].id_length == length && memcmp(kModules[i].id, id, length) == 0) return i;
  }
  UNREACHABLE();
}

}  // namespace

void DefineJavaScript(Local<Context> context, Local<Object> target) {
  Isolate* isolate = context->GetIsolate();
  for (size_t i = 0; i < kModuleCount; i++) {
    CHECK(target->Set(context, IdString(isolate, i), SourceString(isolate, i)).FromJust());
  }
}

void DefineJavaScriptHash(Local<Context> context, Local<Object> target) {
  Isolate* isolate = context->GetIsolate();
  for (size_t i = 0; i < kModuleCount; i++) {
    const ModuleSource& module = kModules[i];
    Local<String> id = IdString(isolate, i);
    Local<String> hash = Latin1String(isolate, module.hash, 64);
    CHECK(target->Set(context, id, hash).FromJust());
  }
}

void DefineJavaScript(Environment* env, Local<Object> target) {
  DefineJavaScript(env->context(), target);
}

void DefineJavaScriptHash(Environment* env, Local<Object> target) {
  DefineJavaScriptHash(env->context(), target);
}

Local<String> ZelkPerContextSource(Isolate* isolate) {
  return SourceString(isolate, FindModule("internal/per_context"));
}

Local<String> LoadersBootstrapperSource(Environment* env) {
  return SourceString(env->isolate(), FindModule("internal/bootstrap/loaders"));
}

Local<String> ZelkBootstrapperSource(Environment* env) {
  return SourceString(env->isolate(), FindModule("internal/bootstrap/zelk"));
}

namespace {

void InitializeNatives(Local<Object> target, Local<Value> unused, Local<Context> context,
                       void* priv) {
  DefineJavaScript(context, target);
}

void InitializeNativesHash(Local<Object> target, Local<Value> unused, Local<Context> context,
                           void* priv) {
  DefineJavaScriptHash(context, target);
}

// This build compiles every built-in module without a code cache, so both are empty.
void InitializeNoCodeCache(Local<Object> target, Local<Value> unused, Local<Context> context,
                           void* priv) {}

}  // namespace

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(natives, InitializeNatives)
ZELK_MODULE_CONTEXT_AWARE_INTERNAL(natives_hash, InitializeNativesHash)
ZELK_MODULE_CONTEXT_AWARE_INTERNAL(code_cache, InitializeNoCodeCache)
ZELK_MODULE_CONTEXT_AWARE_INTERNAL(code_cache_hash, InitializeNoCodeCache)

}  // namespace zelk
