// Functions compiled from a body and parameter names. The engine's function compiler parses
// the body as a function body, over an environment chain of the extension objects and, in a
// context with a global proxy, that proxy. A code cache holds the same function compiled as
// a parenthesised expression in a script, which is what a cached compile runs instead.
#include <js/CompilationAndEvaluation.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/ScriptPrivate.h>
#include <js/SourceText.h>
#include <js/experimental/JSStencil.h>

#include "api_internal.h"
#include "code_cache.h"
#include "sandbox_mirror.h"
#include "script_internal.h"

namespace v8 {

using internal::IsolateImpl;

namespace internal {
namespace {

bool IsIdentifierText(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!(isalnum(c) || c == '_' || c == '$' || c >= 0x80)) return false;
  }
  return !isdigit(static_cast<unsigned char>(s[0]));
}

// The script form of a function, as its code cache holds it: its first line is the one before
// the body's first line.
ScriptRecord WrappedRecord(const ScriptRecord& function) {
  ScriptRecord wrapped = function;
  wrapped.source_text =
      u"(function (" + function.function_params + u") {\n" + function.source() + u"\n})";
  wrapped.line_offset = function.line_offset - 1;
  wrapped.column_offset = 0;
  return wrapped;
}

// What a function's cache is tied to: never the text of a script, so that a script's cache
// cannot pass for a function's.
std::u16string CacheKey(const ScriptRecord& function) {
  std::u16string key(u"function");
  key += u'\0';
  key += function.function_params;
  key += u'\0';
  key += function.source();
  return key;
}

// Extensions innermost last (V8 nests them so), then the context's global proxy.
bool BuildChain(JSContext* cx, size_t extc, Local<Object> extensions[],
                JS::MutableHandleObjectVector chain) {
  for (size_t i = extc; i > 0; i--) {
    if (extensions[i - 1].IsEmpty() || !chain.append(ObjectOf(extensions[i - 1]))) return false;
  }
  JSObject* global = JS::CurrentGlobalOrNull(cx);
  JSObject* proxy = GlobalProxyOf(global);
  // A global that mirrors its sandbox looks the body's free names up itself.
  return proxy == nullptr || MirrorOf(global) != nullptr || chain.append(proxy);
}

// The function from a code cache, or false with nothing pending when the cache does not fit.
bool CompileFromCache(JSContext* cx, const ScriptRecord& record, JS::HandleObjectVector chain,
                      ScriptCompiler::CachedData* cache, JS::MutableHandleValue out) {
  ScriptRecord wrapped = WrappedRecord(record);
  JS::CompileOptions options(cx);
  FillCompileOptions(wrapped, &options);
  bool scoped = false;
  RefPtr<JS::Stencil> stencil = DecodeCodeCache(
      cx, options, cache->data, cache->length < 0 ? 0 : cache->length, CacheKey(record), &scoped);
  if (!stencil || scoped != record.function_scoped) return false;
  JS::InstantiateOptions instantiate(options);
  JS::RootedScript script(cx, JS::InstantiateGlobalStencil(cx, instantiate, stencil));
  if (!script) {
    JS_ClearPendingException(cx);
    return false;
  }
  TagScript(static_cast<IsolateImpl*>(JS_GetContextPrivate(cx)), script, record.id);
  bool ok =
      chain.empty() ? JS_ExecuteScript(cx, script, out) : JS_ExecuteScript(cx, chain, script, out);
  if (ok && out.isObject()) return true;
  JS_ClearPendingException(cx);
  return false;
}

bool CompileBody(JSContext* cx, const ScriptRecord& record, const std::vector<std::string>& params,
                 JS::HandleObjectVector chain, JS::MutableHandleValue out) {
  std::vector<const char*> names;
  for (const std::string& p : params) names.push_back(p.c_str());
  // The engine puts the function's head on a line of its own before the body.
  JS::CompileOptions options(cx);
  options.setFileAndLine(record.name.c_str(), static_cast<unsigned>(record.line_offset));
  JS::SourceText<char16_t> src;
  if (!src.init(cx, record.source().data(), record.source().size(), JS::SourceOwnership::Borrowed))
    return false;
  JS::RootedFunction fun(
      cx, JS::CompileFunction(cx, chain, options, "", static_cast<unsigned>(names.size()),
                              names.data(), src));
  if (!fun) {
    WordPendingSyntaxError(cx, record);
    return false;
  }
  TagScript(static_cast<IsolateImpl*>(JS_GetContextPrivate(cx)), JS_GetFunctionScript(cx, fun),
            record.id);
  out.setObject(*JS_GetFunctionObject(fun));
  return true;
}

// Reads the parameter names; false with an exception pending for one that is no identifier.
bool ReadParams(JSContext* cx, size_t count, Local<String> arguments[],
                std::vector<std::string>* params, std::u16string* list) {
  for (size_t i = 0; i < count; i++) {
    std::string name = arguments[i].IsEmpty() ? std::string() : ToUtf8(cx, StringOf(*arguments[i]));
    if (!IsIdentifierText(name)) {
      JS_ReportErrorUTF8(cx, "Unexpected token in parameter name '%s'", name.c_str());
      return false;
    }
    if (i > 0) *list += u", ";
    JSString* str = StringOf(*arguments[i]);
    std::u16string text(JS::GetStringLength(str), u'\0');
    if (!text.empty() &&
        !JS_CopyStringChars(cx, mozilla::Range<char16_t>(&text[0], text.size()), str)) {
      return false;
    }
    *list += text;
    params->push_back(name);
  }
  return true;
}

// The pending SyntaxError made again in the realm of `target`: V8 makes a function's parse
// errors in the context entered while it compiles, not in the one the function is for.
void MovePendingSyntaxError(JSContext* cx, JS::HandleObject target) {
  JS::ExceptionStack pending(cx);
  if (!JS::StealPendingExceptionStack(cx, &pending)) return;
  JS::RootedValue moved(cx, pending.exception());
  if (moved.isObject() && JS::GetNonCCWObjectGlobal(&moved.toObject()) != target) {
    JS::RootedObject error(cx, &moved.toObject());
    JSErrorReport* report = JS_ErrorFromException(cx, error);
    JS::RootedValue message(cx);
    if (report != nullptr && report->exnType == JSEXN_SYNTAXERR &&
        JS_GetProperty(cx, error, "message", &message) && message.isString()) {
      JSAutoRealm ar(cx, target);
      JS::RootedString text(cx, message.toString());
      JS::RootedString file(cx, JS_NewStringCopyZ(cx, report->filename ? report->filename : ""));
      JS::RootedObject stack(cx, JS::ExceptionStackOrNull(error));
      JS::RootedValue made(cx);
      if (file && JS::CreateError(cx, JSEXN_SYNTAXERR, stack, file, report->lineno, report->column,
                                  report, text, JS::NothingHandleValue, &made)) {
        moved = made;
      }
    }
    JS_ClearPendingException(cx);
  }
  JS::RootedObject stack(cx, pending.stack());
  JS::SetPendingExceptionStack(cx, JS::ExceptionStack(cx, moved, stack));
}

}  // namespace
}  // namespace internal

