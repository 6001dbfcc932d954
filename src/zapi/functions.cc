// Native functions, accessors and classes, what their callbacks see of a call, and calling
// script functions.
//
// A callback is bound to the engine through a bundle (env, callback, the addon's data) that an
// External carries as the function's data; the bundle lives as long as that External, or until
// its environment is torn down.
#include <algorithm>
#include <vector>

#include "zapi/reference.h"

using v8::Context;
using v8::EscapableHandleScope;
using v8::External;
using v8::Function;
using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::Isolate;
using v8::Local;
using v8::MaybeLocal;
using v8::Name;
using v8::NewStringType;
using v8::Object;
using v8::PropertyAttribute;
using v8::PropertyCallbackInfo;
using v8::Signature;
using v8::String;
using v8::Value;
using zelk::zapi::Clear;
using zelk::zapi::JsValue;
using zelk::zapi::Record;
using zelk::zapi::V8Value;

namespace {

constexpr size_t kMaxNameLength = 2147483647;
// More arguments than a call can have.
constexpr size_t kMaxArgs = 2147483647;

struct CallbackBundle : public zelk::zapi::EnvTie {
  CallbackBundle(zapi_env env, void* data, zapi_callback callback, zapi_callback setter)
      : env(env), data(data), callback(callback), setter(setter) {}

  zapi_env env;
  void* data;
  zapi_callback callback;  // the function, or the getter of an accessor
  zapi_callback setter;
  v8::Global<External> handle;
  // A class constructor: instances it makes are marked as keeping their wrap in a field.
  bool marks_instances = false;
  // A class's prototype method: its signature admits only instances of the class.
  bool receiver_is_instance = false;

  // A new bundle, carried by the returned External.
  static Local<External> New(zapi_env env, zapi_callback callback, zapi_callback setter,
                             void* data) {
    CallbackBundle* bundle = new CallbackBundle(env, data, callback, setter);
    Local<External> external = External::New(env->isolate, bundle);
    bundle->handle.Reset(env->isolate, external);
    bundle->handle.SetWeak(bundle, Release, v8::WeakCallbackType::kParameter);
    env->AddTie(bundle);
    return external;
  }

  static CallbackBundle* From(Local<Value> data) {
    return static_cast<CallbackBundle*>(data.As<External>()->Value());
  }

 private:
  // Runs no addon code, so it needs no deferral.
  static void Release(const v8::WeakCallbackInfo<CallbackBundle>& info) {
    CallbackBundle* bundle = info.GetParameter();
    bundle->handle.Reset();
    delete bundle;
  }
};

}  // namespace

// What a callback learns about its call, on the stack for the call's duration: a function
// call, a getter or a setter. A plain record rather than an interface, since every call of
// an addon function builds one.
struct zapi_callback_info__ {
  enum Kind { kFunction, kGetter, kSetter };

  Kind kind;
  Local<Value> receiver;
  size_t argc;
  void* data;
  const FunctionCallbackInfo<Value>* function;  // kFunction
  Local<Value> stored;                          // kSetter: the value being stored

  // new.target, empty outside a construct call.
  Local<Value> GetNewTarget() const {
    if (kind != kFunction || !function->IsConstructCall()) return Local<Value>();
    return function->NewTarget();
  }

  // The first `size` arguments, undefined where the call passed fewer.
  void Args(Isolate* isolate, zapi_value* buffer, size_t size) const {
    size_t n = 0;
    if (kind == kFunction) {
      // A copy, which the stores into `buffer` cannot change.
      const FunctionCallbackInfo<Value> call = *function;
      const int wanted = static_cast<int>(std::min(size, kMaxArgs));
      const int count = std::min(call.Length(), wanted);
      for (int i = 0; i < count; i++) {
        // Tells the compiler what it cannot see, so that operator[] tests no bounds.
        if (i >= call.Length()) __builtin_unreachable();
        buffer[i] = JsValue(call[i]);
      }
      n = static_cast<size_t>(count);
    } else if (kind == kSetter && size > 0) {
      buffer[0] = JsValue(stored);
      n = 1;
    }
    if (n == size) return;
    const zapi_value undefined = JsValue(v8::Undefined(isolate));
    for (size_t i = n; i < size; i++) buffer[i] = undefined;
  }
};

