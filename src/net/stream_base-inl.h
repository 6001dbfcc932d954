// The request classes that join a stream request with its async wrapper.
#ifndef SRC_NET_STREAM_BASE_INL_H_
#define SRC_NET_STREAM_BASE_INL_H_

#include "core/async_wrap-inl.h"
#include "core/env-inl.h"
#include "core/memory_tracker.h"
#include "core/req_wrap-inl.h"
#include "net/stream_base.h"

namespace zelk {

// Joins a stream request and an async resource on one script object: both bases get the same
// req_wrap_obj. OtherBase is a parameter so that a stream can pick the async class;
// StreamBase::CreateShutdownWrap uses plain AsyncWrap.
template <typename OtherBase>
SimpleShutdownWrap<OtherBase>::SimpleShutdownWrap(StreamBase* stream,
                                                  v8::Local<v8::Object> req_wrap_obj)
    : ShutdownWrap(stream, req_wrap_obj),
      OtherBase(stream->stream_env(), req_wrap_obj, AsyncWrap::PROVIDER_SHUTDOWNWRAP) {}

template <typename OtherBase>
void SimpleShutdownWrap<OtherBase>::MemoryInfo(MemoryTracker* tracker) const {
  tracker->TrackOwnSize(this);
}

template <typename OtherBase>
SimpleWriteWrap<OtherBase>::SimpleWriteWrap(StreamBase* stream, v8::Local<v8::Object> req_wrap_obj)
    : WriteWrap(stream, req_wrap_obj),
      OtherBase(stream->stream_env(), req_wrap_obj, AsyncWrap::PROVIDER_WRITEWRAP) {}

template <typename OtherBase>
void SimpleWriteWrap<OtherBase>::MemoryInfo(MemoryTracker* tracker) const {
  tracker->TrackOwnSize(this);
  // Storage is the block handed over by SetAllocatedStorage, which holds encoded string bytes. A
  // write made just of Buffers has none and reports none.
  if (storage_size() > 0) tracker->TrackFieldWithSize("storage", storage_size());
}

// Makes a V8 callback out of a StreamBase member function: it unwraps the receiver, turns away a
// dead stream with UV_EINVAL and gives the method's int to script as the return value.
template <typename T, StreamBase::JSMethodImpl Method>
void StreamBase::JSMethod(const v8::FunctionCallbackInfo<v8::Value>& args) {
  T* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.Holder());
  // The conversion to the base adjusts the address where StreamBase is not T's first base, as in
  // JSStream, which has AsyncWrap first.
  StreamBase* stream = wrap;
  if (!stream->IsAlive()) {
    // A write method's caller reads the write's result either way.
    stream->SetWriteResult(false, 0);
    return args.GetReturnValue().Set(UV_EINVAL);
  }
  // Requests made by the method are triggered by the stream.
  Environment::AsyncHooks::DefaultTriggerAsyncIdScope trigger_scope(stream->GetAsyncWrap());
  // A method that has thrown returns 0, but script sees the pending exception and not that number.
  args.GetReturnValue().Set((stream->*Method)(args));
}

template <typename T>
void StreamBase::GetFD(const v8::FunctionCallbackInfo<v8::Value>& args) {
  T* wrap;
  // The last macro argument runs when there is no native stream behind the object, so the getter
  // then gives UV_EINVAL instead of undefined.
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.This(), args.GetReturnValue().Set(UV_EINVAL));
  StreamBase* stream = wrap;
  if (!stream->IsAlive()) return args.GetReturnValue().Set(UV_EINVAL);
  args.GetReturnValue().Set(stream->GetFD());
}

template <typename T>
void StreamBase::GetExternal(const v8::FunctionCallbackInfo<v8::Value>& args) {
  T* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.This());
  StreamBase* stream = wrap;
  // The External holds a StreamBase pointer, not a T pointer, and must be cast back to exactly
  // that type. It does not keep the stream alive.
  args.GetReturnValue().Set(v8::External::New(args.GetIsolate(), stream));
}

template <typename T>
void StreamBase::GetBytesRead(const v8::FunctionCallbackInfo<v8::Value>& args) {
  T* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.This(), args.GetReturnValue().Set(0));
  StreamBase* stream = wrap;
  // Script numbers are doubles, which hold a byte count exactly up to 2^53.
  args.GetReturnValue().Set(static_cast<double>(stream->read_byte_count_));
}

template <typename T>
void StreamBase::GetBytesWritten(const v8::FunctionCallbackInfo<v8::Value>& args) {
  T* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.This(), args.GetReturnValue().Set(0));
  StreamBase* stream = wrap;
  args.GetReturnValue().Set(static_cast<double>(stream->written_byte_count_));
}

template <typename T>
void StreamBase::AddMethods(Environment* env, v8::Local<v8::FunctionTemplate> t) {
  v8::Isolate* isolate = env->isolate();
  // With this signature V8 rejects a receiver not made from the template, such as the prototype
  // itself, before the getter runs.
  v8::Local<v8::Signature> signature = v8::Signature::New(isolate, t);
  const auto attributes =
      static_cast<v8::PropertyAttribute>(v8::ReadOnly | v8::DontDelete | v8::DontEnum);
  // No setter is given, so the property is read-only. kHasNoSideEffect lets a debugger evaluate
  // the getter without running anything that changes state, and kThrow forbids calling it with
  // `new`.
  auto accessor = [&](v8::Local<v8::String> name, v8::FunctionCallback getter) {
    v8::Local<v8::FunctionTemplate> get = env->NewFunctionTemplate(
        getter, signature, v8::ConstructorBehavior::kThrow, v8::SideEffectType::kHasNoSideEffect);
    t->PrototypeTemplate()->SetAccessorProperty(name, get, v8::Local<v8::FunctionTemplate>(),
                                                attributes);
  };
  accessor(env->fd_string(), GetFD<T>);
  accessor(env->external_stream_string(), GetExternal<T>);
  accessor(env->bytes_read_string(), GetBytesRead<T>);
  accessor(env->bytes_written_string(), GetBytesWritten<T>);

  // Going through JSMethod gives these methods the same alive check and trigger scope, so their
  // implementations do neither.
  env->SetProtoMethod(t, "readStart", JSMethod<T, &StreamBase::ReadStartJS>);
  env->SetProtoMethod(t, "readStop", JSMethod<T, &StreamBase::ReadStopJS>);
  env->SetProtoMethod(t, "shutdown", JSMethod<T, &StreamBase::ShutdownJS>);
  env->SetProtoMethod(t, "writev", JSMethod<T, &StreamBase::Writev>);
  env->SetProtoMethod(t, "writeBuffer", JSMethod<T, &StreamBase::WriteBuffer>);
  // Each encoding is its own instantiation of WriteString, and needs a matching explicit
  // instantiation in stream_base.cc.
  env->SetProtoMethod(t, "writeAsciiString", JSMethod<T, &StreamBase::WriteString<ASCII>>);
  env->SetProtoMethod(t, "writeUtf8String", JSMethod<T, &StreamBase::WriteString<UTF8>>);
  env->SetProtoMethod(t, "writeUcs2String", JSMethod<T, &StreamBase::WriteString<UCS2>>);
  env->SetProtoMethod(t, "writeLatin1String", JSMethod<T, &StreamBase::WriteString<LATIN1>>);
}

}  // namespace zelk

#endif  // SRC_NET_STREAM_BASE_INL_H_
