// Plain script compilation and running: sources are compiled to stencils (context-free, the
// UnboundScript) and instantiated in a context's realm (the Script).
#include <js/ScriptPrivate.h>
#include <js/SourceText.h>
#include <js/experimental/JSStencil.h>

#include "api_internal.h"
#include "builtin_code_cache.h"
#include "sandbox_mirror.h"
#include "script_internal.h"
#include "zelk-engine-startup.h"

namespace v8 {
namespace internal {
namespace {

// The slot is still undefined if a collection runs between the holder's creation and
// NewScriptHolder filling it, hence the null check. This edge keeps a bound script alive while
// only its holder refers to it.
void TraceScriptHolder(JSTracer* trc, JSObject* obj) {
  ScriptData* data = ScriptDataOf(obj);
  if (data != nullptr) JS::TraceEdge(trc, &data->script, "script");
}

void FinalizeScriptHolder(JS::GCContext*, JSObject* obj) {
  delete ScriptDataOf(obj);
}

const JSClassOps kScriptHolderOps = {
    nullptr, nullptr, nullptr,           nullptr, nullptr, nullptr, FinalizeScriptHolder,
    nullptr, nullptr, TraceScriptHolder,
};

// Foreground finalization keeps the delete of ScriptData, and the release of its stencil, on the
// engine's own thread rather than a background sweep.
const JSClass kScriptHolderClass = {
    "ScriptHolder",    JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE,
    &kScriptHolderOps, nullptr,
    nullptr,           nullptr};

std::string ResourceName(JSContext* cx, Local<Value> name) {
  // A name that is not a string reads as empty. It is not converted, so no script code such as a
  // toString method runs here.
  if (name.IsEmpty() || !ToJS(name).isString()) return std::string();
  return ToUtf8(cx, ToJS(name).toString());
}

int IntegerOr(Local<Integer> value, int fallback) {
  return value.IsEmpty() ? fallback : static_cast<int>(value->Value());
}

}  // namespace

ScriptData* ScriptDataOf(JSObject* holder) {
  JS::Value v = JS::GetReservedSlot(holder, 0);
  return v.isUndefined() ? nullptr : static_cast<ScriptData*>(v.toPrivate());
}

JSObject* NewScriptHolder(JSContext* cx, ScriptData* data) {
  JSObject* holder = JS_NewObject(cx, &kScriptHolderClass);
  if (holder == nullptr) {
    delete data;
    return nullptr;
  }
  JS::SetReservedSlot(holder, 0, JS::PrivateValue(data));
  return holder;
}

void FillCompileOptions(const ScriptRecord& record, JS::CompileOptions* options) {
  options->setFileAndLine(record.name.c_str(), static_cast<unsigned>(record.line_offset + 1));
  options->setColumn(static_cast<unsigned>(record.column_offset));
}

std::u16string CopySource(JSContext* cx, JSString* source) {
  std::u16string text(JS::GetStringLength(source), u'\0');
  JSLinearString* linear = JS_EnsureLinearString(cx, source);
  if (linear != nullptr && !text.empty())
    JS_CopyStringChars(cx, mozilla::Range<char16_t>(&text[0], text.size()), source);
  return text;
}

ScriptRecord MakeRecord(JSContext* cx, Local<String> source, Local<Value> name, Local<Integer> line,
                        Local<Integer> column, const ScriptOriginOptions& options) {
  ScriptRecord record;
  record.name = ResourceName(cx, name);
  record.line_offset = IntegerOr(line, 0);
  record.column_offset = IntegerOr(column, 0);
  // A built-in script keeps no copy of its text: the embedded cache has it.
  if (record.line_offset == 0 && record.column_offset == 0)
    record.builtin = MatchBuiltin(cx, record.name, StringOf(*source));
  if (record.builtin == nullptr) record.source_text = CopySource(cx, StringOf(*source));
  record.is_shared_cross_origin = options.IsSharedCrossOrigin();
  record.is_opaque = options.IsOpaque();
  return record;
}

namespace {

// Fills the line table on first use and caches it in the record. "a\nbc\n" gives the starts 0, 2
// and 5: the last one is the empty line after the final newline. Only \n ends a line, so "\r\n"
// counts once and a lone \r not at all.
void IndexLines(const ScriptRecord& record) {
  if (record.lines_indexed) return;
  record.line_starts.assign(1, 0);
  const std::u16string& source = record.source();
  for (size_t i = 0; i < source.size(); i++) {
    char16_t c = source[i];
    if (c == u'\n') record.line_starts.push_back(static_cast<uint32_t>(i + 1));
    // Paired and lone surrogates both set the flag. Where it stays false, characters and UTF-16
    // units count the same.
    if (c >= 0xD800 && c <= 0xDFFF) record.has_surrogates = true;
  }
  record.lines_indexed = true;
}

}  // namespace

const std::vector<uint32_t>& LineStarts(const ScriptRecord& record) {
  // The reference points into the record, so it is good only until the record is erased.
  IndexLines(record);
  return record.line_starts;
}

bool HasSurrogates(const ScriptRecord& record) {
  IndexLines(record);
  return record.has_surrogates;
}

// Takes over the record, gives it the next id and starts it with no references. Whoever wants it
// to last must take one before ReleaseUnreferencedScripts next runs.
int RegisterScript(IsolateImpl* isolate, ScriptRecord record) {
  int id = isolate->next_script_id++;
  record.id = id;
  record.isolate = isolate;
  record.refs = 0;
  // The name index comes first because the next statement moves the record, and its name with it.
  isolate->script_ids_by_name[record.name].insert(id);
  isolate->scripts.emplace(id, std::move(record));
  isolate->scripts_generation++;
  // Gone at the next safe point unless something refers to it by then (a failed compile).
  isolate->unreferenced_scripts.push_back(id);
  isolate->safe_point_work.store(true, std::memory_order_relaxed);
  return id;
}

// An id already queued as unreferenced stays in the queue; the sweep sees the count above 0 and
// passes over it. Unknown ids are ignored.
void RetainScript(IsolateImpl* isolate, int id) {
  auto it = isolate->scripts.find(id);
  if (it != isolate->scripts.end()) it->second.refs++;
}

// Also called while the collector finalizes a compiled script's source: bookkeeping only.
void ReleaseScript(IsolateImpl* isolate, int id) {
  auto it = isolate->scripts.find(id);
  // The record is not erased at zero, only queued. An id can be queued twice: registered, retained
  // and released again, it is listed once by RegisterScript and once here. The sweep erases it at
  // the first entry and finds nothing at the second.
  if (it != isolate->scripts.end() && --it->second.refs == 0) {
    isolate->unreferenced_scripts.push_back(id);
    isolate->safe_point_work.store(true, std::memory_order_relaxed);
  }
}

void ReleaseUnreferencedScripts(IsolateImpl* isolate) {
  std::vector<int> ids;
  // Swapping the list out first means that an id queued during the loop goes to the next sweep
  // instead of changing the vector being walked.
  ids.swap(isolate->unreferenced_scripts);
  for (int id : ids) {
    auto it = isolate->scripts.find(id);
    if (it == isolate->scripts.end() || it->second.refs > 0) continue;
    // The name index is cleaned while the record still exists, since the lookup reads the name
    // from it.
    auto named = isolate->script_ids_by_name.find(it->second.name);
    if (named != isolate->script_ids_by_name.end()) {
      named->second.erase(id);
      if (named->second.empty()) isolate->script_ids_by_name.erase(named);
    }
    isolate->scripts.erase(it);
    isolate->scripts_generation++;
  }
}

namespace {

// A compiled script's private value is its record: the engine counts the sources that carry
// it (one per instantiation, shared by the functions inside).
ScriptRecord* RecordOfPrivate(const JS::Value& v) {
  // The engine encodes a private pointer as a double, so this test tells a tagged script from one
  // whose private value is still undefined.
  return v.isDouble() ? static_cast<ScriptRecord*>(v.toPrivate()) : nullptr;
}

void AddScriptReference(const JS::Value& v) {
  if (ScriptRecord* record = RecordOfPrivate(v)) record->refs++;
}

void DropScriptReference(const JS::Value& v) {
  // Goes through ReleaseScript rather than lowering the count directly, so that reaching zero also
  // queues the record.
  if (ScriptRecord* record = RecordOfPrivate(v)) ReleaseScript(record->isolate, record->id);
}

}  // namespace

// Must run before the first TagScript on this runtime: setting a private value counts a reference
// only through these hooks, and a later drop would otherwise have no matching add.
void InstallScriptReferenceHooks(JSContext* cx) {
  JS::SetScriptPrivateReferenceHooks(JS_GetRuntime(cx), AddScriptReference, DropScriptReference);
}

// The script carries the address of the map's entry, so entries must stay in place while others
// are added or erased. Tagging also takes a reference through the hook, which keeps the sweep from
// erasing the record under the script.
void TagScript(IsolateImpl* isolate, JSScript* script, int id) {
  auto it = isolate->scripts.find(id);
  if (script != nullptr && it != isolate->scripts.end())
    JS::SetScriptPrivate(script, JS::PrivateValue(&it->second));
}

const ScriptRecord* FindScript(IsolateImpl* isolate, int id) {
  auto it = isolate->scripts.find(id);
  return it == isolate->scripts.end() ? nullptr : &it->second;
}

// The result is 0 for code that carries no record.
int ScriptIdOfPrivate(const JS::Value& v) {
  ScriptRecord* record = RecordOfPrivate(v);
  return record ? record->id : 0;
}

int ScriptIdOf(JSScript* script) {
  return ScriptIdOfPrivate(JS::GetScriptPrivate(script));
}

// Must agree with ExecuteInCurrentRealm: a global with a proxy and no mirror runs scripts on an
// environment chain, which the engine accepts only for code compiled for a non-syntactic scope.
// With no proxy, or with a mirror, the script runs on the global itself.
bool CurrentRealmIsScoped(JSContext* cx) {
  JSObject* global = JS::CurrentGlobalOrNull(cx);
  return global != nullptr && GlobalProxyOf(global) != nullptr && MirrorOf(global) == nullptr;
}

already_AddRefed<JS::Stencil> CompileStencil(JSContext* cx, const ScriptRecord& record,
                                             bool scoped) {
  JS::CompileOptions options(cx);
  FillCompileOptions(record, &options);
  options.setNonSyntacticScope(scoped);
  // The cache serves global-scope code only. When decoding yields nothing, the built-in is
  // compiled from its text like any other script.
  if (!scoped && record.builtin != nullptr) {
    RefPtr<JS::Stencil> cached = DecodeBuiltinStencil(cx, *record.builtin, options);
    if (cached) return cached.forget();
  }
  // The application's own code, and whatever it runs, gets the usual thresholds.
  IsolateImpl* isolate = CurrentIsolate();
  // A built-in decoded from the cache has returned by now, so startup mode lasts until the first
  // compilation from source.
  if (isolate->startup_mode) zelk_ext::SetStartupMode(ToApi(isolate), false);
  const std::u16string& source = record.source();
  JS::SourceText<char16_t> text;
  // The characters are borrowed, not copied, so the record's text must stay unchanged until the
  // compilation below returns.
  if (!text.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed)) return nullptr;
  RefPtr<JS::Stencil> stencil = JS::CompileGlobalScriptToStencil(cx, options, text);
  if (!stencil) WordPendingSyntaxError(cx, record);
  return stencil.forget();
}

// The id must still be registered, as its record is used without a check. The new holder has a
// stencil but no script, which is what makes it unbound.
JSObject* CompileToHolder(IsolateImpl* isolate, int id) {
  JSContext* cx = isolate->cx;
  bool scoped = CurrentRealmIsScoped(cx);
  RefPtr<JS::Stencil> stencil = CompileStencil(cx, *FindScript(isolate, id), scoped);
  if (!stencil) return nullptr;
  ScriptData* data = new ScriptData(isolate, id);
  data->stencil = stencil;
  // Remembered so that StencilForCurrentRealm can tell later whether this stencil fits a context
  // with a proxy.
  data->scoped = scoped;
  return NewScriptHolder(cx, data);
}

namespace {

// The stencil of `source` to instantiate in the current realm. A scoped stencil also runs in
// plain contexts; a global-scope one is compiled again, once, for a context with a proxy.
RefPtr<JS::Stencil> StencilForCurrentRealm(IsolateImpl* isolate, ScriptData* source, bool* scoped) {
  *scoped = source->scoped;
  if (source->scoped || !CurrentRealmIsScoped(isolate->cx)) return source->stencil;
  // The second stencil is kept on the data passed in, so later binds or runs from the same holder
  // reuse it. If compiling fails nothing is stored, and the next call tries again.
  if (!source->scoped_variant) {
    const ScriptRecord* record = FindScript(isolate, source->id);
    if (record == nullptr) return nullptr;
    source->scoped_variant = CompileStencil(isolate->cx, *record, true);
    if (!source->scoped_variant) return nullptr;
  }
  *scoped = true;
  return source->scoped_variant;
}

}  // namespace

JSScript* Instantiate(IsolateImpl* isolate, ScriptData* data) {
  JSContext* cx = isolate->cx;
  JS::CompileOptions options(cx);
  FillCompileOptions(*FindScript(isolate, data->id), &options);
  JS::InstantiateOptions instantiate(options);
  JS::RootedScript script(cx, JS::InstantiateGlobalStencil(cx, instantiate, data->stencil));
  if (!script) return nullptr;
  // Tagged before anything can run, so that code and the functions inside it lead back to the
  // record from the start.
  TagScript(isolate, script, data->id);
  // Script::Run compares this with its own realm. The script itself is only returned: storing or
  // rooting it is up to the caller.
  data->realm = JS::GetCurrentRealmOrNull(cx);
  return script;
}

// A Script holder for `unbound` in the current realm.
JSObject* Bind(IsolateImpl* isolate, JSObject* unbound) {
  JSContext* cx = isolate->cx;
  ScriptData* source = ScriptDataOf(unbound);
  ScriptData* data = new ScriptData(isolate, source->id);
  data->stencil = StencilForCurrentRealm(isolate, source, &data->scoped);
  // Rooted until the holder traces it: making the holder may collect.
  JS::RootedScript script(cx, data->stencil ? Instantiate(isolate, data) : nullptr);
  // Until NewScriptHolder is called the data belongs to this function and is freed here; from that
  // call on, even a failure frees it there.
  if (script == nullptr) {
    delete data;
    return nullptr;
  }
  data->script = script;
  return NewScriptHolder(cx, data);
}

bool ExecuteInCurrentRealm(JSContext* cx, JS::HandleScript script, JS::MutableHandleValue result) {
  JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
  JSObject* proxy = GlobalProxyOf(global);
  if (proxy == nullptr) return JS_ExecuteScript(cx, script, result);
  if (MirrorOf(global) != nullptr) {
    // The global runs the script itself once it follows the sandbox again.
    return MirrorSyncAll(cx, global) && JS_ExecuteScript(cx, script, result);
  }
  // Free names, top-level `var`s and `this` go through the proxy (and so its interceptors).
  JS::RootedObjectVector chain(cx);
  if (!chain.append(proxy)) return false;
  return JS_ExecuteScript(cx, chain, script, result);
}

}  // namespace internal