namespace {

// Runs the addon's callback in the invocation frame: the return value (`returned`, set when
// non-null) stands even when the callback also left an exception, which is thrown to the
// caller.
template <typename Info>
void CallAddon(zapi_env env, zapi_callback callback, zapi_callback_info__* cbinfo, const Info& info,
               bool returns) {
  zapi_value returned = nullptr;
  Local<Value> exception =
      zelk::zapi::CallIntoAddon(env, [&] { returned = callback(env, cbinfo); });
  if (returns && returned != nullptr) info.GetReturnValue().Set(V8Value(returned));
  if (!exception.IsEmpty()) env->isolate->ThrowException(exception);
}

void FunctionInvoke(const FunctionCallbackInfo<Value>& info) {
  CallbackBundle* bundle = CallbackBundle::From(info.Data());
  zapi_env env = bundle->env;
  if (bundle->marks_instances && info.IsConstructCall()) {
    info.This()->SetAlignedPointerInInternalField(
        zelk::zapi::kWrapTagField, const_cast<uint64_t*>(&zelk::zapi::kWrapFieldTag));
  }
  zapi_callback_info__ cbinfo{zapi_callback_info__::kFunction,
                              info.This(),
                              static_cast<size_t>(info.Length()),
                              bundle->data,
                              &info,
                              {}};
  // One call site, so that the call into the addon is compiled into this function.
  const zapi_value outer_receiver = env->class_receiver;
  if (bundle->receiver_is_instance) env->class_receiver = JsValue(info.This());
  CallAddon(env, bundle->callback, &cbinfo, info, true);
  env->class_receiver = outer_receiver;
}

void GetterInvoke(Local<Name> property, const PropertyCallbackInfo<Value>& info) {
  CallbackBundle* bundle = CallbackBundle::From(info.Data());
  // The engine always installs a getter; an accessor given only a setter reads undefined.
  if (bundle->callback == nullptr) return;
  zapi_callback_info__ cbinfo{
      zapi_callback_info__::kGetter, info.This(), 0, bundle->data, nullptr, {}};
  CallAddon(bundle->env, bundle->callback, &cbinfo, info, true);
}

void SetterInvoke(Local<Name> property, Local<Value> value,
                  const PropertyCallbackInfo<void>& info) {
  CallbackBundle* bundle = CallbackBundle::From(info.Data());
  zapi_callback_info__ cbinfo{
      zapi_callback_info__::kSetter, info.This(), 1, bundle->data, nullptr, value};
  CallAddon(bundle->env, bundle->setter, &cbinfo, info, false);
}

// Engine attributes of a descriptor: accessors are read-only exactly when they have no setter.
PropertyAttribute AttributesOf(const zapi_property_descriptor& p) {
  unsigned attributes = v8::None;
  if ((p.attributes & zapi_enumerable) == 0) attributes |= v8::DontEnum;
  if ((p.attributes & zapi_configurable) == 0) attributes |= v8::DontDelete;
  const bool accessor = p.getter != nullptr || p.setter != nullptr;
  if (accessor ? p.setter == nullptr : (p.attributes & zapi_writable) == 0) {
    attributes |= v8::ReadOnly;
  }
  return static_cast<PropertyAttribute>(attributes);
}

// The descriptor's name: its UTF-8 text, else its name value (a string or symbol).
zapi_status NameOf(zapi_env env, const zapi_property_descriptor& p, Local<Name>* out) {
  if (p.utf8name != nullptr) {
    Local<String> name;
    ZAPI_TO_LOCAL(env, name,
                  String::NewFromUtf8(env->isolate, p.utf8name, NewStringType::kInternalized),
                  zapi_generic_failure);
    *out = name;
    return zapi_ok;
  }
  Local<Value> name = V8Value(p.name);
  ZAPI_EXPECT(env, p.name != nullptr && name->IsName(), zapi_name_expected);
  *out = name.As<Name>();
  return zapi_ok;
}

// A name length for the engine; above the engine's int only ZAPI_AUTO_LENGTH is allowed.
bool NameLength(size_t length, int* out) {
  if (length == ZAPI_AUTO_LENGTH) {
    *out = -1;
    return true;
  }
  if (length > kMaxNameLength) return false;
  *out = static_cast<int>(length);
  return true;
}

zapi_status NewFunction(zapi_env env, Local<Context> context, zapi_callback cb, void* data,
                        Local<Function>* out) {
  Local<External> bundle = CallbackBundle::New(env, cb, nullptr, data);
  ZAPI_TO_LOCAL(env, *out, Function::New(context, FunctionInvoke, bundle), zapi_generic_failure);
  return zapi_ok;
}

}  // namespace

extern "C" {

zapi_status zapi_create_function(zapi_env env, const char* utf8name, size_t length,
                                 zapi_callback cb, void* data, zapi_value* result) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, result);
  ZAPI_REQUIRE(env, cb);
  Isolate* isolate = env->isolate;
  Local<Context> context = isolate->GetCurrentContext();
  Local<Function> function;
  {
    EscapableHandleScope scope(isolate);
    Local<Function> made;
    zapi_status status = NewFunction(env, context, cb, data, &made);
    if (status != zapi_ok) return status;
    function = scope.Escape(made);
  }
  if (utf8name != nullptr) {
    int name_length;
    ZAPI_EXPECT(env, NameLength(length, &name_length), zapi_invalid_arg);
    Local<String> name;
    ZAPI_TO_LOCAL(env, name,
                  String::NewFromUtf8(isolate, utf8name, NewStringType::kInternalized, name_length),
                  zapi_generic_failure);
    function->SetName(name);
  }
  *result = JsValue(function);
  ZAPI_FULL_FRAME_END(env);
}

