// error.stack in V8's format, Error.captureStackTrace/stackTraceLimit/prepareStackTrace and
// CallSite objects over SpiderMonkey's SavedFrame stacks, plus Atomics.wake (and the engine's
// console, engine/src/debugger/console.cc).
#include <js/Array.h>
#include <js/CallAndConstruct.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/PropertySpec.h>
#include <js/Stack.h>
#include <jsfriendapi.h>

#include <cmath>

#include "api_internal.h"
#include "debugger/console.h"
#include "error_stack_api.h"
#include "saved_frames.h"

namespace v8 {
namespace internal {

namespace {

// Per-realm data shared by the natives installed here (reserved slot 1 of each of them). The
// error constructor is the global Error the realm's scripts see (see WrapErrorConstructors);
// the stack accessors are the ones every error gets.
enum RealmDataSlot {
  kCallSitePrototype,
  kErrorConstructor,
  kStackGetter,
  kStackSetter,
  kRealmDataSlots
};
const JSClass kRealmDataClass = {"ErrorStackData", JSCLASS_HAS_RESERVED_SLOTS(kRealmDataSlots),
                                 nullptr,          nullptr,
                                 nullptr,          nullptr};

enum NativeSlot { kFrameSlot = 0, kDataSlot = 1 };

const JSClass kCallSiteClass = {
    "CallSite", JSCLASS_HAS_RESERVED_SLOTS(1), nullptr, nullptr, nullptr, nullptr};

thread_local int t_preparing = 0;  // nesting of Error.prepareStackTrace calls

// Must be read before rval() is written: the callee shares its slot.
JSObject* RealmData(const JS::CallArgs& args) {
  return &js::GetFunctionNativeReserved(&args.callee(), kDataSlot).toObject();
}

JSObject* DataErrorConstructor(JSObject* data) {
  return &JS::GetReservedSlot(data, kErrorConstructor).toObject();
}

int LimitFrom(JSContext* cx, JS::HandleObject error_ctor) {
  JS::RootedValue v(cx);
  if (!JS_GetProperty(cx, error_ctor, "stackTraceLimit", &v)) {
    JS_ClearPendingException(cx);
    return -1;
  }
  if (!v.isNumber()) return -1;
  double d = v.toNumber();
  if (std::isnan(d) || d <= 0) return 0;
  return d > 10000 ? 10000 : static_cast<int>(d);
}

JSFunction* NewNative(JSContext* cx, JSNative native, unsigned nargs, const char* name,
                      JS::HandleObject data) {
  JSFunction* fun = js::NewFunctionWithReserved(cx, native, nargs, 0, name);
  if (fun)
    js::SetFunctionNativeReserved(JS_GetFunctionObject(fun), kDataSlot, JS::ObjectValue(*data));
  return fun;
}

bool ThrowTypeError(JSContext* cx, const char* text) {
  JS::RootedString message(cx, JS_NewStringCopyZ(cx, text));
  JS::RootedObject stack(cx);
  if (!message || !JS::CaptureCurrentStack(cx, &stack)) return false;
  JS::RootedString file(cx, JS_GetEmptyString(cx));
  JS::RootedValue error(cx);
  if (!JS::CreateError(cx, JSEXN_TYPEERR, stack, file, 0, 0, nullptr, message,
                       JS::NothingHandleValue, &error)) {
    return false;
  }
  JS_SetPendingException(cx, error);
  return false;
}

// ---- CallSite ------------------------------------------------------------------------------

bool CallSiteInfo(JSContext* cx, const JS::CallArgs& args, FrameInfo* info) {
  if (!args.thisv().isObject() || JS::GetClass(&args.thisv().toObject()) != &kCallSiteClass) {
    return ThrowTypeError(cx, "CallSite method called on an incompatible receiver");
  }
  JS::RootedObject frame(cx, &JS::GetReservedSlot(&args.thisv().toObject(), 0).toObject());
  return ReadFrame(cx, frame, info);
}

bool SetText(JSContext* cx, const std::string& text, JS::MutableHandleValue out) {
  JSString* s = NewStringFromUtf8(cx, text);
  if (!s) return false;
  out.setString(s);
  return true;
}

using CallSiteGetter = bool (*)(JSContext*, const FrameInfo&, JS::MutableHandleValue);

template <CallSiteGetter getter>
bool CallSiteMethod(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  FrameInfo info;
  if (!CallSiteInfo(cx, args, &info)) return false;
  return getter(cx, info, args.rval());
}

bool GetFileName(JSContext* cx, const FrameInfo& f, JS::MutableHandleValue out) {
  if (f.is_eval || f.file.empty()) {
    out.setUndefined();
    return true;
  }
  return SetText(cx, f.file, out);
}
bool GetLineNumber(JSContext*, const FrameInfo& f, JS::MutableHandleValue out) {
  if (f.line)
    out.setNumber(f.line);
  else
    out.setNull();
  return true;
}
bool GetColumnNumber(JSContext*, const FrameInfo& f, JS::MutableHandleValue out) {
  if (f.column)
    out.setNumber(f.column);
  else
    out.setNull();
  return true;
}
bool GetFunctionName(JSContext* cx, const FrameInfo& f, JS::MutableHandleValue out) {
  if (f.function.empty()) {
    out.setNull();
    return true;
  }
  return SetText(cx, f.function, out);
}
bool GetEvalOrigin(JSContext* cx, const FrameInfo& f, JS::MutableHandleValue out) {
  if (!f.is_eval) {
    out.setUndefined();
    return true;
  }
  return SetText(cx, f.eval_origin, out);
}
bool GetTypeName(JSContext* cx, const FrameInfo& f, JS::MutableHandleValue out) {
  if (f.type.empty()) {
    out.setNull();  // the receiver's type is known only from where a method is defined
    return true;
  }
  return SetText(cx, f.type, out);
}
bool GetMethodName(JSContext* cx, const FrameInfo& f, JS::MutableHandleValue out) {
  if (f.method.empty()) {
    out.setNull();  // recorded for accessors only
    return true;
  }
  return SetText(cx, f.method, out);
}
bool GetUndefined(JSContext*, const FrameInfo&, JS::MutableHandleValue out) {
  out.setUndefined();  // the receiver and function are not recorded (as V8 in strict code)
  return true;
}
bool IsToplevel(JSContext*, const FrameInfo& f, JS::MutableHandleValue out) {
  out.setBoolean(f.is_toplevel);
  return true;
}
bool IsEval(JSContext*, const FrameInfo& f, JS::MutableHandleValue out) {
  out.setBoolean(f.is_eval);
  return true;
}
bool IsConstructor(JSContext*, const FrameInfo& f, JS::MutableHandleValue out) {
  out.setBoolean(f.is_constructor);
  return true;
}
bool IsFalse(JSContext*, const FrameInfo&, JS::MutableHandleValue out) {
  out.setBoolean(false);  // native frames are never recorded
  return true;
}
bool CallSiteToString(JSContext* cx, const FrameInfo& f, JS::MutableHandleValue out) {
  return SetText(cx, FormatFrame(f), out);
}

const JSFunctionSpec kCallSiteMethods[] = {
    JS_FN("getThis", CallSiteMethod<GetUndefined>, 0, 0),
    JS_FN("getTypeName", CallSiteMethod<GetTypeName>, 0, 0),
    JS_FN("getFunction", CallSiteMethod<GetUndefined>, 0, 0),
    JS_FN("getFunctionName", CallSiteMethod<GetFunctionName>, 0, 0),
    JS_FN("getMethodName", CallSiteMethod<GetMethodName>, 0, 0),
    JS_FN("getFileName", CallSiteMethod<GetFileName>, 0, 0),
    JS_FN("getLineNumber", CallSiteMethod<GetLineNumber>, 0, 0),
    JS_FN("getColumnNumber", CallSiteMethod<GetColumnNumber>, 0, 0),
    JS_FN("getEvalOrigin", CallSiteMethod<GetEvalOrigin>, 0, 0),
    JS_FN("getScriptNameOrSourceURL", CallSiteMethod<GetFileName>, 0, 0),
    JS_FN("isToplevel", CallSiteMethod<IsToplevel>, 0, 0),
    JS_FN("isEval", CallSiteMethod<IsEval>, 0, 0),
    JS_FN("isNative", CallSiteMethod<IsFalse>, 0, 0),
    JS_FN("isConstructor", CallSiteMethod<IsConstructor>, 0, 0),
    JS_FN("toString", CallSiteMethod<CallSiteToString>, 0, 0),
    JS_FS_END};

// ---- formatting ------------------------------------------------------------------------------

bool CallPrepareStackTrace(JSContext* cx, JS::HandleObject data, JS::HandleObject error,
                           JS::HandleObject top, int limit, JS::HandleValue prepare,
                           JS::MutableHandleValue out) {
  JS::RootedObject sites(cx, JS::NewArrayObject(cx, 0));
  if (!sites) return false;
  JS::RootedObject proto(cx, &JS::GetReservedSlot(data, kCallSitePrototype).toObject());
  JS::RootedObject frame(cx, FirstVisibleFrame(cx, top));
  for (int i = 0; frame && i < limit; i++) {
    JS::RootedObject site(cx, JS_NewObjectWithGivenProto(cx, &kCallSiteClass, proto));
    if (!site) return false;
    JS::SetReservedSlot(site, 0, JS::ObjectValue(*frame));
    if (!JS_DefineElement(cx, sites, i, site, JSPROP_ENUMERATE)) return false;
    frame = OlderFrame(cx, frame);
  }
  JS::RootedValueArray<2> argv(cx);
  argv[0].setObject(*error);
  argv[1].setObject(*sites);
  JS::RootedValue receiver(cx, JS::ObjectValue(*DataErrorConstructor(data)));
  t_preparing++;
  bool ok = JS::Call(cx, receiver, prepare, argv, out);
  t_preparing--;
  return ok;
}

// The realm data of the context whose script reads the stack, or `own` when that is not known.
// As in V8, Error.prepareStackTrace is the reader's: an error thrown inside a vm context and
// read by the code that ran it gets the formatter of the reading context.
JSObject* ReaderRealmData(JSContext* cx, JSObject* own) {
  JSObject* caller = JS::GetScriptedCallerGlobal(cx);
  if (caller == nullptr || caller == JS::GetNonCCWObjectGlobal(own)) return own;
  if (JSCLASS_RESERVED_SLOTS(JS::GetClass(caller)) <= kContextDataSlot) return own;
  ContextData* context = GetContextData(caller);
  if (context == nullptr) return own;
  auto entry = context->object_cache.find(&kRealmDataClass);
  return entry == context->object_cache.end() ? own : entry->second.get();
}

// The value of error.stack for `error` whose frames start at `top`; `data` is the error's realm
// data, which gives the frame limit.
bool FormatStack(JSContext* cx, JS::HandleObject data, JS::HandleObject error, JS::HandleObject top,
                 JS::MutableHandleValue out) {
  JS::RootedObject error_ctor(cx, DataErrorConstructor(data));
  int limit = LimitFrom(cx, error_ctor);
  if (limit < 0) {
    out.setUndefined();
    return true;
  }
  if (t_preparing == 0) {
    JS::RootedObject reader(cx, ReaderRealmData(cx, data));
    JS::RootedObject reader_global(cx, JS::GetNonCCWObjectGlobal(reader));
    JSAutoRealm realm(cx, reader_global);
    JS::RootedObject reader_ctor(cx, DataErrorConstructor(reader));
    JS::RootedValue prepare(cx);
    if (!JS_GetProperty(cx, reader_ctor, "prepareStackTrace", &prepare)) return false;
    if (prepare.isObject() && JS::IsCallable(&prepare.toObject())) {
      return CallPrepareStackTrace(cx, reader, error, top, limit, prepare, out);
    }
  }
  return SetText(cx, FormatStackText(cx, error, top, limit), out);
}

// Replaces an accessor by the data property V8 leaves after the first read; quietly keeps the
// accessor when the object does not allow it (frozen errors).
void CacheStack(JSContext* cx, JS::HandleObject obj, JS::HandleValue value) {
  if (!JS_DefineProperty(cx, obj, "stack", value, 0)) JS_ClearPendingException(cx);
}

bool IsErrorObject(JSContext* cx, JS::HandleObject obj) {
  js::ESClass cls;
  if (!JS::GetBuiltinClass(cx, obj, &cls)) {
    JS_ClearPendingException(cx);
    return false;
  }
  return cls == js::ESClass::Error;
}

// Error.prototype.stack getter: every error, engine-made ones included, gets V8's text.
bool ErrorStackGetter(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedObject data(cx, RealmData(args));
  args.rval().setUndefined();
  if (!args.thisv().isObject()) return true;
  JS::RootedObject self(cx, &args.thisv().toObject());
  if (!IsErrorObject(cx, self)) return true;
  JS::RootedObject top(cx, JS::ExceptionStackOrNull(self));
  if (!FormatStack(cx, data, self, top, args.rval())) return false;
  CacheStack(cx, self, args.rval());
  return true;
}

bool StackSetter(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  args.rval().setUndefined();
  if (!args.thisv().isObject()) return true;
  JS::RootedObject self(cx, &args.thisv().toObject());
  return JS_DefineProperty(cx, self, "stack", args.get(0), 0);
}

// Own "stack" accessor left by Error.captureStackTrace; slot 0 holds the captured frames.
bool CapturedStackGetter(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedObject data(cx, RealmData(args));
  JS::RootedObject top(cx,
                       js::GetFunctionNativeReserved(&args.callee(), kFrameSlot).toObjectOrNull());
  args.rval().setUndefined();
  if (!args.thisv().isObject()) return true;
  JS::RootedObject self(cx, &args.thisv().toObject());
  if (!FormatStack(cx, data, self, top, args.rval())) return false;
  CacheStack(cx, self, args.rval());
  return true;
}

// Number of lines of a function's source text, to tell whether a frame lies inside it.
uint32_t FunctionLineCount(JSContext* cx, JS::HandleFunction fun) {
  JS::RootedString src(cx, JS_DecompileFunction(cx, fun));
  if (!src) {
    JS_ClearPendingException(cx);
    return 0;
  }
  std::string text = ToUtf8(cx, src);
  uint32_t lines = 1;
  for (char c : text) lines += c == '\n';
  return lines;
}

// Whether the topmost frames up to and including a call of `fn` should be dropped at `frame`.
struct FunctionMatcher {
  std::string name;
  std::string file;
  uint32_t first_line = 0;
  uint32_t last_line = 0;
  bool usable = false;

