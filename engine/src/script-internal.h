// Compiled scripts as the engine keeps them: a stencil (context-free) and, once bound, the
// script instantiated in one realm. engine-exceptions' ScriptCompiler builds on these.
#ifndef ZELK_ENGINE_SCRIPT_INTERNAL_H_
#define ZELK_ENGINE_SCRIPT_INTERNAL_H_

#include <js/experimental/JSStencil.h>

#include "api-internal.h"

namespace v8 {
namespace internal {

// Owned by a holder object (the slot of a Local<Script>/Local<UnboundScript>).
struct ScriptData {
  int id = 0;
  RefPtr<JS::Stencil> stencil;
  JS::Heap<JSScript*> script;  // null for an unbound script
  JS::Realm* realm = nullptr;  // where `script` was instantiated
};

ScriptData* ScriptDataOf(JSObject* holder);
// Takes ownership of `data`; null on failure (data freed).
JSObject* NewScriptHolder(JSContext* cx, ScriptData* data);
ScriptRecord MakeRecord(JSContext* cx, Local<String> source, Local<Value> name, Local<Integer> line,
                        Local<Integer> column, const ScriptOriginOptions& options);
void FillCompileOptions(const ScriptRecord& record, JS::CompileOptions* options);
// Compiles the registered script `id` to an unbound holder (exception pending on failure).
JSObject* CompileToHolder(IsolateImpl* isolate, int id);
// Instantiates a holder's stencil in the current realm; tags the script with its id.
JSScript* Instantiate(IsolateImpl* isolate, ScriptData* data);
JSObject* Bind(IsolateImpl* isolate, JSObject* unbound);

}  // namespace internal
}  // namespace v8

#endif  // ZELK_ENGINE_SCRIPT_INTERNAL_H_