using internal::IsolateImpl;

MaybeLocal<Script> Script::Compile(Local<Context> context, Local<String> source,
                                   ScriptOrigin* origin) {
  IsolateImpl* isolate = internal::CurrentIsolate();
  JSContext* cx = isolate->cx;
  // The realm is entered before compiling because both the choice of scope and the instantiation
  // read the current realm.
  internal::RealmScope realm(isolate, context);
  internal::ScriptRecord record =
      origin == nullptr
          ? internal::MakeRecord(cx, source, Local<Value>(), Local<Integer>(), Local<Integer>(),
                                 ScriptOriginOptions())
          : internal::MakeRecord(cx, source, origin->ResourceName(), origin->ResourceLineOffset(),
                                 origin->ResourceColumnOffset(), origin->Options());
  int id = internal::RegisterScript(isolate, std::move(record));
  // Rooted because binding allocates and may collect, while Bind still reads the stencil out of
  // this holder.
  JS::RootedObject unbound(cx, internal::CompileToHolder(isolate, id));
  JSObject* bound = unbound ? internal::Bind(isolate, unbound) : nullptr;
  if (bound == nullptr) {
    internal::HandleApiFailure(isolate);
    return MaybeLocal<Script>();
  }
  return internal::FromJS<Script>(isolate, bound);
}