  FunctionMatcher(JSContext* cx, JS::HandleObject fn_obj) {
    JS::RootedFunction fun(cx, JS_GetObjectFunction(fn_obj));
    while (fun && JS_IsFunctionBound(fun))
      fun = JS_GetObjectFunction(JS_GetBoundFunctionTarget(fun));
    if (!fun) return;
    JS::RootedString id(cx, JS_GetFunctionDisplayId(fun));
    std::string method;
    if (id) name = V8FunctionName(ToUtf8(cx, id), &method);
    JSScript* script = JS_GetFunctionScript(cx, fun);  // null for native functions
    if (!script) {
      JS_ClearPendingException(cx);
      return;
    }
    const char* filename = JS_GetScriptFilename(script);
    file = filename ? filename : "";
    first_line = JS_GetScriptBaseLineNumber(cx, script);
    uint32_t count = FunctionLineCount(cx, fun);
    last_line = count ? first_line + count - 1 : UINT32_MAX;
    usable = true;
  }

  bool Matches(JSContext* cx, JS::HandleObject frame) const {
    FrameInfo info;
    ReadFrame(cx, frame, &info);
    return info.file == file && info.line >= first_line && info.line <= last_line &&
           (name.empty() || info.function == name || info.function.empty());
  }
};

bool CaptureStackTrace(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (!args.get(0).isObject()) {
    return ThrowTypeError(cx, "Invalid argument");
  }
  JS::RootedObject target(cx, &args[0].toObject());
  JS::RootedObject data(cx, RealmData(args));
  JS::RootedObject error_ctor(cx, DataErrorConstructor(data));
  int limit = LimitFrom(cx, error_ctor);
  bool skip = args.get(1).isObject() && JS::IsCallable(&args[1].toObject());
  JS::RootedObject stack(cx);
  if (limit > 0 || skip) {
    JS::StackCapture capture =
        skip ? JS::StackCapture(JS::AllFrames()) : JS::StackCapture(JS::MaxFrames(limit));
    if (!JS::CaptureCurrentStack(cx, &stack, std::move(capture))) return false;
  }
  if (skip) {
    JS::RootedObject fn(cx, &args[1].toObject());
    FunctionMatcher matcher(cx, fn);
    if (matcher.usable) {
      JS::RootedObject frame(cx, FirstVisibleFrame(cx, stack));
      while (frame && !matcher.Matches(cx, frame)) frame = OlderFrame(cx, frame);
      // V8 leaves an empty trace when fn is not on the stack.
      stack = frame ? OlderFrame(cx, frame) : nullptr;
    }
  }
  JS::RootedObject getter(
      cx, JS_GetFunctionObject(NewNative(cx, CapturedStackGetter, 0, "stack", data)));
  JS::RootedObject setter(cx, JS_GetFunctionObject(NewNative(cx, StackSetter, 1, "stack", data)));
  if (!getter || !setter) return false;
  js::SetFunctionNativeReserved(getter, kFrameSlot, JS::ObjectOrNullValue(stack));
  if (!JS_DefineProperty(cx, target, "stack", getter, setter, 0)) return false;
  args.rval().setUndefined();
  return true;
}

// ---- error constructors ------------------------------------------------------------------------

// V8 gives every error an own "stack" (an accessor until first read, then a data property).
// The engine's error constructors make errors without one, so each global error constructor
// is a native that constructs through the engine's and adds the accessor. Being native, it
// leaves no frame in the stack the engine records. Errors the engine raises itself (a
// property of undefined, say) never pass through it and have their stack from the prototype.
enum ConstructorSlot { kEngineConstructor = 0 };

bool ConstructError(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedObject data(cx, RealmData(args));
  JS::RootedObject callee(cx, &args.callee());
  JS::RootedValue engine_ctor(cx, js::GetFunctionNativeReserved(callee, kEngineConstructor));
  // Called without new, it constructs as with new (as the engine's constructors do).
  JS::RootedObject new_target(cx, args.isConstructing() ? &args.newTarget().toObject() : callee);
  JS::RootedValue target(cx, JS::ObjectValue(*new_target));
  JS::RootedValueVector argv(cx);
  if (!argv.append(args.array(), args.length())) return false;
  JS::RootedObject error(cx);
  if (!JS::Construct(cx, engine_ctor, new_target, JS::HandleValueArray(argv), &error)) {
    return false;
  }
  JS::RootedObject getter(cx, &JS::GetReservedSlot(data, kStackGetter).toObject());
  JS::RootedObject setter(cx, &JS::GetReservedSlot(data, kStackSetter).toObject());
  if (!JS_DefineProperty(cx, error, "stack", getter, setter, 0)) return false;
  args.rval().setObject(*error);
  return true;
}

// The global constructors of the realm's error kinds, each replaced by ConstructError over the
// engine's: same prototype (whose constructor it becomes), name and length, and the same
// chain (TypeError's prototype is Error). Returns the new Error.
JSObject* WrapErrorConstructors(JSContext* cx, JS::HandleObject global, JS::HandleObject data) {
  static const struct {
    JSProtoKey key;
    const char* name;
  } kKinds[] = {{JSProto_Error, "Error"},
                {JSProto_EvalError, "EvalError"},
                {JSProto_RangeError, "RangeError"},
                {JSProto_ReferenceError, "ReferenceError"},
                {JSProto_SyntaxError, "SyntaxError"},
                {JSProto_TypeError, "TypeError"},
                {JSProto_URIError, "URIError"}};
  JS::RootedObject error_wrapper(cx);
  for (const auto& kind : kKinds) {
    JS::RootedObject engine_ctor(cx);
    if (!JS_GetClassObject(cx, kind.key, &engine_ctor) || !engine_ctor) return nullptr;
    JSFunction* fun =
        js::NewFunctionWithReserved(cx, ConstructError, 1, JSFUN_CONSTRUCTOR, kind.name);
    if (!fun) return nullptr;
    JS::RootedObject wrapper(cx, JS_GetFunctionObject(fun));
    js::SetFunctionNativeReserved(wrapper, kEngineConstructor, JS::ObjectValue(*engine_ctor));
    js::SetFunctionNativeReserved(wrapper, kDataSlot, JS::ObjectValue(*data));
    JS::RootedValue proto(cx);
    if (!JS_GetProperty(cx, engine_ctor, "prototype", &proto) || !proto.isObject()) return nullptr;
    JS::RootedObject proto_obj(cx, &proto.toObject());
    JS::RootedValue wrapper_value(cx, JS::ObjectValue(*wrapper));
    if (!JS_DefineProperty(cx, wrapper, "prototype", proto, JSPROP_READONLY | JSPROP_PERMANENT) ||
        !JS_DefineProperty(cx, proto_obj, "constructor", wrapper_value, 0) ||
        !JS_DefineProperty(cx, global, kind.name, wrapper_value, 0)) {
      return nullptr;
    }
    if (kind.key == JSProto_Error) {
      error_wrapper = wrapper;
    } else if (!JS_SetPrototype(cx, wrapper, error_wrapper)) {
      return nullptr;
    }
  }
  return error_wrapper;
}

// ---- Atomics.wake --------------------------------------------------------------------------

bool InstallAtomicsWake(JSContext* cx, JS::HandleObject global) {
  JS::RootedValue atomics(cx), notify(cx);
  if (!JS_GetProperty(cx, global, "Atomics", &atomics)) return false;
  if (!atomics.isObject()) return true;  // shared memory is off in this context
  JS::RootedObject obj(cx, &atomics.toObject());
  if (!JS_GetProperty(cx, obj, "notify", &notify)) return false;
  if (notify.isUndefined()) return true;
  return JS_DefineProperty(cx, obj, "wake", notify, 0);
}

}  // namespace

int CurrentStackTraceLimit(JSContext* cx) {
  // Error.stackTraceLimit lives on the global Error, the constructor of the engine's
  // Error.prototype (WrapErrorConstructors).
  JS::RootedObject error_proto(cx, JS::GetRealmErrorPrototype(cx));
  JS::RootedValue ctor(cx);
  if (!error_proto || !JS_GetProperty(cx, error_proto, "constructor", &ctor) || !ctor.isObject()) {
    JS_ClearPendingException(cx);
    return GetFlags().stack_trace_limit;
  }
  JS::RootedObject error_ctor(cx, &ctor.toObject());
  return LimitFrom(cx, error_ctor);
}

bool InstallErrorStackApi(JSContext* cx, JS::HandleObject global) {
  JS::RootedObject error_proto(cx, JS::GetRealmErrorPrototype(cx));
  if (!error_proto) return false;

  JS::RootedObject callsite_proto(cx, JS_NewPlainObject(cx));
  if (!callsite_proto || !JS_DefineFunctions(cx, callsite_proto, kCallSiteMethods)) return false;
  JS::RootedObject data(cx, JS_NewObject(cx, &kRealmDataClass));
  if (!data) return false;
  JS::SetReservedSlot(data, kCallSitePrototype, JS::ObjectValue(*callsite_proto));
  // Found from the global when another context's error is read here (ReaderRealmData).
  if (ContextData* context = GetContextData(global)) context->object_cache[&kRealmDataClass] = data;

  JS::RootedObject getter(cx,
                          JS_GetFunctionObject(NewNative(cx, ErrorStackGetter, 0, "stack", data)));
  JS::RootedObject setter(cx, JS_GetFunctionObject(NewNative(cx, StackSetter, 1, "stack", data)));
  JS::RootedObject capture(
      cx, JS_GetFunctionObject(NewNative(cx, CaptureStackTrace, 2, "captureStackTrace", data)));
  if (!getter || !setter || !capture) return false;
  JS::SetReservedSlot(data, kStackGetter, JS::ObjectValue(*getter));
  JS::SetReservedSlot(data, kStackSetter, JS::ObjectValue(*setter));
  JS::RootedObject error_ctor(cx, WrapErrorConstructors(cx, global, data));
  if (!error_ctor) return false;
  JS::SetReservedSlot(data, kErrorConstructor, JS::ObjectValue(*error_ctor));
  if (!JS_DefineProperty(cx, error_proto, "stack", getter, setter, 0)) return false;
  if (!JS_DefineProperty(cx, error_ctor, "captureStackTrace", capture, 0)) return false;
  if (!JS_DefineProperty(cx, error_ctor, "stackTraceLimit",
                         static_cast<double>(GetFlags().stack_trace_limit), JSPROP_ENUMERATE)) {
    return false;
  }
  return debugger::InstallEngineConsole(cx, global) && InstallAtomicsWake(cx, global);
}

}  // namespace internal
}  // namespace v8
