// The config binding: build flags and a snapshot of the options that script modules test
// while they load. Every property is read-only.
#include <memory>
#include <mutex>
#include <string>

#include "binding/binding.h"
#include "core/env-inl.h"
#include "core/internals.h"
#include "options/options.h"

namespace zelk {

using v8::Boolean;
using v8::Context;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::NewStringType;
using v8::Number;
using v8::Object;
using v8::ReadOnly;
using v8::String;
using v8::Value;

namespace {

// Adds read-only properties to one object. It keeps Local handles, so it must not outlive the
// handle scope they were made in.
class ConfigWriter {
 public:
  ConfigWriter(Local<Context> context, Local<Object> target)
      : context_(context), isolate_(context->GetIsolate()), target_(target) {}

  void Flag(const char* name) { Define(name, Boolean::New(isolate_, true)); }
  // An option that is off gets no property at all, so script reads undefined, not false.
  void FlagIf(bool set, const char* name) {
    if (set) Flag(name);
  }
  void Text(const char* name, const std::string& value) {
    Local<String> text;
    // The length is passed, so a NUL byte inside the value does not end the text. If the engine
    // cannot make the string, the property is left out.
    if (!String::NewFromUtf8(isolate_, value.data(), NewStringType::kNormal,
                             static_cast<int>(value.size()))
             .ToLocal(&text)) {
      return;
    }
    Define(name, text);
  }
  void Define(const char* name, Local<Value> value) {
    Local<String> key = Utf8Internalized(isolate_, name);
    // Defines the property directly instead of assigning, so no setter on the prototype chain
    // runs. ReadOnly is the sole attribute, so the property still shows up in enumeration.
    target_->DefineOwnProperty(context_, key, value, ReadOnly).Check();
  }

 private:
  Local<Context> context_;
  Isolate* isolate_;
  Local<Object> target_;
};

// The options the binding reports, taken under the options lock: the calling Environment's
// own copy of the environment options (the process-wide ones in a context without one).
struct ConfigSnapshot {
  std::string icu_data_dir;
  std::shared_ptr<EnvironmentOptions> env;
};

// Without an Environment, the process-wide options are copied while the lock is held, so
// Initialize can read them after it is released. In both cases the shared pointer keeps the
// options alive for as long as the snapshot exists.
ConfigSnapshot TakeSnapshot(Local<Context> context) {
  std::lock_guard<std::mutex> lock(per_process_opts_mutex);
  Environment* env = Environment::GetCurrent(context);
  return ConfigSnapshot{
      per_process_opts->icu_data_dir,
      env != nullptr ? env->options()
                     : std::make_shared<EnvironmentOptions>(
                           *per_process_opts->get_per_isolate_options()->get_per_env_options())};
}

void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context, void* priv) {
  Isolate* isolate = context->GetIsolate();
  ConfigSnapshot options = TakeSnapshot(context);
  const EnvironmentOptions& env = *options.env;
  ConfigWriter config(context, target);

  config.Flag("hasIntl");
  config.Flag("hasSmallICU");
  config.Flag("hasTracing");
  config.Flag("hasZelkOptions");
  config.Text("icuDataDir", options.icu_data_dir);
  config.FlagIf(env.preserve_symlinks, "preserveSymlinks");
  config.FlagIf(env.preserve_symlinks_main, "preserveSymlinksMain");
  // userLoader depends on experimentalModules: a loader that is set while the modules option is
  // off is not reported.
  if (env.experimental_modules) {
    config.Flag("experimentalModules");
    if (!env.user_loader.empty()) config.Text("userLoader", env.user_loader);
  }
  config.FlagIf(env.experimental_vm_modules, "experimentalVMModules");
  config.FlagIf(env.experimental_worker, "experimentalWorker");
  config.FlagIf(env.experimental_repl_await, "experimentalREPLAwait");
  config.FlagIf(env.pending_deprecation, "pendingDeprecation");
  config.FlagIf(env.expose_internals, "exposeInternals");
  config.FlagIf(env.abort_on_uncaught_exception, "shouldAbortOnUncaughtException");
  config.Define("bits", Number::New(isolate, 64));
  if (!env.redirect_warnings.empty()) config.Text("warningFile", env.redirect_warnings);

  const DebugOptions& debug = *env.debug_options;
  Local<Object> debug_options = Object::New(isolate);
  // Attached while still empty, which works since the property refers to the same object that
  // debug_writer fills next. ReadOnly on debugOptions does not cover its contents, so the second
  // writer marks those itself.
  config.Define("debugOptions", debug_options);
  ConfigWriter debug_writer(context, debug_options);
  debug_writer.Text("host", debug.host());
  debug_writer.Define("port", Integer::New(isolate, debug.port()));
  // Defined in both states, so script gets a real false here, unlike the flags written through
  // FlagIf.
  debug_writer.Define("inspectorEnabled", Boolean::New(isolate, debug.inspector_enabled));
}

}  // namespace

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(config, Initialize)

}  // namespace zelk