zapi_status zapi_define_class(zapi_env env, const char* utf8name, size_t length,
                              zapi_callback constructor, void* data, size_t property_count,
                              const zapi_property_descriptor* properties, zapi_value* result) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, result);
  ZAPI_REQUIRE(env, constructor);
  ZAPI_EXPECT(env, property_count == 0 || properties != nullptr, zapi_invalid_arg);
  Isolate* isolate = env->isolate;
  Local<Context> context = isolate->GetCurrentContext();

  Local<Function> class_function;
  size_t static_count = 0;
  {
    EscapableHandleScope scope(isolate);
    Local<External> constructor_bundle = CallbackBundle::New(env, constructor, nullptr, data);
    CallbackBundle::From(constructor_bundle)->marks_instances = true;
    Local<FunctionTemplate> tmpl =
        FunctionTemplate::New(isolate, FunctionInvoke, constructor_bundle);
    tmpl->InstanceTemplate()->SetInternalFieldCount(zelk::zapi::kWrapFieldCount);

    int name_length;
    ZAPI_EXPECT(env, utf8name != nullptr, zapi_invalid_arg);
    ZAPI_EXPECT(env, NameLength(length, &name_length), zapi_invalid_arg);
    Local<String> class_name;
    ZAPI_TO_LOCAL(env, class_name,
                  String::NewFromUtf8(isolate, utf8name, NewStringType::kInternalized, name_length),
                  zapi_generic_failure);
    tmpl->SetClassName(class_name);

    Local<Signature> signature = Signature::New(isolate, tmpl);
    for (size_t i = 0; i < property_count; i++) {
      const zapi_property_descriptor& p = properties[i];
      if ((p.attributes & zapi_static) != 0) {
        static_count++;
        continue;
      }
      Local<Name> name;
      zapi_status status = NameOf(env, p, &name);
      if (status != zapi_ok) return status;
      const PropertyAttribute attributes = AttributesOf(p);
      if (p.getter != nullptr || p.setter != nullptr) {
        tmpl->PrototypeTemplate()->SetAccessor(
            name, GetterInvoke, p.setter != nullptr ? SetterInvoke : nullptr,
            CallbackBundle::New(env, p.getter, p.setter, p.data), v8::DEFAULT, attributes);
      } else if (p.method != nullptr) {
        Local<External> method_bundle = CallbackBundle::New(env, p.method, nullptr, p.data);
        CallbackBundle::From(method_bundle)->receiver_is_instance = true;
        Local<FunctionTemplate> method =
            FunctionTemplate::New(isolate, FunctionInvoke, method_bundle, signature);
        tmpl->PrototypeTemplate()->Set(name, method, attributes);
      } else {
        tmpl->PrototypeTemplate()->Set(name, V8Value(p.value), attributes);
      }
    }

    Local<Function> made;
    ZAPI_FULL_TO_LOCAL(made, tmpl->GetFunction(context), zapi_generic_failure);
    class_function = scope.Escape(made);
  }
  *result = JsValue(class_function);

  if (static_count > 0) {
    std::vector<zapi_property_descriptor> statics;
    statics.reserve(static_count);
    for (size_t i = 0; i < property_count; i++) {
      if ((properties[i].attributes & zapi_static) != 0) statics.push_back(properties[i]);
    }
    zapi_status status = zapi_define_properties(env, *result, statics.size(), statics.data());
    if (status != zapi_ok) return status;
  }
  ZAPI_FULL_FRAME_END(env);
}

zapi_status zapi_define_properties(zapi_env env, zapi_value object, size_t property_count,
                                   const zapi_property_descriptor* properties) {
  ZAPI_FULL_FRAME(env);
  ZAPI_EXPECT(env, property_count == 0 || properties != nullptr, zapi_invalid_arg);
  Local<Context> context = env->isolate->GetCurrentContext();
  Local<Object> obj;
  ZAPI_OBJECT_ARG(env, context, obj, object);

  for (size_t i = 0; i < property_count; i++) {
    const zapi_property_descriptor& p = properties[i];
    Local<Name> name;
    zapi_status status = NameOf(env, p, &name);
    if (status != zapi_ok) return status;
    const PropertyAttribute attributes = AttributesOf(p);
    if (p.getter != nullptr || p.setter != nullptr) {
      Local<External> bundle = CallbackBundle::New(env, p.getter, p.setter, p.data);
      ZAPI_FULL_EXPECT(obj->SetAccessor(context, name, GetterInvoke,
                                        p.setter != nullptr ? SetterInvoke : nullptr, bundle,
                                        v8::DEFAULT, attributes)
                           .FromMaybe(false),
                       zapi_invalid_arg);
    } else if (p.method != nullptr) {
      Local<Function> method;
      status = NewFunction(env, context, p.method, p.data, &method);
      if (status != zapi_ok) return status;
      ZAPI_FULL_EXPECT(obj->DefineOwnProperty(context, name, method, attributes).FromMaybe(false),
                       zapi_generic_failure);
    } else {
      ZAPI_FULL_EXPECT(
          obj->DefineOwnProperty(context, name, V8Value(p.value), attributes).FromMaybe(false),
          zapi_invalid_arg);
    }
  }
  ZAPI_FULL_FRAME_END(env);
}

