// Promise init/resolve events from a private Debugger, delivered through it as they come, and
// parents from a wrapped then().
#include "promise_hooks.h"

#include <js/CallAndConstruct.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Object.h>
#include <js/Promise.h>
#include <js/PropertyAndElement.h>
#include <js/RealmIterators.h>
#include <js/RealmOptions.h>
#include <js/SourceText.h>
#include <js/Wrapper.h>
#include <jsfriendapi.h>

#include <cstring>

namespace v8 {
namespace internal {

namespace {

const JSClassOps kDebuggerGlobalOps = {
    nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, JS_GlobalObjectTraceHook};
const JSClass kDebuggerGlobalClass = {
    "PromiseEventsGlobal", JSCLASS_GLOBAL_FLAGS, &kDebuggerGlobalOps, nullptr, nullptr, nullptr};

enum ThenSlot { kOriginalThen = 0, kSourceSlot = 1 };

PromiseEventSource* SourceOf(JSObject* callee) {
  return static_cast<PromiseEventSource*>(
      js::GetFunctionNativeReserved(callee, kSourceSlot).toPrivate());
}

JSFunction* NewNative(JSContext* cx, JSNative native, unsigned nargs, const char* name,
                      PromiseEventSource* source) {
  JSFunction* fun = js::NewFunctionWithReserved(cx, native, nargs, 0, name);
  if (fun) {
    js::SetFunctionNativeReserved(JS_GetFunctionObject(fun), kSourceSlot, JS::PrivateValue(source));
  }
  return fun;
}

}  // namespace

struct PromiseEventNatives {
  // Debugger hooks: the event goes to Deliver through the Debugger's call of it.
  static bool Forward(JSContext* cx, const JS::CallArgs& args, bool init) {
    PromiseEventSource* source = SourceOf(&args.callee());
    args.rval().setUndefined();
    JS::RootedObject forwarder(cx, source->forwarder_);
    if (!forwarder) return true;
    JS::RootedValueArray<3> argv(cx);
    argv[0].setUndefined();
    argv[1].set(args.get(0));
    argv[2].setBoolean(init);
    JS::RootedValue completion(cx);
    if (!JS_CallFunctionName(cx, forwarder, "call", argv, &completion)) {
      JS_ClearPendingException(cx);
    }
    return true;
  }
  static bool OnNewPromise(JSContext* cx, unsigned argc, JS::Value* vp) {
    return Forward(cx, JS::CallArgsFromVp(argc, vp), true);
  }
  static bool OnPromiseSettled(JSContext* cx, unsigned argc, JS::Value* vp) {
    return Forward(cx, JS::CallArgsFromVp(argc, vp), false);
  }

  // (promise, init): runs in the contexts' compartment, where script may run.
  static bool Deliver(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    PromiseEventSource* source = SourceOf(&args.callee());
    bool init = args.get(1).isTrue();
    args.rval().setUndefined();
    if (!args.get(0).isObject()) return true;
    JS::RootedObject promise(cx, js::UncheckedUnwrap(&args[0].toObject()));
    if (JS::IsPromiseObject(promise) && source->enabled_) source->OnEvent(cx, promise, init);
    return true;
  }

