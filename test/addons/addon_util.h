// Helpers shared by the test addons.
#ifndef TEST_ADDONS_ADDON_UTIL_H_
#define TEST_ADDONS_ADDON_UTIL_H_

#include "zelk.h"

namespace addon_test {

inline v8::Local<v8::String> Str(v8::Isolate* isolate, const char* text) {
  return v8::String::NewFromUtf8(isolate, text, v8::NewStringType::kNormal).ToLocalChecked();
}

// exports[key] = value in the isolate's current context.
inline void SetText(v8::Local<v8::Object> target, const char* key, const char* value) {
  v8::Isolate* isolate = v8::Isolate::GetCurrent();
  target->Set(isolate->GetCurrentContext(), Str(isolate, key), Str(isolate, value)).Check();
}

// A record of another interface version, registered while the library opens.
#define ADDON_TEST_RECORD(modname, version, regfunc, ctxfunc)                                \
  static ::zelk::zelk_module _addon_record = {version, 0,        nullptr, __FILE__, regfunc, \
                                              ctxfunc, #modname, nullptr, nullptr};          \
  static void _addon_register() __attribute__((constructor));                                \
  static void _addon_register() {                                                            \
    zelk_module_register(&_addon_record);                                                    \
  }

}  // namespace addon_test

#endif  // TEST_ADDONS_ADDON_UTIL_H_
