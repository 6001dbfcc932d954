// References, wraps, externals and finalizers added to objects.
#include "core/env-inl.h"
#include "zapi/reference.h"
#include "zelk-engine-reads.h"

using v8::Context;
using v8::External;
using v8::Isolate;
using v8::Local;
using v8::Object;
using v8::Private;
using v8::Value;
using zelk::zapi::Clear;
using zelk::zapi::FromRef;
using zelk::zapi::JsValue;
using zelk::zapi::Record;
using zelk::zapi::Reference;
using zelk::zapi::ToRef;
using zelk::zapi::V8Value;

namespace zelk {
namespace zapi {

Reference::Reference(zapi_env env, Local<Value> value, uint32_t initial_count, bool delete_self,
                     zapi_finalize finalize_cb, void* finalize_data, void* finalize_hint)
    : env_(env),
      finalize_cb_(finalize_cb),
      finalize_data_(finalize_data),
      finalize_hint_(finalize_hint),
      handle_(env->isolate, value),
      count_(initial_count),
      delete_self_(delete_self) {
  if (count_ == 0) MakeWeak();
  // What teardown must still do for it: call its finalizer, or free it.
  if (delete_self_ || finalize_cb_ != nullptr) env->AddTie(this);
}

Reference* Reference::New(zapi_env env, Local<Value> value, uint32_t initial_count,
                          bool delete_self, zapi_finalize finalize_cb, void* finalize_data,
                          void* finalize_hint) {
  return new Reference(env, value, initial_count, delete_self, finalize_cb, finalize_data,
                       finalize_hint);
}

void Reference::MakeWeak() {
  if (!handle_.IsEmpty()) handle_.SetWeak(this, OnCollected, v8::WeakCallbackType::kParameter);
}

uint32_t Reference::Ref() {
  // A value that died but whose callback has not run yet stays weak, so that its
  // finalizer still comes.
  if (count_++ == 0 && !handle_.IsEmpty() && !handle_.Get(env_->isolate).IsEmpty()) {
    handle_.ClearWeak();
  }
  return count_;
}

uint32_t Reference::Unref() {
  if (--count_ == 0) MakeWeak();
  return count_;
}

Local<Value> Reference::Get() {
  if (handle_.IsEmpty()) return Local<Value>();
  return handle_.Get(env_->isolate);
}

// At a safe point after the collection: nothing here may call the addon.
void Reference::OnCollected(const v8::WeakCallbackInfo<Reference>& info) {
  Reference* reference = info.GetParameter();
  reference->handle_.Reset();
  if (reference->finalize_cb_ != nullptr) {
    reference->env_->EnqueueFinalizer(reference);
  } else if (reference->delete_self_) {
    delete reference;
  }
}

void Reference::ReleaseAtTeardown() {
  // A value held strongly at the end is the addon's to release, as is a reference it holds
  // whose value was already collected.
  const bool held = count_ > 0 || handle_.IsEmpty();
  if (held && !delete_self_) return;
  handle_.Reset();
  if (finalize_cb_ != nullptr && !held) {
    RunFinalizer();
  } else {
    delete this;
  }
}

void Reference::RunFinalizer() {
  zapi_env env = env_;
  zapi_finalize cb = finalize_cb_;
  void* data = finalize_data_;
  void* hint = finalize_hint_;
  // No addon holds a self-deleting reference, so it can go first. One the addon holds may be
  // deleted by the finalizer itself: it is not touched after the call.
  if (delete_self_) delete this;
  CallFinalizer(env, cb, data, hint);
}

}  // namespace zapi
}  // namespace zelk

namespace zelk {
namespace zapi {
const uint64_t kWrapFieldTag = 0;
}  // namespace zapi
}  // namespace zelk

