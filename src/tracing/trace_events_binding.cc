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
#include "tracing/agent-inl.h"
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

// Names of script events kept for the life of the process, so that events point at them
// instead of copying them; up to a bound, past which names are copied into each event (an
// application that makes a name per event would otherwise grow them without end).
constexpr size_t kMaxKeptNameBytes = 1 << 20;
std::mutex kept_names_mutex;
std::unordered_set<std::string>* kept_names = new std::unordered_set<std::string>();
size_t kept_name_bytes = 0;

// The kept copy of a name, or null once the bound is reached.
const char* KeepName(std::string&& name) {
  std::lock_guard<std::mutex> lock(kept_names_mutex);
  auto found = kept_names->find(name);
  if (found != kept_names->end()) return found->c_str();
  if (kept_name_bytes + name.size() + 1 > kMaxKeptNameBytes) return nullptr;
  kept_name_bytes += name.size() + 1;
  return kept_names->insert(std::move(name)).first->c_str();
}

// The UTF-8 text of a name given to `emit`: kept for good, or owned by the cache entry (and
// then copied into each event, as the entry may go before the event is written).
struct NameText {
  const char* kept = nullptr;
  std::string owned;

  const char* c_str() const { return kept != nullptr ? kept : owned.c_str(); }
  bool copied() const { return kept == nullptr; }
};

const uint8_t* GetCategoryGroupEnabled(const char* category_group) {
  CHECK_NOT_NULL(category_group);
  return tracing::GetCategoryGroupEnabled(category_group);
}

// Strings lately given to `emit`, by identity, each with what it stands for, so that a string
// seen before costs no conversion. Each of the `kUses` (the group; the name and the argument
// names) starts at the entry it matched last, and an entry that another use matched last is
// not replaced: a value handed out for one argument stays while the call looks up the next.
template <typename T, size_t kEntries, size_t kUses>
class IdentityCache {
 public:
  // The value kept for `string`, or null.
  const T* Find(Local<Value> string, size_t use) const {
    if (entries_[hints_[use]].string == string) return &entries_[hints_[use]].value;
    for (size_t i = 0; i < used_; i++) {
      if (entries_[i].string == string) {
        hints_[use] = i;
        return &entries_[i].value;
      }
    }
    return nullptr;
  }

  const T* Add(v8::Isolate* isolate, Local<String> string, T&& value, size_t use) {
    static_assert(kEntries > kUses, "every use keeps an entry");
    while (IsKept(next_, use)) next_ = (next_ + 1) % kEntries;
    const size_t at = next_;
    next_ = (next_ + 1) % kEntries;
    if (used_ < kEntries) used_++;
    hints_[use] = at;
    entries_[at].string.Reset(isolate, string);
    entries_[at].value = std::move(value);
    return &entries_[at].value;
  }

  void Clear() {
    for (Entry& entry : entries_) {
      entry.string.Reset();
      entry.value = T();
    }
    for (size_t& hint : hints_) hint = 0;
    used_ = 0;
    next_ = 0;
  }

 private:
  bool IsKept(size_t entry, size_t use) const {
    for (size_t other = 0; other < kUses; other++) {
      if (other != use && hints_[other] == entry && entry < used_) return true;
    }
    return false;
  }

  struct Entry {
    v8::Global<String> string;
    T value = T();
  };

  Entry entries_[kEntries];
  mutable size_t hints_[kUses] = {};
  size_t used_ = 0;
  size_t next_ = 0;
};

// What `emit` remembers: the enabled flags of the last category groups, the UTF-8 texts of the
// last names; per thread (every isolate's own), valid while the process-wide controller stays
// the same.
class EmitCache {
 public:
  // The flags of the call's group when it is among the last ones, else null.
  const uint8_t* KnownGroup(const FunctionCallbackInfo<Value>& args) const {
    if (args.GetIsolate() != isolate_ ||
        tracing::TraceEventHelper::GetTracingController() != controller_)
      return nullptr;
    const uint8_t* const* flags = groups_.Find(args[1], 0);
    return flags == nullptr ? nullptr : *flags;
  }

