// ScriptCompiler: scripts compiled with code caches, and functions compiled from a body and
// parameter names (with extension objects in scope).
#include <js/CompilationAndEvaluation.h>
#include <js/ScriptPrivate.h>
#include <js/SourceText.h>
#include <js/experimental/JSStencil.h>

#include <cstring>

#include "api-internal.h"
#include "code-cache.h"
#include "script-internal.h"

namespace v8 {

using internal::IsolateImpl;

namespace internal {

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

namespace {

ScriptCompiler::CachedData* NewCachedData(const std::vector<uint8_t>& bytes) {
  uint8_t* copy = new uint8_t[bytes.size()];
  memcpy(copy, bytes.data(), bytes.size());
  return new ScriptCompiler::CachedData(copy, static_cast<int>(bytes.size()),
                                        ScriptCompiler::CachedData::BufferOwned);
}

// Compiles (or takes from the cache) the registered script `id` into an unbound holder.
JSObject* CompileUnbound(IsolateImpl* isolate, int id, ScriptCompiler::CachedData* cache,
                         ScriptCompiler::CompileOptions options) {
  JSContext* cx = isolate->cx;
  const ScriptRecord* record = FindScript(isolate, id);
  JS::CompileOptions compile(cx);
  FillCompileOptions(*record, &compile);
  if (options == ScriptCompiler::kEagerCompile) compile.setForceFullParse();
  RefPtr<JS::Stencil> stencil;
  if (options == ScriptCompiler::kConsumeCodeCache && cache != nullptr) {
    stencil = DecodeCodeCache(cx, compile, cache->data, cache->length < 0 ? 0 : cache->length,
                              record->source);
    cache->rejected = !stencil;
  }
  if (!stencil) {
    JS::SourceText<char16_t> text;
    if (!text.init(cx, record->source.data(), record->source.size(),
                   JS::SourceOwnership::Borrowed)) {
      return nullptr;
    }
    stencil = JS::CompileGlobalScriptToStencil(cx, compile, text);
    if (!stencil) return nullptr;
  }
  ScriptData* data = new ScriptData;
  data->id = id;
  data->stencil = stencil;
  return NewScriptHolder(cx, data);
}

}  // namespace

}  // namespace internal

MaybeLocal<UnboundScript> ScriptCompiler::CompileUnboundScript(Isolate* isolate, Source* source,
                                                               CompileOptions options,
                                                               NoCacheReason) {
  IsolateImpl* impl = internal::Impl(isolate);
  JSContext* cx = impl->cx;
  internal::AnyRealmScope realm(impl);
  int id = internal::RegisterScript(impl, internal::CompilerAccess::Record(cx, *source));
  JSObject* holder =
      internal::CompileUnbound(impl, id, internal::CompilerAccess::Cache(source), options);
  if (holder == nullptr) {
    internal::HandleApiFailure(impl);
    return MaybeLocal<UnboundScript>();
  }
  return internal::FromJS<UnboundScript>(impl, holder);
}

MaybeLocal<Script> ScriptCompiler::Compile(Local<Context> context, Source* source,
                                           CompileOptions options, NoCacheReason reason) {
  IsolateImpl* impl = internal::CurrentIsolate();
  internal::RealmScope realm(impl, context);
  Local<UnboundScript> unbound;
  if (!CompileUnboundScript(internal::ToApi(impl), source, options, reason).ToLocal(&unbound)) {
    return MaybeLocal<Script>();
  }
  JSObject* bound = internal::Bind(impl, internal::ObjectOf(unbound));
  if (bound == nullptr) {
    internal::HandleApiFailure(impl);
    return MaybeLocal<Script>();
  }
  return internal::FromJS<Script>(impl, bound);
}

uint32_t ScriptCompiler::CachedDataVersionTag() {
  return internal::CodeCacheVersionTag();
}

ScriptCompiler::CachedData* ScriptCompiler::CreateCodeCache(Local<UnboundScript> unbound_script) {
  IsolateImpl* impl = internal::CurrentIsolate();
  JSContext* cx = impl->cx;
  internal::AnyRealmScope realm(impl);
  internal::ScriptData* data = internal::ScriptDataOf(internal::ObjectOf(unbound_script));
  const internal::ScriptRecord* record = internal::FindScript(impl, data->id);
  std::vector<uint8_t> bytes;
  if (record == nullptr || !data->stencil ||
      !internal::EncodeCodeCache(cx, data->stencil, record->source, &bytes)) {
    return nullptr;
  }
  return internal::NewCachedData(bytes);
}

ScriptCompiler::CachedData* ScriptCompiler::CreateCodeCacheForFunction(Local<Function>) {
  return nullptr;  // functions are compiled without a reusable stencil
}

namespace internal {
namespace {

bool IsIdentifierText(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!(isalnum(c) || c == '_' || c == '$' || c >= 0x80)) return false;
  }
  return !isdigit(static_cast<unsigned char>(s[0]));
}

// Without extensions: the function as a parenthesised expression in a script, its body on the
// lines the origin gives.
bool CompileWrapped(IsolateImpl* isolate, const ScriptRecord& record,
                    const std::vector<std::string>& params, JS::MutableHandleValue out) {
  JSContext* cx = isolate->cx;
  std::u16string text = u"(function (";
  for (size_t i = 0; i < params.size(); i++) {
    if (i) text += u", ";
    text.append(params[i].begin(), params[i].end());
  }
  text += u") {\n";
  text += record.source;
  text += u"\n})";
  JS::CompileOptions options(cx);
  options.setFileAndLine(record.name.c_str(), static_cast<unsigned>(record.line_offset));
  JS::SourceText<char16_t> src;
  if (!src.init(cx, text.data(), text.size(), JS::SourceOwnership::Borrowed)) return false;
  JS::RootedScript script(cx, JS::Compile(cx, options, src));
  if (!script) return false;
  JS::SetScriptPrivate(script, JS::Int32Value(record.id));
  return JS_ExecuteScript(cx, script, out);
}

// With extensions: the engine's function compiler over an environment chain of the extension
// objects (the last one innermost, as V8 nests them).
bool CompileWithExtensions(IsolateImpl* isolate, const ScriptRecord& record,
                           const std::vector<std::string>& params, size_t extc,
                           Local<Object> extensions[], JS::MutableHandleValue out) {
  JSContext* cx = isolate->cx;
  JS::RootedObjectVector chain(cx);
  for (size_t i = extc; i > 0; i--) {
    if (extensions[i - 1].IsEmpty() || !chain.append(ObjectOf(extensions[i - 1]))) return false;
  }
  std::vector<const char*> names;
  for (const std::string& p : params) names.push_back(p.c_str());
  JS::CompileOptions options(cx);
  options.setFileAndLine(record.name.c_str(), static_cast<unsigned>(record.line_offset + 1));
  JS::SourceText<char16_t> src;
  if (!src.init(cx, record.source.data(), record.source.size(), JS::SourceOwnership::Borrowed)) {
    return false;
  }
  JSFunction* fun = JS::CompileFunction(cx, chain, options, "", static_cast<unsigned>(names.size()),
                                        names.data(), src);
  if (!fun) return false;
  out.setObject(*JS_GetFunctionObject(fun));
  return true;
}

}  // namespace
}  // namespace internal

