// Serialising a message: the engine's wire format for the value, with transferred ArrayBuffers,
// SharedArrayBuffers and ports carried beside the bytes and named in them by index.
#include <algorithm>

#include "core/base_object-inl.h"
#include "core/env-inl.h"
#include "errors/errors.h"
#include "worker/messaging.h"
#include "worker/worker_state.h"

namespace zelk {
namespace worker {

using v8::Array;
using v8::ArrayBuffer;
using v8::Context;
using v8::Function;
using v8::FunctionTemplate;
using v8::HandleScope;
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

// Throws a DOMException named "DataCloneError", made by the class the scripts registered.
void ThrowDataCloneException(Environment* env, Local<String> message) {
  // The second argument is the name, and it is always "DataCloneError"; only the message varies
  // between callers.
  Local<Value> argv[] = {message, Latin1Internalized(env->isolate(), "DataCloneError")};
  Local<Function> dom_exception =
      WorkerState::Get(env)->dom_exception_constructor.Get(env->isolate());
  // The scripts must have registered the class before a message can fail to clone; without it the
  // process aborts here.
  CHECK(!dom_exception.IsEmpty());
  Local<Object> exception;
  // When even making it failed, that failure is what stays pending.
  if (!dom_exception->NewInstance(env->context(), arraysize(argv), argv).ToLocal(&exception))
    return;
  env->isolate()->ThrowException(exception);
}

void ThrowDataCloneException(Environment* env, const char* message) {
  ThrowDataCloneException(env, Latin1String(env->isolate(), message));
}

// Resolves the indices found in the bytes to objects that Deserialize() has already made. It holds
// references to that function's vectors, so it must not outlive them.
class DeserializerDelegate : public ValueDeserializer::Delegate {
 public:
  DeserializerDelegate(const std::vector<MessagePort*>& message_ports,
                       const std::vector<Local<SharedArrayBuffer>>& shared_array_buffers)
      : message_ports_(message_ports), shared_array_buffers_(shared_array_buffers) {}

  // Mirrors WriteMessagePort(): ports are the one kind of host object ever written, as a bare
  // uint32 with no type tag before it. Writing a second kind would need a tag on both sides.
  MaybeLocal<Object> ReadHostObject(Isolate* isolate) override {
    uint32_t id;
    // An empty result makes ReadValue() fail, and Deserialize() then closes the ports it has made.
    if (!deserializer->ReadUint32(&id)) return MaybeLocal<Object>();
    CHECK_LT(id, message_ports_.size());
    return message_ports_[id]->object();
  }

  MaybeLocal<SharedArrayBuffer> GetSharedArrayBufferFromId(Isolate* isolate,
                                                           uint32_t clone_id) override {
    CHECK_LT(clone_id, shared_array_buffers_.size());
    return shared_array_buffers_[clone_id];
  }

  // Set after construction, because the deserializer takes the delegate in its own constructor. It
  // must be set before ReadValue(), which calls back into ReadHostObject().
  ValueDeserializer* deserializer = nullptr;

 private:
  const std::vector<MessagePort*>& message_ports_;
  const std::vector<Local<SharedArrayBuffer>>& shared_array_buffers_;
};

// Receives the engine's callbacks while the value is written. It keeps the ports to transfer and
// the shared buffers met so far, and the position in each list is the index that goes into the
// bytes.
class SerializerDelegate : public ValueSerializer::Delegate {
 public:
  SerializerDelegate(Environment* env, Local<Context> context, Message* message)
      : env_(env), context_(context), message_(message) {}

  // The engine calls this for a value it cannot clone, such as a function, and supplies the
  // message text.
  void ThrowDataCloneError(Local<String> message) override {
    ThrowDataCloneException(env_, message);
  }

  Maybe<bool> WriteHostObject(Isolate* isolate, Local<Object> object) override {
    // The template check has to come before the cast, since FromJSObject() is told the type and
    // the object could be of another class.
    if (WorkerState::Get(env_)
            ->message_port_constructor_template.Get(env_->isolate())
            ->HasInstance(object)) {
      return WriteMessagePort(BaseObject::FromJSObject<MessagePort>(object));
    }
    isolate->ThrowException(
        ERR_CANNOT_TRANSFER_OBJECT(isolate, "Cannot transfer object of unsupported type"));
    return Nothing<bool>();
  }

  Maybe<uint32_t> GetSharedArrayBufferId(Isolate* isolate,
                                         Local<SharedArrayBuffer> shared_array_buffer) override {
    // Finding a buffer again yields its first id, so the receiver gets one object for both places.
    // For a value holding A, B, A the ids are 0, 1, 0, and the message carries two references.
    for (uint32_t i = 0; i < seen_shared_array_buffers_.size(); ++i) {
      if (seen_shared_array_buffers_[i] == shared_array_buffer) return Just(i);
    }
    SharedArrayBufferMetadataReference reference(
        SharedArrayBufferMetadata::ForSharedArrayBuffer(env_, context_, shared_array_buffer));
    if (!reference) return Nothing<uint32_t>();
    // This list and the message's list grow together, so the id returned below is also the
    // position that Deserialize() will look up. Adding to one without the other would shift later
    // ids.
    seen_shared_array_buffers_.push_back(shared_array_buffer);
    message_->AddSharedArrayBuffer(reference);
    return Just(static_cast<uint32_t>(seen_shared_array_buffers_.size() - 1));
  }

