/*
 * Turns a SharedArrayBuffer into a shared record of its memory and turns such a record back into a
 * buffer. Both directions end in AssignToSharedArrayBuffer, which stores a partner object under a
 * private symbol of the buffer. Because a rebuilt buffer carries its partner too, passing it to
 * ForSharedArrayBuffer finds the same record instead of externalising the memory twice. The memory
 * is released when the last reference to the record goes.
 */
#include "worker/sharedarraybuffer_metadata.h"

#include "core/base_object-inl.h"
#include "core/env-inl.h"
#include "core/util.h"
#include "errors/errors.h"
#include "worker/worker_state.h"

namespace zelk {
namespace worker {

using v8::Context;
using v8::FunctionTemplate;
using v8::Just;
using v8::Local;
using v8::Maybe;
using v8::MaybeLocal;
using v8::Nothing;
using v8::Object;
using v8::ObjectTemplate;
using v8::SharedArrayBuffer;
using v8::Value;

namespace {

// Keeps the record alive as long as the buffer that carries it: weak, so it goes when the
// buffer's object is collected (or at Environment cleanup), releasing its reference.
class SABLifetimePartner : public BaseObject {
 public:
  SABLifetimePartner(Environment* env, Local<Object> object,
                     SharedArrayBufferMetadataReference reference)
      : BaseObject(env, object), reference(std::move(reference)) {
    MakeWeak();
  }

  void MemoryInfo(MemoryTracker* tracker) const override {
    tracker->TrackThis(this, sizeof(*this));
  }
  std::string MemoryInfoName() const override { return "SABLifetimePartner"; }

  const SharedArrayBufferMetadataReference reference;
};

Local<ObjectTemplate> PartnerTemplate(Environment* env) {
  // A reference to the slot in the WorkerState, so the Reset below fills the cache for later
  // calls.
  v8::Global<ObjectTemplate>& cached = WorkerState::Get(env)->shared_array_buffer_partner_template;
  if (!cached.IsEmpty()) return cached.Get(env->isolate());
  Local<FunctionTemplate> partner = FunctionTemplate::New(env->isolate());
  partner->SetClassName(Latin1Internalized(env->isolate(), "SABLifetimePartner"));
  Local<ObjectTemplate> instance = partner->InstanceTemplate();
  // BaseObject keeps its native pointer in this field, and FromJSObject reads it back from there.
  instance->SetInternalFieldCount(1);
  cached.Reset(env->isolate(), instance);
  return instance;
}

}  // namespace

SharedArrayBufferMetadata::SharedArrayBufferMetadata(const SharedArrayBuffer::Contents& contents)
    : contents_(contents) {}

SharedArrayBufferMetadata::~SharedArrayBufferMetadata() {
  // Runs on whichever thread drops the last reference, so it uses no isolate. Contents without a
  // deleter are left alone.
  if (contents_.Deleter() != nullptr)
    contents_.Deleter()(contents_.Data(), contents_.ByteLength(), contents_.DeleterData());
}

SharedArrayBufferMetadataReference SharedArrayBufferMetadata::ForSharedArrayBuffer(
    Environment* env, Local<Context> context, Local<SharedArrayBuffer> source) {
  Local<Value> lifetime_partner;
  // A buffer without a partner yields undefined here, not an empty handle; empty means an
  // exception is pending.
  if (!source->GetPrivate(context, env->sab_lifetimepartner_symbol()).ToLocal(&lifetime_partner))
    return nullptr;

  // Scripts cannot reach the private property, so an object there is one of ours.
  if (lifetime_partner->IsObject()) {
    CHECK(source->IsExternal());
    SABLifetimePartner* partner =
        BaseObject::FromJSObject<SABLifetimePartner>(lifetime_partner.As<Object>());
    CHECK_NOT_NULL(partner);
    return partner->reference;
  }

  if (source->IsExternal()) {
    // Memory that an addon or the embedder owns: its lifetime is not ours to extend.
    env->isolate()->ThrowException(ERR_TRANSFERRING_EXTERNALIZED_SHAREDARRAYBUFFER(
        env->isolate(), "Cannot serialize externalized SharedArrayBuffer"));
    return nullptr;
  }

  // The shared_ptr must own the record before the next call, which relies on shared_from_this().
  // On success two references exist, this one and the partner's; when the caller drops its own,
  // the partner's one still holds the memory.
  SharedArrayBufferMetadataReference reference(
      new SharedArrayBufferMetadata(source->Externalize()));
  if (reference->AssignToSharedArrayBuffer(env, context, source).IsNothing()) return nullptr;
  return reference;
}

Maybe<bool> SharedArrayBufferMetadata::AssignToSharedArrayBuffer(Environment* env,
                                                                 Local<Context> context,
                                                                 Local<SharedArrayBuffer> target) {
  CHECK(target->IsExternal());
  Local<Object> object;
  if (!PartnerTemplate(env)->NewInstance(context).ToLocal(&object)) return Nothing<bool>();
  // Not leaked: the weak partner is deleted along with its object, which the buffer keeps
  // reachable through the private property.
  new SABLifetimePartner(env, object, shared_from_this());
  return target->SetPrivate(context, env->sab_lifetimepartner_symbol(), object);
}

MaybeLocal<SharedArrayBuffer> SharedArrayBufferMetadata::GetSharedArrayBuffer(
    Environment* env, Local<Context> context) {
  // A buffer made over existing memory counts as external, so the engine never frees it itself and
  // the IsExternal check in AssignToSharedArrayBuffer holds.
  Local<SharedArrayBuffer> buffer =
      SharedArrayBuffer::New(env->isolate(), contents_.Data(), contents_.ByteLength());
  if (AssignToSharedArrayBuffer(env, context, buffer).IsNothing())
    return MaybeLocal<SharedArrayBuffer>();
  return buffer;
}

}  // namespace worker
}  // namespace zelk