MaybeLocal<Value> Script::Run(Local<Context> context) {
  IsolateImpl* isolate = internal::CurrentIsolate();
  if (!internal::MayRunScript(isolate)) return MaybeLocal<Value>();
  internal::ScriptCallScope call(isolate);
  JSContext* cx = isolate->cx;
  internal::RealmScope realm(isolate, context);
  internal::ScriptData* data = internal::ScriptDataOf(internal::ObjectOf(this));
  JS::RootedScript script(cx, data->script);
  // A script compiled in context A and run in B is instantiated anew for each such run, and the
  // holder keeps its script for A. The copy lives on the stack and is not traced, so the rooted
  // local alone keeps the new script alive.
  if (data->realm != JS::GetCurrentRealmOrNull(cx)) {
    // Compiled for another context: run a copy made for this one.
    internal::ScriptData copy(isolate, data->id);
    copy.stencil = internal::StencilForCurrentRealm(isolate, data, &copy.scoped);
    script = copy.stencil ? internal::Instantiate(isolate, &copy) : nullptr;
    if (!script) {
      internal::HandleApiFailure(isolate);
      return MaybeLocal<Value>();
    }
  }
  JS::RootedValue result(cx);
  if (!internal::ExecuteInCurrentRealm(cx, script, &result)) {
    internal::HandleApiFailure(isolate);
    return MaybeLocal<Value>();
  }
  return internal::FromJS(isolate, result.get());
}

