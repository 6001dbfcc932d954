/*
 * Publishes the script classes that connect requests are made from, and builds the native request
 * around such an object. The two steps are apart: AddRequestClass runs while a binding is set up,
 * the constructor when a connect starts.
 */
#include "net/connect_wrap.h"

#include "core/async_wrap-inl.h"
#include "core/base_object-inl.h"
#include "core/env-inl.h"
#include "core/memory_tracker.h"
#include "core/req_wrap-inl.h"

namespace zelk {

using v8::Context;
using v8::FunctionTemplate;
using v8::Local;
using v8::Object;
using v8::String;

ConnectWrap::ConnectWrap(Environment* env, Local<Object> req_wrap_obj,
                         AsyncWrap::ProviderType provider)
    : ReqWrap(env, req_wrap_obj, provider) {}

void ConnectWrap::AddRequestClass(Environment* env, Local<Object> target, const char* name) {
  Local<Context> context = env->context();
  Local<FunctionTemplate> t = BaseObject::MakeLazilyInitializedJSTemplate(env);
  Local<String> class_name = Utf8Internalized(env->isolate(), name);
  t->SetClassName(class_name);
  AsyncWrap::AddWrapMethods(env, t);
  // ToLocalChecked and Check abort if the class cannot be made or set, so a binding does not come
  // up without its request class.
  target->Set(context, class_name, t->GetFunction(context).ToLocalChecked()).Check();
}

void ConnectWrap::MemoryInfo(MemoryTracker* tracker) const {
  tracker->TrackOwnSize(this);
}

}  // namespace zelk