  // The flags of the call's group, looked up (and interned) when not among the last ones.
  const uint8_t* Group(const FunctionCallbackInfo<Value>& args) {
    v8::Isolate* isolate = args.GetIsolate();
    v8::TracingController* controller = tracing::TraceEventHelper::GetTracingController();
    if (isolate != isolate_ || controller != controller_) Reset(isolate, controller);
    Local<Value> group = args[1];
    if (const uint8_t* const* flags = groups_.Find(group, 0)) return *flags;
    Environment* env = Environment::GetCurrent(args);
    Watch(env);
    const uint8_t* flags = GetCategoryGroupEnabled(GetCategoryGroup(env, group));
    return *groups_.Add(isolate, group.As<String>(), std::move(flags), 0);
  }

  // `controller` as the agent's type, when it is the one the cache was made for and of that
  // type; else null.
  tracing::TracingController* AgentController(v8::TracingController* controller) const {
    return controller == controller_ ? agent_controller_ : nullptr;
  }

  // The text of a name argument among the last ones, else null; `use` tells the name (0) and
  // the argument names apart. Only strings are found.
  const NameText* KnownText(const FunctionCallbackInfo<Value>& args, int at, size_t use) const {
    return names_.Find(args[at], use);
  }

  // The text of a name argument (a string), converted when not among the last ones.
  const NameText* Text(const FunctionCallbackInfo<Value>& args, int at, size_t use) {
    if (const NameText* text = KnownText(args, at, use)) return text;
    return NewText(args, at, use);
  }

  __attribute__((noinline)) const NameText* NewText(const FunctionCallbackInfo<Value>& args, int at,
                                                    size_t use) {
    Local<Value> string = args[at];
    CHECK(string->IsString());
    Watch(Environment::GetCurrent(args));
    Utf8Value utf8(args.GetIsolate(), string);
    NameText text;
    text.owned.assign(*utf8, utf8.length());
    text.kept = KeepName(std::string(text.owned));
    if (text.kept != nullptr) text.owned.clear();
    return names_.Add(args.GetIsolate(), string.As<String>(), std::move(text), use);
  }

 private:
  // The strings go before the Environment does.
  void Watch(Environment* env) {
    if (env == env_) return;
    if (env_ != nullptr) env_->RemoveCleanupHook(Cleanup, this);
    env->AddCleanupHook(Cleanup, this);
    env_ = env;
  }

  // The cache goes with its Environment, on the Environment's thread: a worker's thread ends
  // after it, and a thread-local pointer frees nothing.
  static void Cleanup(void* data);

  void Reset(v8::Isolate* isolate, v8::TracingController* controller) {
    groups_.Clear();
    names_.Clear();
    isolate_ = isolate;
    controller_ = controller;
    agent_controller_ =
        controller == nullptr ? nullptr : tracing::TracingController::Of(controller);
  }

  v8::Isolate* isolate_ = nullptr;
  Environment* env_ = nullptr;
  v8::TracingController* controller_ = nullptr;
  IdentityCache<const uint8_t*, 8, 1> groups_;
  IdentityCache<NameText, 16, 3> names_;
  // The same controller when it is the agent's type, which adds events inline. Last: the
  // fields before it are the ones a group that records nothing reads.
  tracing::TracingController* agent_controller_ = nullptr;
};

thread_local EmitCache* emit_cache = nullptr;

void EmitCache::Cleanup(void* data) {
  EmitCache* cache = static_cast<EmitCache*>(data);
  if (emit_cache == cache) emit_cache = nullptr;
  delete cache;
}

// A number argument as an integer: an int32 as it is, anything else through the conversion
// (whose exception, if any, aborts: the callers pass numbers).
template <typename Integer>
Integer ConvertedInteger(const FunctionCallbackInfo<Value>& args, int at) {
  Local<Value> value = args[at];
  Local<Context> context = Environment::GetCurrent(args)->context();
  if constexpr (sizeof(Integer) == sizeof(int32_t)) {
    return value->Int32Value(context).FromJust();
  } else {
    return value->IntegerValue(context).FromJust();
  }
}

template <typename Integer>
inline Integer IntegerArgument(const FunctionCallbackInfo<Value>& args, int at) {
  Local<Value> value = args[at];
  if (value->IsInt32()) return value.As<v8::Int32>()->Value();
  return ConvertedInteger<Integer>(args, at);
}

