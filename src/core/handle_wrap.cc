/*
 * Ties a libuv handle to its script object and takes both through closing. A wrapper joins the
 * Environment's queue when constructed, and the static methods unwrap it for script. Closing takes
 * two steps: Close hands the handle to libuv, and the static OnClose, called from the loop, tells
 * the subclass, then script, and deletes the wrapper. state_ records how far this has gone.
 */
#include "core/handle_wrap.h"

#include "core/async_wrap-inl.h"
#include "core/env-inl.h"

namespace zelk {

using v8::Context;
using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::HandleScope;
using v8::Local;
using v8::Object;
using v8::Value;

void HandleWrap::Ref(const FunctionCallbackInfo<Value>& args) {
  HandleWrap* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.Holder());
  if (IsAlive(wrap)) uv_ref(wrap->GetHandle());
}

void HandleWrap::Unref(const FunctionCallbackInfo<Value>& args) {
  HandleWrap* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.Holder());
  if (IsAlive(wrap)) uv_unref(wrap->GetHandle());
}

void HandleWrap::HasRef(const FunctionCallbackInfo<Value>& args) {
  HandleWrap* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.Holder());
  args.GetReturnValue().Set(HasRef(wrap));
}

void HandleWrap::Close(const FunctionCallbackInfo<Value>& args) {
  HandleWrap* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.Holder());
  wrap->Close(args[0]);
}

void HandleWrap::Close(Local<Value> close_callback) {
  // Closing twice does nothing.
  if (state_ != kInitialized) return;

  CHECK_EQ(false, persistent().IsEmpty());
  // libuv calls OnClose from the loop, never inside uv_close, so state_ is already kClosing when
  // OnClose checks it.
  uv_close(handle_, OnClose);
  state_ = kClosing;

  if (!close_callback.IsEmpty() && close_callback->IsFunction()) {
    USE(object()->Set(env()->context(), env()->handle_onclose_symbol(), close_callback));
  }
}

void HandleWrap::MarkAsInitialized() {
  env()->handle_wrap_queue()->PushBack(this);
  state_ = kInitialized;
}

void HandleWrap::MarkAsUninitialized() {
  handle_wrap_queue_.Remove();
  // Makes a later Close return early, so uv_close is not called on a handle whose set-up failed.
  state_ = kClosed;
}

HandleWrap::HandleWrap(Environment* env, Local<Object> object, uv_handle_t* handle,
                       AsyncWrap::ProviderType provider)
    : AsyncWrap(env, object, provider), state_(kInitialized), handle_(handle) {
  // OnClose gets back to the wrapper through this pointer, so it must stay in place until the
  // handle has closed.
  handle_->data = this;
  HandleScope scope(env->isolate());
  env->handle_wrap_queue()->PushBack(this);
}

HandleWrap::~HandleWrap() {
  handle_wrap_queue_.Remove();
}

void HandleWrap::OnClose(uv_handle_t* handle) {
  HandleWrap* wrap = static_cast<HandleWrap*>(handle->data);
  Environment* env = wrap->env();
  HandleScope scope(env->isolate());
  Context::Scope context_scope(env->context());

  CHECK_EQ(wrap->persistent().IsEmpty(), false);
  CHECK_EQ(wrap->state_, kClosing);

  // Set before the callbacks run: ref or unref called from the close callback then does nothing,
  // and another close returns at once.
  wrap->state_ = kClosed;
  wrap->OnClose();

  Local<Value> callback;
  if (wrap->object()->Has(env->context(), env->handle_onclose_symbol()).FromMaybe(false) &&
      wrap->object()->Get(env->context(), env->handle_onclose_symbol()).ToLocal(&callback) &&
      callback->IsFunction()) {
    USE(wrap->MakeCallback(callback.As<v8::Function>(), 0, nullptr));
  }

  delete wrap;
}

void HandleWrap::AddWrapMethods(Environment* env, Local<FunctionTemplate> t) {
  env->SetProtoMethod(t, "close", HandleWrap::Close);
  env->SetProtoMethodNoSideEffect(t, "hasRef", HandleWrap::HasRef);
  env->SetProtoMethod(t, "ref", HandleWrap::Ref);
  env->SetProtoMethod(t, "unref", HandleWrap::Unref);
}

}  // namespace zelk
