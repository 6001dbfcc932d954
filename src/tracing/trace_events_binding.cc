// The trace_events binding: events emitted from script, whether a category group records, the
// agent's enabled categories, CategorySet objects that enable categories for the Environment's
// tracing client, and the engine's own trace functions.
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>

#include "binding/binding.h"
#include "core/base_object-inl.h"
#include "core/env-inl.h"
#include "core/memory_tracker.h"
#include "core/util.h"
#include "tracing/agent.h"
#include "tracing/trace_event.h"

namespace zelk {

using v8::Array;
using v8::Context;
using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::Local;
using v8::Object;
using v8::String;
using v8::Value;

namespace {

// Category groups handed to the controller stay for the life of the process.
std::mutex category_groups_mutex;
std::unordered_set<std::string>* category_groups = new std::unordered_set<std::string>();

// The interned UTF-8 text of a category group (a string).
const char* GetCategoryGroup(Environment* env, Local<Value> category_value) {
  CHECK(category_value->IsString());
  Utf8Value category(env->isolate(), category_value);
  std::lock_guard<std::mutex> lock(category_groups_mutex);
  return category_groups->emplace(*category, category.length()).first->c_str();
}

const uint8_t* GetCategoryGroupEnabled(const char* category_group) {
  CHECK_NOT_NULL(category_group);
  return tracing::GetCategoryGroupEnabled(category_group);
}

// The last groups looked up by `emit`, by string identity, so that an event of a category that
// records nothing costs no conversion; per thread (every isolate's own), valid while the
// process-wide controller stays the same.
class EmitCategoryCache {
 public:
  static constexpr size_t kEntries = 8;

  const uint8_t* Find(const FunctionCallbackInfo<Value>& args) {
    v8::Isolate* isolate = args.GetIsolate();
    v8::TracingController* controller = tracing::TraceEventHelper::GetTracingController();
    if (isolate != isolate_ || controller != controller_) Reset(isolate, controller);
    Local<Value> group = args[1];
    // Most calls repeat the group of the call before.
    if (entries_[last_].flags != nullptr && entries_[last_].group == group)
      return entries_[last_].flags;
    for (size_t i = 0; i < kEntries; i++) {
      if (entries_[i].flags != nullptr && entries_[i].group == group) {
        last_ = i;
        return entries_[i].flags;
      }
    }
    return Add(args, isolate, group);
  }

 private:
  // A group not among the last ones: looked up (and interned) and remembered.
  __attribute__((noinline)) const uint8_t* Add(const FunctionCallbackInfo<Value>& args,
                                               v8::Isolate* isolate, Local<Value> group) {
    Environment* env = Environment::GetCurrent(args);
    const uint8_t* flags = GetCategoryGroupEnabled(GetCategoryGroup(env, group));
    if (env != env_) {
      // The strings go before the Environment does.
      if (env_ != nullptr) env_->RemoveCleanupHook(Cleanup, this);
      env->AddCleanupHook(Cleanup, this);
      env_ = env;
    }
    last_ = next_++ % kEntries;
    Entry& entry = entries_[last_];
    entry.group.Reset(isolate, group.As<String>());
    entry.flags = flags;
    return flags;
  }

  struct Entry {
    v8::Global<String> group;
    const uint8_t* flags = nullptr;
  };

  static void Cleanup(void* data) {
    EmitCategoryCache* cache = static_cast<EmitCategoryCache*>(data);
    cache->env_ = nullptr;
    cache->Reset(nullptr, nullptr);
  }

  void Reset(v8::Isolate* isolate, v8::TracingController* controller) {
    for (Entry& entry : entries_) {
      entry.group.Reset();
      entry.flags = nullptr;
    }
    isolate_ = isolate;
    controller_ = controller;
  }

