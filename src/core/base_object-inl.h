#ifndef SRC_CORE_BASE_OBJECT_INL_H_
#define SRC_CORE_BASE_OBJECT_INL_H_

#include "core/base_object.h"
#include "core/env-inl.h"
#include "core/util.h"

namespace zelk {

BaseObject::BaseObject(Environment* env, v8::Local<v8::Object> object)
    : persistent_handle_(env->isolate(), object), env_(env) {
  CHECK_EQ(false, object.IsEmpty());
  CHECK_GT(object->InternalFieldCount(), 0);
  object->SetAlignedPointerInInternalField(0, static_cast<void*>(this));
  env_->AddCleanupHook(DeleteMe, static_cast<void*>(this));
}

BaseObject::~BaseObject() {
  env_->RemoveCleanupHook(DeleteMe, static_cast<void*>(this));

  // The weak callback has already let go of the object.
  if (persistent_handle_.IsEmpty()) return;

  {
    v8::HandleScope handle_scope(env_->isolate());
    // A weak object that died reads as empty until its callback runs.
    v8::Local<v8::Object> obj = object();
    if (!obj.IsEmpty()) obj->SetAlignedPointerInInternalField(0, nullptr);
  }
  persistent_handle_.Reset();
}

v8::Local<v8::Object> BaseObject::object() const {
  return v8::Local<v8::Object>::New(env_->isolate(), persistent_handle_);
}

BaseObject* BaseObject::FromJSObject(v8::Local<v8::Object> obj) {
  CHECK_GT(obj->InternalFieldCount(), 0);
  return static_cast<BaseObject*>(obj->GetAlignedPointerFromInternalField(0));
}

void BaseObject::MakeWeak() {
  persistent_handle_.SetWeak(
      this,
      [](const v8::WeakCallbackInfo<BaseObject>& data) {
        BaseObject* obj = data.GetParameter();
        // The object is gone: the handle must be reset before the wrapper is deleted.
        obj->persistent_handle_.Reset();
        delete obj;
      },
      v8::WeakCallbackType::kParameter);
}

v8::Local<v8::FunctionTemplate> BaseObject::MakeLazilyInitializedJSTemplate(Environment* env) {
  auto constructor = [](const v8::FunctionCallbackInfo<v8::Value>& args) {
    CHECK(args.IsConstructCall());
    CHECK_GT(args.This()->InternalFieldCount(), 0);
    args.This()->SetAlignedPointerInInternalField(0, nullptr);
  };

  v8::Local<v8::FunctionTemplate> t = env->NewFunctionTemplate(constructor);
  t->InstanceTemplate()->SetInternalFieldCount(1);
  return t;
}

}  // namespace zelk

#endif  // SRC_CORE_BASE_OBJECT_INL_H_
