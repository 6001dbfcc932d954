// The options binding: every option with its kind, environment allowance, help text and the
// calling thread's value, and the alias table, for the help text and the bootstrap.
#include <mutex>
#include <string>
#include <vector>

#include "binding/binding.h"
#include "core/env-inl.h"
#include "core/internals.h"
#include "core/util.h"
#include "options/options.h"

namespace zelk {
namespace options_parser {

using v8::Array;
using v8::Context;
using v8::FunctionCallbackInfo;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::Map;
using v8::MaybeLocal;
using v8::NewStringType;
using v8::Number;
using v8::Object;
using v8::String;
using v8::Undefined;
using v8::Value;

namespace {

// ToString refuses any text of this many bytes or more. The limit lies below the largest int, so
// the size cast in ToString cannot overflow.
constexpr size_t kMaxStringLength = 0x3fffffe7;

// Swaps the per-process record's links to the calling thread's records for the duration
// of one call, under the options mutex.
class CallerOptionsScope {
 public:
  // The mutex is taken in the initializer list, before the first link is touched. Order matters
  // here: per_env is saved after per_isolate has been replaced, so the saved link is the one held
  // by this isolate's record, not the one the process record had before.
  explicit CallerOptionsScope(Environment* env) : lock_(per_process_opts_mutex) {
    saved_per_isolate_ = per_process_opts->per_isolate;
    per_process_opts->per_isolate = env->isolate_data()->options();
    saved_per_env_ = per_process_opts->per_isolate->per_env;
    per_process_opts->per_isolate->per_env = env->options();
  }
  // Undoes the swap in reverse. per_env has to go back first, while per_isolate still leads to the
  // isolate's record; the other way round, it would be written into the wrong record. The mutex is
  // released only after this body has run.
  ~CallerOptionsScope() {
    per_process_opts->per_isolate->per_env = saved_per_env_;
    per_process_opts->per_isolate = saved_per_isolate_;
  }
  // A copy would restore the links a second time, so the scope stays tied to one block.
  CallerOptionsScope(const CallerOptionsScope&) = delete;
  CallerOptionsScope& operator=(const CallerOptionsScope&) = delete;