  v8::Isolate* isolate_ = nullptr;
  Environment* env_ = nullptr;
  v8::TracingController* controller_ = nullptr;
  Entry entries_[kEntries];
  size_t next_ = 0;
  size_t last_ = 0;
};

thread_local EmitCategoryCache* emit_category_cache = nullptr;

// The event of an `emit` whose group records. Kept out of Emit: its frame (the converted
// texts) would cost every call of a group that records nothing.
__attribute__((noinline)) void EmitEvent(const FunctionCallbackInfo<Value>& args,
                                         const uint8_t* category_group_enabled) {
  Environment* env = Environment::GetCurrent(args);
  Local<Context> context = env->context();

  CHECK(args[0]->IsNumber());
  const char phase = static_cast<char>(args[0]->Int32Value(context).FromJust());
  CHECK(args[2]->IsString());
  Utf8Value name(env->isolate(), args[2]);

  unsigned int flags = tracing::kFlagCopy;
  int64_t id = 0;
  if (args.Length() >= 4 && !args[3]->IsNullOrUndefined()) {
    CHECK(args[3]->IsNumber());
    id = args[3]->IntegerValue(context).FromJust();
    flags |= tracing::kFlagHasId;
  }

  // Up to two numeric arguments; a pair left undefined is left out, so that a second pair
  // alone is recorded as the only one.
  std::string arg_name_texts[2];
  const char* arg_names[2];
  const uint8_t arg_types[2] = {tracing::kValueTypeInt, tracing::kValueTypeInt};
  uint64_t arg_values[2];
  int num_args = 0;
  for (int pair = 0; pair < 2; pair++) {
    const int at = 4 + 2 * pair;
    if (args.Length() < at + 2 || (args[at]->IsUndefined() && args[at + 1]->IsUndefined()))
      continue;
    CHECK(args[at]->IsString());
    Utf8Value arg_name(env->isolate(), args[at]);
    arg_name_texts[num_args].assign(*arg_name, arg_name.length());
    arg_names[num_args] = arg_name_texts[num_args].c_str();
    arg_values[num_args] = static_cast<uint64_t>(args[at + 1]->IntegerValue(context).FromJust());
    num_args++;
  }

  tracing::AddTraceEvent(phase, category_group_enabled, *name, static_cast<uint64_t>(id), num_args,
                         arg_names, arg_types, arg_values, nullptr, flags);
}

// emit(phase, category group, name[, id[, arg name, arg value[, arg name, arg value]]])
void Emit(const FunctionCallbackInfo<Value>& args) {
  CHECK_GE(args.Length(), 3);
  if (emit_category_cache == nullptr) emit_category_cache = new EmitCategoryCache();
  const uint8_t* category_group_enabled = emit_category_cache->Find(args);
  // Nothing else is looked at for a group that records nothing.
  if (*category_group_enabled != 0) EmitEvent(args, category_group_enabled);
}

void CategoryGroupEnabled(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  const uint8_t* enabled = GetCategoryGroupEnabled(GetCategoryGroup(env, args[0]));
  args.GetReturnValue().Set(tracing::IsRecording(enabled));
}

void GetEnabledCategories(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  tracing::AgentWriterHandle* handle = env->tracing_agent_writer();
  if (handle == nullptr || handle->agent() == nullptr) return;
  const std::string categories = handle->agent()->GetEnabledCategories();
  if (!categories.empty())
    args.GetReturnValue().Set(
        Utf8String(env->isolate(), categories.data(), static_cast<int>(categories.size())));
}

}  // namespace

// A set of categories that script turns on and off for the Environment's tracing client.
class ZelkCategorySet : public BaseObject {
 public:
  static void New(const FunctionCallbackInfo<Value>& args) {
    Environment* env = Environment::GetCurrent(args);
    CHECK(args[0]->IsArray());
    Local<Array> list = args[0].As<Array>();
    std::set<std::string> categories;
    for (uint32_t i = 0; i < list->Length(); i++) {
      Local<Value> category;
      Local<String> text;
      // The first element that cannot be read stops it with the exception pending.
      if (!list->Get(env->context(), i).ToLocal(&category) ||
          !category->ToString(env->context()).ToLocal(&text))
        return;
      Utf8Value utf8(env->isolate(), text);
      categories.emplace(*utf8, utf8.length());
    }
    CHECK_NOT_NULL(env->tracing_agent_writer());
    new ZelkCategorySet(env, args.This(), std::move(categories));
  }

  static void Enable(const FunctionCallbackInfo<Value>& args) {
    ZelkCategorySet* set;
    ASSIGN_OR_RETURN_UNWRAP(&set, args.Holder());
    if (set->categories_.empty()) return;
    if (!set->enabled_) {
      tracing::AgentWriterHandle* handle = set->env()->tracing_agent_writer();
      if (handle->agent() != nullptr) handle->agent()->Enable(handle->id(), set->categories_);
    }
    set->enabled_ = true;
  }

  static void Disable(const FunctionCallbackInfo<Value>& args) {
    ZelkCategorySet* set;
    ASSIGN_OR_RETURN_UNWRAP(&set, args.Holder());
    if (!set->enabled_ || set->categories_.empty()) return;
    tracing::AgentWriterHandle* handle = set->env()->tracing_agent_writer();
    if (handle->agent() != nullptr) handle->agent()->Disable(handle->id(), set->categories_);
    set->enabled_ = false;
  }

  void MemoryInfo(MemoryTracker* tracker) const override {
    tracker->TrackOwnSize(this);
    tracker->TrackField("categories", categories_);
  }
  std::string MemoryInfoName() const override { return "ZelkCategorySet"; }

 private:
  ZelkCategorySet(Environment* env, Local<Object> wrap, std::set<std::string>&& categories)
      : BaseObject(env, wrap), categories_(std::move(categories)) {
    MakeWeak();
  }

  bool enabled_ = false;
  const std::set<std::string> categories_;
};

namespace {

void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context, void* priv) {
  Environment* env = Environment::GetCurrent(context);
  v8::Isolate* isolate = env->isolate();
  env->SetMethod(target, "emit", Emit);
  env->SetMethod(target, "categoryGroupEnabled", CategoryGroupEnabled);
  env->SetMethod(target, "getEnabledCategories", GetEnabledCategories);

  Local<FunctionTemplate> category_set = env->NewFunctionTemplate(ZelkCategorySet::New);
  category_set->InstanceTemplate()->SetInternalFieldCount(1);
  env->SetProtoMethod(category_set, "enable", ZelkCategorySet::Enable);
  env->SetProtoMethod(category_set, "disable", ZelkCategorySet::Disable);
  Local<String> name = Latin1Internalized(isolate, "CategorySet");
  category_set->SetClassName(name);
  target->Set(context, name, category_set->GetFunction(context).ToLocalChecked()).FromJust();

  // The engine's own script-side trace functions.
  Local<Object> extras = context->GetExtrasBindingObject();
  for (const char* function : {"isTraceCategoryEnabled", "trace"}) {
    Local<String> key = Latin1Internalized(isolate, function);
    target->Set(context, key, extras->Get(context, key).ToLocalChecked()).FromJust();
  }
}

}  // namespace

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(trace_events, Initialize)

}  // namespace zelk