namespace {

using zelk::zapi::HasWrapField;
using zelk::zapi::kWrapField;

// The wrap of an object, or null.
Reference* WrapOf(zapi_env env, Local<Object> object) {
  // A class method's own receiver needs no test of its layout: its signature made one.
  if (JsValue(object) == env->class_receiver || HasWrapField(object)) {
    return static_cast<Reference*>(object->GetAlignedPointerFromInternalField(kWrapField));
  }
  Local<Context> context = env->isolate->GetCurrentContext();
  Local<Value> value;
  if (!object->GetPrivate(context, env->isolate_data->zapi_wrapper()).ToLocal(&value) ||
      !value->IsExternal()) {
    return nullptr;
  }
  return static_cast<Reference*>(value.As<External>()->Value());
}

void SetWrap(zapi_env env, Local<Object> object, Reference* wrap) {
  if (HasWrapField(object)) {
    object->SetAlignedPointerInInternalField(kWrapField, wrap);
    return;
  }
  Local<Context> context = env->isolate->GetCurrentContext();
  CHECK(object
            ->SetPrivate(context, env->isolate_data->zapi_wrapper(),
                         External::New(env->isolate, wrap))
            .FromJust());
}

void ClearWrap(zapi_env env, Local<Object> object) {
  if (HasWrapField(object)) {
    object->SetAlignedPointerInInternalField(kWrapField, nullptr);
    return;
  }
  Local<Context> context = env->isolate->GetCurrentContext();
  CHECK(object->DeletePrivate(context, env->isolate_data->zapi_wrapper()).FromJust());
}

// unwrap and remove_wrap: the wrap's native object, and the wrap itself when `remove`.
zapi_status Unwrap(zapi_env env, zapi_value js_object, void** result, bool remove) {
  ZAPI_SCRIPTLESS_FULL_FRAME(env);
  ZAPI_REQUIRE(env, js_object);
  if (!remove) ZAPI_REQUIRE(env, result);
  Local<Value> value = V8Value(js_object);
  ZAPI_EXPECT(env, value->IsObject(), zapi_invalid_arg);
  Local<Object> object = value.As<Object>();
  Reference* wrap = WrapOf(env, object);
  ZAPI_EXPECT(env, wrap != nullptr, zapi_invalid_arg);
  if (result != nullptr) *result = wrap->finalize_data();
  if (remove) {
    ClearWrap(env, object);
    Reference::Delete(wrap);
  }
  return zapi_ok;
}

}  // namespace

extern "C" {

zapi_status zapi_wrap(zapi_env env, zapi_value js_object, void* native_object,
                      zapi_finalize finalize_cb, void* finalize_hint, zapi_ref* result) {
  ZAPI_SCRIPTLESS_FULL_FRAME(env);
  ZAPI_REQUIRE(env, js_object);
  Local<Value> value = V8Value(js_object);
  ZAPI_EXPECT(env, value->IsObject(), zapi_invalid_arg);
  Local<Object> object = value.As<Object>();
  // A second wrap would hide the first one's native object and finalizer.
  ZAPI_EXPECT(env, WrapOf(env, object) == nullptr, zapi_invalid_arg);

  Reference* reference;
  if (result != nullptr) {
    // The addon holds the reference and deletes it; a finalizer is then required.
    ZAPI_REQUIRE(env, finalize_cb);
    reference = Reference::New(env, object, 0, false, finalize_cb, native_object, finalize_hint);
    *result = ToRef(reference);
  } else {
    reference = Reference::New(env, object, 0, true, finalize_cb, native_object,
                               finalize_cb == nullptr ? nullptr : finalize_hint);
  }
  SetWrap(env, object, reference);
  return zapi_ok;
}

zapi_status zapi_unwrap(zapi_env env, zapi_value js_object, void** result) {
  // A class method unwrapping its own receiver, the commonest call: one field read. The
  // method's signature admitted only instances of the class, which keep the wrap field.
  if (env != nullptr && js_object != nullptr && js_object == env->class_receiver &&
      result != nullptr && env->last_exception.IsEmpty()) {
    void* wrap = v8::zelk_ext::GetAlignedPointerFromInstanceField(
        zelk::zapi::V8Local<Object>(js_object), zelk::zapi::kWrapField);
    if (wrap != nullptr) {
      *result = static_cast<Reference*>(wrap)->finalize_data();
      return Clear(env);
    }
  }
  return Unwrap(env, js_object, result, false);
}

zapi_status zapi_remove_wrap(zapi_env env, zapi_value js_object, void** result) {
  return Unwrap(env, js_object, result, true);
}

zapi_status zapi_create_external(zapi_env env, void* data, zapi_finalize finalize_cb,
                                 void* finalize_hint, zapi_value* result) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, result);
  Local<External> external = External::New(env->isolate, data);
  // Without a finalizer the self-deleting reference would only go with the External.
  if (finalize_cb != nullptr) {
    Reference::New(env, external, 0, true, finalize_cb, data, finalize_hint);
  }
  *result = JsValue(external);
  ZAPI_FULL_FRAME_END(env);
}

