// The natives behind template functions, native accessors and Function::New, and the
// out-of-line stores of ReturnValue. The call path allocates nothing on the engine heap unless
// it constructs: the info object lives on the stack, arguments are read in place from the
// engine's (rooted) argument vector, and the few extra slots come from the handle arena.
#include <atomic>

#include "templates_internal.h"

namespace v8 {
namespace internal {

namespace {

const JSErrorFormatString kIllegalInvocation = {"IllegalInvocation", "Illegal invocation", 0,
                                                JSEXN_TYPEERR};

const JSErrorFormatString* TemplateErrorMessage(void*, unsigned) {
  return &kIllegalInvocation;
}

// Where the reserved slots of a function made by NewFunctionWithReserved sit inside it: the
// engine only offers an out-of-line accessor, which the call path would pay on every call.
// The layout is one C++ struct for all such functions; found at start-up (0: not known).
std::atomic<ptrdiff_t> g_reserved_slots_offset{0};

inline const JS::Value& ReservedSlot(JSObject* fn, size_t which) {
  ptrdiff_t offset = g_reserved_slots_offset.load(std::memory_order_relaxed);
  if (offset == 0) return js::GetFunctionNativeReserved(fn, which);
  return reinterpret_cast<const JS::Value*>(reinterpret_cast<const char*>(fn) + offset)[which];
}

JS::Value* NewSlot(IsolateImpl* isolate, const JS::Value& v) {
  return isolate->arena.Allocate(v);
}

JS::Value* UndefinedSlot(IsolateImpl* isolate) {
  return &isolate->roots[kUndefinedRoot];
}

// API callbacks see an object receiver, as sloppy-mode functions do. Takes only `vp` so that
// the callers' CallArgs need not live in memory on their fast paths.
bool BoxPrimitiveReceiver(JSContext* cx, JS::Value* vp) {
  JS::RootedObject self(cx);
  if (!JS::CallArgsFromVp(0, vp).computeThis(cx, &self)) return false;
  vp[1].setObject(*self);
  return true;
}

// A plain call `f()` passes undefined, which stands for the current global: only the globals
// of contexts with interceptors have a window proxy (their global proxy), so this is exactly
// what computeThis would find, minus its rooting and out-of-line boxing (the bulk of the cost
// of such a call).
inline bool BoxReceiver(JSContext* cx, JS::Value* vp) {
  if (vp[1].isObject()) return true;
  if (vp[1].isNullOrUndefined()) {
    if (JSObject* global = JS::CurrentGlobalOrNull(cx)) {
      if (JS::GetClass(global) == &kProxiedGlobalClass) global = GlobalProxyOf(global);
      vp[1].setObject(*global);
      return true;
    }
  }
  return BoxPrimitiveReceiver(cx, vp);
}

template <class T>
FunctionCallbackInfo<T> MakeCallInfo(IsolateImpl* isolate, const JS::CallArgs& args, JS::Value* vp,
                                     JS::Value* callee, JS::Value* self, JS::Value* data,
                                     bool construct) {
  return CallbackAccess::MakeFunctionInfo<T>(ToApi(isolate), vp, static_cast<int>(args.length()),
                                             callee, self, data, construct);
}

}  // namespace

void FindReservedSlotsOffset(JSContext* cx) {
  if (g_reserved_slots_offset.load() != 0) return;
  JS::RootedFunction fun(cx, js::NewFunctionWithReserved(cx, FunctionTemplateCall, 0, 0, nullptr));
  if (!fun) return;
  JSObject* obj = JS_GetFunctionObject(fun);
  const char* base = reinterpret_cast<const char*>(obj);
  const char* first = reinterpret_cast<const char*>(&js::GetFunctionNativeReserved(obj, 0));
  const char* second = reinterpret_cast<const char*>(&js::GetFunctionNativeReserved(obj, 1));
  if (first > base && second == first + sizeof(JS::Value)) g_reserved_slots_offset = first - base;
}

void ThrowIllegalInvocation(JSContext* cx) {
  JS_ReportErrorNumberASCII(cx, TemplateErrorMessage, nullptr, 0);
}

namespace {

// `new` on a template function: the instance comes first (JS_NewObjectForConstructor reads
// new.target), and the callback's result replaces it only when it is an object.
bool ConstructCall(JSContext* cx, const JS::CallArgs& args, JS::Value* vp) {
  auto* info = static_cast<FunctionTemplateInfo*>(ReservedSlot(&args.callee(), 0).toPrivate());
  IsolateImpl* isolate = info->isolate;
  // Opening the scope is a safe point (it may collect): the callee is read from its slot after.
  CallbackScope scope(isolate);
  JS::Value* callee_slot = NewSlot(isolate, args.calleev());
  // The data handle refers to the template's own (traced, never moving) field.
  JS::Value* data = const_cast<JS::Value*>(info->data.unsafeGet());
  JSObject* obj = NewInstanceForConstruct(cx, info, args);
  if (!obj) return false;
  JS::Value* self = NewSlot(isolate, JS::ObjectValue(*obj));
  args.rval().setUndefined();
  if (info->callback) {
    info->callback(MakeCallInfo<Value>(isolate, args, vp, callee_slot, self, data, true));
    if (!scope.Succeeded()) return false;
  }
  if (!args.rval().isObject()) args.rval().set(*self);
  return true;
}

}  // namespace

namespace {

// The same for a template function, whose second reserved slot holds its realm's global.
inline bool BoxTemplateReceiver(JSContext* cx, JS::Value* vp) {
  if (vp[1].isObject()) return true;
  if (vp[1].isNullOrUndefined()) {
    vp[1] = ReservedSlot(&vp[0].toObject(), 1);
    return true;
  }
  return BoxPrimitiveReceiver(cx, vp);
}

// Every template function call the lean path below does not take.
bool GeneralTemplateCall(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (args.isConstructing()) return ConstructCall(cx, args, vp);
  // The callee's slot becomes the return value: read everything from it first.
  auto* info = static_cast<FunctionTemplateInfo*>(ReservedSlot(&args.callee(), 0).toPrivate());
  if (!BoxTemplateReceiver(cx, vp)) return false;
  if (info->signature && !IsInstanceOf(&vp[1].toObject(), info->signature)) {
    ThrowIllegalInvocation(cx);
    return false;
  }
  IsolateImpl* isolate = info->isolate;
  uint32_t failures = isolate->failure_epoch;
  CallbackScope scope(isolate);
  JS::Value* callee_slot = NewSlot(isolate, args.calleev());
  // The data handle refers to the template's own (traced, never moving) field.
  JS::Value* data = const_cast<JS::Value*>(info->data.unsafeGet());
  args.rval().setUndefined();
  if (!info->callback) return true;
  info->callback(MakeCallInfo<Value>(isolate, args, vp, callee_slot, vp + 1, data, false));
  bool ok = scope.Succeeded();
  // GC stress sends every call here: check what the lean path relies on.
  if (isolate->gc_stress && !ok && !isolate->terminating && isolate->failure_epoch == failures)
    FatalError("v8::FunctionCallback", "an exception was left pending without being reported");
  return ok;
}

}  // namespace

// The common call, on every call from script into a template function and so kept lean: a
// receiver its signature (if any) accepts, no safe-point work waiting, and room in the arena's
// current block (which is then not sealed, so a HandleScope is open and its depth needs no
// change). What changes is saved and stored back, not counted up and down, which keeps each call
// off the previous call's chain of read-modify-writes. Success needs no question to the engine
// while the isolate's failure epoch stands still: every API failure that leaves an exception for
// the calling script, and the start of termination, moves it on.
bool FunctionTemplateCall(JSContext* cx, unsigned argc, JS::Value* vp) {
  if (vp[1].isMagic()) return GeneralTemplateCall(cx, argc, vp);  // constructing
  auto* info = static_cast<FunctionTemplateInfo*>(ReservedSlot(&vp[0].toObject(), 0).toPrivate());
  IsolateImpl* isolate = info->isolate;
  HandleArena& arena = isolate->arena;
  JS::Value* const next = arena.next_;
  if (next == arena.limit_ || isolate->safe_point_work.load(std::memory_order_relaxed) ||
      !info->callback) {
    return GeneralTemplateCall(cx, argc, vp);
  }
  if (!BoxTemplateReceiver(cx, vp)) return false;
  // A receiver the signature refuses gets its error from the general path.
  if (info->signature && !IsInstanceOf(&vp[1].toObject(), info->signature))
    return GeneralTemplateCall(cx, argc, vp);
  const size_t block = arena.block_;
  const int depth = isolate->callback_depth;
  const uint32_t failures = isolate->failure_epoch;
  isolate->callback_depth = depth + 1;
  // The callee's slot becomes the return value: its handle is a copy in the arena.
  arena.next_ = next + 1;
  *next = vp[0];
  vp[0].setUndefined();
  info->callback(CallbackAccess::MakeFunctionInfo<Value>(
      ToApi(isolate), vp, static_cast<int>(argc), next, vp + 1,
      const_cast<JS::Value*>(info->data.unsafeGet()), false));
  isolate->callback_depth = depth;
  arena.next_ = next;
  if (arena.block_ != block) {
    // The callback filled the block: back to this one, whose end was the limit.
    arena.block_ = block;
    arena.block_end_ = arena.limit_ = arena.blocks_[block] + HandleArena::kBlockSlots;
  }
  return isolate->failure_epoch == failures || CallbackScope::CallbackSucceeded(isolate);
}

namespace {

AccessorRecord* RecordOf(const JS::CallArgs& args) {
  return static_cast<AccessorRecord*>(ReservedSlot(&args.callee(), 0).toPrivate());
}

bool CheckAccessorReceiver(JSContext* cx, AccessorRecord* record, JSObject* self) {
  if (!record->signature || IsInstanceOf(self, record->signature)) return true;
  ThrowIllegalInvocation(cx);
  return false;
}

// A lazy data property becomes a plain data property holding the first value read.
bool ReplaceLazy(JSContext* cx, AccessorRecord* record, JS::HandleObject holder,
                 JS::HandleValue value) {
  JS::RootedValue name(cx, record->name);
  JS::RootedId id(cx);
  if (!JS_ValueToId(cx, name, &id)) return false;
  return JS_DefinePropertyById(cx, holder, id, value, JSAttributes(record->attributes));
}

}  // namespace

bool AccessorGetterCall(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  AccessorRecord* record = RecordOf(args);
  IsolateImpl* isolate = record->isolate;
  CallbackScope scope(isolate);
  if (!BoxReceiver(cx, vp)) return false;
  if (!CheckAccessorReceiver(cx, record, &vp[1].toObject())) return false;
  JS::Value* name = NewSlot(isolate, record->name);
  JS::Value* data = NewSlot(isolate, record->data);
  args.rval().setUndefined();
  auto info =
      CallbackAccess::MakePropertyInfo<Value>(ToApi(isolate), vp + 1, vp + 1, data, vp, false);
  record->getter(HandleAccess::Make<Name>(name), info);
  if (!scope.Succeeded()) return false;
  if (record->lazy) {
    JS::RootedObject holder(cx, &vp[1].toObject());
    return ReplaceLazy(cx, record, holder, args.rval());
  }
  return true;
}

bool AccessorSetterCall(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  AccessorRecord* record = RecordOf(args);
  IsolateImpl* isolate = record->isolate;
  CallbackScope scope(isolate);
  if (!BoxReceiver(cx, vp)) return false;
  if (!CheckAccessorReceiver(cx, record, &vp[1].toObject())) return false;
  JS::Value* name = NewSlot(isolate, record->name);
  JS::Value* data = NewSlot(isolate, record->data);
  JS::Value* value = argc > 0 ? args.array() : UndefinedSlot(isolate);
  JS::Value* ignored = NewSlot(isolate, JS::UndefinedValue());
  auto info =
      CallbackAccess::MakePropertyInfo<void>(ToApi(isolate), vp + 1, vp + 1, data, ignored, false);
  record->setter(HandleAccess::Make<Name>(name), HandleAccess::Make<Value>(value), info);
  args.rval().setUndefined();
  return scope.Succeeded();
}

namespace {

// Function::New: slot 0 holds the callback itself, slot 1 the data; no template is made.
bool PlainFunctionCall(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  auto callback = reinterpret_cast<FunctionCallback>(ReservedSlot(&args.callee(), 0).toPrivate());
  IsolateImpl* isolate = CurrentIsolate();
  CallbackScope scope(isolate);
  JS::Value* callee_slot = NewSlot(isolate, args.calleev());
  JS::Value* data = NewSlot(isolate, ReservedSlot(&args.callee(), 1));
  bool construct = args.isConstructing();
  JS::Value* self;
  if (construct) {
    JS::RootedObject new_target(cx, &args.newTarget().toObject());
    JS::RootedValue proto(cx);
    if (!JS_GetProperty(cx, new_target, "prototype", &proto)) return false;
    JS::RootedObject proto_obj(
        cx, proto.isObject() ? &proto.toObject() : JS::GetRealmObjectPrototype(cx));
    JSObject* obj = JS_NewObjectWithGivenProto(cx, nullptr, proto_obj);
    if (!obj) return false;
    self = NewSlot(isolate, JS::ObjectValue(*obj));
  } else {
    if (!BoxReceiver(cx, vp)) return false;
    self = vp + 1;
  }
  args.rval().setUndefined();
  callback(MakeCallInfo<Value>(isolate, args, vp, callee_slot, self, data, construct));
  if (!scope.Succeeded()) return false;
  if (construct && !args.rval().isObject()) args.rval().set(*self);
  return true;
}

}  // namespace

void SetReturnBool(Slot* slot, bool value) {
  *reinterpret_cast<JS::Value*>(slot) = JS::BooleanValue(value);
}

void SetReturnDouble(Slot* slot, double value) {
  // Canonical NaN: other NaN patterns would read as values of other types.
  *reinterpret_cast<JS::Value*>(slot) = JS::NumberValue(JS::CanonicalizeNaN(value));
}

void SetReturnInt32(Slot* slot, int32_t value) {
  *reinterpret_cast<JS::Value*>(slot) = JS::Int32Value(value);
}

void SetReturnUint32(Slot* slot, uint32_t value) {
  *reinterpret_cast<JS::Value*>(slot) = JS::NumberValue(value);
}

void SetReturnEmptyString(Isolate* isolate, Slot* slot) {
  *reinterpret_cast<JS::Value*>(slot) = Impl(isolate)->roots[kEmptyStringRoot];
}

}  // namespace internal

MaybeLocal<Function> Function::New(Local<Context> context, FunctionCallback callback,
                                   Local<Value> data, int length, ConstructorBehavior behavior,
                                   SideEffectType) {
  internal::IsolateImpl* isolate = internal::GetContextData(internal::GlobalOf(context))->isolate;
  internal::RealmScope realm(isolate, context);
  JSContext* cx = isolate->cx;
  unsigned flags = behavior == ConstructorBehavior::kAllow ? JSFUN_CONSTRUCTOR : 0;
  JSFunction* fun =
      js::NewFunctionWithReserved(cx, internal::PlainFunctionCall, length, flags, nullptr);
  if (!fun) {
    internal::HandleApiFailure(isolate);
    return MaybeLocal<Function>();
  }
  JSObject* obj = JS_GetFunctionObject(fun);
  js::SetFunctionNativeReserved(obj, 0, JS::PrivateValue(reinterpret_cast<void*>(callback)));
  js::SetFunctionNativeReserved(obj, 1, internal::ToJS(data));
  return internal::FromJS<Function>(isolate, obj);
}

}  // namespace v8
