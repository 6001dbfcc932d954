// The "serdes" binding: the engine's value serializer and deserializer as the classes
// Serializer and Deserializer. Every question the engine asks its embedder (the error for a
// value it cannot clone, host objects, shared buffers) goes to a script method of the same
// object, so that script subclasses decide how typed arrays and Buffers travel.
#include "binding/binding.h"
#include "buffer/buffer.h"
#include "core/base_object-inl.h"
#include "core/env-inl.h"
#include "core/util.h"
#include "errors/errors.h"

namespace zelk {
namespace serdes {

using v8::Array;
using v8::ArrayBuffer;
using v8::Context;
using v8::Function;
using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::Integer;
using v8::Isolate;
using v8::Just;
using v8::Local;
using v8::Maybe;
using v8::MaybeLocal;
using v8::Nothing;
using v8::Object;
using v8::SharedArrayBuffer;
using v8::String;
using v8::Value;
using v8::ValueDeserializer;
using v8::ValueSerializer;

namespace {

// The method `name` of `self`, looked up on every use so that subclasses and instances may
// supply it; empty when the look-up threw.
MaybeLocal<Value> Hook(Environment* env, Local<Object> self, Local<String> name) {
  // Get() may run a script getter. An empty result means that an exception is already pending, so
  // the callers return at once and throw nothing of their own.
  return self->Get(env->context(), name);
}

// Serves the deserializer's reads that report failure by a plain false: without a throw here,
// script would see undefined instead of an error.
void ThrowPlainError(Isolate* isolate, const char* message) {
  isolate->ThrowException(v8::Exception::Error(Latin1String(isolate, message)));
}

// Couples a script object to an engine serializer and is itself that serializer's delegate. A call
// to writeValue() enters the engine, which may come back through the overrides below; these call
// script methods, and those may in turn write to the same serializer_ before the outer call ends.
class SerializerContext : public BaseObject, public ValueSerializer::Delegate {
 public:
  // Passing `this` on is valid during construction, since the Delegate base is complete before the
  // members are built.
  SerializerContext(Environment* env, Local<Object> wrap)
      : BaseObject(env, wrap), serializer_(env->isolate(), this) {
    MakeWeak();
  }

  void ThrowDataCloneError(Local<String> message) override;
  Maybe<bool> WriteHostObject(Isolate* isolate, Local<Object> object) override;
  Maybe<uint32_t> GetSharedArrayBufferId(Isolate* isolate,
                                         Local<SharedArrayBuffer> shared_array_buffer) override;

  void MemoryInfo(MemoryTracker* tracker) const override {
    tracker->TrackThis(this, sizeof(*this));
  }
  std::string MemoryInfoName() const override { return "SerializerContext"; }

  static void New(const FunctionCallbackInfo<Value>& args);
  static void WriteHeader(const FunctionCallbackInfo<Value>& args);
  static void WriteValue(const FunctionCallbackInfo<Value>& args);
  static void ReleaseBuffer(const FunctionCallbackInfo<Value>& args);
  static void TransferArrayBuffer(const FunctionCallbackInfo<Value>& args);
  static void WriteUint32(const FunctionCallbackInfo<Value>& args);
  static void WriteUint64(const FunctionCallbackInfo<Value>& args);
  static void WriteDouble(const FunctionCallbackInfo<Value>& args);
  static void WriteRawBytes(const FunctionCallbackInfo<Value>& args);
  static void SetTreatArrayBufferViewsAsHostObjects(const FunctionCallbackInfo<Value>& args);

 private:
  ValueSerializer serializer_;
};

// The reading counterpart: it gives the engine a bare pointer into a Uint8Array, with no copy. The
// bytes must therefore outlive deserializer_, and raw reads can be answered as offsets from data_.
class DeserializerContext : public BaseObject, public ValueDeserializer::Delegate {
 public:
  // Members are initialized in the order of their declaration, so data_ and length_ must stay
  // declared ahead of deserializer_, which is built from them. The caller has to make sure first
  // that `buffer` is a Uint8Array.
  DeserializerContext(Environment* env, Local<Object> wrap, Local<Value> buffer)
      : BaseObject(env, wrap),
        data_(reinterpret_cast<const uint8_t*>(Buffer::Data(buffer))),
        length_(Buffer::Length(buffer)),
        input_(env->isolate(), buffer),
        deserializer_(env->isolate(), data_, length_, this) {
    MakeWeak();
  }