zapi_status zapi_get_value_external(zapi_env env, zapi_value value, void** result) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, value);
  ZAPI_REQUIRE(env, result);
  Local<Value> v = V8Value(value);
  ZAPI_EXPECT(env, v->IsExternal(), zapi_invalid_arg);
  *result = v.As<External>()->Value();
  return Clear(env);
}

zapi_status zapi_create_reference(zapi_env env, zapi_value value, uint32_t initial_refcount,
                                  zapi_ref* result) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, value);
  ZAPI_REQUIRE(env, result);
  Local<Value> v = V8Value(value);
  ZAPI_EXPECT(env, v->IsObject() || v->IsFunction(), zapi_object_expected);
  *result = ToRef(Reference::New(env, v, initial_refcount, false));
  return Clear(env);
}

zapi_status zapi_delete_reference(zapi_env env, zapi_ref ref) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, ref);
  Reference::Delete(FromRef(ref));
  return Clear(env);
}

zapi_status zapi_reference_ref(zapi_env env, zapi_ref ref, uint32_t* result) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, ref);
  const uint32_t count = FromRef(ref)->Ref();
  if (result != nullptr) *result = count;
  return Clear(env);
}

zapi_status zapi_reference_unref(zapi_env env, zapi_ref ref, uint32_t* result) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, ref);
  Reference* reference = FromRef(ref);
  ZAPI_EXPECT(env, reference->count() > 0, zapi_generic_failure);
  const uint32_t count = reference->Unref();
  if (result != nullptr) *result = count;
  return Clear(env);
}

zapi_status zapi_get_reference_value(zapi_env env, zapi_ref ref, zapi_value* result) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, ref);
  ZAPI_REQUIRE(env, result);
  Local<Value> value = FromRef(ref)->Get();
  *result = value.IsEmpty() ? nullptr : JsValue(value);
  return Clear(env);
}

zapi_status zapi_add_finalizer(zapi_env env, zapi_value js_object, void* finalize_data,
                               zapi_finalize finalize_cb, void* finalize_hint, zapi_ref* result) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, js_object);
  ZAPI_REQUIRE(env, finalize_cb);
  Local<Value> value = V8Value(js_object);
  ZAPI_EXPECT(env, value->IsObject(), zapi_invalid_arg);
  Reference* reference =
      Reference::New(env, value, 0, result == nullptr, finalize_cb, finalize_data, finalize_hint);
  if (result != nullptr) *result = ToRef(reference);
  ZAPI_FULL_FRAME_END(env);
}

zapi_status zapi_adjust_external_memory(zapi_env env, int64_t change_in_bytes,
                                        int64_t* adjusted_value) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, adjusted_value);
  *adjusted_value = env->isolate->AdjustAmountOfExternalAllocatedMemory(change_in_bytes);
  return Clear(env);
}

}  // extern "C"
