// The url binding: parsing for the script URL class and its setters, and the helpers for
// credentials, USV strings and domains; plus the members of zelk::url::URL that hand native
// records to script.

#include "binding/binding.h"
#include "core/env-inl.h"
#include "core/internals.h"
#include "core/util.h"
#include "errors/errors.h"
#include "url/url.h"

namespace zelk {
namespace url {

using v8::Array;
using v8::Context;
using v8::Function;
using v8::FunctionCallbackInfo;
using v8::HandleScope;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::MaybeLocal;
using v8::NewStringType;
using v8::Null;
using v8::Object;
using v8::PropertyAttribute;
using v8::String;
using v8::Undefined;
using v8::Value;

namespace {

// A getter that throws yields an empty handle here, while a missing property yields undefined.
// Callers therefore test IsEmpty() before any type check, since calling a method through an empty
// handle would crash.
Local<Value> GetProperty(Environment* env, Local<Object> object, Local<String> key) {
  return object->Get(env->context(), key).FromMaybe(Local<Value>());
}

// Never coerces: undefined, null or a number returns false and leaves `out` untouched, so callers
// can tell an absent part from an empty string. The length is passed along so that embedded NUL
// bytes survive.
bool ReadString(Environment* env, Local<Value> value, std::string* out) {
  if (value.IsEmpty() || !value->IsString()) return false;
  Utf8Value text(env->isolate(), value);
  out->assign(text.out(), text.length());
  return true;
}

// The current URL of a setter: only what a parse from a state needs and may keep.
void ReadContext(Environment* env, Local<Object> object, url_data* url) {
  Local<Value> flags = GetProperty(env, object, env->flags_string());
  if (!flags.IsEmpty() && flags->IsInt32()) {
    // The mask is 0xF2. Result bits such as FAILED or TERMINATED must not carry over from the
    // earlier parse, because Parse below reads them as the outcome of this one. Path, query and
    // fragment are not read here, so their presence bits go too: 0x390 (special, host, path,
    // query) becomes 0x90.
    url->flags = static_cast<uint32_t>(flags->Int32Value(env->context()).FromJust()) &
                 (URL_FLAGS_CANNOT_BE_BASE | URL_FLAGS_SPECIAL | URL_FLAGS_HAS_USERNAME |
                  URL_FLAGS_HAS_PASSWORD | URL_FLAGS_HAS_HOST);
  }
  ReadString(env, GetProperty(env, object, env->scheme_string()), &url->scheme);
  Local<Value> port = GetProperty(env, object, env->port_string());
  // -1 stands for no port, which RecordArguments later reports as null.
  url->port = !port.IsEmpty() && port->IsInt32() ? port->Int32Value(env->context()).FromJust() : -1;
  // The flag is a promise by script that the property is a string. An object that breaks it aborts
  // the process, here and for the password.
  if (url->flags & URL_FLAGS_HAS_USERNAME)
    CHECK(ReadString(env, GetProperty(env, object, env->username_string()), &url->username));
  if (url->flags & URL_FLAGS_HAS_PASSWORD)
    CHECK(ReadString(env, GetProperty(env, object, env->password_string()), &url->password));
  ReadString(env, GetProperty(env, object, env->host_string()), &url->host);
}

// Unlike ReadContext, this keeps the flags whole and also fills path, query and fragment, since a
// relative input may inherit them from the base. Presence bits are only added here, never cleared.
void ReadBase(Environment* env, Local<Object> object, url_data* base) {
  Local<Context> context = env->context();
  Local<Value> flags = GetProperty(env, object, env->flags_string());
  if (!flags.IsEmpty() && flags->IsInt32())
    base->flags = static_cast<uint32_t>(flags->Int32Value(context).FromJust());
  Local<Value> scheme = GetProperty(env, object, env->scheme_string());
  if (!scheme.IsEmpty()) {
    Utf8Value text(env->isolate(), scheme);
    base->scheme.assign(text.out(), text.length());
  }
  // Each row ties a property to its field and its presence bit, so the loop below cannot set one
  // without the other.
  struct {
    Local<String> name;
    std::string* field;
    uint32_t flag;
  } const strings[] = {
      {env->username_string(), &base->username, URL_FLAGS_HAS_USERNAME},
      {env->password_string(), &base->password, URL_FLAGS_HAS_PASSWORD},
      {env->host_string(), &base->host, URL_FLAGS_HAS_HOST},
      {env->query_string(), &base->query, URL_FLAGS_HAS_QUERY},
      {env->fragment_string(), &base->fragment, URL_FLAGS_HAS_FRAGMENT},
  };
  for (const auto& s : strings) {
    // Being a string is what counts, not having content: a query of "" sets URL_FLAGS_HAS_QUERY, a
    // null query does not.
    if (ReadString(env, GetProperty(env, object, s.name), s.field)) base->flags |= s.flag;
  }
  Local<Value> port = GetProperty(env, object, env->port_string());
  if (!port.IsEmpty() && port->IsInt32()) base->port = port->Int32Value(context).FromJust();
  Local<Value> path = GetProperty(env, object, env->path_string());
  if (!path.IsEmpty() && path->IsArray()) {
    // Set even for an empty array, which is a path with no segments rather than no path.
    base->flags |= URL_FLAGS_HAS_PATH;
    Local<Array> segments = path.As<Array>();
    for (uint32_t i = 0; i < segments->Length(); i++) {
      std::string segment;
      // Elements that are not strings are skipped, so base->path can end up shorter than the
      // array.
      if (ReadString(env, segments->Get(context, i).FromMaybe(Local<Value>()), &segment))
        base->path.push_back(std::move(segment));
    }
  }
}

// The nine values a parse reports, in their fixed order.
void RecordArguments(Environment* env, const url_data& url, Local<Value> argv[9]) {
  // The script callback of Parse and the constructor called by ToObject both receive these by
  // position, so a change of order must be made on the script side as well. Absent username,
  // password and path are undefined; absent host, port, query and fragment are null.
  Isolate* isolate = env->isolate();
  Local<Value> undef = Undefined(isolate);
  Local<Value> null = Null(isolate);
  argv[0] = Integer::NewFromUnsigned(isolate, url.flags);
  // A parsed scheme is plain ASCII, for which Latin-1 and UTF-8 give the same text.
  argv[1] = Latin1String(isolate, url.scheme);
  argv[2] =
      url.flags & URL_FLAGS_HAS_USERNAME ? Utf8String(isolate, url.username).As<Value>() : undef;
  argv[3] =
      url.flags & URL_FLAGS_HAS_PASSWORD ? Utf8String(isolate, url.password).As<Value>() : undef;
  argv[4] = url.flags & URL_FLAGS_HAS_HOST ? Utf8String(isolate, url.host).As<Value>() : null;
  // Port 0 is a real port, so the test is for negative values, not for zero.
  argv[5] = url.port >= 0 ? Integer::New(isolate, url.port).As<Value>() : null;
  if (url.flags & URL_FLAGS_HAS_PATH) {
    // Made from its elements at once: setting them one by one costs more than the parse.
    MaybeStackBuffer<Local<Value>, 16> segments(url.path.size());
    for (size_t i = 0; i < url.path.size(); i++) segments[i] = Utf8String(isolate, url.path[i]);
    argv[6] = Array::New(isolate, segments.out(), url.path.size());
  } else {
    argv[6] = undef;
  }
  argv[7] = url.flags & URL_FLAGS_HAS_QUERY ? Utf8String(isolate, url.query).As<Value>() : null;
  argv[8] =
      url.flags & URL_FLAGS_HAS_FRAGMENT ? Utf8String(isolate, url.fragment).As<Value>() : null;
}

// Arguments are the input, a state override, the base, the current URL, a success callback and an
// optional error callback. Results go to a callback; nothing is returned.
void Parse(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  Isolate* isolate = env->isolate();
  Local<Context> context = env->context();
  CHECK_GE(args.Length(), 5);
  CHECK(args[0]->IsString());
  CHECK(args[2]->IsUndefined() || args[2]->IsNull() || args[2]->IsObject());
  CHECK(args[3]->IsUndefined() || args[3]->IsNull() || args[3]->IsObject());
  CHECK(args[4]->IsFunction());
  // With only five arguments this index is past the end, which V8 reads as undefined.
  CHECK(args[5]->IsUndefined() || args[5]->IsFunction());

  Utf8Value input(isolate, args[0]);
  int state_override = kUnknownState;
  if (args[1]->IsNumber()) {
    // -1 (all bits set once unsigned) is no override; any other state past the last is invalid.
    uint32_t state = args[1]->Uint32Value(context).FromJust();
    // Clamping comes before the cast, as a huge value would turn negative as an int. With
    // kFragment at 20, 12 stays kPort, while 25 becomes 21, one past the last state.
    if (state != UINT32_MAX)
      state_override = state > kFragment ? kFragment + 1 : static_cast<int>(state);
  }

  url_data url;
  const bool has_url = args[3]->IsObject();
  if (has_url) ReadContext(env, args[3].As<Object>(), &url);
  url_data base;
  const bool has_base = args[2]->IsObject();
  if (has_base) ReadBase(env, args[2].As<Object>(), &base);

  // `url` goes both ways: it carries the setter's current record in and the result out.
  URL::Parse(input.out(), input.length(), static_cast<url_parse_state>(state_override), &url,
             has_url, has_base ? &base : nullptr, has_base);

  if (url.flags & URL_FLAGS_INVALID_PARSE_STATE) return;
  // Neither callback runs on these early returns, so script sees no new values. Termination counts
  // only under an override; without one, the flags below decide.
  if (state_override != kUnknownState && (url.flags & URL_FLAGS_TERMINATED)) return;
  if (!(url.flags & URL_FLAGS_FAILED)) {
    Local<Value> argv[9];
    RecordArguments(env, url, argv);
    // If the callback throws, Call gives an empty result that FromMaybe absorbs, and the exception
    // stays pending for the calling script.
    args[4].As<Function>()->Call(context, args.This(), 9, argv).FromMaybe(Local<Value>());
  } else if (args[5]->IsFunction()) {
    // Reached only when an error callback was given; otherwise a failed parse ends silently.
    Local<Value> argv[] = {
        Integer::NewFromUnsigned(isolate, url.flags),
        Utf8String(isolate, input.out()),
    };
    args[5].As<Function>()->Call(context, args.This(), 2, argv).FromMaybe(Local<Value>());
  }
}

void EncodeAuthSet(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK_GE(args.Length(), 1);
  CHECK(args[0]->IsString());
  Utf8Value value(env->isolate(), args[0]);
  std::string output;
  // Works on UTF-8 bytes: "a:é" becomes "a%3A%C3%A9". "%" is not in the userinfo set, so existing
  // escapes are not encoded twice.
  EncodeUserinfo(value.out(), value.length(), &output);
  args.GetReturnValue().Set(Utf8String(env->isolate(), output));
}

void ToUSVString(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK_GE(args.Length(), 2);
  CHECK(args[0]->IsString());
  CHECK(args[1]->IsNumber());
  // UTF-16 is needed here, since a lone surrogate has no valid UTF-8 form and would be lost before
  // it could be handled.
  TwoByteValue value(env->isolate(), args[0]);
  int64_t start = args[1]->IntegerValue(env->context()).FromJust();
  // A negative start would become a huge index in the cast to size_t.
  CHECK_GE(start, 0);
  // Done in place: U+FFFD is one UTF-16 unit, like the surrogate it replaces, so the length still
  // holds.
  ReplaceUnpairedSurrogates(value.out(), value.length(), static_cast<size_t>(start));
  args.GetReturnValue().Set(String::NewFromTwoByte(env->isolate(), value.out(),
                                                   NewStringType::kNormal,
                                                   static_cast<int>(value.length()))
                                .ToLocalChecked());
}

void DomainTo(const FunctionCallbackInfo<Value>& args, bool unicode) {
  Environment* env = Environment::GetCurrent(args);
  CHECK_GE(args.Length(), 1);
  CHECK(args[0]->IsString());
  Utf8Value value(env->isolate(), args[0]);
  URLHost host;
  // Parsed as the host of a special URL, so the text is taken as a domain or an IP address, not as
  // an opaque host.
  host.ParseHost(value.out(), value.length(), true, unicode);
  // Must be asked before ToStringMove, which leaves the host in the failed state. Failure is
  // reported as an empty string, not as an exception.
  if (host.ParsingFailed()) {
    args.GetReturnValue().Set(String::Empty(env->isolate()));
    return;
  }
  args.GetReturnValue().Set(Utf8String(env->isolate(), host.ToStringMove()));
}

void DomainToASCII(const FunctionCallbackInfo<Value>& args) {
  DomainTo(args, false);
}
void DomainToUnicode(const FunctionCallbackInfo<Value>& args) {
  DomainTo(args, true);
}

void SetURLConstructor(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK_EQ(args.Length(), 1);
  CHECK(args[0]->IsFunction());
  // Has to happen before the first URL::ToObject call, which invokes the stored function.
  env->set_url_constructor_function(args[0].As<Function>());
}

void DefineConstant(Environment* env, Local<Object> target, const char* name, int32_t value) {
  Local<String> key = Utf8String(env->isolate(), name);
  target
      ->DefineOwnProperty(env->context(), key, Integer::New(env->isolate(), value),
                          static_cast<PropertyAttribute>(v8::ReadOnly | v8::DontDelete))
      .Check();
}

void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context, void* priv) {
  Environment* env = Environment::GetCurrent(context);
  env->SetMethod(target, "parse", Parse);
  env->SetMethod(target, "encodeAuth", EncodeAuthSet);
  env->SetMethod(target, "toUSVString", ToUSVString);
  env->SetMethod(target, "domainToASCII", DomainToASCII);
  env->SetMethod(target, "domainToUnicode", DomainToUnicode);
  env->SetMethod(target, "setURLConstructor", SetURLConstructor);
// Expanding the header's own lists keeps the script constants equal to the native values.
// kUnknownState is outside those lists and so is not exported.
#define XX(name, _) DefineConstant(env, target, #name, name);
  URL_FLAGS(XX)
#undef XX
#define XX(name) DefineConstant(env, target, #name, name);
  URL_PARSE_STATES(XX)
#undef XX
}

}  // namespace

// Opens no HandleScope, so the caller must have one, and the returned handle lives in it. The
// context is entered here because native callers may not be running inside it.
Local<Value> URL::ToObject(Environment* env) const {
  Isolate* isolate = env->isolate();
  Local<Context> context = env->context();
  Context::Scope context_scope(context);
  if (context_.flags & URL_FLAGS_FAILED) return Local<Value>();
  Local<Value> argv[9];
  RecordArguments(env, context_, argv);
  MaybeLocal<Value> ret;
  {
    FatalTryCatch try_catch(env);
    // The constructor is called as a plain function, with no receiver.
    ret = env->url_constructor_function()->Call(context, Undefined(isolate), 9, argv);
  }
  // Aborts on an empty result, so a constructor that throws is fatal rather than an error the
  // caller can handle.
  return ret.ToLocalChecked();
}

}  // namespace url

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(url, url::Initialize)

}  // namespace zelk
