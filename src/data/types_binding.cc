// The "types" binding: the engine's own checks of a value's internal type, which neither
// Symbol.toStringTag nor a changed prototype can fool.
#include "binding/binding.h"
#include "core/env-inl.h"
#include "core/util.h"

namespace zelk {
namespace {

using v8::Context;
using v8::FunctionCallbackInfo;
using v8::Local;
using v8::Object;
using v8::String;
using v8::Value;

// clang-format off
#define VALUE_METHOD_MAP(V) \
  V(External) \
  V(Date) \
  V(ArgumentsObject) \
  V(BigIntObject) \
  V(BooleanObject) \
  V(NumberObject) \
  V(StringObject) \
  V(SymbolObject) \
  V(NativeError) \
  V(RegExp) \
  V(AsyncFunction) \
  V(GeneratorFunction) \
  V(GeneratorObject) \
  V(Promise) \
  V(Map) \
  V(Set) \
  V(MapIterator) \
  V(SetIterator) \
  V(WeakMap) \
  V(WeakSet) \
  V(ArrayBuffer) \
  V(DataView) \
  V(SharedArrayBuffer) \
  V(Proxy) \
  V(WebAssemblyCompiledModule) \
  V(ModuleNamespaceObject)
// clang-format on

#define V(type)                                            \
  void Is##type(const FunctionCallbackInfo<Value>& args) { \
    args.GetReturnValue().Set(args[0]->Is##type());        \
  }
VALUE_METHOD_MAP(V)
#undef V

void IsAnyArrayBuffer(const FunctionCallbackInfo<Value>& args) {
  args.GetReturnValue().Set(args[0]->IsArrayBuffer() || args[0]->IsSharedArrayBuffer());
}

void IsBoxedPrimitive(const FunctionCallbackInfo<Value>& args) {
  args.GetReturnValue().Set(args[0]->IsNumberObject() || args[0]->IsStringObject() ||
                            args[0]->IsBooleanObject() || args[0]->IsBigIntObject() ||
                            args[0]->IsSymbolObject());
}

// Side-effect free, so the inspector's previews may call it.
// The checks need no Environment, so the binding also serves a bare context.
void SetCheck(Local<Context> context, Local<Object> target, const char* name,
              v8::FunctionCallback callback) {
  v8::Isolate* isolate = context->GetIsolate();
  Local<v8::Function> function =
      v8::FunctionTemplate::New(isolate, callback, Local<Value>(), Local<v8::Signature>(), 0,
                                v8::ConstructorBehavior::kThrow,
                                v8::SideEffectType::kHasNoSideEffect)
          ->GetFunction(context)
          .ToLocalChecked();
  Local<String> key = Utf8Internalized(isolate, name);
  function->SetName(key);
  target->Set(context, key, function).FromJust();
}

void InitializeTypes(Local<Object> target, Local<Value> unused, Local<Context> context,
                     void* priv) {
#define V(type) SetCheck(context, target, "is" #type, Is##type);
  VALUE_METHOD_MAP(V)
#undef V
  SetCheck(context, target, "isAnyArrayBuffer", IsAnyArrayBuffer);
  SetCheck(context, target, "isBoxedPrimitive", IsBoxedPrimitive);
}

}  // namespace

ZELK_MODULE_CONTEXT_AWARE_INTERNAL(types, InitializeTypes)

}  // namespace zelk
