// Inline parts of IsolateData and Environment.
#ifndef SRC_CORE_ENV_INL_H_
#define SRC_CORE_ENV_INL_H_

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "core/env.h"
#include "core/internals.h"

namespace zelk {

#define VP(PropertyName, StringValue) V(v8::Private, PropertyName)
#define VY(PropertyName, StringValue) V(v8::Symbol, PropertyName)
#define VS(PropertyName, StringValue) V(v8::String, PropertyName)
#define V(TypeName, PropertyName)                                         \
  inline v8::Local<TypeName> IsolateData::PropertyName() const {          \
    /* Strings are immutable, so casting away const-ness is safe. */      \
    return const_cast<IsolateData*>(this)->PropertyName##_.Get(isolate_); \
  }
PER_ISOLATE_PRIVATE_SYMBOL_PROPERTIES(VP)
PER_ISOLATE_SYMBOL_PROPERTIES(VY)
PER_ISOLATE_STRING_PROPERTIES(VS)
#undef V
#undef VS
#undef VY
#undef VP

// ---------------------------------------------------------------------------
// AsyncHooks

inline Environment::AsyncHooks::AsyncHooks()
    : async_ids_stack_(v8::Isolate::GetCurrent(), 16 * 2),
      fields_(v8::Isolate::GetCurrent(), kFieldsCount),
      async_id_fields_(v8::Isolate::GetCurrent(), kUidFieldsCount) {
  // The isolate is taken from the current thread because this object is built without arguments,
  // so an isolate must be entered before an Environment is constructed. The handle scope releases
  // the temporary name strings made in the loop below.
  v8::Isolate* isolate = v8::Isolate::GetCurrent();
  v8::HandleScope handle_scope(isolate);

  // Id validation is on unless --no-force-async-hooks-checks turns it off.
  fields_[kCheck] = 1;

  // The first id handed out is 2: 1 belongs to the bootstrap.
  async_id_fields_[kAsyncIdCounter] = 1;

  // A negative default trigger id stands for the current execution id.
  async_id_fields_[kDefaultTriggerAsyncId] = -1;

  // The names are kept in list order, so provider_string(0) gives NONE and provider_string(1)
  // gives DNSCHANNEL.
  static const char* const kProviderNames[] = {
#define V(Provider) #Provider,
      ZELK_ASYNC_PROVIDER_TYPES(V)
#undef V
  };
  providers_.resize(arraysize(kProviderNames));
  for (size_t i = 0; i < arraysize(kProviderNames); i++) {
    v8::Local<v8::String> name = Latin1Internalized(isolate, kProviderNames[i]);
    providers_[i].Set(isolate, name);
  }
}

// The index is not range-checked, so it must be below the number of entries in the provider list.
// The returned handle lives in the caller's handle scope.
inline v8::Local<v8::String> Environment::AsyncHooks::provider_string(int idx) {
  return providers_[idx].Get(env()->isolate());
}

// Takes kCheck from 1 to 0, which switches off the range checks in push_async_ids() and
// DefaultTriggerAsyncIdScope and the mismatch check in pop_async_id(). It subtracts instead of
// assigning, so it must run at most once per Environment; the constructor calls it when the option
// asks for it.
inline void Environment::AsyncHooks::no_force_checks() {
  fields_[kCheck] -= 1;
}

// No back pointer is stored: the address of the enclosing Environment is computed from the
// position of its async_hooks_ member. This works only for the instance embedded there.
inline Environment* Environment::AsyncHooks::env() {
  return ContainerOf(&Environment::async_hooks_, this);
}

// Saves the ids in force and puts the given pair in their place. The current pair therefore lives
// in async_id_fields_, and the stack holds only the outer ones. With (5, 1) current and an empty
// stack, pushing (7, 5) stores 5 at index 0 and 1 at index 1, makes 7 and 5 current and sets
// kStackLength to 1. Each push is to be matched by a pop_async_id() with the same async_id.
inline void Environment::AsyncHooks::push_async_ids(double async_id, double trigger_async_id) {
  // -1 (not given) is allowed; anything below is a bug.
  if (fields_[kCheck] > 0) {
    CHECK_GE(async_id, -1);
    CHECK_GE(trigger_async_id, -1);
  }

  // kStackLength counts pairs while Length() counts doubles, hence the factor 2. The array starts
  // with 32 doubles, so the seventeenth nested push has offset 16, finds 16 * 2 >= 32 and grows
  // the array before index 32 is written.
  const uint32_t offset = fields_[kStackLength];
  if (offset * 2 >= async_ids_stack_.Length()) grow_async_ids_stack();
  async_ids_stack_[2 * offset] = async_id_fields_[kExecutionAsyncId];
  async_ids_stack_[2 * offset + 1] = async_id_fields_[kTriggerAsyncId];
  fields_[kStackLength] = offset + 1;
  async_id_fields_[kExecutionAsyncId] = async_id;
  async_id_fields_[kTriggerAsyncId] = trigger_async_id;
}

// Restores the pair saved by the matching push. The result is true while outer entries remain;
// false means that the outermost one was just left or that the stack was already empty.
inline bool Environment::AsyncHooks::pop_async_id(double async_id) {
  // The stack may already have been emptied after an exception several levels deep.
  if (fields_[kStackLength] == 0) return false;

  // A mismatch means that pushes and pops are out of step, and no id read later could be relied
  // on, so the process ends here. It aborts when abort_on_uncaught_exception is set and otherwise
  // exits with status 1.
  if (fields_[kCheck] > 0 && async_id_fields_[kExecutionAsyncId] != async_id) {
    fprintf(stderr, "Error: async hook stack has become corrupted (actual: %.f, expected: %.f)\n",
            static_cast<double>(async_id_fields_[kExecutionAsyncId]), async_id);
    DumpBacktrace(stderr);
    fflush(stderr);
    if (!env()->options()->abort_on_uncaught_exception) exit(1);
    fprintf(stderr, "\n");
    fflush(stderr);
    RaiseAbort();
  }

  // The newest pair sits just below the length: with kStackLength at 3, offset is 2 and indexes 4
  // and 5 are read.
  const uint32_t offset = fields_[kStackLength] - 1;
  async_id_fields_[kExecutionAsyncId] = async_ids_stack_[2 * offset];
  async_id_fields_[kTriggerAsyncId] = async_ids_stack_[2 * offset + 1];
  fields_[kStackLength] = offset;

  return fields_[kStackLength] > 0;
}

// Drops every level at once. Only the length is reset; the old numbers stay in the array until
// later pushes overwrite them. Pops still pending from the dropped levels then return false
// without having their id compared, because pop_async_id() tests for an empty stack first.
inline void Environment::AsyncHooks::clear_async_id_stack() {
  async_id_fields_[kExecutionAsyncId] = 0;
  async_id_fields_[kTriggerAsyncId] = 0;
  fields_[kStackLength] = 0;
}

// Replaces the default trigger id for the lifetime of the scope. The previous value is saved, not
// assumed to be -1, so scopes can nest: with 7 set outside and 9 inside, the end of the inner
// scope brings back 7. Scopes must end in the reverse order of their creation.
inline Environment::AsyncHooks::DefaultTriggerAsyncIdScope ::DefaultTriggerAsyncIdScope(
    Environment* env, double default_trigger_async_id)
    : async_hooks_(env->async_hooks()) {
  if (env->async_hooks()->fields()[AsyncHooks::kCheck] > 0) {
    // A negative value means that no default is set, so a scope may not ask for one.
    CHECK_GE(default_trigger_async_id, 0);
  }

  old_default_trigger_async_id_ = async_hooks_->async_id_fields()[kDefaultTriggerAsyncId];
  async_hooks_->async_id_fields()[kDefaultTriggerAsyncId] = default_trigger_async_id;
}

inline Environment::AsyncHooks::DefaultTriggerAsyncIdScope ::~DefaultTriggerAsyncIdScope() {
  async_hooks_->async_id_fields()[kDefaultTriggerAsyncId] = old_default_trigger_async_id_;
}

// makecallback_cntr_ is the number of these scopes now open on the Environment, so nested
// callbacks raise it above 1. Tying the decrement to the destructor keeps the count right on early
// returns.
inline Environment::AsyncCallbackScope::AsyncCallbackScope(Environment* env) : env_(env) {
  env_->makecallback_cntr_++;
}

inline Environment::AsyncCallbackScope::~AsyncCallbackScope() {
  env_->makecallback_cntr_--;
}

// Increments before reading, so the counter field holds the last id handed out, not the next one.
// Ids are doubles, which represent whole numbers exactly up to 2^53.
inline double Environment::new_async_id() {
  async_hooks()->async_id_fields()[AsyncHooks::kAsyncIdCounter] += 1;
  return async_hooks()->async_id_fields()[AsyncHooks::kAsyncIdCounter];
}

inline double Environment::execution_async_id() {
  return async_hooks()->async_id_fields()[AsyncHooks::kExecutionAsyncId];
}

inline double Environment::trigger_async_id() {
  return async_hooks()->async_id_fields()[AsyncHooks::kTriggerAsyncId];
}

// Chooses the trigger id for a resource created without an explicit one. Inside a
// DefaultTriggerAsyncIdScope for 9 it returns 9; outside any scope the field is -1, and with
// execution id 7 the result is 7.
inline double Environment::get_default_trigger_async_id() {
  double default_trigger_async_id =
      async_hooks()->async_id_fields()[AsyncHooks::kDefaultTriggerAsyncId];
  // A negative value stands for the current execution id.
  if (default_trigger_async_id < 0) default_trigger_async_id = execution_async_id();
  return default_trigger_async_id;
}

// ---------------------------------------------------------------------------
// Lookup

inline Environment* Environment::GetCurrent(v8::Isolate* isolate) {
  // With no context entered there is no Environment to find, so callers must be ready for nullptr.
  // The result is a plain pointer and does not depend on the handle scope opened here.
  if (!isolate->InContext()) return nullptr;
  v8::HandleScope handle_scope(isolate);
  return GetCurrent(isolate->GetCurrentContext());
}

inline Environment* Environment::GetCurrent(v8::Local<v8::Context> context) {
  // A context may belong to someone else, so its slots are checked in order: the field count
  // first, as a slot beyond it must not be read, then the tag, as a foreign pointer in the
  // kEnvironment slot must not be cast. A tagged context whose Environment has been destroyed also
  // gives nullptr, since the destructor clears that slot.
  if (context.IsEmpty()) return nullptr;
  if (context->GetNumberOfEmbedderDataFields() <= kContextTag) return nullptr;
  if (context->GetAlignedPointerFromEmbedderData(kContextTag) != kZelkContextTagPtr) {
    return nullptr;
  }
  return static_cast<Environment*>(context->GetAlignedPointerFromEmbedderData(kEnvironment));
}

inline Environment* Environment::GetCurrent(const v8::FunctionCallbackInfo<v8::Value>& info) {
  // NewFunctionTemplate() attaches an External holding the Environment to each function, so no
  // context lookup is needed. A callback registered with data that is not an External stops at
  // this CHECK.
  CHECK(info.Data()->IsExternal());
  return static_cast<Environment*>(info.Data().template As<v8::External>()->Value());
}

template <typename T>
inline Environment* Environment::GetCurrent(const v8::PropertyCallbackInfo<T>& info) {
  CHECK(info.Data()->IsExternal());
  return static_cast<Environment*>(info.Data().template As<v8::External>()->Value());
}

// Returns what Start() stored for the calling thread; each thread has its own value under the one
// process-wide key.
inline Environment* Environment::GetThreadLocalEnv() {
  return static_cast<Environment*>(uv_key_get(&thread_local_env));
}

inline void Environment::AssignToContext(v8::Local<v8::Context> context, const ContextInfo& info) {
  // Both slots are written before the inspector is told of the context, so GetCurrent(context)
  // already works for code that runs on that notification.
  context->SetAlignedPointerInEmbedderData(kEnvironment, this);
  // A tag that only this runtime uses marks the context as ours.
  context->SetAlignedPointerInEmbedderData(kContextTag, kZelkContextTagPtr);
  InspectorContextCreated(context, info);
}

inline bool Environment::can_call_into_js() const {
  // A worker that is asked to stop runs no more script, whatever its own flag says.
  return can_call_into_js_ && (is_main_thread() || !worker_is_stopped());
}

inline void Environment::ThrowError(const char* message) {
  // This only makes the exception pending in V8. The C++ caller keeps running and should return to
  // script without making further calls into it.
  isolate_->ThrowException(v8::Exception::Error(
      v8::String::NewFromUtf8(isolate_, message, v8::NewStringType::kNormal).ToLocalChecked()));
}

// ---------------------------------------------------------------------------
// Handles, immediates and hooks

template <typename T, typename OnCloseCallback>
inline void Environment::CloseHandle(T* handle, OnCloseCallback callback) {
  // Counts the close as pending until libuv reports it done. CleanupHandles() runs the loop until
  // this count is back at 0.
  handle_cleanup_waiting_++;
  // The casts between T and uv_handle_t rely on both having the same leading fields; a type that
  // breaks this fails to compile.
  static_assert(sizeof(T) >= sizeof(uv_handle_t), "T is a libuv handle");
  static_assert(offsetof(T, data) == offsetof(uv_handle_t, data), "T is a libuv handle");
  static_assert(offsetof(T, close_cb) == offsetof(uv_handle_t, close_cb), "T is a libuv handle");
  struct CloseData {
    Environment* env;
    OnCloseCallback callback;
    void* original_data;
  };
  // uv_close() takes a plain function pointer, so the lambda cannot capture anything, and the data
  // field has to carry the state. The previous value is kept in CloseData and put back before the
  // caller's callback sees the handle.
  handle->data = new CloseData{this, callback, handle->data};
  uv_close(reinterpret_cast<uv_handle_t*>(handle), [](uv_handle_t* handle) {
    // The unique_ptr takes over CloseData and frees it after the callback. The handle is not
    // touched once the callback has been called, so the callback may free it.
    std::unique_ptr<CloseData> data{static_cast<CloseData*>(handle->data)};
    data->env->handle_cleanup_waiting_--;
    handle->data = data->original_data;
    data->callback(reinterpret_cast<T*>(handle));
  });
}

inline void Environment::CreateImmediate(native_immediate_callback cb, void* data,
                                         v8::Local<v8::Object> obj, bool ref) {
  // A strong handle keeps obj from being collected while the entry is queued, which matters when
  // data points at something that obj owns.
  std::unique_ptr<v8::Global<v8::Object>> keep_alive;
  if (!obj.IsEmpty()) keep_alive.reset(new v8::Global<v8::Object>(isolate(), obj));
  native_immediate_callbacks_.push_back({cb, data, std::move(keep_alive), ref});
  immediate_info()->count_inc(1);
}

inline void Environment::SetImmediate(native_immediate_callback cb, void* data,
                                      v8::Local<v8::Object> obj) {
  CreateImmediate(cb, data, obj, true);

  // The idle handle is started only when the number of ref'd immediates leaves 0, so this test has
  // to come before the increment.
  if (immediate_info()->ref_count() == 0) ToggleImmediateRef(true);
  immediate_info()->ref_count_inc(1);
}

// Raises count but not ref_count: the callback runs if the loop reaches its check phase, but it
// does not keep the loop alive.
inline void Environment::SetUnrefImmediate(native_immediate_callback cb, void* data,
                                           v8::Local<v8::Object> obj) {
  CreateImmediate(cb, data, obj, false);
}

// The counter value records when the hook was added, and RunCleanup() uses it to run the newest
// first.
inline void Environment::AddCleanupHook(void (*fn)(void*), void* arg) {
  auto insertion_info =
      cleanup_hooks_.emplace(CleanupHookCallback{fn, arg, cleanup_hook_counter_++});
  // Adding the same hook twice is a bug.
  CHECK_EQ(insertion_info.second, true);
}

inline void Environment::RemoveCleanupHook(void (*fn)(void*), void* arg) {
  // The 0 stands in for an unknown insertion order, so the lookup relies on the set telling hooks
  // apart by function and argument alone. Erasing a hook that is not in the set does nothing.
  CleanupHookCallback search{fn, arg, 0};
  cleanup_hooks_.erase(search);
}

// ---------------------------------------------------------------------------
// Binding helpers

inline v8::Local<v8::FunctionTemplate> Environment::NewFunctionTemplate(
    v8::FunctionCallback callback, v8::Local<v8::Signature> signature,
    v8::ConstructorBehavior behavior, v8::SideEffectType side_effect_type) {
  // This External is what GetCurrent(info) reads back, so callbacks that use it must be created
  // through here.
  v8::Local<v8::External> external = as_external();
  return v8::FunctionTemplate::New(isolate(), callback, external, signature, 0, behavior,
                                   side_effect_type);
}

namespace internal {
// Creates the function in the current context, so one must be entered. A failure to create or
// store it ends the process through ToLocalChecked() or FromJust(). With kThrow, calling the
// function with new throws.
inline void SetFunction(Environment* env, v8::Local<v8::Object> that, const char* name,
                        v8::FunctionCallback callback, v8::SideEffectType side_effect) {
  v8::Local<v8::Context> context = env->isolate()->GetCurrentContext();
  v8::Local<v8::Function> function =
      env->NewFunctionTemplate(callback, v8::Local<v8::Signature>(),
                               v8::ConstructorBehavior::kThrow, side_effect)
          ->GetFunction(context)
          .ToLocalChecked();
  const v8::NewStringType type = v8::NewStringType::kInternalized;
  v8::Local<v8::String> name_string =
      v8::String::NewFromUtf8(env->isolate(), name, type).ToLocalChecked();
  that->Set(context, name_string, function).FromJust();
  function->SetName(name_string);
}
}  // namespace internal

inline void Environment::SetMethod(v8::Local<v8::Object> that, const char* name,
                                   v8::FunctionCallback callback) {
  internal::SetFunction(this, that, name, callback, v8::SideEffectType::kHasSideEffect);
}

// V8 trusts this flag and lets evaluation that must be free of side effects, as in debugger
// previews, call the function. Use it only for callbacks that change no state script can observe.
inline void Environment::SetMethodNoSideEffect(v8::Local<v8::Object> that, const char* name,
                                               v8::FunctionCallback callback) {
  internal::SetFunction(this, that, name, callback, v8::SideEffectType::kHasNoSideEffect);
}

inline void Environment::SetProtoMethod(v8::Local<v8::FunctionTemplate> that, const char* name,
                                        v8::FunctionCallback callback) {
  // The signature makes V8 throw when the receiver was not created from this template or one
  // inheriting from it. Without it, a method borrowed onto a plain object would reach the
  // callback, which may expect a wrapper's internal fields.
  v8::Local<v8::Signature> signature = v8::Signature::New(isolate(), that);
  v8::Local<v8::FunctionTemplate> t =
      NewFunctionTemplate(callback, signature, v8::ConstructorBehavior::kThrow);
  const v8::NewStringType type = v8::NewStringType::kInternalized;
  v8::Local<v8::String> name_string =
      v8::String::NewFromUtf8(isolate(), name, type).ToLocalChecked();
  that->PrototypeTemplate()->Set(name_string, t);
  t->SetClassName(name_string);
}

inline void Environment::SetProtoMethodNoSideEffect(v8::Local<v8::FunctionTemplate> that,
                                                    const char* name,
                                                    v8::FunctionCallback callback) {
  v8::Local<v8::Signature> signature = v8::Signature::New(isolate(), that);
  v8::Local<v8::FunctionTemplate> t = NewFunctionTemplate(
      callback, signature, v8::ConstructorBehavior::kThrow, v8::SideEffectType::kHasNoSideEffect);
  const v8::NewStringType type = v8::NewStringType::kInternalized;
  v8::Local<v8::String> name_string =
      v8::String::NewFromUtf8(isolate(), name, type).ToLocalChecked();
  that->PrototypeTemplate()->Set(name_string, t);
  t->SetClassName(name_string);
}

// Puts the function on the constructor itself, not on its prototype. It is called without an
// instance, hence the empty signature.
inline void Environment::SetTemplateMethod(v8::Local<v8::FunctionTemplate> that, const char* name,
                                           v8::FunctionCallback callback) {
  v8::Local<v8::FunctionTemplate> t =
      NewFunctionTemplate(callback, v8::Local<v8::Signature>(), v8::ConstructorBehavior::kThrow);
  const v8::NewStringType type = v8::NewStringType::kInternalized;
  v8::Local<v8::String> name_string =
      v8::String::NewFromUtf8(isolate(), name, type).ToLocalChecked();
  that->Set(name_string, t);
  t->SetClassName(name_string);
}

// ---------------------------------------------------------------------------
// Forwarded per-isolate names and the persistent values

#define VP(PropertyName, StringValue) V(v8::Private, PropertyName)
#define VY(PropertyName, StringValue) V(v8::Symbol, PropertyName)
#define VS(PropertyName, StringValue) V(v8::String, PropertyName)
// Environment keeps no copy of these names: Environments that use the same IsolateData share its
// handles.
#define V(TypeName, PropertyName)                                \
  inline v8::Local<TypeName> Environment::PropertyName() const { \
    return isolate_data()->PropertyName();                       \
  }
PER_ISOLATE_PRIVATE_SYMBOL_PROPERTIES(VP)
PER_ISOLATE_SYMBOL_PROPERTIES(VY)
PER_ISOLATE_STRING_PROPERTIES(VS)
#undef V
#undef VS
#undef VY
#undef VP

#define V(PropertyName, TypeName)                                          \
  inline v8::Local<TypeName> Environment::PropertyName() const {           \
    return v8::Local<TypeName>::New(isolate(), PropertyName##_);           \
  }                                                                        \
  inline void Environment::set_##PropertyName(v8::Local<TypeName> value) { \
    PropertyName##_.Reset(isolate(), value);                               \
  }
ENVIRONMENT_STRONG_PERSISTENT_PROPERTIES(V)
#undef V

}  // namespace zelk

#endif  // SRC_CORE_ENV_INL_H_
