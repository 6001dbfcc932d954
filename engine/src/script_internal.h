// Compiled scripts as the engine keeps them: a stencil (context-free) and, once bound, the
// script instantiated in one realm. ScriptCompiler (script_compiler.cc)
// builds on these.
#ifndef ZELK_ENGINE_SCRIPT_INTERNAL_H_
#define ZELK_ENGINE_SCRIPT_INTERNAL_H_

#include <js/experimental/JSStencil.h>

#include "api_internal.h"

namespace v8 {
namespace internal {

// Owned by a holder object (the slot of a Local<Script>/Local<UnboundScript>); holds its record.
struct ScriptData {
  ScriptData(IsolateImpl* isolate, int id) : isolate(isolate), id(id) { RetainScript(isolate, id); }
  ~ScriptData() { ReleaseScript(isolate, id); }
  ScriptData(const ScriptData&) = delete;
  ScriptData& operator=(const ScriptData&) = delete;

  IsolateImpl* const isolate;
  const int id;
  RefPtr<JS::Stencil> stencil;
  // `stencil` looks free names up through an environment chain (contexts with a global proxy
  // run scripts so); `scoped_variant` is that form of a global-scope stencil, made when first
  // needed.
  bool scoped = false;
  RefPtr<JS::Stencil> scoped_variant;
  JS::Heap<JSScript*> script;  // null for an unbound script
  JS::Realm* realm = nullptr;  // where `script` was instantiated
};

ScriptData* ScriptDataOf(JSObject* holder);
// Takes ownership of `data`; null on failure (data freed).
JSObject* NewScriptHolder(JSContext* cx, ScriptData* data);
ScriptRecord MakeRecord(JSContext* cx, Local<String> source, Local<Value> name, Local<Integer> line,
                        Local<Integer> column, const ScriptOriginOptions& options);
void FillCompileOptions(const ScriptRecord& record, JS::CompileOptions* options);
// The UTF-16 text of an engine string.
std::u16string CopySource(JSContext* cx, JSString* source);
// Compiles the registered script `id` to an unbound holder (exception pending on failure),
// scoped when the current realm's context has a global proxy.
JSObject* CompileToHolder(IsolateImpl* isolate, int id);
// Whether scripts run in the current realm need scoped stencils: those of a context with a
// global proxy, unless its global mirrors its sandbox.
bool CurrentRealmIsScoped(JSContext* cx);
// A script's source compiled to a stencil for the global scope or an environment chain.
already_AddRefed<JS::Stencil> CompileStencil(JSContext* cx, const ScriptRecord& record,
                                             bool scoped);
// Runs a script instantiated in the current realm, through the global proxy when there is one.
bool ExecuteInCurrentRealm(JSContext* cx, JS::HandleScript script, JS::MutableHandleValue result);
// Instantiates a holder's stencil in the current realm; tags the script with its id.
JSScript* Instantiate(IsolateImpl* isolate, ScriptData* data);
JSObject* Bind(IsolateImpl* isolate, JSObject* unbound);

// Reads a ScriptCompiler::Source.
struct CompilerAccess {
  static ScriptRecord Record(JSContext* cx, const ScriptCompiler::Source& source) {
    ScriptRecord record =
        MakeRecord(cx, source.source_string, source.resource_name, source.resource_line_offset,
                   source.resource_column_offset, source.resource_options);
    JS::Value url = ToJS(source.source_map_url);
    if (url.isString()) record.source_map_url = ToUtf8(cx, url.toString());
    return record;
  }
  static ScriptCompiler::CachedData* Cache(ScriptCompiler::Source* source) {
    return source->cached_data;
  }
};

// A copy of cache bytes for the embedder (who owns the result).
ScriptCompiler::CachedData* NewCachedData(const std::vector<uint8_t>& bytes);

}  // namespace internal
}  // namespace v8

#endif  // ZELK_ENGINE_SCRIPT_INTERNAL_H_