  // Only after the whole value was written do the ports leave their owners.
  void Finish() {
    // Goes through the ports in list order, so ports_[i] becomes entry i of the message, matching
    // the index already in the bytes.
    for (MessagePort* port : ports_) {
      port->Close();
      message_->AddMessagePort(port->Detach());
    }
  }

  // A port named twice in the transfer list goes once.
  void AddPort(MessagePort* port) {
    if (std::find(ports_.begin(), ports_.end(), port) == ports_.end()) ports_.push_back(port);
  }

  ValueSerializer* serializer = nullptr;

 private:
  Maybe<bool> WriteMessagePort(MessagePort* port) {
    // With a transfer list of p, q, p the ports are p and q, so q inside the value is written as
    // 1. A port that was not listed matches nothing and fails the whole write.
    for (uint32_t i = 0; i < ports_.size(); i++) {
      if (ports_[i] == port) {
        serializer->WriteUint32(i);
        return Just(true);
      }
    }
    env_->isolate()->ThrowException(ERR_MISSING_MESSAGE_PORT_IN_TRANSFER_LIST(
        env_->isolate(), "MessagePort was found in message but not listed in transferList"));
    return Nothing<bool>();
  }

  Environment* env_;
  Local<Context> context_;
  Message* message_;
  std::vector<Local<SharedArrayBuffer>> seen_shared_array_buffers_;
  std::vector<MessagePort*> ports_;
};

}  // namespace

Message::~Message() = default;

// Rebuilds the value in the receiving context and uses the message up: ports, shared buffer
// references and transferred memory are all moved out or cleared, whether it succeeds or fails. An
// empty result means failure.
MaybeLocal<Value> Message::Deserialize(Environment* env, Local<Context> context) {
  v8::EscapableHandleScope handle_scope(env->isolate());
  Context::Scope context_scope(context);

  // The ports first: their host objects in the bytes name them by index. When the value
  // cannot be read after all, they are closed again (with what waited in them).
  std::vector<MessagePort*> ports;
  // Every failing path returns through here. It captures by reference, so it sees however many
  // ports exist at that moment, and it drops whatever the message still holds.
  auto fail = [&]() {
    for (MessagePort* port : ports) port->Close();
    message_ports_.clear();
    shared_array_buffers_.clear();
    array_buffer_contents_.clear();
    return MaybeLocal<Value>();
  };
  for (std::unique_ptr<MessagePortData>& data : message_ports_) {
    MessagePort* port = MessagePort::New(env, context, std::move(data));
    if (port == nullptr) return fail();
    ports.push_back(port);
  }
  message_ports_.clear();

  std::vector<Local<SharedArrayBuffer>> shared_array_buffers;
  for (const SharedArrayBufferMetadataReference& reference : shared_array_buffers_) {
    Local<SharedArrayBuffer> buffer;
    if (!reference->GetSharedArrayBuffer(env, context).ToLocal(&buffer)) return fail();
    shared_array_buffers.push_back(buffer);
  }
  shared_array_buffers_.clear();

  // Built only once both vectors are complete, as ids in the bytes may refer to any entry.
  DeserializerDelegate delegate(ports, shared_array_buffers);
  ValueDeserializer deserializer(env->isolate(),
                                 reinterpret_cast<const uint8_t*>(main_message_buf_.data),
                                 main_message_buf_.size, &delegate);
  delegate.deserializer = &deserializer;

  // The receiving isolate owns the transferred memory from here on.
  for (uint32_t i = 0; i < array_buffer_contents_.size(); ++i) {
    MallocedBuffer<char>& contents = array_buffer_contents_[i];
    // Read before release(), because C++ leaves the order in which the call's arguments are
    // evaluated open.
    const size_t length = contents.size;
    // In internalized mode the buffer owns the memory, and the engine frees it through the
    // isolate's array buffer allocator.
    Local<ArrayBuffer> buffer = ArrayBuffer::New(env->isolate(), contents.release(), length,
                                                 v8::ArrayBufferCreationMode::kInternalized);
    // The index i is the id that Serialize() gave the buffer. Each one must be registered before
    // ReadValue() meets that id.
    deserializer.TransferArrayBuffer(i, buffer);
  }
  array_buffer_contents_.clear();

  Local<Value> value;
  // The header holds the format version and must be read first; if that fails, the value is not
  // attempted.
  if (deserializer.ReadHeader(context).IsNothing() ||
      !deserializer.ReadValue(context).ToLocal(&value))
    return fail();
  return handle_scope.Escape(value);
}

void Message::AddSharedArrayBuffer(const SharedArrayBufferMetadataReference& reference) {
  shared_array_buffers_.push_back(reference);
}

void Message::AddMessagePort(std::unique_ptr<MessagePortData>&& data) {
  message_ports_.emplace_back(std::move(data));
}

// Works in three steps: check and collect the transfer list, write the value, then take the
// buffers and ports from the sender. Any error return comes before the third step, so a failed
// call has not detached what was listed. Nothing is returned on failure.
Maybe<bool> Message::Serialize(Environment* env, Local<Context> context, Local<Value> input,
                               Local<Value> transfer_list_v, Local<Object> source_port) {
  HandleScope handle_scope(env->isolate());
  Context::Scope context_scope(context);

  // A message is serialized once; a second call would overwrite bytes it already holds.
  CHECK_NULL(main_message_buf_.data);

  SerializerDelegate delegate(env, context, this);
  ValueSerializer serializer(env->isolate(), &delegate);
  delegate.serializer = &serializer;

  std::vector<Local<ArrayBuffer>> array_buffers;
  // Anything that is not an array, such as undefined, means that nothing is transferred.
  if (transfer_list_v->IsArray()) {
    Local<Array> transfer_list = transfer_list_v.As<Array>();
    uint32_t length = transfer_list->Length();
    for (uint32_t i = 0; i < length; ++i) {
      Local<Value> entry;
      // Reading an entry can run script, through a getter for instance, and so can throw.
      if (!transfer_list->Get(context, i).ToLocal(&entry)) return Nothing<bool>();
      if (entry->IsArrayBuffer()) {
        Local<ArrayBuffer> buffer = entry.As<ArrayBuffer>();
        // Memory someone else owns, or a buffer that cannot be detached, is copied into the
        // bytes instead. A buffer named twice is transferred once: a second transfer would
        // find it already detached and send nothing.
        if (!buffer->IsNeuterable() || buffer->IsExternal() ||
            std::find(array_buffers.begin(), array_buffers.end(), buffer) != array_buffers.end())
          continue;
        // Ids count only the buffers accepted, not list positions. For a list of an external
        // buffer, A, A and B, A gets 0 and B gets 1.
        uint32_t id = static_cast<uint32_t>(array_buffers.size());
        array_buffers.push_back(buffer);
        serializer.TransferArrayBuffer(id, buffer);
        continue;
      }
      if (WorkerState::Get(env)
              ->message_port_constructor_template.Get(env->isolate())
              ->HasInstance(entry)) {
        // Compares object identity. A port cannot be sent through itself.
        if (entry == source_port) {
          ThrowDataCloneException(env, "Transfer list contains source port");
          return Nothing<bool>();
        }
        MessagePort* port = BaseObject::FromJSObject<MessagePort>(entry.As<Object>());
        if (port == nullptr || port->IsDetached()) {
          ThrowDataCloneException(env, "MessagePort in transfer list is already detached");
          return Nothing<bool>();
        }
        delegate.AddPort(port);
        continue;
      }
      env->isolate()->ThrowException(
          ERR_INVALID_TRANSFER_OBJECT(env->isolate(), "Found invalid object in transferList"));
      return Nothing<bool>();
    }
  }

  serializer.WriteHeader();
  if (serializer.WriteValue(context, input).IsNothing()) return Nothing<bool>();

  // Same order as the ids given above, so entry i of array_buffer_contents_ belongs to id i.
  for (Local<ArrayBuffer> buffer : array_buffers) {
    // The memory travels with the message; the sender's buffer is left empty.
    ArrayBuffer::Contents contents = buffer->Externalize();
    // Must follow Externalize(): neutering sets the buffer's length to zero, and pointer and size
    // have to be taken before that.
    buffer->Neuter();
    array_buffer_contents_.emplace_back(static_cast<char*>(contents.Data()), contents.ByteLength());
  }

  delegate.Finish();

  // Release() hands over ownership of the bytes. The delegate overrides no allocation hook, so
  // they come from the engine's default, realloc().
  std::pair<uint8_t*, size_t> data = serializer.Release();
  main_message_buf_ = MallocedBuffer<char>(reinterpret_cast<char*>(data.first), data.second);
  return Just(true);
}

void Message::MemoryInfo(MemoryTracker* tracker) const {
  tracker->TrackThis(this, sizeof(*this));
  tracker->TrackFieldWithSize("main_message_buf", main_message_buf_.size);
  for (const MallocedBuffer<char>& contents : array_buffer_contents_)
    tracker->TrackFieldWithSize("array_buffer_contents", contents.size);
  // Counts the references, not the shared memory behind them. The element inside sizeof is never
  // evaluated, so an empty vector is fine here.
  tracker->TrackFieldWithSize("shared_array_buffers",
                              shared_array_buffers_.size() * sizeof(shared_array_buffers_[0]));
  for (const std::unique_ptr<MessagePortData>& port : message_ports_)
    tracker->Track(port.get(), "message_ports");
}

}  // namespace worker
}  // namespace zelk
