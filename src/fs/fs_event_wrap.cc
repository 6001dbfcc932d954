// The fs_event_wrap binding: FSEvent, a watcher of a path's change notifications from the
// operating system (inotify here, which watches one directory, never a tree).
#include <cstring>

#include "binding/binding.h"
#include "buffer/string_bytes.h"
#include "core/async_wrap-inl.h"
#include "core/env-inl.h"
#include "core/handle_wrap.h"
#include "core/memory_tracker.h"
#include "core/util.h"

namespace zelk {
namespace {

using v8::Context;
using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::HandleScope;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::Object;
using v8::Signature;
using v8::String;
using v8::Value;

// Script constructs the object, start() sets up and starts the embedded libuv handle, and each
// notification then reaches OnEvent, which calls the object's onchange. Closing is left to
// HandleWrap. The native state follows one path, from uninitialised to started to closed, and
// start() checks that it is never entered twice for a live handle.
class FSEventWrap final : public HandleWrap {
 public:
  static void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context,
                         void* priv);

  void MemoryInfo(MemoryTracker* tracker) const override { tracker->TrackOwnSize(this); }
  std::string MemoryInfoName() const override { return "FSEventWrap"; }

 private:
  FSEventWrap(Environment* env, Local<Object> object)
      : HandleWrap(env, object, reinterpret_cast<uv_handle_t*>(&handle_),
                   AsyncWrap::PROVIDER_FSEVENTWRAP) {
    // The libuv handle exists only once start() has set it up.
    MarkAsUninitialized();
  }

  static void New(const FunctionCallbackInfo<Value>& args);
  static void Start(const FunctionCallbackInfo<Value>& args);
  static void GetInitialized(const FunctionCallbackInfo<Value>& args);
  static void OnEvent(uv_fs_event_t* handle, const char* filename, int events, int status);

  // Embedded by value: the base class is given its address, and OnEvent finds the wrapper again by
  // the member's offset.
  uv_fs_event_t handle_;
  // Written by Start and read by OnEvent when it encodes an entry name.
  enum encoding encoding_ = UTF8;
};

void FSEventWrap::New(const FunctionCallbackInfo<Value>& args) {
  CHECK(args.IsConstructCall());
  // The pointer is not kept here; Start and GetInitialized reach the wrapper again through the
  // script object.
  new FSEventWrap(Environment::GetCurrent(args), args.This());
}

// A watcher whose native side is gone (closed after a failed start) is not initialised.
void FSEventWrap::GetInitialized(const FunctionCallbackInfo<Value>& args) {
  FSEventWrap* wrap;
  // With no native wrapper behind the object, the getter answers false instead of failing.
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.This(), args.GetReturnValue().Set(false));
  args.GetReturnValue().Set(!wrap->IsHandleClosing());
}

// start(path, persistent, recursive, encoding): 0, or the negative libuv code.
void FSEventWrap::Start(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  FSEventWrap* wrap = BaseObject::FromJSObject<FSEventWrap>(args.This());
  CHECK_NOT_NULL(wrap);
  // Never started: a watcher is started once.
  CHECK(!HandleWrap::IsAlive(wrap));
  CHECK_GE(args.Length(), 4);
  BufferValue path(env->isolate(), args[0]);
  CHECK_NOT_NULL(*path);
  // Only the value true sets the flag; other truthy values such as 1 do not.
  const unsigned int flags = args[2]->IsTrue() ? UV_FS_EVENT_RECURSIVE : 0;
  // Stored before the watcher starts, so the first event already finds the right encoding.
  wrap->encoding_ = ParseEncoding(env->isolate(), args[3], UTF8);

  // A failure here leaves the wrapper marked uninitialised, so there is nothing to close and the
  // code is simply returned.
  int err = uv_fs_event_init(env->event_loop(), &wrap->handle_);
  if (err != 0) {
    args.GetReturnValue().Set(err);
    return;
  }
  err = uv_fs_event_start(&wrap->handle_, OnEvent, *path, flags);
  // Marked before err is examined: once init has succeeded the loop knows the handle, even if
  // starting it failed, and the Close below has to act on it.
  wrap->MarkAsInitialized();
  if (err != 0) {
    // Closed as script's close() would: the handle is set up and must be given back.
    wrap->Close();
    args.GetReturnValue().Set(err);
    return;
  }
  // A non-persistent watcher still reports events, but no longer keeps the event loop running by
  // itself.
  if (!args[1]->IsTrue()) uv_unref(wrap->GetHandle());
  args.GetReturnValue().Set(0);
}