zapi_status zapi_get_cb_info(zapi_env env, zapi_callback_info cbinfo, size_t* argc,
                             zapi_value* argv, zapi_value* this_arg, void** data) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, cbinfo);
  ZAPI_EXPECT(env, argv == nullptr || argc != nullptr, zapi_invalid_arg);
  // The receiver and data go out before the arguments are copied, so that the copy runs
  // without them in registers, and so without a frame.
  if (this_arg != nullptr) *this_arg = JsValue(cbinfo->receiver);
  if (data != nullptr) *data = cbinfo->data;
  if (argv != nullptr) {
    const size_t wanted = *argc;
    *argc = cbinfo->argc;
    cbinfo->Args(env->isolate, argv, wanted);
  } else if (argc != nullptr) {
    *argc = cbinfo->argc;
  }
  return Clear(env);
}

zapi_status zapi_get_new_target(zapi_env env, zapi_callback_info cbinfo, zapi_value* result) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, cbinfo);
  ZAPI_REQUIRE(env, result);
  Local<Value> new_target = cbinfo->GetNewTarget();
  *result = new_target.IsEmpty() ? nullptr : JsValue(new_target);
  return Clear(env);
}

zapi_status zapi_call_function(zapi_env env, zapi_value recv, zapi_value func, size_t argc,
                               const zapi_value* argv, zapi_value* result) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, recv);
  ZAPI_REQUIRE(env, func);
  ZAPI_EXPECT(env, argc == 0 || argv != nullptr, zapi_invalid_arg);
  Local<Value> f = V8Value(func);
  ZAPI_EXPECT(env, f->IsFunction(), zapi_invalid_arg);
  Local<Context> context = env->isolate->GetCurrentContext();
  MaybeLocal<Value> returned =
      f.As<Function>()->Call(context, V8Value(recv), static_cast<int>(argc),
                             reinterpret_cast<Local<Value>*>(const_cast<zapi_value*>(argv)));
  if (zapi_full_frame.HasCaught()) return Record(env, zapi_pending_exception);
  if (result != nullptr) {
    Local<Value> value;
    ZAPI_EXPECT(env, returned.ToLocal(&value), zapi_generic_failure);
    *result = JsValue(value);
  }
  ZAPI_FULL_FRAME_END(env);
}

zapi_status zapi_new_instance(zapi_env env, zapi_value constructor, size_t argc,
                              const zapi_value* argv, zapi_value* result) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, constructor);
  ZAPI_EXPECT(env, argc == 0 || argv != nullptr, zapi_invalid_arg);
  ZAPI_REQUIRE(env, result);
  Local<Value> c = V8Value(constructor);
  ZAPI_EXPECT(env, c->IsFunction(), zapi_invalid_arg);
  Local<Context> context = env->isolate->GetCurrentContext();
  Local<Object> instance;
  ZAPI_FULL_TO_LOCAL(
      instance,
      c.As<Function>()->NewInstance(context, static_cast<int>(argc),
                                    reinterpret_cast<Local<Value>*>(const_cast<zapi_value*>(argv))),
      zapi_generic_failure);
  *result = JsValue(instance);
  ZAPI_FULL_FRAME_END(env);
}

zapi_status zapi_instanceof(zapi_env env, zapi_value object, zapi_value constructor, bool* result) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, object);
  ZAPI_REQUIRE(env, result);
  *result = false;
  Local<Context> context = env->isolate->GetCurrentContext();
  Local<Object> ctor;
  ZAPI_OBJECT_ARG(env, context, ctor, constructor);
  if (!ctor->IsFunction()) {
    zapi_throw_type_error(env, "ERR_ZAPI_CONS_FUNCTION", "Constructor must be a function");
    return Record(env, zapi_function_expected);
  }
  bool answer;
  ZAPI_FULL_EXPECT(V8Value(object)->InstanceOf(context, ctor).To(&answer), zapi_generic_failure);
  *result = answer;
  ZAPI_FULL_FRAME_END(env);
}

}  // extern "C"
