// The natives of the back end's scripts (`host.*`): output to sessions, the embedder's loop
// and hooks, the contexts behind their ids, the layer's scripts, the sampler and snapshots.
#include <js/Array.h>
#include <js/GCAPI.h>
#include <js/SavedFrameAPI.h>
#include <js/Stack.h>
#include <js/Wrapper.h>

#include <cstdio>

#include "debugger/backend.h"
#include "debugger/coverage.h"
#include "debugger/heap_snapshot_stream.h"
#include "debugger/sampler.h"
#include "exceptions_state.h"
#include "saved_frames.h"

namespace v8 {
namespace internal {
namespace debugger {

namespace {

// Works from any realm, because the isolate hangs on the JSContext and not on a global. Relay
// depends on this, since it is called in a debuggee's realm.
Backend* BackendOf(JSContext* cx) {
  IsolateImpl* isolate = static_cast<IsolateImpl*>(JS_GetContextPrivate(cx));
  return isolate->debugger ? isolate->debugger->backend : nullptr;
}

// Nothing is converted, so no script can run here. A missing argument or one that is not a number
// gives 0, which is no session's or context's id as both are counted from 1; fractions are cut,
// 2.9 to 2.
int IntArg(const JS::CallArgs& args, unsigned i) {
  return args.get(i).isNumber() ? static_cast<int>(args[i].toNumber()) : 0;
}

// Takes only real strings and converts nothing else. On false `out` is untouched and no exception
// is pending, so callers can treat it as "no such argument".
bool StringArg(JSContext* cx, const JS::CallArgs& args, unsigned i, std::u16string* out) {
  if (!args.get(i).isString()) return false;
  *out = CopyChars(cx, args[i].toString());
  return true;
}

bool Utf8Arg(JSContext* cx, const JS::CallArgs& args, unsigned i, std::string* out) {
  if (!args.get(i).isString()) return false;
  *out = ToUtf8(cx, args[i].toString());
  return true;
}

// Wraps a `nameImpl`, which must be defined above the use, into a native called `name`. The return
// slot is set first because until then it still holds the callee. Without a back end the call does
// nothing and gives undefined.
#define BACKEND_NATIVE(name)                               \
  bool name(JSContext* cx, unsigned argc, JS::Value* vp) { \
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);      \
    args.rval().setUndefined();                            \
    Backend* backend = BackendOf(cx);                      \
    if (backend == nullptr) return true;                   \
    return name##Impl(cx, args, backend);                  \
  }

// ----- Output -----

// A channel may run script (an in-process session's delivers into the debuggee's); what that
// script leaves pending goes to the caller.
bool Delivered(JSContext* cx) {
  // A native must return false exactly when an exception is pending. Sending reports no failure of
  // its own, so the pending exception is the only sign that script run by the channel threw.
  return !JS_IsExceptionPending(cx);
}

// Takes (session id, call id, text). A reply for a session that has ended, or one whose text is
// not a string, is dropped without an error.
bool RespondImpl(JSContext* cx, const JS::CallArgs& args, Backend* backend) {
  std::u16string text;
  Session* session = backend->FindSession(IntArg(args, 0));
  if (session != nullptr && StringArg(cx, args, 2, &text)) {
    session->SendResponse(IntArg(args, 1), text);
  }
  return Delivered(cx);
}
BACKEND_NATIVE(Respond)

bool NotifyImpl(JSContext* cx, const JS::CallArgs& args, Backend* backend) {
  std::u16string text;
  Session* session = backend->FindSession(IntArg(args, 0));
  if (session != nullptr && StringArg(cx, args, 1, &text)) session->SendNotification(text);
  return Delivered(cx);
}
BACKEND_NATIVE(Notify)

// (session id, call id or null for a notification, text). Made in a debuggee's realm by
// relayIn: while a hook of the engine's Debugger runs, the engine lets debuggee code run only
// through the Debugger's own calls, so the scripts send output that may reach script (an
// in-process session's) by calling this through Debugger.Object.prototype.call.
bool RelayImpl(JSContext* cx, const JS::CallArgs& args, Backend* backend) {
  std::u16string text;
  Session* session = backend->FindSession(IntArg(args, 0));
  // Nothing was sent on this path, so there is no exception of a channel's to look for.
  if (session == nullptr || !StringArg(cx, args, 2, &text)) return true;
  // A numeric call id marks the reply to a request; null, or anything else that is not a number,
  // makes the text a notification.
  if (args.get(1).isNumber()) {
    session->SendResponse(IntArg(args, 1), text);
  } else {
    session->SendNotification(text);
  }
  return Delivered(cx);
}
BACKEND_NATIVE(Relay)

// The relay, made in the realm of context `id` (null once it died).
bool RelayInImpl(JSContext* cx, const JS::CallArgs& args, Backend* backend) {
  // Null is the answer for a dead context, so it is set before the first return that can meet one.
  args.rval().setNull();
  HandleScope scope(ToApi(backend->isolate()));
  Local<Context> context = backend->LiveContext(IntArg(args, 0));
  if (context.IsEmpty()) return true;
  JS::RootedObject relay(cx);
  {
    JS::RootedObject global(cx, GlobalOf(context));
    // A function belongs to the realm it is made in. Entering the debuggee's realm is what makes
    // the relay debuggee code; the inner block ends that realm before the function is wrapped for
    // the caller.
    JSAutoRealm realm(cx, global);
    JSFunction* fun = JS_NewFunction(cx, Relay, 3, 0, "relay");
    if (fun == nullptr) return false;
    relay = JS_GetFunctionObject(fun);
  }
  // The caller lives in another compartment and may not hold the function directly. The wrapping
  // has to happen in the caller's realm, hence after the block.
  if (!JS_WrapObject(cx, &relay)) return false;
  args.rval().setObject(*relay);
  return true;
}
BACKEND_NATIVE(RelayIn)

bool LogImpl(JSContext* cx, const JS::CallArgs& args, Backend* backend) {
  std::string text;
  if (Utf8Arg(cx, args, 0, &text)) fprintf(stderr, "%s\n", text.c_str());
  return true;
}
BACKEND_NATIVE(Log)

bool SetConsoleReportingImpl(JSContext* cx, const JS::CallArgs& args, Backend* backend) {
  // Only the value true switches reporting on; 1 or a missing argument switches it off.
  backend->SetConsoleReporting(IntArg(args, 0), args.get(1).isTrue());
  return true;
}
BACKEND_NATIVE(SetConsoleReporting)

// ----- The embedder -----

bool NowImpl(JSContext* cx, const JS::CallArgs& args, Backend* backend) {
  args.rval().setNumber(backend->client()->CurrentTimeMS());
  return true;
}
BACKEND_NATIVE(Now)

bool RunMessageLoopOnPauseImpl(JSContext* cx, const JS::CallArgs& args, Backend* backend) {
  // The client runs its loop inside this call, so messages handled there can enter the scripts
  // again before it returns. State the scripts need while paused must be in place beforehand.
  backend->client()->RunMessageLoopOnPause(IntArg(args, 0));
  return true;
}
BACKEND_NATIVE(RunMessageLoopOnPause)

bool QuitMessageLoopOnPauseImpl(JSContext* cx, const JS::CallArgs& args, Backend* backend) {
  backend->client()->QuitMessageLoopOnPause();
  return true;
}
BACKEND_NATIVE(QuitMessageLoopOnPause)

bool RunIfWaitingForDebuggerImpl(JSContext* cx, const JS::CallArgs& args, Backend* backend) {
  backend->client()->RunIfWaitingForDebugger(IntArg(args, 0));
  return true;
}
BACKEND_NATIVE(RunIfWaitingForDebugger)

bool AsyncCallStackDepthChangedImpl(JSContext* cx, const JS::CallArgs& args, Backend* backend) {
  backend->client()->AsyncCallStackDepthChanged(IntArg(args, 0));
  return true;
}
BACKEND_NATIVE(AsyncCallStackDepthChanged)

bool RequestIdleCallImpl(JSContext* cx, const JS::CallArgs& args, Backend* backend) {
  backend->RequestIdleCall();
  return true;
}
BACKEND_NATIVE(RequestIdleCall)

// ----- Contexts -----

bool ContextGlobalImpl(JSContext* cx, const JS::CallArgs& args, Backend* backend) {
  args.rval().setNull();
  HandleScope scope(ToApi(backend->isolate()));
  Local<Context> context = backend->LiveContext(IntArg(args, 0));
  if (context.IsEmpty()) return true;
  JS::RootedObject global(cx, GlobalOf(context));
  // The scripts get a cross-compartment wrapper of the debuggee's global, never the global itself.
  if (!JS_WrapObject(cx, &global)) return false;
  args.rval().setObject(*global);
  return true;
}
BACKEND_NATIVE(ContextGlobal)

bool ContextIdOfImpl(JSContext* cx, const JS::CallArgs& args, Backend* backend) {
  int id = 0;
  if (args.get(0).isObject()) {
    // The scripts see a debuggee's global through a wrapper, while contexts are known by the
    // global itself, so the wrapper is taken off first. A value that is not an object gives 0.
    id = backend->ContextIdOfGlobal(js::UncheckedUnwrap(&args[0].toObject()));
  }
  args.rval().setInt32(id);
  return true;
}
BACKEND_NATIVE(ContextIdOf)

// The engine's own error constructors of `global`'s realm, which its global Error and the
// others call (the runtime puts constructors of its own in their place): evaluation without
// side effects must know them to let `new Error()` run.
bool EngineErrorConstructorsImpl(JSContext* cx, const JS::CallArgs& args, Backend* backend) {
  args.rval().setNull();
  if (!args.get(0).isObject()) return true;
  JS::RootedObject global(cx, js::UncheckedUnwrap(&args[0].toObject()));
  // What is left after unwrapping may be an ordinary object or a global of the debugger's own;
  // both get null, like a value that is no object.
  if (!JS_IsGlobalObject(global) || IsDebuggerGlobal(global)) return true;
  JS::RootedObject list(cx);
  {
    // JS_GetClassObject answers for the current realm, so without this the list would hold the
    // debugger's own constructors.
    JSAutoRealm realm(cx, global);
    JS::RootedValueVector constructors(cx);
    for (JSProtoKey key :
         {JSProto_Error, JSProto_EvalError, JSProto_RangeError, JSProto_ReferenceError,
          JSProto_SyntaxError, JSProto_TypeError, JSProto_URIError, JSProto_AggregateError}) {
      JS::RootedObject constructor(cx);
      if (!JS_GetClassObject(cx, key, &constructor)) return false;
      if (constructor && !constructors.append(JS::ObjectValue(*constructor))) return false;
    }
    // The list is made in the debuggee's realm, beside the constructors it holds, so that a single
    // wrapping at the end covers everything.
    list = JS::NewArrayObject(cx, constructors);
    if (!list) return false;
  }
  if (!JS_WrapObject(cx, &list)) return false;
  args.rval().setObject(*list);
  return true;
}
BACKEND_NATIVE(EngineErrorConstructors)

bool DefaultContextImpl(JSContext* cx, const JS::CallArgs& args, Backend* backend) {
  args.rval().setInt32(backend->DefaultContextId(IntArg(args, 0)));
  return true;
}
BACKEND_NATIVE(DefaultContext)

// An object of the context filled by the embedder's command-line API.
bool CommandLineAPIImpl(JSContext* cx, const JS::CallArgs& args, Backend* backend) {
  args.rval().setNull();
  Isolate* isolate = ToApi(backend->isolate());
  HandleScope scope(isolate);
  Local<Context> context = backend->LiveContext(IntArg(args, 0));
  if (context.IsEmpty()) return true;
  // Declared outside the block so that the handle is still there when the context has been left
  // and the object is wrapped for the caller.
  Local<Object> target;
  {
    Context::Scope context_scope(context);
    // What the embedder's hook throws is caught and dropped here; the scripts still get the
    // object, with whatever had been installed by then.
    TryCatch try_catch(isolate);
    target = Object::New(isolate);
    backend->client()->InstallCommandLineAPI(context, target);
  }
  JS::RootedObject object(cx, ObjectOf(target));
  if (!JS_WrapObject(cx, &object)) return false;
  args.rval().setObject(*object);
  return true;
}
BACKEND_NATIVE(CommandLineAPI)

// ----- The layer's scripts -----

bool ScriptIdForImpl(JSContext* cx, const JS::CallArgs& args, Backend* backend) {
  std::string url;
  int id = 0;
  if (Utf8Arg(cx, args, 0, &url) && !url.empty()) {
    // The line goes into the lookup along with the name. An empty url is not looked up, and 0
    // means that no script was found.
    const ScriptRecord* record =
        FindScriptByName(backend->isolate(), url, static_cast<uint32_t>(IntArg(args, 1)));
    if (record != nullptr) id = record->id;
  }
  args.rval().setInt32(id);
  return true;
}
BACKEND_NATIVE(ScriptIdFor)

bool NewScriptIdImpl(JSContext* cx, const JS::CallArgs& args, Backend* backend) {
  // Draws from the isolate's own counter and moves it on: at 7 the caller gets 7 and the next call
  // gets 8.
  args.rval().setInt32(backend->isolate()->next_script_id++);
  return true;
}
BACKEND_NATIVE(NewScriptId)

bool ScriptSourceImpl(JSContext* cx, const JS::CallArgs& args, Backend* backend) {
  const ScriptRecord* record = FindScript(backend->isolate(), IntArg(args, 0));
  // An unknown id and a record made for a function both give undefined, not an empty string.
  if (record == nullptr || record->is_function) return true;
  JSString* text = NewString16(cx, record->source());
  if (text == nullptr) return false;
  args.rval().setString(text);
  return true;
}
BACKEND_NATIVE(ScriptSource)

// (context id, source, url, persist) -> the new script's id, or what compiling threw.
bool CompileScriptImpl(JSContext* cx, const JS::CallArgs& args, Backend* backend) {
  std::u16string source;
  std::u16string url;
  // Undefined is the third outcome, besides an id and a thrown value: it comes back when the
  // source or url is not a string, or when the context has died.
  if (!StringArg(cx, args, 1, &source) || !StringArg(cx, args, 2, &url)) return true;
  Isolate* isolate = ToApi(backend->isolate());
  HandleScope scope(isolate);
  Local<Context> context = backend->LiveContext(IntArg(args, 0));
  if (context.IsEmpty()) return true;
  // Rooted outside the block, because the value must outlive both the TryCatch and the stay in the
  // debuggee's context.
  JS::RootedValue result(cx);
  {
    Context::Scope context_scope(context);
    TryCatch try_catch(isolate);
    Local<String> text =
        String::NewFromTwoByte(isolate, reinterpret_cast<const uint16_t*>(source.data()),
                               NewStringType::kNormal, static_cast<int>(source.size()))
            .ToLocalChecked();
    Local<String> name =
        String::NewFromTwoByte(isolate, reinterpret_cast<const uint16_t*>(url.data()),
                               NewStringType::kNormal, static_cast<int>(url.size()))
            .ToLocalChecked();
    ScriptOrigin origin(name);
    Local<Script> script;
    if (Script::Compile(context, text, &origin).ToLocal(&script)) {
      int id = script->GetUnboundScript()->GetId();
      // Only a script compiled with persist set to true is kept under its id; otherwise the handle
      // ends with this call's scope.
      if (args.get(3).isTrue()) backend->KeepScript(id, script);
      result.setInt32(id);
    } else if (try_catch.HasCaught()) {
      // A compile error is handed back as a plain result and not thrown into the scripts, which
      // lets them report it to the frontend.
      result = ToJS(try_catch.Exception());
    }
  }
  // An id passes through unchanged, while an error object of the context becomes a wrapper the
  // caller may hold.
  if (!JS_WrapValue(cx, &result)) return false;
  args.rval().set(result);
  return true;
}
BACKEND_NATIVE(CompileScript)

// ----- Profiles, heap -----

bool ProfilerStartImpl(JSContext* cx, const JS::CallArgs& args, Backend* backend) {
  args.rval().setBoolean(backend->sampler()->Start(IntArg(args, 0)));
  return true;
}
BACKEND_NATIVE(ProfilerStart)

bool ProfilerStopImpl(JSContext* cx, const JS::CallArgs& args, Backend* backend) {
  std::string raw = backend->sampler()->Stop();
  JSString* text = NewStringFromUtf8(cx, raw.data(), raw.size());
  if (text == nullptr) return false;
  args.rval().setString(text);
  return true;
}
BACKEND_NATIVE(ProfilerStop)

// [bytes the engine's objects use, bytes its heap holds], as the isolate's statistics say.
bool HeapUsageImpl(JSContext* cx, const JS::CallArgs& args, Backend* backend) {
  HeapStatistics statistics;
  ToApi(backend->isolate())->GetHeapStatistics(&statistics);
  // Sizes are passed as doubles, since script numbers are; these are exact up to 2^53 bytes.
  JS::RootedValueArray<2> sizes(cx);
  sizes[0].setNumber(static_cast<double>(statistics.used_heap_size()));
  sizes[1].setNumber(static_cast<double>(statistics.total_heap_size()));
  JSObject* list = JS::NewArrayObject(cx, sizes);
  if (list == nullptr) return false;
  args.rval().setObject(*list);
  return true;
}
BACKEND_NATIVE(HeapUsage)

bool IsolateIdImpl(JSContext* cx, const JS::CallArgs& args, Backend* backend) {
  JSString* id = JS_NewStringCopyZ(cx, backend->isolate_id().c_str());
  if (id == nullptr) return false;
  args.rval().setString(id);
  return true;
}
BACKEND_NATIVE(IsolateId)

bool CollectGarbageImpl(JSContext* cx, const JS::CallArgs& args, Backend* backend) {
  // Marks every zone for collection; the collection after it takes only marked zones. It is not
  // incremental, so it has finished when the call returns.
  JS::PrepareForFullGC(cx);
  JS::NonIncrementalGC(cx, JS::GCOptions::Shrink, JS::GCReason::API);
  return true;
}
BACKEND_NATIVE(CollectGarbage)

bool TakeHeapSnapshotImpl(JSContext* cx, const JS::CallArgs& args, Backend* backend) {
  const int id = IntArg(args, 0);
  // Looking for the session first saves a walk of the heap that nobody would receive. The id is
  // passed on, not the pointer, because the session may end while output is sent. True says that a
  // snapshot was taken, not that all chunks arrived.
  bool ok =
      backend->FindSession(id) != nullptr && StreamHeapSnapshot(backend, id, args.get(1).isTrue());
  args.rval().setBoolean(ok);
  return true;
}
BACKEND_NATIVE(TakeHeapSnapshot)

bool ExactCountsImpl(JSContext* cx, const JS::CallArgs& args, Backend* backend) {
  // Holds are counted and not tied to a session, so the scripts must match each true with one
  // false. Anything but true drops a hold.
  HoldExactCounts(cx, args.get(0).isTrue());
  return true;
}
BACKEND_NATIVE(ExactCounts)

#undef BACKEND_NATIVE

const JSFunctionSpec kHostNatives[] = {
    JS_FN("respond", Respond, 3, 0),
    JS_FN("notify", Notify, 2, 0),
    JS_FN("relayIn", RelayIn, 1, 0),
    JS_FN("log", Log, 1, 0),
    JS_FN("setConsoleReporting", SetConsoleReporting, 2, 0),
    JS_FN("now", Now, 0, 0),
    JS_FN("runMessageLoopOnPause", RunMessageLoopOnPause, 1, 0),
    JS_FN("quitMessageLoopOnPause", QuitMessageLoopOnPause, 0, 0),
    JS_FN("runIfWaitingForDebugger", RunIfWaitingForDebugger, 1, 0),
    JS_FN("asyncCallStackDepthChanged", AsyncCallStackDepthChanged, 1, 0),
    JS_FN("requestIdleCall", RequestIdleCall, 0, 0),
    JS_FN("contextGlobal", ContextGlobal, 1, 0),
    JS_FN("contextIdOf", ContextIdOf, 1, 0),
    JS_FN("engineErrorConstructors", EngineErrorConstructors, 1, 0),
    JS_FN("defaultContext", DefaultContext, 1, 0),
    JS_FN("commandLineAPI", CommandLineAPI, 1, 0),
    JS_FN("scriptIdFor", ScriptIdFor, 2, 0),
    JS_FN("newScriptId", NewScriptId, 0, 0),
    JS_FN("scriptSource", ScriptSource, 1, 0),
    JS_FN("compileScript", CompileScript, 4, 0),
    JS_FN("profilerStart", ProfilerStart, 1, 0),
    JS_FN("profilerStop", ProfilerStop, 0, 0),
    JS_FN("heapUsage", HeapUsage, 0, 0),
    JS_FN("isolateId", IsolateId, 0, 0),
    JS_FN("collectGarbage", CollectGarbage, 0, 0),
    JS_FN("takeHeapSnapshot", TakeHeapSnapshot, 2, 0),
    JS_FN("exactCounts", ExactCounts, 1, 0),
    JS_FS_END};

}  // namespace

// `host` is read-only and permanent on the global, so no script there can replace or delete it.
// The first step that fails ends the chain, and false goes to the caller.
bool DefineHostNatives(JSContext* cx, JS::HandleObject global) {
  JS::RootedObject host(cx, JS_NewPlainObject(cx));
  return host && JS_DefineFunctions(cx, host, kHostNatives) &&
         JS_DefineProperty(cx, global, "host", host, JSPROP_READONLY | JSPROP_PERMANENT);
}

// ----- Stack frames -----

namespace {

// A frame copied into plain C++ values. It holds no pointers into the engine's heap, so a vector
// of these needs no rooting and can be carried from one realm to another.
struct CapturedFrame {
  std::string function;
  std::string url;
  uint32_t line = 0;
  uint32_t column = 0;
  uint32_t source_id = 0;
  int script_id = 0;
};

// The order of the six fields is what the scripts index by, so it must stay in step with them. A
// null string means that making it failed, which lets callers pass their results on without
// checking.
bool AppendFrame(JSContext* cx, JS::RootedValueVector* list, JSString* function, JSString* url,
                 uint32_t line, uint32_t column, uint32_t source_id, int script_id) {
  if (function == nullptr || url == nullptr) return false;
  JS::RootedValueArray<6> fields(cx);
  fields[0].setString(function);
  fields[1].setString(url);
  fields[2].setNumber(line);
  fields[3].setNumber(column);
  fields[4].setNumber(source_id);
  fields[5].setInt32(script_id);
  JS::RootedObject frame(cx, JS::NewArrayObject(cx, fields));
  return frame && list->append(JS::ObjectValue(*frame));
}

}  // namespace

// Works in two passes: the first reads the stack in the capture realm into C++ copies, the second
// builds the array in the caller's realm. Building inside the first would leave the scripts with
// objects of the wrong realm.
JSObject* CurrentFramesArray(IsolateImpl* isolate, JSObject* capture_realm_global, int limit) {
  JSContext* cx = isolate->cx;
  std::vector<CapturedFrame> frames;
  {
    JS::RootedObject global(cx, capture_realm_global);
    JSAutoRealm realm(cx, global);
    JS::RootedObject stack(cx);
    // `limit` must be above 0, as MaxFrames requires. A failed capture is not passed on: its
    // exception is cleared, `stack` stays null and the result is an empty array.
    if (!JS::CaptureCurrentStack(cx, &stack, JS::StackCapture(JS::MaxFrames(limit)))) {
      JS_ClearPendingException(cx);
    }
    JS::RootedObject frame(cx, stack ? FirstVisibleFrame(cx, stack) : nullptr);
    for (; frame; frame = OlderFrame(cx, frame)) {
      FrameInfo info;
      ReadFrame(cx, frame, &info);
      CapturedFrame captured;
      captured.function = info.function;
      captured.url = info.file;
      captured.line = info.line;
      captured.column = info.column;
      captured.source_id = info.source_id;
      // Code without a file name is not looked up; it gets 0, as does a file the layer has no
      // script for.
      const ScriptRecord* record =
          info.file.empty() ? nullptr : FindScriptByName(isolate, info.file, info.line);
      captured.script_id = record ? record->id : 0;
      frames.push_back(std::move(captured));
    }
  }
  JS::RootedValueVector list(cx);
  for (const CapturedFrame& f : frames) {
    JS::RootedString name(cx, NewStringFromUtf8(cx, f.function));
    // If the name could not be made its exception is already pending, so the url is not tried and
    // AppendFrame gets null for both.
    JS::RootedString url(cx, name ? NewStringFromUtf8(cx, f.url) : nullptr);
    if (!AppendFrame(cx, &list, name, url, f.line, f.column, f.source_id, f.script_id)) {
      return nullptr;
    }
  }
  return JS::NewArrayObject(cx, list);
}

// Gives frames reported by the embedder the same shape as captured ones, so the scripts read both
// alike. An empty vector makes an empty array; null means that an allocation failed.
JSObject* FramesArray(JSContext* cx, const std::vector<zelk_ext::DebuggerStackFrame>& frames) {
  JS::RootedValueVector list(cx);
  for (const zelk_ext::DebuggerStackFrame& f : frames) {
    JS::RootedString name(cx, NewString16(cx, f.function_name));
    JS::RootedString url(cx, name ? NewString16(cx, f.url) : nullptr);
    // These frames carry no source id of the engine's, so that field is 0 and only the layer's
    // script id can tell which script is meant.
    if (!AppendFrame(cx, &list, name, url, static_cast<uint32_t>(f.line),
                     static_cast<uint32_t>(f.column), 0, f.script_id)) {
      return nullptr;
    }
  }
  return JS::NewArrayObject(cx, list);
}

}  // namespace debugger
}  // namespace internal
}  // namespace v8
