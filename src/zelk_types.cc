// The "types" binding: the engine's own checks of a value's internal type, which neither
// Symbol.toStringTag nor a changed prototype can fool.
#include "env-inl.h"
#include "util.h"
#include "zelk_binding.h"

namespace zelk {
namespace {

using v8::Context;
using v8::FunctionCallbackInfo;
using v8::Local;
using v8::Object;
using v8::String;
using v8::Value;

// Adding a name here both defines its callback and puts it on the binding. The name must have a
// matching Is method on v8::Value, or the file won't compile.
#define VALUE_METHOD_MAP(V)                                                                    \
  V(External)                                                                                  \
  V(Date) V(ArgumentsObject) V(BigIntObject) V(BooleanObject) V(NumberObject) V(StringObject)  \
      V(SymbolObject) V(NativeError) V(RegExp) V(AsyncFunction) V(GeneratorFunction)           \
          V(GeneratorObject) V(Promise) V(Map) V(Set) V(MapIterator) V(SetIterator) V(WeakMap) \
              V(WeakSet) V(ArrayBuffer) V(DataView) V(SharedArrayBuffer) V(Proxy)              \
                  V(WebAssemblyCompiledModule) V(ModuleNamespaceObject)

// For Date this defines IsDate, which calls args[0]->IsDate(). With no argument, args[0] is
// undefined and the answer is false.
#define V(type)                                            \
  void Is##type(const FunctionCallbackInfo<Value>& args) { \
    args.GetReturnValue().Set(args[0]->Is##type());        \
  }
VALUE_METHOD_MAP(V)
#undef V

void IsAnyArrayBuffer(const FunctionCallbackInfo<Value>& args) {
  args.GetReturnValue().Set(args[0]->IsArrayBuffer() || args[0]->IsSharedArrayBuffer());
}

// True for wrapper objects such as Object(1) and false for the primitive 1 itself.
void IsBoxedPrimitive(const FunctionCallbackInfo<Value>& args) {
  args.GetReturnValue().Set(args[0]->IsNumberObject() || args[0]->IsStringObject() ||
                            args[0]->IsBooleanObject() || args[0]->IsBigIntObject() ||
                            args[0]->IsSymbolObject());
}

// Side-effect free, so the inspector's previews may call it.
void SetCheck(Environment* env, Local<Object> target, const char* name,
              v8::FunctionCallback callback) {
  Local<Context> context = env->context();
  // With kThrow the function can't be used as a constructor: calling it with new throws.
  Local<v8::Function> function =
      env->NewFunctionTemplate(callback, Local<v8::Signature>(), v8::ConstructorBehavior::kThrow,
                               v8::SideEffectType::kHasNoSideEffect)
          ->GetFunction(context)
          .ToLocalChecked();
  // One string serves as both the function's own name and its property key, so the two can't drift
  // apart.
  Local<String> key =
      String::NewFromUtf8(env->isolate(), name, v8::NewStringType::kInternalized).ToLocalChecked();
  function->SetName(key);
  target->Set(context, key, function).FromJust();
}

void InitializeTypes(Local<Object> target, Local<Value> unused, Local<Context> context,
                     void* priv) {
  Environment* env = Environment::GetCurrent(context);
// The second expansion of the list: for Date it sets "isDate" to the IsDate callback defined
// above.
#define V(type) SetCheck(env, target, "is" #type, Is##type);
  VALUE_METHOD_MAP(V)
#undef V
  SetCheck(env, target, "isAnyArrayBuffer", IsAnyArrayBuffer);
  // The combined checks are added by hand, because the list only fits names that map to a single
  // engine check.
  SetCheck(env, target, "isBoxedPrimitive", IsBoxedPrimitive);
}

}  // namespace

ZELK_MODULE_CONTEXT_AWARE_INTERNAL(types, InitializeTypes)

}  // namespace zelk