Local<UnboundScript> Script::GetUnboundScript() {
  // No new object is made: the same holder is handed out under the other type, so both share one
  // id and one stencil.
  return internal::HandleAccess::Make<UnboundScript>(internal::SlotOf(this));
}

Local<Script> UnboundScript::BindToCurrentContext() {
  IsolateImpl* isolate = internal::CurrentIsolate();
  internal::AnyRealmScope realm(isolate);
  // Makes a fresh holder in the realm that is current now, leaving this one as it was, so one
  // unbound script can be bound in several contexts.
  JSObject* bound = internal::Bind(isolate, internal::ObjectOf(this));
  if (bound == nullptr) {
    internal::HandleApiFailure(isolate);
    return Local<Script>();
  }
  return internal::FromJS<Script>(isolate, bound);
}

int UnboundScript::GetId() {
  return internal::ScriptDataOf(internal::ObjectOf(this))->id;
}

Local<Value> UnboundScript::GetScriptName() {
  IsolateImpl* isolate = internal::CurrentIsolate();
  const internal::ScriptRecord* record = internal::FindScript(isolate, GetId());
  if (record == nullptr) return Undefined(internal::ToApi(isolate));
  Local<String> name;
  String::NewFromUtf8(internal::ToApi(isolate), record->name.c_str(), NewStringType::kNormal)
      .ToLocal(&name);
  return name;
}

Local<Value> UnboundScript::GetSourceURL() {
  return GetScriptName();
}

Local<Value> UnboundScript::GetSourceMappingURL() {
  return Undefined(internal::ToApi(internal::CurrentIsolate()));
}

int UnboundScript::GetLineNumber(int code_pos) {
  const internal::ScriptRecord* record = internal::FindScript(internal::CurrentIsolate(), GetId());
  if (record == nullptr) return -1;
  const std::u16string& source = record->source();
  int line = 0;
  for (int i = 0; i < code_pos && i < static_cast<int>(source.size()); i++)
    if (source[i] == u'\n') line++;
  return line;
}

}  // namespace v8
