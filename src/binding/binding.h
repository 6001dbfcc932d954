// The registry of native bindings and the loading of native addons.
#ifndef SRC_BINDING_BINDING_H_
#define SRC_BINDING_BINDING_H_

#include <vector>

#include "v8.h"
#include "zelk.h"

namespace zelk {

// Which getter serves a record.
enum ModuleFlags : unsigned int {
  ZM_F_BUILTIN = 1 << 0,  // process.binding
  ZM_F_LINKED = 1 << 1,   // process._linkedBinding
  ZM_F_INTERNAL = 1 << 2  // internalBinding only
};

// A built-in binding: a static record and `_register_<name>`, which RegisterBuiltinModules
// calls once at start-up.
#define ZELK_BINDING_CONTEXT_AWARE_X(modname, ctxfunc, flags) \
  static ::zelk::zelk_module _zelk_binding_##modname = {      \
      ZELK_MODULE_VERSION,                                    \
      flags,                                                  \
      nullptr,                                                \
      __FILE__,                                               \
      nullptr,                                                \
      (::zelk::addon_context_register_func)(ctxfunc),         \
      #modname,                                               \
      nullptr,                                                \
      nullptr};                                               \
  void _register_##modname() {                                \
    zelk_module_register(&_zelk_binding_##modname);           \
  }

#define ZELK_BUILTIN_MODULE_CONTEXT_AWARE(modname, ctxfunc) \
  ZELK_BINDING_CONTEXT_AWARE_X(modname, ctxfunc, ::zelk::ZM_F_BUILTIN)
#define ZELK_MODULE_CONTEXT_AWARE_INTERNAL(modname, ctxfunc) \
  ZELK_BINDING_CONTEXT_AWARE_X(modname, ctxfunc, ::zelk::ZM_F_INTERNAL)

// The record of that name on its list, newest first; null when there is none.
zelk_module* get_builtin_module(const char* name);
zelk_module* get_internal_module(const char* name);
zelk_module* get_linked_module(const char* name);

// A new exports object filled by the record's initialiser in `context`.
v8::Local<v8::Object> InitModule(v8::Local<v8::Context> context, zelk_module* mod);

// Script functions: the exports object of the binding named by the string argument.
void GetBinding(const v8::FunctionCallbackInfo<v8::Value>& args);
void GetLinkedBinding(const v8::FunctionCallbackInfo<v8::Value>& args);
void GetInternalBinding(const v8::FunctionCallbackInfo<v8::Value>& args);

// process.dlopen(module, filename[, flags]): loads an addon into module.exports.
void DLOpen(const v8::FunctionCallbackInfo<v8::Value>& args);
// Whether any library was ever opened by process.dlopen in this process: its code may watch
// the engine's and the Environment's teardown.
bool AddonsLoaded();

// Registers every binding built into the runtime; once, before start-up finishes.
void RegisterBuiltinModules();

// A row of the table of built-in bindings: the binding's name and the source file, relative
// to src/, that defines it.
struct BuiltinBinding {
  const char* name;
  const char* file;
};
// The table, in registration order.
const std::vector<BuiltinBinding>& BuiltinBindings();

}  // namespace zelk

#endif  // SRC_BINDING_BINDING_H_