void FSEventWrap::OnEvent(uv_fs_event_t* handle, const char* filename, int events, int status) {
  FSEventWrap* wrap = ContainerOf(&FSEventWrap::handle_, handle);
  Environment* env = wrap->env();
  Isolate* isolate = env->isolate();
  // The event loop calls in here directly, so the handle scope and the context have to be opened
  // first.
  HandleScope handle_scope(isolate);
  Context::Scope context_scope(env->context());
  CHECK_EQ(wrap->persistent().IsEmpty(), false);

  Local<String> event_type;
  // An error is tested first, because the event bits are not consulted when status is nonzero.
  if (status != 0) {
    event_type = String::Empty(isolate);
  } else if (events & UV_RENAME) {
    // Rename wins when both bits are set, so one notification yields one call with one type.
    event_type = env->rename_string();
  } else if (events & UV_CHANGE) {
    event_type = env->change_string();
  } else {
    CHECK(false && "unknown file event");
  }

  // The arguments of onchange: status, type and name. The name stays null when libuv reports none.
  Local<Value> argv[] = {Integer::New(isolate, status), event_type, v8::Null(isolate)};
  if (filename != nullptr) {
    const size_t length = strlen(filename);
    Local<Value> error;
    Local<Value> name;
    if (!StringBytes::Encode(isolate, filename, length, wrap->encoding_, &error).ToLocal(&name)) {
      // The raw bytes still say which entry it was.
      argv[0] = Integer::New(isolate, UV_EINVAL);
      // If even the bytes cannot be made into a buffer, onchange is not called for this event.
      if (!StringBytes::Encode(isolate, filename, length, BUFFER, &error).ToLocal(&name)) return;
    }
    argv[2] = name;
  }
  wrap->MakeCallback(Local<v8::Name>(env->onchange_string()), 3, argv).IsEmpty();
}

void FSEventWrap::Initialize(Local<Object> target, Local<Value> unused, Local<Context> context,
                             void* priv) {
  Environment* env = Environment::GetCurrent(context);
  Isolate* isolate = env->isolate();
  Local<FunctionTemplate> t = env->NewFunctionTemplate(New);
  Local<String> name = Latin1Internalized(isolate, "FSEvent");
  t->InstanceTemplate()->SetInternalFieldCount(1);
  t->SetClassName(name);
  AsyncWrap::AddWrapMethods(env, t);
  env->SetProtoMethod(t, "start", Start);
  env->SetProtoMethod(t, "close", HandleWrap::Close);

  // The signature restricts the getter to objects made from this template, and kThrow keeps the
  // getter from being used as a constructor.
  Local<FunctionTemplate> get_initialized = env->NewFunctionTemplate(
      GetInitialized, Signature::New(isolate, t), v8::ConstructorBehavior::kThrow);
  t->PrototypeTemplate()->SetAccessorProperty(
      Latin1Internalized(isolate, "initialized"), get_initialized, Local<FunctionTemplate>(),
      static_cast<v8::PropertyAttribute>(v8::ReadOnly | v8::DontEnum | v8::DontDelete));

  target->Set(context, name, t->GetFunction(context).ToLocalChecked()).Check();
}

}  // namespace

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(fs_event_wrap, FSEventWrap::Initialize)

}  // namespace zelk
