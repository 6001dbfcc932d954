// The native part of the script-visible process object: versions, platform data, the
// command-line arrays, identifiers, the feature table, option flags and the natives that
// need no bootstrap wiring.
#include <ares.h>
#include <http_parser.h>
#include <nghttp2/nghttp2.h>
#include <openssl/opensslv.h>
#include <zlib.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "binding/binding.h"
#include "core/env-inl.h"
#include "core/internals.h"
#include "core/util.h"
#include "process/process.h"
#include "uv.h"
#include "zelk_version.h"

namespace zelk {

using v8::Array;
using v8::Boolean;
using v8::Context;
using v8::Function;
using v8::FunctionCallbackInfo;
using v8::HandleScope;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::Name;
using v8::NewStringType;
using v8::Object;
using v8::PropertyAttribute;
using v8::PropertyCallbackInfo;
using v8::SideEffectType;
using v8::String;
using v8::Value;

namespace {

// Fills the existing process object with its native properties and methods, and supplies the
// version list, the OpenSSL banner parser and the exit native. SetupProcessObject drives the work:
// small builders make the nested objects from the Environment, the two argument vectors and the
// parsed options, and ReadOnly, Plain and Method attach the results. Read-only covers the property
// itself, not what the object in it holds. Whether the Environment is the main thread's decides if
// two setters and a group of natives are installed. SetOptionFlags empties the preload list as it
// reads it.
constexpr const char kReleaseUrlBase[] = "https://zelk.dev/download/release/" ZELK_VERSION "/";
constexpr size_t kExecPathSize = 2048;

// Read-only alone: the property stays enumerable and deletable.
void ReadOnly(Local<Context> context, Local<Object> target, const char* name, Local<Value> value,
              bool enumerable = true) {
  // DontEnum hides the property from for-in and Object.keys, while reading it by name still works.
  const PropertyAttribute attributes =
      enumerable ? v8::ReadOnly : static_cast<PropertyAttribute>(v8::ReadOnly | v8::DontEnum);
  // DefineOwnProperty sets the attributes together with the value, which Set cannot do. FromJust
  // ends the process if defining threw, so set-up never goes on with a pending exception.
  target
      ->DefineOwnProperty(context, Latin1Internalized(context->GetIsolate(), name), value,
                          attributes)
      .FromJust();
}

// An ordinary assignment, so script can later replace or delete the property.
void Plain(Local<Context> context, Local<Object> target, const char* name, Local<Value> value) {
  target->Set(context, Latin1Internalized(context->GetIsolate(), name), value).FromJust();
}

// The default treats a native as having side effects. Callers mark the pure readers otherwise,
// which lets the inspector run them in evaluations that must not change state.
void Method(Environment* env, Local<Object> target, const char* name, v8::FunctionCallback cb,
            SideEffectType side_effect = SideEffectType::kHasSideEffect) {
  // The empty signature means V8 does not check the receiver, so a call detached from the process
  // object is not rejected.
  Local<Function> fn = env->NewFunctionTemplate(cb, Local<v8::Signature>(),
                                                v8::ConstructorBehavior::kAllow, side_effect)
                           ->GetFunction(env->context())
                           .ToLocalChecked();
  Local<String> name_string = Latin1Internalized(env->isolate(), name);
  // A function made from a bare template has no name; this makes its `name` and stack traces show
  // the property name.
  fn->SetName(name_string);
  target->Set(env->context(), name_string, fn).FromJust();
}

// Keeps the vector's order, and an empty vector gives an empty array. Elements are set in the
// isolate's current context, so a context must be entered before the call.
Local<Array> ToArray(Isolate* isolate, const std::vector<std::string>& items) {
  Local<Array> array = Array::New(isolate, static_cast<int>(items.size()));
  for (size_t i = 0; i < items.size(); i += 1) {
    array
        ->Set(isolate->GetCurrentContext(), static_cast<uint32_t>(i), Utf8String(isolate, items[i]))
        .FromJust();
  }
  return array;
}

Local<Object> Versions(Environment* env) {
  Isolate* isolate = env->isolate();
  Local<Context> context = env->context();
  Local<Object> versions = Object::New(isolate);
  for (const auto& member : ProcessVersions()) {
    ReadOnly(context, versions, member.first, Utf8String(isolate, member.second));
  }
  return versions;
}

Local<Object> Release(Environment* env) {
  Isolate* isolate = env->isolate();
  Local<Object> release = Object::New(isolate);
  // The base already ends in a slash, so file names are appended directly.
  const std::string base = kReleaseUrlBase;
  ReadOnly(env->context(), release, "name", Latin1String(isolate, "zelk"));
  ReadOnly(env->context(), release, "sourceUrl",
           Utf8String(isolate, base + "zelk-" ZELK_VERSION ".tar.gz"));
  ReadOnly(env->context(), release, "headersUrl",
           Utf8String(isolate, base + "zelk-" ZELK_VERSION "-headers.tar.gz"));
  return release;
}

Local<Object> Features(Environment* env) {
  Isolate* isolate = env->isolate();
  Local<Object> features = Object::New(isolate);
  // These are fixed answers, not probes of the linked libraries. The entries are plain, so script
  // can change them even though the `features` property itself is read-only.
  Plain(env->context(), features, "debug", Boolean::New(isolate, false));
  for (const char* name : {"uv", "ipv6", "tls_alpn", "tls_sni", "tls_ocsp", "tls"}) {
    Plain(env->context(), features, name, Boolean::New(isolate, true));
  }
  return features;
}

// Asks the system first, since args[0] may be a relative path or a bare name. That argument is the
// fallback when the lookup fails, and with no arguments either the result is an empty string.
Local<String> ExecPath(Environment* env, const std::vector<std::string>& args) {
  char buffer[kExecPathSize];
  size_t size = sizeof(buffer);
  if (uv_exepath(buffer, &size) == 0) {
    // uv_exepath takes the buffer's capacity in `size` and writes back the length without the
    // terminator: for /bin/zelk it becomes 9, and just those 9 bytes make the string.
    return Utf8Internalized(env->isolate(), buffer, static_cast<int>(size));
  }
  return Utf8Internalized(env->isolate(), args.empty() ? std::string() : args[0]);
}

// Asked on each read rather than stored once like pid, because the parent changes when the
// original one ends and the system hands this process to another.
void GetParentProcessId(Local<Name> property, const PropertyCallbackInfo<Value>& info) {
  info.GetReturnValue().Set(Integer::New(info.GetIsolate(), uv_os_getppid()));
}

// No variables are copied here: the Env functions run whenever script reads, writes, queries,
// deletes or lists a name. The external reaches them as callback data.
Local<Object> EnvObject(Environment* env) {
  Local<v8::ObjectTemplate> env_template = v8::ObjectTemplate::New(env->isolate());
  env_template->SetHandler(v8::NamedPropertyHandlerConfiguration(
      EnvGetter, EnvSetter, EnvQuery, EnvDeleter, EnvEnumerator, env->as_external()));
  return env_template->NewInstance(env->context()).ToLocalChecked();
}

// Flags the main bootstrap reads, each present only when its option is set.
void SetOptionFlags(Environment* env, Local<Object> process) {
  Isolate* isolate = env->isolate();
  Local<Context> context = env->context();
  EnvironmentOptions* options = env->options().get();
  // has_eval_string decides, not the text, so an empty text still defines `_eval`.
  if (options->has_eval_string) {
    ReadOnly(context, process, "_eval", Utf8String(isolate, options->eval_string));
  }
  const std::pair<const char*, bool> flags[] = {
      {"_print_eval", options->print_eval},
      {"_syntax_check_only", options->syntax_check_only},
      {"_forceRepl", options->force_repl},
  };
  for (const auto& flag : flags) {
    if (flag.second) ReadOnly(context, process, flag.first, v8::True(isolate));
  }
  if (!options->preload_modules.empty()) {
    // Takes the list out of the options, so a second call with the same options would define no
    // `_preload_modules`. The clear() makes the emptiness certain, since a moved-from object is in
    // general left in an unspecified state.
    std::vector<std::string> modules = std::move(options->preload_modules);
    options->preload_modules.clear();
    ReadOnly(context, process, "_preload_modules", ToArray(isolate, modules));
  }
  // no_deprecation is a variable of its own, while the other five come from this Environment's
  // options.
  const std::pair<const char*, bool> warning_flags[] = {
      {"noDeprecation", no_deprecation},
      {"noProcessWarnings", options->no_warnings},
      {"traceProcessWarnings", options->trace_warnings},
      {"throwDeprecation", options->throw_deprecation},
      {"profProcess", options->prof_process},
      {"traceDeprecation", options->trace_deprecation},
  };
  for (const auto& flag : warning_flags) {
    if (flag.second) ReadOnly(context, process, flag.first, v8::True(isolate));
  }
  const DebugOptions* debug = options->debug_options.get();
  const std::pair<const char*, bool> debug_flags[] = {
      {"_breakFirstLine", debug->wait_for_connect()},
      {"_breakZelkFirstLine", debug->break_zelk_first_line},
      {"_deprecatedDebugBrk", debug->deprecated_invocation()},
      {"_invalidDebug", debug->invalid_invocation()},
  };
  // The final false makes these non-enumerable, unlike the flags above, so listing the process
  // object's keys does not show them.
  for (const auto& flag : debug_flags) {
    if (flag.second) ReadOnly(context, process, flag.first, v8::True(isolate), false);
  }
}

}  // namespace

// "Lib 1.2.3x built" gives "1.2.3x". With no space after the number the rest of the banner is
// kept; with no digit the scan stops at the terminator and the result is empty. The banner must be
// a non-null, terminated string.
std::string OpenSSLVersion(const char* banner) {
  const char* start = banner;
  while (*start != '\0' && (*start < '0' || *start > '9')) start += 1;
  const char* end = strchr(start, ' ');
  return end == nullptr ? std::string(start) : std::string(start, end);
}

const std::vector<std::pair<const char*, std::string>>& ProcessVersions() {
  // The lambda runs on the first call only, and C++ guards that initialisation against threads
  // arriving together. Later calls share the same vector, so callers may keep the reference.
  static const std::vector<std::pair<const char*, std::string>> versions = [] {
    // The libraries' versions come from their headers (the libraries this build is made
    // with): asking the libraries would load them at start-up.
    return std::vector<std::pair<const char*, std::string>>{
        {"http_parser",
         ZELK_STRINGIFY(HTTP_PARSER_VERSION_MAJOR) "." ZELK_STRINGIFY(
             HTTP_PARSER_VERSION_MINOR) "." ZELK_STRINGIFY(HTTP_PARSER_VERSION_PATCH)},
        {"zelk", ZELK_VERSION_STRING},
        {"v8", v8::V8::GetVersion()},
        {"uv", uv_version_string()},
        {"zlib", zlibVersion()},
        {"ares", ARES_VERSION_STR},
        {"modules", ZELK_STRINGIFY(ZELK_MODULE_VERSION)},
        {"nghttp2", NGHTTP2_VERSION},
        {"zapi", "3"},
        {"openssl", OpenSSLVersion(OPENSSL_VERSION_TEXT)},
    };
  }();
  return versions;
}

// process.reallyExit(code): ends the Environment with the code (0 when it cannot be read).
void Exit(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  // Has to come before env->Exit below, which ends the Environment.
  WaitForInspectorDisconnect(env);
  // The trace file is the process's: a worker's exit leaves it to the main thread.
  if (env->is_main_thread()) v8_platform.GetTracingAgentWriter()->reset();
  // A missing argument leaves 0, and so does one whose conversion throws. Others follow script's
  // 32-bit conversion: 3.9 becomes 3, and 4294967297 wraps to 1.
  int code = 0;
  if (args.Length() > 0) code = args[0]->Int32Value(env->context()).FromMaybe(0);
  env->Exit(code);
}

// Needs the Environment's process object to exist and a context to be entered, as ToArray uses the
// current one. Failures end the process through FromJust or CHECK, so the caller has no result to
// test.
void SetupProcessObject(Environment* env, const std::vector<std::string>& args,
                        const std::vector<std::string>& exec_args) {
  Isolate* isolate = env->isolate();
  // Frees the many local handles made below together on return; the values live on as properties
  // of the process object.
  HandleScope scope(isolate);
  Local<Context> context = env->context();
  Local<Object> process = env->process_object();
  const bool main_thread = env->is_main_thread();

  // A worker passes a null setter, because the title belongs to the whole process. CHECK also
  // makes a false result fatal, which FromJust alone would let pass.
  CHECK(process
            ->SetAccessor(context, Latin1Internalized(isolate, "title"), ProcessTitleGetter,
                          main_thread ? ProcessTitleSetter : nullptr, env->as_external(),
                          v8::DEFAULT, v8::None, SideEffectType::kHasNoSideEffect)
            .FromJust());
  ReadOnly(context, process, "version", Latin1String(isolate, ZELK_VERSION));
  ReadOnly(context, process, "versions", Versions(env));
  ReadOnly(context, process, "arch", Latin1String(isolate, "x64"));
  ReadOnly(context, process, "platform", Latin1String(isolate, "linux"));
  ReadOnly(context, process, "release", Release(env));
  // Both arrays are copies, so script may trim or reorder them without touching the native
  // vectors.
  Plain(context, process, "argv", ToArray(isolate, args));
  Plain(context, process, "execArgv", ToArray(isolate, exec_args));
  Plain(context, process, "env", EnvObject(env));
  ReadOnly(context, process, "pid", Integer::New(isolate, uv_os_getpid()));
  ReadOnly(context, process, "features", Features(env));
  CHECK(process->SetAccessor(context, Latin1Internalized(isolate, "ppid"), GetParentProcessId)
            .FromJust());

  SetOptionFlags(env, process);

  Plain(context, process, "execPath", ExecPath(env, args));
  CHECK(process
            ->SetAccessor(context, Latin1Internalized(isolate, "debugPort"), DebugPortGetter,
                          main_thread ? DebugPortSetter : nullptr, env->as_external())
            .FromJust());

  // The working directory, the file mode mask and an abort affect every thread of the process, so
  // a worker's process object gets none of this group here.
  if (main_thread) {
    Method(env, process, "_debugProcess", DebugProcess);
    Method(env, process, "_debugEnd", DebugEnd);
    Method(env, process, "_startProfilerIdleNotifier", StartProfilerIdleNotifier);
    Method(env, process, "_stopProfilerIdleNotifier", StopProfilerIdleNotifier);
    Method(env, process, "abort", Abort);
    Method(env, process, "chdir", Chdir);
    Method(env, process, "umask", Umask);
  }
  Method(env, process, "_getActiveRequests", GetActiveRequests);
  Method(env, process, "_getActiveHandles", GetActiveHandles);
  Method(env, process, "_kill", Kill);
  Method(env, process, "cwd", Cwd, SideEffectType::kHasNoSideEffect);
  Method(env, process, "dlopen", DLOpen);
  Method(env, process, "reallyExit", Exit);
  Method(env, process, "uptime", Uptime, SideEffectType::kHasNoSideEffect);
  // Only the readers of the ids are attached here, not the natives that change them. Like cwd and
  // uptime, they are marked free of side effects.
  const std::pair<const char*, v8::FunctionCallback> id_getters[] = {
      {"getuid", GetUid},   {"geteuid", GetEUid},     {"getgid", GetGid},
      {"getegid", GetEGid}, {"getgroups", GetGroups},
  };
  for (const auto& getter : id_getters) {
    Method(env, process, getter.first, getter.second, SideEffectType::kHasNoSideEffect);
  }
}

}  // namespace zelk