 private:
  // This mutex is not recursive, so code running inside the scope must not lock
  // per_process_opts_mutex again on the same thread.
  std::lock_guard<std::mutex> lock_;
  // These references also keep the displaced records alive while the process record points
  // elsewhere.
  std::shared_ptr<PerIsolateOptions> saved_per_isolate_;
  std::shared_ptr<EnvironmentOptions> saved_per_env_;
};

// An empty result means the conversion failed; callers stop there and pass the emptiness on
// instead of building a partial value.
MaybeLocal<String> ToString(Isolate* isolate, const std::string& text) {
  if (text.size() >= kMaxStringLength) {
    ThrowErrStringTooLong(isolate);
    return MaybeLocal<String>();
  }
  return String::NewFromUtf8(isolate, text.data(), NewStringType::kNormal,
                             static_cast<int>(text.size()));
}

// Gives an array in the order of `items`, or an empty handle as soon as one element fails to
// convert. An empty list gives an empty array.
MaybeLocal<Value> ToStringList(Environment* env, const std::vector<std::string>& items) {
  Isolate* isolate = env->isolate();
  Local<Array> array = Array::New(isolate, static_cast<int>(items.size()));
  for (size_t i = 0; i < items.size(); i += 1) {
    Local<String> item;
    if (!ToString(isolate, items[i]).ToLocal(&item)) return MaybeLocal<Value>();
    array->Set(env->context(), static_cast<uint32_t>(i), item).FromJust();
  }
  return array;
}

// The script value of one option, by kind.
MaybeLocal<Value> OptionValue(Environment* env, OptionType type, void* storage) {
  Isolate* isolate = env->isolate();
  // The casts below are unchecked, so `type` must match the C++ type of the field behind
  // `storage`. No-op and engine options have null storage and return before anything is
  // dereferenced.
  switch (type) {
    case kNoOp:
    case kV8Option:
      return Undefined(isolate);
    case kBoolean:
      return v8::Boolean::New(isolate, *static_cast<bool*>(storage));
    case kInteger:
      // Script numbers are doubles, so a 64-bit value is exact only up to 2^53.
      return Number::New(isolate, static_cast<double>(*static_cast<int64_t*>(storage)));
    case kString: {
      Local<String> text;
      if (!ToString(isolate, *static_cast<std::string*>(storage)).ToLocal(&text)) {
        return MaybeLocal<Value>();
      }
      return text;
    }
    case kHostPort: {
      const HostPort& host_port = *static_cast<HostPort*>(storage);
      Local<String> host;
      if (!ToString(isolate, host_port.host_name).ToLocal(&host)) return MaybeLocal<Value>();
      Local<Object> value = Object::New(isolate);
      value->Set(env->context(), Latin1Internalized(isolate, "host"), host).FromJust();
      // This is the stored port, not the result of DebugOptions::port(): an option that was not
      // given shows -1 rather than 9229.
      value
          ->Set(env->context(), Latin1Internalized(isolate, "port"),
                Integer::New(isolate, host_port.port))
          .FromJust();
      return value;
    }
    case kStringList:
      return ToStringList(env, *static_cast<std::vector<std::string>*>(storage));
  }
  UNREACHABLE();
}

// With a string argument, returns the value of that one option; otherwise returns an object
// holding the `options` and `aliases` maps.
void GetOptions(const FunctionCallbackInfo<Value>& args) {
  CHECK(args.Data()->IsExternal());
  Environment* env = Environment::GetCurrent(args);
  Isolate* isolate = env->isolate();
  Local<Context> context = env->context();
  // Must come before the table walk: the fields of child records are reached through the process
  // record's links, which now lead to this thread's records. It lasts until the function returns.
  CallerOptionsScope caller(env);

  const bool filtered = args[0]->IsString();
  const std::string filter = filtered ? *String::Utf8Value(isolate, args[0]) : "";
  const PerProcessOptionsParser& parser = PerProcessOptionsParser::instance;

  Local<Map> options = Map::New(isolate);
  bool failed = false;
  parser.ForEachOption(
      per_process_opts.get(),
      [&](const std::string& name, const PerProcessOptionsParser::OptionView& view, void* storage) {
        // ForEachOption cannot be stopped early, so after a failure the remaining visits fall
        // through here. A filter that matches no name leaves the return value undefined, just as a
        // no-op option does.
        if (failed || (filtered && name != filter)) return;
        Local<Value> value;
        if (!OptionValue(env, view.type, storage).ToLocal(&value)) {
          failed = true;
          return;
        }
        if (filtered) {
          args.GetReturnValue().Set(value);
          return;
        }
        Local<String> name_string;
        Local<String> help_text;
        if (!ToString(isolate, name).ToLocal(&name_string) ||
            !ToString(isolate, *view.help_text).ToLocal(&help_text)) {
          failed = true;
          return;
        }
        Local<Object> info = Object::New(isolate);
        info->Set(context, Latin1Internalized(isolate, "helpText"), help_text).FromJust();
        // Kind and allowance are raw enumerator values, to be compared with the `types` and
        // `envSettings` objects from Initialize. A boolean option allowed in the environment has
        // type 2 and envVarSettings 0.
        info->Set(context, Latin1Internalized(isolate, "envVarSettings"),
                  Integer::New(isolate, view.env_setting))
            .FromJust();
        info->Set(context, Latin1Internalized(isolate, "type"), Integer::New(isolate, view.type))
            .FromJust();
        info->Set(context, Latin1Internalized(isolate, "value"), value).FromJust();
        options->Set(context, name_string, info).ToLocalChecked();
      });
  // A filtered call has already set its return value inside the visitor, so the alias table is
  // skipped.
  if (failed || filtered) return;

  Local<Map> aliases = Map::New(isolate);
  parser.ForEachAlias([&](const std::string& from, const std::vector<std::string>& to) {
    Local<String> key;
    Local<Value> expansion;
    if (failed || !ToString(isolate, from).ToLocal(&key) ||
        !ToStringList(env, to).ToLocal(&expansion)) {
      failed = true;
      return;
    }
    aliases->Set(context, key, expansion).ToLocalChecked();
  });
  if (failed) return;

  Local<Object> result = Object::New(isolate);
  result->Set(context, Latin1Internalized(isolate, "options"), options).FromJust();
  result->Set(context, Latin1Internalized(isolate, "aliases"), aliases).FromJust();
  args.GetReturnValue().Set(result);
}

// An object of read-only, undeletable numbers.
Local<Object> Constants(Environment* env,
                        std::initializer_list<std::pair<const char*, int>> entries) {
  Local<Object> object = Object::New(env->isolate());
  for (const auto& entry : entries) {
    // DefineOwnProperty accepts attributes, whereas a plain Set would leave the property writable
    // and deletable.
    object
        ->DefineOwnProperty(env->context(), Latin1Internalized(env->isolate(), entry.first),
                            Integer::New(env->isolate(), entry.second),
                            static_cast<v8::PropertyAttribute>(v8::ReadOnly | v8::DontDelete))
        .FromJust();
  }
  return object;
}

void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context, void* priv) {
  Environment* env = Environment::GetCurrent(context);
  Isolate* isolate = env->isolate();
  // The no-side-effect mark lets the debugger call the function during side-effect-free
  // evaluation. That holds because CallerOptionsScope puts the swapped links back before the call
  // ends.
  Local<v8::Function> get_options =
      env->NewFunctionTemplate(GetOptions, Local<v8::Signature>(), v8::ConstructorBehavior::kAllow,
                               v8::SideEffectType::kHasNoSideEffect)
          ->GetFunction(context)
          .ToLocalChecked();
  Local<String> name = Latin1Internalized(isolate, "getOptions");
  get_options->SetName(name);
  target->Set(context, name, get_options).FromJust();

  target
      ->Set(context, Latin1Internalized(isolate, "envSettings"),
            Constants(env, {{"kAllowedInEnvironment", kAllowedInEnvironment},
                            {"kDisallowedInEnvironment", kDisallowedInEnvironment}}))
      .FromJust();
  // A kind added to OptionType needs an entry here and a case in OptionValue, which otherwise
  // reaches UNREACHABLE.
  target
      ->Set(context, Latin1Internalized(isolate, "types"),
            Constants(env, {{"kNoOp", kNoOp},
                            {"kV8Option", kV8Option},
                            {"kBoolean", kBoolean},
                            {"kInteger", kInteger},
                            {"kString", kString},
                            {"kHostPort", kHostPort},
                            {"kStringList", kStringList}}))
      .FromJust();
}

}  // namespace
}  // namespace options_parser

ZELK_MODULE_CONTEXT_AWARE_INTERNAL(options, options_parser::Initialize)

}  // namespace zelk