MaybeLocal<Function> ScriptCompiler::CompileFunctionInContext(
    Local<Context> context, Source* source, size_t arguments_count, Local<String> arguments[],
    size_t context_extension_count, Local<Object> context_extensions[], CompileOptions options,
    NoCacheReason) {
  IsolateImpl* impl = internal::CurrentIsolate();
  JSContext* cx = impl->cx;
  internal::RealmScope realm(impl, context);
  CachedData* cache = internal::CompilerAccess::Cache(source);
  if (options == kConsumeCodeCache && cache != nullptr) cache->rejected = true;
  std::vector<std::string> params;
  for (size_t i = 0; i < arguments_count; i++) {
    std::string name = arguments[i].IsEmpty()
                           ? std::string()
                           : internal::ToUtf8(cx, internal::StringOf(*arguments[i]));
    if (!internal::IsIdentifierText(name)) {
      JS_ReportErrorUTF8(cx, "Unexpected token in parameter name '%s'", name.c_str());
      internal::HandleApiFailure(impl);
      return MaybeLocal<Function>();
    }
    params.push_back(name);
  }
  internal::ScriptRecord record = internal::CompilerAccess::Record(cx, *source);
  int id = internal::RegisterScript(impl, record);
  record.id = id;
  JS::RootedValue fn(cx);
  bool ok = context_extension_count == 0
                ? internal::CompileWrapped(impl, record, params, &fn)
                : internal::CompileWithExtensions(impl, record, params, context_extension_count,
                                                  context_extensions, &fn);
  if (!ok || !fn.isObject()) {
    internal::HandleApiFailure(impl);
    return MaybeLocal<Function>();
  }
  return internal::FromJS<Function>(impl, fn);
}

}  // namespace v8