  // Promise.prototype.then while events are on: the promise it derives gets the receiver as
  // its parent.
  static bool Then(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    PromiseEventSource* source = SourceOf(&args.callee());
    JS::RootedValue original(cx, js::GetFunctionNativeReserved(&args.callee(), kOriginalThen));
    JS::RootedValue receiver(cx, args.thisv());
    source->Flush(cx);
    JS::RootedObject parent(cx, receiver.isObject() ? &receiver.toObject() : nullptr);
    if (parent && !JS::IsPromiseObject(parent)) parent = nullptr;
    JS::RootedObject outer_parent(cx, source->then_parent_);
    source->then_parent_ = parent;
    JS::RootedValueVector argv(cx);
    bool ok = argv.append(args.array(), args.length()) &&
              JS::Call(cx, receiver, original, argv, args.rval());
    source->then_parent_ = outer_parent;
    if (!ok) return false;
    JS::RootedObject derived(cx, args.rval().isObject() ? &args.rval().toObject() : nullptr);
    if (derived && JS::IsPromiseObject(derived) && source->enabled_) {
      source->Init(cx, derived, parent);
    }
    return true;
  }
};

void PromiseEventSource::Events::trace(JSTracer* trc) {
  for (Event& e : queue) JS::TraceRoot(trc, &e.promise, "promise event");
}

PromiseEventSource::PromiseEventSource(JSContext* cx, PromiseEventSink* sink)
    : cx_(cx),
      sink_(sink),
      debugger_global_(cx),
      debugger_(cx),
      forwarder_(cx),
      then_parent_(cx),
      events_(cx) {}

void PromiseEventSource::OnEvent(JSContext* cx, JS::HandleObject promise, bool init) {
  if (!sink_->ScriptMayRun()) {
    events_.get().queue.push_back({promise, init});
    return;
  }
  Flush(cx);
  if (init) {
    if (settled_first_.erase(JS::GetPromiseID(promise))) return;
    // The first promise a wrapped then() makes is the one it derives.
    JS::RootedObject parent(cx, then_parent_);
    then_parent_ = nullptr;
    Init(cx, promise, parent);
    return;
  }
  // The engine reports a promise its executor settles before the promise itself, which then
  // comes once the executor returns.
  uint64_t id = JS::GetPromiseID(promise);
  if (!announced_.count(id)) {
    Init(cx, promise, nullptr);
    settled_first_.insert(id);
  }
  Deliver(cx, promise, false);
}

void PromiseEventSource::Announce(JSContext* cx, JS::HandleObject promise,
                                  JS::HandleObject parent) {
  Flush(cx);
  Init(cx, promise, parent);
}

void PromiseEventSource::Init(JSContext* cx, JS::HandleObject promise, JS::HandleObject parent) {
  if (!announced_.insert(JS::GetPromiseID(promise)).second) return;
  JSAutoRealm realm(cx, promise);
  sink_->OnPromiseInit(cx, promise, parent);
}

void PromiseEventSource::Deliver(JSContext* cx, JS::HandleObject promise, bool init) {
  if (init) {
    Init(cx, promise, nullptr);
    return;
  }
  announced_.erase(JS::GetPromiseID(promise));
  JSAutoRealm realm(cx, promise);
  sink_->OnPromiseResolve(cx, promise);
}

// SpiderMonkey reports a promise its executor resolves before the promise itself: its init
// event is moved ahead of the resolve.
void PromiseEventSource::Flush(JSContext* cx) {
  if (flushing_) return;
  flushing_ = true;
  std::deque<Event>& queue = events_.get().queue;
  JS::RootedObject promise(cx);
  while (!queue.empty()) {
    promise = queue.front().promise;
    bool init = queue.front().init;
    queue.pop_front();
    if (!init && !announced_.count(JS::GetPromiseID(promise))) {
      for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (it->init && it->promise == promise) {
          queue.erase(it);
          Deliver(cx, promise, true);
          break;
        }
      }
    }
    Deliver(cx, promise, init);
  }
  flushing_ = false;
}

PromiseEventSource::~PromiseEventSource() = default;

bool PromiseEventSource::IsOwnGlobal(JSObject* global) const {
  return debugger_global_ && global == debugger_global_;
}

bool PromiseEventSource::CreateDebugger(JSContext* cx) {
  JS::RealmOptions options;
  debugger_global_ =
      JS_NewGlobalObject(cx, &kDebuggerGlobalClass, nullptr, JS::DontFireOnNewGlobalHook, options);
  if (!debugger_global_) return false;
  JSAutoRealm realm(cx, debugger_global_);
  if (!JS_DefineDebuggerObject(cx, debugger_global_)) return false;
  const char* code = "new Debugger()";
  JS::SourceText<mozilla::Utf8Unit> src;
  if (!src.init(cx, code, strlen(code), JS::SourceOwnership::Borrowed)) return false;
  JS::CompileOptions opts(cx);
  opts.setFileAndLine("promise-events", 1);
  JS::RootedValue dbg(cx);
  if (!JS::Evaluate(cx, opts, src, &dbg) || !dbg.isObject()) return false;
  debugger_ = &dbg.toObject();
  JS::RootedObject on_new(cx, JS_GetFunctionObject(NewNative(cx, PromiseEventNatives::OnNewPromise,
                                                             1, "onNewPromise", this)));
  JS::RootedObject on_settled(
      cx, JS_GetFunctionObject(
              NewNative(cx, PromiseEventNatives::OnPromiseSettled, 1, "onPromiseSettled", this)));
  if (!on_new || !on_settled) return false;
  JS::RootedValue v(cx, JS::ObjectValue(*on_new));
  if (!JS_SetProperty(cx, debugger_, "onNewPromise", v)) return false;
  v.setObject(*on_settled);
  return JS_SetProperty(cx, debugger_, "onPromiseSettled", v);
}

// The Deliver native of `anchor`'s realm as the debugger's value, which it can call.
bool PromiseEventSource::CreateForwarder(JSContext* cx, JS::HandleObject anchor) {
  JS::RootedObject deliver(cx);
  {
    JSAutoRealm realm(cx, anchor);
    deliver = JS_GetFunctionObject(NewNative(cx, PromiseEventNatives::Deliver, 2, "deliver", this));
    if (!deliver) return false;
  }
  JS::RootedValue debuggee(cx);
  if (!AddDebuggee(cx, anchor, &debuggee) || !debuggee.isObject()) return false;
  JSAutoRealm realm(cx, debugger_global_);
  JS::RootedObject global(cx, &debuggee.toObject());
  JS::RootedValueArray<1> argv(cx);
  argv[0].setObject(*deliver);
  if (!JS_WrapValue(cx, argv[0])) return false;
  JS::RootedValue forwarder(cx);
  if (!JS_CallFunctionName(cx, global, "makeDebuggeeValue", argv, &forwarder) ||
      !forwarder.isObject()) {
    return false;
  }
  forwarder_ = &forwarder.toObject();
  return true;
}

bool PromiseEventSource::AddDebuggee(JSContext* cx, JS::HandleObject global,
                                     JS::MutableHandleValue debuggee) {
  JSAutoRealm realm(cx, debugger_global_);
  JS::RootedObject wrapped(cx, global);
  if (!JS_WrapObject(cx, &wrapped)) return false;
  JS::RootedValueArray<1> argv(cx);
  argv[0].setObject(*wrapped);
  return JS_CallFunctionName(cx, debugger_, "addDebuggee", argv, debuggee);
}

bool PromiseEventSource::WrapThen(JSContext* cx, JS::HandleObject global) {
  JSAutoRealm realm(cx, global);
  JS::RootedObject proto(cx, JS::GetPromisePrototype(cx));
  JS::RootedValue then(cx);
  if (!proto || !JS_GetProperty(cx, proto, "then", &then)) return false;
  if (then.isObject() && JS_IsNativeFunction(&then.toObject(), PromiseEventNatives::Then)) {
    return true;
  }
  JS::RootedObject wrapper(
      cx, JS_GetFunctionObject(NewNative(cx, PromiseEventNatives::Then, 2, "then", this)));
  if (!wrapper) return false;
  js::SetFunctionNativeReserved(wrapper, kOriginalThen, then);
  return JS_DefineProperty(cx, proto, "then", wrapper, 0);
}

bool PromiseEventSource::UnwrapThen(JSContext* cx, JS::HandleObject global) {
  JSAutoRealm realm(cx, global);
  JS::RootedObject proto(cx, JS::GetPromisePrototype(cx));
  JS::RootedValue then(cx);
  if (!proto || !JS_GetProperty(cx, proto, "then", &then)) return false;
  if (!then.isObject() || !JS_IsNativeFunction(&then.toObject(), PromiseEventNatives::Then)) {
    return true;  // replaced by script meanwhile: leave it
  }
  JS::RootedValue original(cx, js::GetFunctionNativeReserved(&then.toObject(), kOriginalThen));
  return JS_DefineProperty(cx, proto, "then", original, 0);
}

bool PromiseEventSource::AddContext(JSContext* cx, JS::HandleObject global) {
  if (!enabled_) return true;
  JS::RootedValue debuggee(cx);
  return AddDebuggee(cx, global, &debuggee) && WrapThen(cx, global);
}

namespace {

struct GlobalList {
  JSContext* cx;
  PromiseEventSource* source;
  JS::RootedObjectVector* globals;
};

void CollectGlobal(JSContext* cx, void* data, JS::Realm* realm, const JS::AutoRequireNoGC&) {
  auto* list = static_cast<GlobalList*>(data);
  JSObject* global = JS::GetRealmGlobalOrNull(realm);
  if (!global || list->source->IsOwnGlobal(global)) return;
  if (!list->globals->append(global)) js::ReportOutOfMemory(cx);
}

}  // namespace

bool PromiseEventSource::Enable(JSContext* cx, JS::HandleObject anchor) {
  if (enabled_) return true;
  if (!debugger_ && !CreateDebugger(cx)) return false;
  enabled_ = true;
  // Without the forwarder the events wait in the queue.
  if (!CreateForwarder(cx, anchor)) JS_ClearPendingException(cx);
  JS::RootedObjectVector globals(cx);
  GlobalList list{cx, this, &globals};
  JS::IterateRealms(cx, &list, CollectGlobal);
  for (size_t i = 0; i < globals.length(); i++) {
    // Realms hidden from debuggers cannot be watched; they keep working without events.
    if (!AddContext(cx, globals[i])) JS_ClearPendingException(cx);
  }
  return true;
}

void PromiseEventSource::Disable(JSContext* cx) {
  if (!enabled_) return;
  Flush(cx);
  enabled_ = false;
  forwarder_ = nullptr;
  then_parent_ = nullptr;
  JS::RootedObjectVector globals(cx);
  GlobalList list{cx, this, &globals};
  JS::IterateRealms(cx, &list, CollectGlobal);
  for (size_t i = 0; i < globals.length(); i++) {
    if (!UnwrapThen(cx, globals[i])) JS_ClearPendingException(cx);
  }
  JSAutoRealm realm(cx, debugger_global_);
  JS::RootedValue rval(cx);
  if (!JS_CallFunctionName(cx, debugger_, "removeAllDebuggees", JS::HandleValueArray::empty(),
                           &rval)) {
    JS_ClearPendingException(cx);
  }
  Flush(cx);
  announced_.clear();
  settled_first_.clear();
}

}  // namespace internal
}  // namespace v8
