// Registration of Z-API addons: records made from zapi_module, and the call of an addon's
// initialiser in the invocation frame.
#include "zapi/module.h"

#include <memory>
#include <mutex>
#include <vector>

#include "core/env-inl.h"
#include "zapi/environment.h"

using v8::Context;
using v8::HandleScope;
using v8::Isolate;
using v8::Local;
using v8::Object;
using v8::Value;

namespace {

// The context register function of every record zapi_module_register makes.
void RegisterThroughZapi(Local<Object> exports, Local<Value> module, Local<Context> context,
                         void* priv) {
  zapi_module_register_by_symbol(exports, module, context,
                                 static_cast<zapi_module*>(priv)->zm_register_func);
}

}  // namespace

extern "C" void zapi_module_register(zapi_module* mod) {
  // The record lives for the process, as a library that loaded stays open; the loader forgets
  // it once the addon registered, so the records are kept here.
  static std::mutex records_mutex;
  static std::vector<std::unique_ptr<zelk::zelk_module>> records;
  zelk::zelk_module* record;
  {
    std::lock_guard<std::mutex> lock(records_mutex);
    records.emplace_back(new zelk::zelk_module{-1, mod->zm_flags, nullptr, mod->zm_filename,
                                               nullptr, RegisterThroughZapi, mod->zm_modname, mod,
                                               nullptr});
    record = records.back().get();
  }
  zelk_module_register(record);
}

extern "C" void zapi_module_register_by_symbol(Local<Object> exports, Local<Value> module,
                                               Local<Context> context,
                                               zapi_addon_register_func init) {
  Isolate* isolate = context->GetIsolate();
  if (init == nullptr) {
    zelk::Environment* zelk_env = zelk::Environment::GetCurrent(context);
    CHECK_NOT_NULL(zelk_env);
    HandleScope scope(isolate);
    isolate->ThrowException(
        v8::Exception::Error(zelk::Latin1String(isolate, "Module has no declared entry point.")));
    return;
  }

  zapi_env env = zelk::zapi::GetEnv(context);
  zapi_value result = nullptr;
  Local<Value> exception =
      zelk::zapi::CallIntoAddon(env, [&] { result = init(env, zelk::zapi::JsValue(exports)); });
  if (!exception.IsEmpty()) {
    isolate->ThrowException(exception);
    return;
  }

  if (result != nullptr && !zelk::zapi::V8Value(result)->StrictEquals(exports)) {
    zapi_set_named_property(env, zelk::zapi::JsValue(module), "exports", result);
  }
}