MaybeLocal<Function> ScriptCompiler::CompileFunctionInContext(
    Local<Context> context, Source* source, size_t arguments_count, Local<String> arguments[],
    size_t context_extension_count, Local<Object> context_extensions[], CompileOptions options,
    NoCacheReason) {
  IsolateImpl* impl = internal::CurrentIsolate();
  JSContext* cx = impl->cx;
  JS::RootedObject entered(
      cx, impl->entered_contexts.empty() ? nullptr : impl->entered_contexts.back().global);
  internal::RealmScope realm(impl, context);
  std::vector<std::string> params;
  internal::ScriptRecord record = internal::CompilerAccess::Record(cx, *source);
  JS::RootedObjectVector chain(cx);
  if (!internal::ReadParams(cx, arguments_count, arguments, &params, &record.function_params) ||
      !internal::BuildChain(cx, context_extension_count, context_extensions, &chain)) {
    internal::HandleApiFailure(impl);
    return MaybeLocal<Function>();
  }
  record.is_function = true;
  record.function_scoped = !chain.empty();
  record.id = internal::RegisterScript(impl, record);
  JS::RootedValue fn(cx);
  CachedData* cache = internal::CompilerAccess::Cache(source);
  bool cached = false;
  if (options == kConsumeCodeCache && cache != nullptr) {
    cached = internal::CompileFromCache(cx, record, chain, cache, &fn);
    cache->rejected = !cached;
  }
  if (!cached && !internal::CompileBody(cx, record, params, chain, &fn)) {
    if (entered) internal::MovePendingSyntaxError(cx, entered);
    internal::HandleApiFailure(impl);
    return MaybeLocal<Function>();
  }
  return internal::FromJS<Function>(impl, fn);
}

ScriptCompiler::CachedData* ScriptCompiler::CreateCodeCacheForFunction(Local<Function> function) {
  IsolateImpl* impl = internal::CurrentIsolate();
  JSContext* cx = impl->cx;
  internal::AnyRealmScope realm(impl);
  JSObject* obj = internal::ObjectOf(function);
  if (!JS_ObjectIsFunction(obj)) return nullptr;
  JS::RootedFunction fun(cx, JS_GetObjectFunction(obj));
  JSScript* script = JS_GetFunctionScript(cx, fun);
  if (script == nullptr) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  const internal::ScriptRecord* record = internal::FindScript(impl, internal::ScriptIdOf(script));
  if (record == nullptr || !record->is_function) return nullptr;
  RefPtr<JS::Stencil> stencil =
      internal::CompileStencil(cx, internal::WrappedRecord(*record), record->function_scoped);
  std::vector<uint8_t> bytes;
  if (!stencil || !internal::EncodeCodeCache(cx, stencil, internal::CacheKey(*record),
                                             record->function_scoped, &bytes)) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  return internal::NewCachedData(bytes);
}

}  // namespace v8