// The same for an argument that must be a number.
template <typename Integer>
inline Integer NumberArgument(const FunctionCallbackInfo<Value>& args, int at) {
  Local<Value> value = args[at];
  if (value->IsInt32()) return value.As<v8::Int32>()->Value();
  CHECK(value->IsNumber());
  return ConvertedInteger<Integer>(args, at);
}

// The name of an argument pair, or null when the pair is left out (both undefined). A name
// among the last ones is a string, and then nothing else is asked of the engine.
inline const NameText* ArgumentName(EmitCache* cache, const FunctionCallbackInfo<Value>& args,
                                    int at, size_t use) {
  if (const NameText* text = cache->KnownText(args, at, use)) return text;
  if (args[at]->IsUndefined() && args[at + 1]->IsUndefined()) return nullptr;
  return cache->NewText(args, at, use);
}

// The event of an `emit` whose group records. Kept out of Emit: its frame would cost every
// call of a group that records nothing. Each question to the engine is a call, so the likely
// answers are asked for first.
__attribute__((noinline)) void EmitEvent(const FunctionCallbackInfo<Value>& args,
                                         const uint8_t* category_group_enabled) {
  EmitCache* cache = emit_cache;
  const char phase = static_cast<char>(NumberArgument<int32_t>(args, 0));
  const NameText* name = cache->Text(args, 2, 0);
  bool copy = name->copied();

  unsigned int flags = 0;
  int64_t id = 0;
  if (args.Length() >= 4) {
    Local<Value> value = args[3];
    if (value->IsInt32()) {
      id = value.As<v8::Int32>()->Value();
      flags |= tracing::kFlagHasId;
    } else if (!value->IsNullOrUndefined()) {
      id = NumberArgument<int64_t>(args, 3);
      flags |= tracing::kFlagHasId;
    }
  }

  // Up to two numeric arguments; a pair left undefined is left out, so that a second pair
  // alone is recorded as the only one.
  const char* arg_names[2];
  const uint8_t arg_types[2] = {tracing::kValueTypeInt, tracing::kValueTypeInt};
  uint64_t arg_values[2];
  int num_args = 0;
  for (int pair = 0; pair < 2; pair++) {
    const int at = 4 + 2 * pair;
    if (args.Length() < at + 2) break;
    const NameText* arg_name = ArgumentName(cache, args, at, 1 + pair);
    if (arg_name == nullptr) continue;
    copy |= arg_name->copied();
    arg_names[num_args] = arg_name->c_str();
    arg_values[num_args] = static_cast<uint64_t>(IntegerArgument<int64_t>(args, at + 1));
    num_args++;
  }

  if (copy) flags |= tracing::kFlagCopy;
  v8::TracingController* controller = tracing::TraceEventHelper::GetTracingController();
  if (controller == nullptr) return;
  if (tracing::TracingController* agent_controller = cache->AgentController(controller)) {
    agent_controller->AddTraceEventInline(phase, category_group_enabled, name->c_str(),
                                          static_cast<uint64_t>(id), num_args, arg_names, arg_types,
                                          arg_values, flags);
    return;
  }
  controller->AddTraceEvent(phase, category_group_enabled, name->c_str(), nullptr,
                            static_cast<uint64_t>(id), 0, num_args, arg_names, arg_types,
                            arg_values, nullptr, flags);
}

// A call whose group is not the one of the call before, or the first call on the thread.
__attribute__((noinline)) void EmitNewGroup(const FunctionCallbackInfo<Value>& args) {
  CHECK_GE(args.Length(), 3);
  if (emit_cache == nullptr) emit_cache = new EmitCache();
  const uint8_t* category_group_enabled = emit_cache->Group(args);
  if (*category_group_enabled != 0) EmitEvent(args, category_group_enabled);
}

// emit(phase, category group, name[, id[, arg name, arg value[, arg name, arg value]]])
// Nothing else is looked at for a group that records nothing.
void Emit(const FunctionCallbackInfo<Value>& args) {
  const EmitCache* cache = emit_cache;
  const uint8_t* category_group_enabled;
  if (cache == nullptr || args.Length() < 3 ||
      (category_group_enabled = cache->KnownGroup(args)) == nullptr)
    return EmitNewGroup(args);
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
