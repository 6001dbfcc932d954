// Function and object templates: the records behind their handles and the API that fills them.
// Instantiation is in instantiate.cc.
#include "templates_internal.h"

namespace v8 {
namespace internal {

namespace {

// The slot reads undefined on a holder that Register has not filled yet and on one that
// DetachHolders has cut loose, so callers must handle null.
TemplateInfo* RecordOfHolder(JSObject* holder) {
  JS::Value v = JS::GetReservedSlot(holder, 0);
  return v.isUndefined() ? nullptr : static_cast<TemplateInfo*>(v.toPrivate());
}

// Records are not collector objects, so a reference from one to another is traced through the
// target's holder. Tracing that field also updates it if the holder moves.
void TraceTemplateRef(JSTracer* trc, TemplateInfo* info) {
  if (info) JS::TraceEdge(trc, &info->holder, "referenced template");
}

// A template's values and the templates it refers to live as long as its holder.
void TraceHolder(JSTracer* trc, JSObject* holder) {
  TemplateInfo* t = RecordOfHolder(holder);
  if (!t) return;
  // The fields are traced whatever the property's kind, since the unused ones are null or
  // undefined. The accessor is left out because TemplatesState::Trace roots every accessor record.
  for (TemplateProperty& p : t->properties) {
    JS::TraceEdge(trc, &p.name, "template property name");
    JS::TraceEdge(trc, &p.value, "template property value");
    TraceTemplateRef(trc, p.function);
    TraceTemplateRef(trc, p.setter);
    TraceTemplateRef(trc, p.object);
  }
  // The kind decides the downcast, so it must match the type the record was constructed with.
  if (t->kind == TemplateInfo::kFunctionTemplate) {
    auto* f = static_cast<FunctionTemplateInfo*>(t);
    JS::TraceEdge(trc, &f->data, "function template data");
    JS::TraceEdge(trc, &f->class_name, "function template class name");
    TraceTemplateRef(trc, f->signature);
    TraceTemplateRef(trc, f->instance_template);
    TraceTemplateRef(trc, f->prototype_template);
    TraceTemplateRef(trc, f->parent);
  } else {
    auto* o = static_cast<ObjectTemplateInfo*>(t);
    if (o->named_handler) JS::TraceEdge(trc, &o->named_handler->data, "interceptor data");
    if (o->indexed_handler)
      JS::TraceEdge(trc, &o->indexed_handler->data, "indexed interceptor data");
    // A function template and its instance template refer to each other. As these are traced edges
    // and not roots, the pair can still be collected together.
    TraceTemplateRef(trc, o->constructor);
  }
}

// Runs while the collector sweeps, when the objects the record's edges point to are still in
// place: the record goes at once (a context's data goes the same way).
void FinalizeHolder(JS::GCContext*, JSObject* holder) {
  TemplateInfo* t = RecordOfHolder(holder);
  // After DisposeTemplates the slot is undefined and the state is deleted, so this return has to
  // come before StateOf is used.
  if (!t) return;
  // The holder is dying: clearing the field without barriers keeps the destructor of JS::Heap from
  // running one on it.
  t->holder.unbarrieredSet(nullptr);
  // Erasing the map entry destroys the record, so t dangles from here on. The map has no lock,
  // which is why the class asks for foreground finalization.
  StateOf(t->isolate)->templates.erase(t);
}

// The entries are positional: finalize is the seventh and trace the tenth. A callback put in
// another position would be taken for a different hook.
const JSClassOps kTemplateHolderOps = {
    nullptr, nullptr,        nullptr, nullptr, nullptr,
    nullptr, FinalizeHolder, nullptr, nullptr, TraceHolder,
};

// The engine object a template handle refers to: one reserved slot with the record. Script
// never sees these objects.
const JSClass kTemplateHolderClass = {"TemplateInfo",
                                      JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE,
                                      &kTemplateHolderOps,
                                      nullptr,
                                      nullptr,
                                      nullptr};

// Gives a record its holder and moves ownership into the isolate's map. The map traces only pinned
// records, so the caller must put the result in a handle or link it from a live template before
// anything else can trigger a collection.
template <class Info>
Info* Register(IsolateImpl* isolate, std::unique_ptr<Info> info) {
  // Taken before the move below, which leaves info empty.
  Info* raw = info.get();
  // Creating an engine object needs a current realm, and a template can be made without naming a
  // context.
  AnyRealmScope realm(isolate);
  JSObject* holder = JS_NewObjectWithGivenProto(isolate->cx, &kTemplateHolderClass, nullptr);
  if (!holder) FatalError("v8::Template::New", "cannot allocate a template");
  // The cast to the base comes before the pointer loses its type, because RecordOfHolder and
  // TemplateOf read it back as a TemplateInfo*.
  JS::SetReservedSlot(holder, 0, JS::PrivateValue(static_cast<TemplateInfo*>(raw)));
  raw->holder = holder;
  StateOf(isolate)->templates.emplace(raw, std::move(info));
  return raw;
}

}  // namespace

TemplatesState* StateOf(IsolateImpl* isolate) {
  return isolate->templates;
}

// The collector calls this through the roots tracer that InitializeTemplates adds. Unpinned
// templates are skipped on purpose: rooting them would keep every template for the isolate's
// lifetime.
void TemplatesState::Trace(JSTracer* trc) {
  for (auto& entry : templates) {
    // Rooting the holder is enough, as TraceHolder then reaches the values and templates the
    // record refers to.
    if (entry.second->pinned) JS::TraceEdge(trc, &entry.second->holder, "pinned template");
  }
  // Records are never removed from the deque, so all of them are roots. Their signature needs no
  // edge here because MakeAccessor pins it.
  for (AccessorRecord& a : accessors) {
    JS::TraceEdge(trc, &a.name, "accessor name");
    JS::TraceEdge(trc, &a.data, "accessor data");
  }
}

// Cuts both directions of the link. With the slot undefined, a later TraceHolder or FinalizeHolder
// returns early instead of following a pointer to a deleted record; with the field null, deleting
// the record does not touch the holder.
void TemplatesState::DetachHolders() {
  for (auto& entry : templates) {
    JSObject* holder = entry.second->holder.unbarrieredGet();
    if (holder) JS::SetReservedSlot(holder, 0, JS::UndefinedValue());
    entry.second->holder.unbarrieredSet(nullptr);
  }
}

// Only sets a flag, which takes effect at the next Trace; nothing here clears it again. Null is
// accepted so that MakeAccessor can pass a missing signature.
void Pin(TemplateInfo* info) {
  if (info) info->pinned = true;
}

FunctionTemplateInfo* NewFunctionTemplateInfo(IsolateImpl* isolate) {
  return Register(isolate, std::make_unique<FunctionTemplateInfo>(isolate));
}

// The constructor may be null, as it is for prototype templates. Storing it allocates nothing, so
// the new record is still valid on return although it is not rooted.
ObjectTemplateInfo* NewObjectTemplateInfo(IsolateImpl* isolate, FunctionTemplateInfo* constructor) {
  ObjectTemplateInfo* info = Register(isolate, std::make_unique<ObjectTemplateInfo>(isolate));
  info->constructor = constructor;
  return info;
}

AccessorRecord* NewAccessorRecord(IsolateImpl* isolate) {
  TemplatesState* state = StateOf(isolate);
  // A deque keeps the addresses of existing elements when it grows at the end. Properties and
  // accessor functions hold these addresses, so a vector would not do.
  state->accessors.emplace_back();
  state->accessors.back().isolate = isolate;
  return &state->accessors.back();
}

TemplateInfo* TemplateOf(const JS::Value& v) {
  if (!v.isObject()) return nullptr;
  JSObject* obj = &v.toObject();
  // The address of the class identifies a holder, so an ordinary object given to Template::Set
  // yields null and is stored as a value.
  if (JS::GetClass(obj) != &kTemplateHolderClass) return nullptr;
  return static_cast<TemplateInfo*>(JS::GetReservedSlot(obj, 0).toPrivate());
}

namespace {}  // namespace

// The String and Name forms of accessor callbacks differ only in the first parameter's
// static type (a String is a Name): the same function serves both.
template <class To, class From>
To CastCallback(From f) {
  // The step through void (*)() marks the change of function type as deliberate. A null callback
  // stays null, so an absent setter is still absent after the cast.
  return reinterpret_cast<To>(reinterpret_cast<void (*)()>(f));
}

namespace {

// The API object's own address serves as the handle: its slot holds the holder, which leads to the
// record.
TemplateInfo* Self(const void* self) {
  return TemplateOf(self);
}

// Null when the handle refers to an object template. The callers dereference the result at once,
// so they rely on the handle being of the right kind.
FunctionTemplateInfo* SelfFunction(const void* self) {
  return FunctionTemplateOf(self);
}

ObjectTemplateInfo* SelfObject(const void* self) {
  return ObjectTemplateOf(self);
}

// Appends without looking for an earlier property of the same name: setting "x" twice leaves two
// entries, in the order of the calls.
void AddProperty(TemplateInfo* info, TemplateProperty property) {
  info->properties.push_back(std::move(property));
}

// Each call makes a new record, even for a repeated name and callback, and the record outlives the
// template it was made for.
AccessorRecord* MakeAccessor(IsolateImpl* isolate, const JS::Value& name,
                             AccessorNameGetterCallback getter, AccessorNameSetterCallback setter,
                             const JS::Value& data, const void* signature) {
  AccessorRecord* record = NewAccessorRecord(isolate);
  record->name = name;
  record->data = data;
  record->getter = getter;
  record->setter = setter;
  // A signature handle shares the slot of a function template handle (see Signature::New), so it
  // resolves like one. An empty signature gives null.
  record->signature = FunctionTemplateOf(signature);
  // Accessor records stay for the isolate, and so does their signature.
  Pin(record->signature);
  return record;
}

void AddNativeAccessor(TemplateInfo* info, AccessorRecord* record, PropertyAttribute attribute) {
  TemplateProperty p;
  p.kind = TemplateProperty::kNativeAccessor;
  // The property gets its own copy of the name, which TraceHolder traces apart from the one in the
  // record.
  p.name = record->name.unbarrieredGet();
  p.accessor = record;
  p.attributes = attribute;
  AddProperty(info, std::move(p));
}

}  // namespace

}  // namespace internal

using internal::FunctionTemplateInfo;
using internal::Impl;
using internal::ObjectTemplateInfo;
using internal::TemplateInfo;
using internal::TemplateProperty;

// ----- Template -----

void Template::Set(Local<Name> name, Local<Data> value, PropertyAttribute attributes) {
  TemplateInfo* info = internal::Self(this);
  TemplateProperty p;
  p.name = internal::ToJS(name);
  p.attributes = attributes;
  // The value itself decides the property's kind: a template becomes a nested reference, anything
  // else is stored as it is.
  TemplateInfo* nested = internal::TemplateOf(*value);
  if (!nested) {
    p.kind = TemplateProperty::kValue;
    p.value = internal::ToJS(value);
  } else if (nested->kind == TemplateInfo::kFunctionTemplate) {
    p.kind = TemplateProperty::kFunction;
    // The nested record is linked, not copied, so later changes to that template are visible
    // through it. TraceHolder's edge keeps it alive as long as this template lives.
    p.function = static_cast<FunctionTemplateInfo*>(nested);
  } else {
    p.kind = TemplateProperty::kObject;
    p.object = static_cast<ObjectTemplateInfo*>(nested);
  }
  internal::AddProperty(info, std::move(p));
}

void Template::Set(Isolate* isolate, const char* name, Local<Data> value) {
  Local<String> key =
      String::NewFromUtf8(isolate, name, NewStringType::kInternalized).ToLocalChecked();
  // None sets no restriction: JSAttributes(None) gives JSPROP_ENUMERATE alone, a property that is
  // enumerable, writable and deletable.
  Set(key, value, None);
}

void Template::SetAccessorProperty(Local<Name> name, Local<FunctionTemplate> getter,
                                   Local<FunctionTemplate> setter, PropertyAttribute attribute,
                                   AccessControl) {
  TemplateProperty p;
  p.kind = TemplateProperty::kAccessorPair;
  p.name = internal::ToJS(name);
  // The getter shares the function field with kFunction properties, so readers must check the kind
  // first. An empty getter or setter handle becomes null: with only a getter given, function is
  // set and setter stays null.
  p.function = internal::FunctionTemplateOf(*getter);
  p.setter = internal::FunctionTemplateOf(*setter);
  p.attributes = attribute;
  internal::AddProperty(internal::Self(this), std::move(p));
}

void Template::SetNativeDataProperty(Local<String> name, AccessorGetterCallback getter,
                                     AccessorSetterCallback setter, Local<Value> data,
                                     PropertyAttribute attribute,
                                     Local<AccessorSignature> signature, AccessControl settings) {
  // A String is a Name: the callback types differ only in the first parameter's static type.
  SetNativeDataProperty(Local<Name>(name),
                        internal::CastCallback<AccessorNameGetterCallback>(getter),
                        internal::CastCallback<AccessorNameSetterCallback>(setter), data, attribute,
                        signature, settings);
}

void Template::SetNativeDataProperty(Local<Name> name, AccessorNameGetterCallback getter,
                                     AccessorNameSetterCallback setter, Local<Value> data,
                                     PropertyAttribute attribute,
                                     Local<AccessorSignature> signature, AccessControl) {
  // The call takes no isolate, so it comes from the template's own record.
  TemplateInfo* info = internal::Self(this);
  internal::AccessorRecord* record = internal::MakeAccessor(
      info->isolate, internal::ToJS(name), getter, setter, internal::ToJS(data), *signature);
  internal::AddNativeAccessor(info, record, attribute);
}

void Template::SetLazyDataProperty(Local<Name> name, AccessorNameGetterCallback getter,
                                   Local<Value> data, PropertyAttribute attribute) {
  TemplateInfo* info = internal::Self(this);
  // There is no setter and no signature, hence no receiver check.
  internal::AccessorRecord* record = internal::MakeAccessor(
      info->isolate, internal::ToJS(name), getter, nullptr, internal::ToJS(data), nullptr);
  record->lazy = true;
  // Kept on the record as well as on the property: the first get replaces the accessor by a value,
  // and the getter native reaches the record, not the TemplateProperty.
  record->attributes = attribute;
  internal::AddNativeAccessor(info, record, attribute);
}

// ----- FunctionTemplate -----

Local<FunctionTemplate> FunctionTemplate::New(Isolate* isolate, FunctionCallback callback,
                                              Local<Value> data, Local<Signature> signature,
                                              int length, ConstructorBehavior behavior,
                                              SideEffectType) {
  // The record is not rooted until the handle is made at the end, so the steps in between should
  // only fill fields and not allocate engine objects.
  FunctionTemplateInfo* info = internal::NewFunctionTemplateInfo(Impl(isolate));
  info->callback = callback;
  info->data = internal::ToJS(data);
  info->signature = internal::FunctionTemplateOf(*signature);
  info->length = length;
  // A kThrow function cannot be used with new and gets no prototype object, the same two flags
  // that RemovePrototype sets.
  if (behavior == ConstructorBehavior::kThrow) {
    info->constructor = false;
    info->remove_prototype = true;
  }
  return internal::HandleOfTemplate<FunctionTemplate>(info);
}

MaybeLocal<Function> FunctionTemplate::GetFunction(Local<Context> context) {
  FunctionTemplateInfo* info = internal::SelfFunction(this);
  internal::IsolateImpl* isolate = info->isolate;
  // InstantiateFunction works in the current realm and makes one function per realm, so the
  // context has to be entered first. Two calls with the same context give the same function, two
  // contexts give two.
  internal::RealmScope realm(isolate, context);
  JSObject* fn = internal::InstantiateFunction(isolate->cx, info);
  if (!fn) {
    // Runs while the context's realm is still entered; the caller sees the failure as an empty
    // result.
    internal::HandleApiFailure(isolate);
    return MaybeLocal<Function>();
  }
  return internal::FromJS<Function>(isolate, fn);
}

void FunctionTemplate::SetCallHandler(FunctionCallback callback, Local<Value> data,
                                      SideEffectType) {
  FunctionTemplateInfo* info = internal::SelfFunction(this);
  // Callback and data are replaced together, so the data given to New does not carry over to the
  // new callback.
  info->callback = callback;
  info->data = internal::ToJS(data);
}

void FunctionTemplate::SetLength(int length) {
  internal::SelfFunction(this)->length = length;
}

// Made at the first call and returned again afterwards, so settings from separate calls add up on
// one template. It gets this function template as constructor, which is where its instances take
// their prototype from.
Local<ObjectTemplate> FunctionTemplate::InstanceTemplate() {
  FunctionTemplateInfo* info = internal::SelfFunction(this);
  if (!info->instance_template)
    info->instance_template = internal::NewObjectTemplateInfo(info->isolate, info);
  return internal::HandleOfTemplate<ObjectTemplate>(info->instance_template);
}

// There is one parent: a second call replaces the first, and an empty handle clears it.
// HasInstance of the parent also accepts objects made from this template.
void FunctionTemplate::Inherit(Local<FunctionTemplate> parent) {
  internal::SelfFunction(this)->parent = internal::FunctionTemplateOf(*parent);
}

// Made once, like the instance template, but with a null constructor: the prototype object is not
// itself an instance of this function.
Local<ObjectTemplate> FunctionTemplate::PrototypeTemplate() {
  FunctionTemplateInfo* info = internal::SelfFunction(this);
  if (!info->prototype_template)
    info->prototype_template = internal::NewObjectTemplateInfo(info->isolate, nullptr);
  return internal::HandleOfTemplate<ObjectTemplate>(info->prototype_template);
}

void FunctionTemplate::SetClassName(Local<String> name) {
  internal::SelfFunction(this)->class_name = internal::ToJS(name);
}

// Receivers are always checked against the signature; hidden prototypes do not exist here.
void FunctionTemplate::SetAcceptAnyReceiver(bool) {}
void FunctionTemplate::SetHiddenPrototype(bool) {}

void FunctionTemplate::ReadOnlyPrototype() {
  internal::SelfFunction(this)->read_only_prototype = true;
}

// The two flags change together, as in New with kThrow: without a prototype the function is no
// constructor either.
void FunctionTemplate::RemovePrototype() {
  FunctionTemplateInfo* info = internal::SelfFunction(this);
  info->remove_prototype = true;
  info->constructor = false;
}

bool FunctionTemplate::HasInstance(Local<Value> object) {
  // The empty check has to come first, since the second test reads the handle's slot. A primitive
  // such as 42 gives false.
  if (object.IsEmpty() || !internal::SlotOf(object)->isObject()) return false;
  return internal::IsInstanceOf(internal::ObjectOf(object), internal::SelfFunction(this));
}

// ----- ObjectTemplate -----

Local<ObjectTemplate> ObjectTemplate::New(Isolate* isolate, Local<FunctionTemplate> constructor) {
  // An empty constructor handle becomes null. The link goes one way only: the function template's
  // own instance_template is not changed, so InstanceTemplate does not return this one.
  ObjectTemplateInfo* info =
      internal::NewObjectTemplateInfo(Impl(isolate), internal::FunctionTemplateOf(*constructor));
  return internal::HandleOfTemplate<ObjectTemplate>(info);
}

// Unlike GetFunction, each call makes a new object. The first instance also fixes the template's
// instance class.
MaybeLocal<Object> ObjectTemplate::NewInstance(Local<Context> context) {
  ObjectTemplateInfo* info = internal::SelfObject(this);
  internal::IsolateImpl* isolate = info->isolate;
  internal::RealmScope realm(isolate, context);
  JSObject* obj = internal::InstantiateObject(isolate->cx, info);
  if (!obj) {
    internal::HandleApiFailure(isolate);
    return MaybeLocal<Object>();
  }
  return internal::FromJS<Object>(isolate, obj);
}

void ObjectTemplate::SetAccessor(Local<String> name, AccessorGetterCallback getter,
                                 AccessorSetterCallback setter, Local<Value> data,
                                 AccessControl settings, PropertyAttribute attribute,
                                 Local<AccessorSignature> signature, SideEffectType side_effect) {
  SetAccessor(Local<Name>(name), internal::CastCallback<AccessorNameGetterCallback>(getter),
              internal::CastCallback<AccessorNameSetterCallback>(setter), data, settings, attribute,
              signature, side_effect);
}

void ObjectTemplate::SetAccessor(Local<Name> name, AccessorNameGetterCallback getter,
                                 AccessorNameSetterCallback setter, Local<Value> data,
                                 AccessControl, PropertyAttribute attribute,
                                 Local<AccessorSignature> signature, SideEffectType) {
  TemplateInfo* info = internal::Self(this);
  // Makes the same kind of record and property as SetNativeDataProperty; the access control and
  // side effect arguments are not used.
  internal::AccessorRecord* record = internal::MakeAccessor(
      info->isolate, internal::ToJS(name), getter, setter, internal::ToJS(data), *signature);
  internal::AddNativeAccessor(info, record, attribute);
}

namespace internal {
namespace {

// The callbacks and data of a handler configuration, named or indexed.
template <class Handler, class Configuration>
std::unique_ptr<Handler> MakeHandler(const Configuration& config) {
  // One body serves both kinds because the configurations and handlers use the same member names.
  // The data is traced only once the handler is attached to its template, so nothing in between
  // may trigger a collection.
  auto handler = std::make_unique<Handler>();
  handler->getter = config.getter;
  handler->setter = config.setter;
  handler->query = config.query;
  handler->deleter = config.deleter;
  handler->enumerator = config.enumerator;
  handler->definer = config.definer;
  handler->descriptor = config.descriptor;
  handler->data = ToJS(config.data);
  return handler;
}

}  // namespace
}  // namespace internal

void ObjectTemplate::SetHandler(const NamedPropertyHandlerConfiguration& config) {
  auto handler = internal::MakeHandler<internal::NamedHandler>(config);
  // The flags are a bit set, converted to int for the test; the other bits are not looked at here.
  handler->only_strings = (static_cast<int>(config.flags) &
                           static_cast<int>(PropertyHandlerFlags::kOnlyInterceptStrings)) != 0;
  // Replaces and frees an earlier named handler as a whole: a callback missing from the new
  // configuration is not taken from the old one.
  internal::SelfObject(this)->named_handler = std::move(handler);
}

void ObjectTemplate::SetHandler(const IndexedPropertyHandlerConfiguration& config) {
  internal::SelfObject(this)->indexed_handler =
      internal::MakeHandler<internal::IndexedHandler>(config);
}

int ObjectTemplate::InternalFieldCount() {
  return internal::SelfObject(this)->internal_fields;
}

// Accepts 0 to 255. A count of 256 would wrap to 0 in the 8-bit field and leave instances without
// their slots, so it is fatal instead.
void ObjectTemplate::SetInternalFieldCount(int value) {
  // JSClass reserved slots are counted in 8 bits.
  if (value < 0 || value > 255)
    internal::FatalError("v8::ObjectTemplate::SetInternalFieldCount()",
                         "Invalid internal field count");
  // Set this before the first instance is made: the instance class is fixed then and carries its
  // own field count.
  internal::SelfObject(this)->internal_fields = value;
}

// ----- Signatures: a handle to the receiver's template -----

Local<Signature> Signature::New(Isolate*, Local<FunctionTemplate> receiver) {
  // An empty receiver gives an empty signature, which later resolves to null and means no receiver
  // check.
  if (receiver.IsEmpty()) return Local<Signature>();
  // No new record or slot is made: the signature is the receiver's slot under another type, so it
  // is valid only as long as that handle is.
  return internal::HandleAccess::Make<Signature>(internal::SlotOf(receiver));
}

Local<AccessorSignature> AccessorSignature::New(Isolate*, Local<FunctionTemplate> receiver) {
  if (receiver.IsEmpty()) return Local<AccessorSignature>();
  // MakeAccessor turns this back into the receiver's function template and pins it, so the
  // accessor does not depend on the handle afterwards.
  return internal::HandleAccess::Make<AccessorSignature>(internal::SlotOf(receiver));
}

}  // namespace v8