  MaybeLocal<Object> ReadHostObject(Isolate* isolate) override;

  void MemoryInfo(MemoryTracker* tracker) const override {
    tracker->TrackThis(this, sizeof(*this));
  }
  std::string MemoryInfoName() const override { return "DeserializerContext"; }

  static void New(const FunctionCallbackInfo<Value>& args);
  static void ReadHeader(const FunctionCallbackInfo<Value>& args);
  static void ReadValue(const FunctionCallbackInfo<Value>& args);
  static void GetWireFormatVersion(const FunctionCallbackInfo<Value>& args);
  static void TransferArrayBuffer(const FunctionCallbackInfo<Value>& args);
  static void ReadUint32(const FunctionCallbackInfo<Value>& args);
  static void ReadUint64(const FunctionCallbackInfo<Value>& args);
  static void ReadDouble(const FunctionCallbackInfo<Value>& args);
  static void ReadRawBytes(const FunctionCallbackInfo<Value>& args);

 private:
  const uint8_t* data_;
  const size_t length_;
  // The input view, held here as well as by the object's `buffer` property: script may
  // replace that property while the engine still reads the bytes.
  v8::Global<Value> input_;
  ValueDeserializer deserializer_;
};

// ----- Serializer -----

void SerializerContext::ThrowDataCloneError(Local<String> message) {
  // Called by the engine in the middle of a write. Whatever the script's error maker returns is
  // thrown as it is; if the look-up or the maker itself throws, that exception stands instead.
  Environment* env = this->env();
  Isolate* isolate = env->isolate();
  Local<Value> make_error;
  if (!Hook(env, object(), env->get_data_clone_error_string()).ToLocal(&make_error)) return;
  // A script that replaced the error maker with something else still gets an error.
  if (!make_error->IsFunction()) {
    isolate->ThrowException(v8::Exception::Error(message));
    return;
  }
  Local<Value> argv[] = {message};
  Local<Value> error;
  if (make_error.As<Function>()->Call(env->context(), object(), 1, argv).ToLocal(&error))
    isolate->ThrowException(error);
}

// Runs when the engine meets an object it leaves to its embedder. The script method can emit the
// object's bytes with the write methods of this same Serializer, so they land at the current
// position in the stream. Its return value is ignored; a throw is what signals failure. Without
// such a method the engine's default delegate decides.
Maybe<bool> SerializerContext::WriteHostObject(Isolate* isolate, Local<Object> input) {
  Environment* env = this->env();
  Local<Value> write;
  if (!Hook(env, object(), env->write_host_object_string()).ToLocal(&write)) return Nothing<bool>();
  if (!write->IsFunction()) return ValueSerializer::Delegate::WriteHostObject(isolate, input);
  Local<Value> argv[] = {input};
  if (write.As<Function>()->Call(env->context(), object(), 1, argv).IsEmpty())
    return Nothing<bool>();
  return Just(true);
}

// The stream carries this id in place of the shared memory, so the reading side must register a
// buffer under the same id with its transferArrayBuffer().
Maybe<uint32_t> SerializerContext::GetSharedArrayBufferId(
    Isolate* isolate, Local<SharedArrayBuffer> shared_array_buffer) {
  Environment* env = this->env();
  Local<Value> get_id;
  if (!Hook(env, object(), env->get_shared_array_buffer_id_string()).ToLocal(&get_id))
    return Nothing<uint32_t>();
  if (!get_id->IsFunction())
    return ValueSerializer::Delegate::GetSharedArrayBufferId(isolate, shared_array_buffer);
  Local<Value> argv[] = {shared_array_buffer};
  Local<Value> id;
  if (!get_id.As<Function>()->Call(env->context(), object(), 1, argv).ToLocal(&id))
    return Nothing<uint32_t>();
  // Converted by the rules of script, so 3.7 gives 3; a conversion that throws yields Nothing,
  // which the engine takes as failure.
  return id->Uint32Value(env->context());
}

void SerializerContext::New(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  // Calling the class without `new` trips this check; it is not reported as a script error.
  CHECK(args.IsConstructCall());
  // The pointer is not kept here: later calls find the instance again by unwrapping args.Holder().
  new SerializerContext(env, args.This());
}

// Belongs at the start of the stream, before any value, because ReadHeader() on the other side
// looks for the format version there.
void SerializerContext::WriteHeader(const FunctionCallbackInfo<Value>& args) {
  SerializerContext* ctx;
  ASSIGN_OR_RETURN_UNWRAP(&ctx, args.Holder());
  ctx->serializer_.WriteHeader();
}

void SerializerContext::WriteValue(const FunctionCallbackInfo<Value>& args) {
  SerializerContext* ctx;
  ASSIGN_OR_RETURN_UNWRAP(&ctx, args.Holder());
  // Nothing means that an exception is pending, so no return value is set for it.
  Maybe<bool> written = ctx->serializer_.WriteValue(ctx->env()->context(), args[0]);
  if (written.IsJust()) args.GetReturnValue().Set(written.FromJust());
}

// While the mode is on, typed arrays and other views go to WriteHostObject() instead of the
// engine's own encoding. It has to be set before the values concerned are written.
void SerializerContext::SetTreatArrayBufferViewsAsHostObjects(
    const FunctionCallbackInfo<Value>& args) {
  SerializerContext* ctx;
  ASSIGN_OR_RETURN_UNWRAP(&ctx, args.Holder());
  Maybe<bool> mode = args[0]->BooleanValue(ctx->env()->context());
  if (mode.IsJust()) ctx->serializer_.SetTreatArrayBufferViewsAsHostObjects(mode.FromJust());
}

// The Buffer takes the serializer's own memory.
void SerializerContext::ReleaseBuffer(const FunctionCallbackInfo<Value>& args) {
  SerializerContext* ctx;
  ASSIGN_OR_RETURN_UNWRAP(&ctx, args.Holder());
  // Release() gives up the memory along with its length, and V8 rules out further use of the
  // serializer afterwards, so this call ends a sequence of writes.
  std::pair<uint8_t*, size_t> bytes = ctx->serializer_.Release();
  Local<Object> buffer;
  if (Buffer::New(ctx->env(), reinterpret_cast<char*>(bytes.first), bytes.second).ToLocal(&buffer))
    args.GetReturnValue().Set(buffer);
}

// Registers the buffer under an id; a later writeValue() that meets it writes the id, not the
// contents. It must come before that write, and the reader supplies its own buffer for the same
// id.
void SerializerContext::TransferArrayBuffer(const FunctionCallbackInfo<Value>& args) {
  SerializerContext* ctx;
  ASSIGN_OR_RETURN_UNWRAP(&ctx, args.Holder());
  Isolate* isolate = args.GetIsolate();
  // The id is converted before the buffer is checked, so a conversion that throws is what script
  // sees first.
  Maybe<uint32_t> id = args[0]->Uint32Value(ctx->env()->context());
  if (id.IsNothing()) return;
  if (!args[1]->IsArrayBuffer()) {
    isolate->ThrowException(ERR_INVALID_ARG_TYPE(isolate, "arrayBuffer must be an ArrayBuffer"));
    return;
  }
  ctx->serializer_.TransferArrayBuffer(id.FromJust(), args[1].As<ArrayBuffer>());
}

void SerializerContext::WriteUint32(const FunctionCallbackInfo<Value>& args) {
  SerializerContext* ctx;
  ASSIGN_OR_RETURN_UNWRAP(&ctx, args.Holder());
  Maybe<uint32_t> value = args[0]->Uint32Value(ctx->env()->context());
  if (value.IsJust()) ctx->serializer_.WriteUint32(value.FromJust());
}

// Script numbers hold integers exactly only up to 2^53, so the value arrives as two 32-bit halves,
// the high one first. Arguments 1 and 2 give (1 << 32) | 2, which is 4294967298.
void SerializerContext::WriteUint64(const FunctionCallbackInfo<Value>& args) {
  SerializerContext* ctx;
  ASSIGN_OR_RETURN_UNWRAP(&ctx, args.Holder());
  Local<Context> context = ctx->env()->context();
  Maybe<uint32_t> hi = args[0]->Uint32Value(context);
  Maybe<uint32_t> lo = args[1]->Uint32Value(context);
  if (hi.IsNothing() || lo.IsNothing()) return;
  // The widening must precede the shift: shifting a 32-bit value by 32 is undefined.
  ctx->serializer_.WriteUint64((static_cast<uint64_t>(hi.FromJust()) << 32) | lo.FromJust());
}

void SerializerContext::WriteDouble(const FunctionCallbackInfo<Value>& args) {
  SerializerContext* ctx;
  ASSIGN_OR_RETURN_UNWRAP(&ctx, args.Holder());
  Maybe<double> value = args[0]->NumberValue(ctx->env()->context());
  if (value.IsJust()) ctx->serializer_.WriteDouble(value.FromJust());
}

void SerializerContext::WriteRawBytes(const FunctionCallbackInfo<Value>& args) {
  SerializerContext* ctx;
  ASSIGN_OR_RETURN_UNWRAP(&ctx, args.Holder());
  Isolate* isolate = args.GetIsolate();
  if (!args[0]->IsUint8Array()) {
    isolate->ThrowException(ERR_INVALID_ARG_TYPE(isolate, "source must be a Uint8Array"));
    return;
  }
  // The bytes go out without a length, so whoever reads them back must learn by other means how
  // many to ask for.
  ctx->serializer_.WriteRawBytes(Buffer::Data(args[0]), Buffer::Length(args[0]));
}

// ----- Deserializer -----

MaybeLocal<Object> DeserializerContext::ReadHostObject(Isolate* isolate) {
  // The script method gets no arguments: it pulls in what its writing counterpart emitted through
  // the read methods of this same object, which advance the shared read position. It should
  // consume exactly those bytes, or the values that follow are misread.
  Environment* env = this->env();
  Local<Value> read;
  if (!Hook(env, object(), env->read_host_object_string()).ToLocal(&read))
    return MaybeLocal<Object>();
  if (!read->IsFunction()) return ValueDeserializer::Delegate::ReadHostObject(isolate);
  Local<Value> result;
  if (!read.As<Function>()->Call(env->context(), object(), 0, nullptr).ToLocal(&result))
    return MaybeLocal<Object>();
  // The engine's interface has room for an object only, so a primitive such as 5 or undefined
  // becomes a TypeError, and the empty result tells the engine to give up.
  if (!result->IsObject()) {
    isolate->ThrowException(
        v8::Exception::TypeError(Latin1String(isolate, "readHostObject must return an object")));
    return MaybeLocal<Object>();
  }
  return result.As<Object>();
}

void DeserializerContext::New(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  Isolate* isolate = env->isolate();
  CHECK(args.IsConstructCall());
  // Checked before construction, since the constructor takes pointer and length from the argument
  // straight away. After the throw no native object stands behind the script one.
  if (!args[0]->IsUint8Array()) {
    isolate->ThrowException(ERR_INVALID_ARG_TYPE(isolate, "buffer must be a Uint8Array"));
    return;
  }
  new DeserializerContext(env, args.This(), args[0]);
  // Gives script the view to which the offsets from ReadRawBytes() refer.
  USE(args.This()->Set(env->context(), env->buffer_string(), args[0]));
}

// Comes first in reading: it validates the header and takes in the format version on which the
// decoding of later values depends.
void DeserializerContext::ReadHeader(const FunctionCallbackInfo<Value>& args) {
  DeserializerContext* ctx;
  ASSIGN_OR_RETURN_UNWRAP(&ctx, args.Holder());
  Maybe<bool> read = ctx->deserializer_.ReadHeader(ctx->env()->context());
  if (read.IsJust()) args.GetReturnValue().Set(read.FromJust());
}

void DeserializerContext::ReadValue(const FunctionCallbackInfo<Value>& args) {
  DeserializerContext* ctx;
  ASSIGN_OR_RETURN_UNWRAP(&ctx, args.Holder());
  Local<Value> value;
  // An empty result leaves the return value unset, as the engine's exception is then pending.
  if (ctx->deserializer_.ReadValue(ctx->env()->context()).ToLocal(&value))
    args.GetReturnValue().Set(value);
}

// Meaningful after readHeader(), which is what takes the version from the stream.
void DeserializerContext::GetWireFormatVersion(const FunctionCallbackInfo<Value>& args) {
  DeserializerContext* ctx;
  ASSIGN_OR_RETURN_UNWRAP(&ctx, args.Holder());
  args.GetReturnValue().Set(ctx->deserializer_.GetWireFormatVersion());
}

// Plain and shared buffers enter here and are told apart by type, while the writing side numbers
// them by two routes: transferArrayBuffer() and the shared-buffer id method. Registration has to
// precede the readValue() that meets the id.
void DeserializerContext::TransferArrayBuffer(const FunctionCallbackInfo<Value>& args) {
  DeserializerContext* ctx;
  ASSIGN_OR_RETURN_UNWRAP(&ctx, args.Holder());
  Isolate* isolate = args.GetIsolate();
  Maybe<uint32_t> id = args[0]->Uint32Value(ctx->env()->context());
  if (id.IsNothing()) return;
  if (args[1]->IsArrayBuffer()) {
    ctx->deserializer_.TransferArrayBuffer(id.FromJust(), args[1].As<ArrayBuffer>());
  } else if (args[1]->IsSharedArrayBuffer()) {
    ctx->deserializer_.TransferSharedArrayBuffer(id.FromJust(), args[1].As<SharedArrayBuffer>());
  } else {
    isolate->ThrowException(
        ERR_INVALID_ARG_TYPE(isolate, "arrayBuffer must be an ArrayBuffer or SharedArrayBuffer"));
  }
}

void DeserializerContext::ReadUint32(const FunctionCallbackInfo<Value>& args) {
  DeserializerContext* ctx;
  ASSIGN_OR_RETURN_UNWRAP(&ctx, args.Holder());
  uint32_t value;
  if (!ctx->deserializer_.ReadUint32(&value))
    return ThrowPlainError(args.GetIsolate(), "ReadUint32() failed");
  args.GetReturnValue().Set(value);
}

// The inverse of WriteUint64(): 4294967298 comes back as [1, 2]. NewFromUnsigned keeps a half of
// 0x80000000 or more from turning negative.
void DeserializerContext::ReadUint64(const FunctionCallbackInfo<Value>& args) {
  DeserializerContext* ctx;
  ASSIGN_OR_RETURN_UNWRAP(&ctx, args.Holder());
  Isolate* isolate = args.GetIsolate();
  uint64_t value;
  if (!ctx->deserializer_.ReadUint64(&value))
    return ThrowPlainError(isolate, "ReadUint64() failed");
  Local<Value> halves[] = {
      Integer::NewFromUnsigned(isolate, static_cast<uint32_t>(value >> 32)),
      Integer::NewFromUnsigned(isolate, static_cast<uint32_t>(value)),
  };
  args.GetReturnValue().Set(Array::New(isolate, halves, arraysize(halves)));
}

void DeserializerContext::ReadDouble(const FunctionCallbackInfo<Value>& args) {
  DeserializerContext* ctx;
  ASSIGN_OR_RETURN_UNWRAP(&ctx, args.Holder());
  double value;
  if (!ctx->deserializer_.ReadDouble(&value))
    return ThrowPlainError(args.GetIsolate(), "ReadDouble() failed");
  args.GetReturnValue().Set(value);
}

// The offset of the bytes within the input view, for the caller to make a view over them.
void DeserializerContext::ReadRawBytes(const FunctionCallbackInfo<Value>& args) {
  DeserializerContext* ctx;
  ASSIGN_OR_RETURN_UNWRAP(&ctx, args.Holder());
  // Kept signed so that a negative count can be refused; cast to size_t, -1 would turn into a huge
  // length.
  Maybe<int64_t> length = args[0]->IntegerValue(ctx->env()->context());
  if (length.IsNothing()) return;
  const void* data;
  if (length.FromJust() < 0 ||
      !ctx->deserializer_.ReadRawBytes(static_cast<size_t>(length.FromJust()), &data))
    return ThrowPlainError(args.GetIsolate(), "ReadRawBytes() failed");
  // The engine answers with a pointer into the input, not a copy, so a subtraction yields the
  // offset: a position 16 bytes past data_ gives 16.
  const uint8_t* position = static_cast<const uint8_t*>(data);
  CHECK_GE(position, ctx->data_);
  CHECK_LE(position + length.FromJust(), ctx->data_ + ctx->length_);
  const uint32_t offset = static_cast<uint32_t>(position - ctx->data_);
  // Catches an offset that does not fit 32 bits: the cast would have dropped its high part, and
  // the sum would miss position.
  CHECK_EQ(ctx->data_ + offset, position);
  args.GetReturnValue().Set(offset);
}

Local<FunctionTemplate> SerializerTemplate(Environment* env) {
  Local<FunctionTemplate> t = env->NewFunctionTemplate(SerializerContext::New);
  // The internal field ties an instance to its native context, which the methods need for
  // unwrapping. It has to be reserved on the template, before instances are made.
  t->InstanceTemplate()->SetInternalFieldCount(1);
  env->SetProtoMethod(t, "writeHeader", SerializerContext::WriteHeader);
  env->SetProtoMethod(t, "writeValue", SerializerContext::WriteValue);
  env->SetProtoMethod(t, "releaseBuffer", SerializerContext::ReleaseBuffer);
  env->SetProtoMethod(t, "transferArrayBuffer", SerializerContext::TransferArrayBuffer);
  env->SetProtoMethod(t, "writeUint32", SerializerContext::WriteUint32);
  env->SetProtoMethod(t, "writeUint64", SerializerContext::WriteUint64);
  env->SetProtoMethod(t, "writeDouble", SerializerContext::WriteDouble);
  env->SetProtoMethod(t, "writeRawBytes", SerializerContext::WriteRawBytes);
  env->SetProtoMethod(t, "_setTreatArrayBufferViewsAsHostObjects",
                      SerializerContext::SetTreatArrayBufferViewsAsHostObjects);
  t->SetClassName(Latin1Internalized(env->isolate(), "Serializer"));
  return t;
}

Local<FunctionTemplate> DeserializerTemplate(Environment* env) {
  Local<FunctionTemplate> t = env->NewFunctionTemplate(DeserializerContext::New);
  t->InstanceTemplate()->SetInternalFieldCount(1);
  env->SetProtoMethod(t, "readHeader", DeserializerContext::ReadHeader);
  env->SetProtoMethod(t, "readValue", DeserializerContext::ReadValue);
  env->SetProtoMethod(t, "getWireFormatVersion", DeserializerContext::GetWireFormatVersion);
  env->SetProtoMethod(t, "transferArrayBuffer", DeserializerContext::TransferArrayBuffer);
  env->SetProtoMethod(t, "readUint32", DeserializerContext::ReadUint32);
  env->SetProtoMethod(t, "readUint64", DeserializerContext::ReadUint64);
  env->SetProtoMethod(t, "readDouble", DeserializerContext::ReadDouble);
  // Unlike the other reads this yields a position in the view, so script has to turn it into bytes
  // itself.
  env->SetProtoMethod(t, "_readRawBytes", DeserializerContext::ReadRawBytes);
  t->SetClassName(Latin1Internalized(env->isolate(), "Deserializer"));
  return t;
}

// Builds both classes for the given context. Failure to create or attach one is not recoverable:
// ToLocalChecked() and Check() end the process.
void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context, void* priv) {
  Environment* env = Environment::GetCurrent(context);
  Isolate* isolate = env->isolate();
  target
      ->Set(context, Latin1Internalized(isolate, "Serializer"),
            SerializerTemplate(env)->GetFunction(context).ToLocalChecked())
      .Check();
  target
      ->Set(context, Latin1Internalized(isolate, "Deserializer"),
            DeserializerTemplate(env)->GetFunction(context).ToLocalChecked())
      .Check();
}

}  // namespace
}  // namespace serdes

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(serdes, serdes::Initialize)

}  // namespace zelk
