// Objects: property access and queries through full ECMAScript semantics.
#include <js/Proxy.h>

#include "api_internal.h"

namespace v8 {
namespace internal {
namespace {

// The state every object operation starts from: the isolate, the context's realm, `this`.
class ObjectOp {
 public:
  // The realm is entered before `self` is rooted, and it stays entered until the ObjectOp goes out
  // of scope, so a method's whole body runs in the context's realm. Being a holder of a Rooted, an
  // ObjectOp has to live on the stack.
  ObjectOp(Local<Context> context, const void* self)
      : isolate_(CurrentIsolate()), realm_(isolate_, context), obj_(isolate_->cx, ObjectOf(self)) {}
  JSContext* cx() const { return isolate_->cx; }
  IsolateImpl* isolate() const { return isolate_; }
  JS::HandleObject obj() const { return obj_; }
  // After a failed JSAPI call.
  template <class T>
  Maybe<T> Fail() {
    // Runs while `realm_` is still entered, because the ObjectOp is alive until the caller
    // returns. Nothing tells the API caller that the operation did not complete, as opposed to
    // Just(false), which is an answer.
    HandleApiFailure(isolate_);
    return Nothing<T>();
  }
  template <class T>
  MaybeLocal<T> FailLocal() {
    HandleApiFailure(isolate_);
    return MaybeLocal<T>();
  }

 private:
  // The declaration order is the initialization order: `realm_` is built from `isolate_`, and
  // `obj_` is rooted on the context that `isolate_` supplies. Reordering these fields would read
  // `isolate_` before it is set.
  IsolateImpl* isolate_;
  RealmScope realm_;
  JS::RootedObject obj_;
};

// The two enumerability conventions are opposite: the API marks what is hidden, JSAPI marks what
// is enumerable. So None gives JSPROP_ENUMERATE, while ReadOnly | DontEnum gives JSPROP_READONLY
// alone.
unsigned AttributesToFlags(PropertyAttribute attributes) {
  unsigned flags = 0;
  if (!(attributes & ReadOnly)) flags |= 0;
  if (!(attributes & DontEnum)) flags |= JSPROP_ENUMERATE;
  if (attributes & DontDelete) flags |= JSPROP_PERMANENT;
  if (attributes & ReadOnly) flags |= JSPROP_READONLY;
  return flags;
}

// The inverse of AttributesToFlags, for a complete descriptor read from an object. A property that
// is enumerable and writable but not configurable yields DontDelete.
PropertyAttribute DescriptorAttributes(const JS::PropertyDescriptor& desc) {
  int attributes = None;
  if (!desc.enumerable()) attributes |= DontEnum;
  if (!desc.configurable()) attributes |= DontDelete;
  // An accessor has no writable field to ask about, so the data check must come first; an accessor
  // is not reported as ReadOnly, even when it has no setter.
  if (desc.isDataDescriptor() && !desc.writable()) attributes |= ReadOnly;
  return static_cast<PropertyAttribute>(attributes);
}

// `key` is the slot of a handle, which callers obtain with `*key`; HandleOf views it as a rooted
// value. The conversion can allocate, so raw object pointers must not be held across this call.
bool ToId(JSContext* cx, const void* key, JS::MutableHandleId id) {
  return JS_ValueToId(cx, HandleOf(key), id);
}

// The object whose own properties are "real": interceptor objects keep theirs on the target.
JSObject* RealTarget(JSObject* obj) {
  // A loop, because a proxy's target can itself be a proxy. It stops at a script proxy, whose
  // handler decides what properties exist, and at a proxy without a target, which is then returned
  // itself. The result is an unrooted pointer that the caller must root before anything allocates.
  while (js::IsProxy(obj) && !js::IsScriptedProxy(obj)) {
    JSObject* target = js::GetProxyTargetObject(obj);
    if (target == nullptr) break;
    obj = target;
  }
  return obj;
}

// Finds a property along the prototype chain without running interceptors. A script proxy
// on the way ends the search unanswered; `proxy`, when given, then receives it (V8 hands the
// rest of such a lookup to the proxy).
bool FindReal(JSContext* cx, JS::HandleObject start, JS::HandleId id, bool own_only,
              JS::MutableHandle<mozilla::Maybe<JS::PropertyDescriptor>> desc,
              JS::MutableHandleObject proxy) {
  // There are four outcomes. False means a JSAPI call failed; true with `desc` filled means found;
  // true with `proxy` set means a script proxy cut the search short; true with neither means the
  // property is absent. `proxy` is not cleared here, so callers pass a fresh null root.
  JS::RootedObject cur(cx, RealTarget(start));
  JS::RootedObject proto(cx);
  while (cur) {
    if (js::IsScriptedProxy(cur)) {
      proxy.set(cur);
      return true;
    }
    if (!JS_GetOwnPropertyDescriptorById(cx, cur, id, desc)) return false;
    // With `own_only` the walk ends after the first object, found or not, and an empty `desc` then
    // means that there is no such own property.
    if (desc.isSome() || own_only) return true;
    if (!JS_GetPrototype(cx, cur, &proto)) return false;
    // Prototypes are unwrapped too, since an object with interceptors may sit anywhere on the
    // chain, not just at its start.
    cur = proto ? RealTarget(proto) : nullptr;
  }
  return true;
}

bool FindReal(JSContext* cx, JS::HandleObject start, JS::HandleId id, bool own_only,
              JS::MutableHandle<mozilla::Maybe<JS::PropertyDescriptor>> desc) {
  // Dropping the proxy makes a search that a script proxy ended look the same as an absent
  // property. Callers that must tell the two apart use the longer overload.
  JS::RootedObject ignored(cx);
  return FindReal(cx, start, id, own_only, desc, &ignored);
}

// FindReal for a caller that only reads the value: the object that holds the property in
// `holder` (null when none), without building a descriptor, which costs more than the lookup.
bool FindRealHolder(JSContext* cx, JS::HandleObject start, JS::HandleId id,
                    JS::MutableHandleObject holder, JS::MutableHandleObject proxy) {
  // Follows the same walk as FindReal, including the stop at a script proxy, and the two must stay
  // in step so that value and attribute queries agree on which object holds a property. `holder`
  // and `proxy` are written only on a hit, so both must come in null.
  JS::RootedObject cur(cx, RealTarget(start));
  while (cur) {
    if (js::IsScriptedProxy(cur)) {
      proxy.set(cur);
      return true;
    }
    bool own;
    if (!JS_HasOwnPropertyById(cx, cur, id, &own)) return false;
    if (own) {
      holder.set(cur);
      return true;
    }
    // The prototype replaces `cur` in the same root. A null prototype ends the loop with `holder`
    // still null.
    if (!JS_GetPrototype(cx, cur, &cur)) return false;
    if (cur) cur = RealTarget(cur);
  }
  return true;
}

}  // namespace
}  // namespace internal

using internal::IsolateImpl;
using internal::ObjectOp;

Local<Object> Object::New(Isolate* isolate) {
  IsolateImpl* impl = internal::Impl(isolate);
  internal::AnyRealmScope realm(impl);
  JSObject* obj = JS_NewPlainObject(impl->cx);
  // The return type leaves no room for a pending failure, so an allocation failure ends in
  // FatalError instead of an empty handle.
  if (obj == nullptr) internal::FatalError("v8::Object::New", "Allocation failed");
  return internal::FromJS<Object>(impl, obj);
}

// Just(true) says that no step threw. The outcome of the assignment itself is not collected,
// unlike in Delete and the define methods, which pass an ObjectOpResult and report it.
Maybe<bool> Object::Set(Local<Context> context, Local<Value> key, Local<Value> value) {
  ObjectOp op(context, this);
  JS::RootedId id(op.cx());
  // The key conversion comes first and may run script, for example the toString of an object used
  // as a key. If it throws, the property is not touched.
  if (!JS_ValueToId(op.cx(), internal::HandleOf(key), &id) ||
      !JS_SetPropertyById(op.cx(), op.obj(), id, internal::HandleOf(value)))
    return op.Fail<bool>();
  return Just(true);
}

Maybe<bool> Object::Set(Local<Context> context, uint32_t index, Local<Value> value) {
  ObjectOp op(context, this);
  if (!JS_SetElement(op.cx(), op.obj(), index, internal::HandleOf(value))) return op.Fail<bool>();
  return Just(true);
}

bool Object::Set(Local<Value> key, Local<Value> value) {
  // Without a context argument the isolate's current context is used. A failure has already gone
  // through HandleApiFailure in the other overload and is flattened to false here.
  return Set(internal::ToApi(internal::CurrentIsolate())->GetCurrentContext(), key, value)
      .FromMaybe(false);
}

bool Object::Set(uint32_t index, Local<Value> value) {
  return Set(internal::ToApi(internal::CurrentIsolate())->GetCurrentContext(), index, value)
      .FromMaybe(false);
}

MaybeLocal<Value> Object::Get(Local<Context> context, Local<Value> key) {
  ObjectOp op(context, this);
  JS::RootedId id(op.cx());
  JS::RootedValue result(op.cx());
  // Both steps can run script: the key conversion, and a getter or proxy trap during the read. A
  // missing property is not a failure; it gives undefined in a non-empty handle.
  if (!JS_ValueToId(op.cx(), internal::HandleOf(key), &id) ||
      !JS_GetPropertyById(op.cx(), op.obj(), id, &result))
    return op.FailLocal<Value>();
  return internal::FromJS(op.isolate(), result.get());
}

MaybeLocal<Value> Object::Get(Local<Context> context, uint32_t index) {
  ObjectOp op(context, this);
  JS::RootedValue result(op.cx());
  if (!JS_GetElement(op.cx(), op.obj(), index, &result)) return op.FailLocal<Value>();
  return internal::FromJS(op.isolate(), result.get());
}

Local<Value> Object::Get(Local<Value> key) {
  Local<Value> result;
  // On failure `result` stays empty, which is how a caller tells a throw from a property whose
  // value is undefined.
  Get(internal::ToApi(internal::CurrentIsolate())->GetCurrentContext(), key).ToLocal(&result);
  return result;
}

Local<Value> Object::Get(uint32_t index) {
  Local<Value> result;
  Get(internal::ToApi(internal::CurrentIsolate())->GetCurrentContext(), index).ToLocal(&result);
  return result;
}

Maybe<bool> Object::Has(Local<Context> context, Local<Value> key) {
  ObjectOp op(context, this);
  JS::RootedId id(op.cx());
  bool found = false;
  // Looks along the prototype chain as the `in` operator does, so an inherited property counts.
  // HasOwnProperty is the query for the object alone.
  if (!JS_ValueToId(op.cx(), internal::HandleOf(key), &id) ||
      !JS_HasPropertyById(op.cx(), op.obj(), id, &found))
    return op.Fail<bool>();
  return Just(found);
}

Maybe<bool> Object::Has(Local<Context> context, uint32_t index) {
  ObjectOp op(context, this);
  bool found = false;
  if (!JS_HasElement(op.cx(), op.obj(), index, &found)) return op.Fail<bool>();
  return Just(found);
}

Maybe<bool> Object::Delete(Local<Context> context, Local<Value> key) {
  ObjectOp op(context, this);
  JS::RootedId id(op.cx());
  JS::ObjectOpResult result;
  if (!JS_ValueToId(op.cx(), internal::HandleOf(key), &id) ||
      !JS_DeletePropertyById(op.cx(), op.obj(), id, result))
    return op.Fail<bool>();
  // A refused deletion, such as one of a non-configurable property, is recorded in `result` and
  // becomes Just(false) instead of an exception. Deleting a property that does not exist succeeds
  // and gives Just(true).
  return Just(result.ok());
}

Maybe<bool> Object::Delete(Local<Context> context, uint32_t index) {
  ObjectOp op(context, this);
  JS::ObjectOpResult result;
  if (!JS_DeleteElement(op.cx(), op.obj(), index, result)) return op.Fail<bool>();
  return Just(result.ok());
}

Local<String> Object::GetConstructorName() {
  IsolateImpl* isolate = internal::CurrentIsolate();
  JSContext* cx = isolate->cx;
  internal::AnyRealmScope realm(isolate);
  // The nearest data property "constructor" that is a named function; no getter runs.
  JS::RootedObject obj(cx, internal::ObjectOf(this));
  JS::RootedObject proto(cx);
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
  JS::RootedObject cur(cx, obj);
  while (cur) {
    // Asking a proxy for a descriptor could run its handler's script, so the walk ends here and
    // the class name is used.
    if (js::IsProxy(cur)) break;
    if (!JS_GetOwnPropertyDescriptor(cx, cur, "constructor", &desc)) break;
    if (desc.isSome() && desc->hasValue() && desc->value().isObject() &&
        JS_ObjectIsFunction(&desc->value().toObject())) {
      JSString* name = JS_GetFunctionId(JS_GetObjectFunction(&desc->value().toObject()));
      // An anonymous function has no usable name; the search then goes on to the prototype and
      // does not settle for an empty string.
      if (name != nullptr && JS::GetStringLength(name) > 0)
        return internal::FromJS<String>(isolate, name);
    }
    if (!JS_GetPrototype(cx, cur, &proto)) break;
    cur = proto;
  }
  // A lookup that failed above only ends the walk. Its exception is dropped because this method
  // has a fallback answer and does not report errors. The class name is taken from `obj`, where
  // the walk began, not from the object it stopped at.
  JS_ClearPendingException(cx);
  const char* name = JS::GetClass(obj)->name;
  if (JS_ObjectIsFunction(obj)) name = "Function";
  return internal::FromJS<String>(isolate, JS_AtomizeString(cx, name));
}

Local<Context> Object::CreationContext() {
  IsolateImpl* isolate = internal::CurrentIsolate();
  JSContext* cx = isolate->cx;
  // Needs no realm, since it only reads which global the object belongs to. GetNonCCWObjectGlobal
  // requires that the object is not a cross-compartment wrapper.
  JS::RootedObject obj(cx, internal::ObjectOf(this));
  JSObject* global = JS::GetNonCCWObjectGlobal(obj);
  return internal::ContextFromGlobal(isolate, global);
}

Isolate* Object::GetIsolate() {
  return internal::ToApi(internal::CurrentIsolate());
}

}  // namespace v8

namespace v8 {

// ----- Own properties and descriptors -----

Maybe<bool> Object::CreateDataProperty(Local<Context> context, Local<Name> key,
                                       Local<Value> value) {
  ObjectOp op(context, this);
  JS::RootedId id(op.cx());
  JS::ObjectOpResult result;
  // JSPROP_ENUMERATE alone means writable, enumerable and configurable, since read-only and
  // permanent are the flags that take rights away. The descriptor is rooted before ToId because
  // that call can collect.
  JS::Rooted<JS::PropertyDescriptor> desc(
      op.cx(), JS::PropertyDescriptor::Data(internal::ToJS(value), JSPROP_ENUMERATE));
  if (!internal::ToId(op.cx(), *key, &id) ||
      !JS_DefinePropertyById(op.cx(), op.obj(), id, desc, result))
    return op.Fail<bool>();
  // Defining goes to the object itself, so setters on the prototype chain are not run. A refusal,
  // as on a non-extensible object, is Just(false); Nothing is left for exceptions.
  return Just(result.ok());
}

Maybe<bool> Object::CreateDataProperty(Local<Context> context, uint32_t index, Local<Value> value) {
  ObjectOp op(context, this);
  JS::RootedId id(op.cx(), JS::PropertyKey::Int(0));
  JS::ObjectOpResult result;
  JS::Rooted<JS::PropertyDescriptor> desc(
      op.cx(), JS::PropertyDescriptor::Data(internal::ToJS(value), JSPROP_ENUMERATE));
  // JS_IndexToId accepts the whole uint32_t range, including indices too large for an integer key,
  // which become string keys.
  if (!JS_IndexToId(op.cx(), index, &id) ||
      !JS_DefinePropertyById(op.cx(), op.obj(), id, desc, result))
    return op.Fail<bool>();
  return Just(result.ok());
}

Maybe<bool> Object::DefineOwnProperty(Local<Context> context, Local<Name> key, Local<Value> value,
                                      PropertyAttribute attributes) {
  // As CreateDataProperty, but with the caller's attributes. For example, DontDelete | DontEnum
  // defines a writable property that is neither enumerable nor configurable. All fields are given
  // explicitly, so redefining an existing property changes its attributes as well as its value.
  ObjectOp op(context, this);
  JS::RootedId id(op.cx());
  JS::ObjectOpResult result;
  JS::Rooted<JS::PropertyDescriptor> desc(
      op.cx(),
      JS::PropertyDescriptor::Data(internal::ToJS(value), internal::AttributesToFlags(attributes)));
  if (!internal::ToId(op.cx(), *key, &id) ||
      !JS_DefinePropertyById(op.cx(), op.obj(), id, desc, result))
    return op.Fail<bool>();
  return Just(result.ok());
}

// `desc` records which fields are present and the attribute bits, and its value, getter and setter
// are raw copies that the collector does not update. The three handles are the ones to read for
// those. As Locals, they tie the descriptor's useful life to the handle scope they were made in.
struct PropertyDescriptor::PrivateData {
  JS::PropertyDescriptor desc;
  Local<Value> value, get, set;
};

// No field is present: every has_ query answers false until a setter is called, so defining with
// it leaves the attributes of an existing property as they are.
PropertyDescriptor::PropertyDescriptor() : private_(new PrivateData) {}

PropertyDescriptor::PropertyDescriptor(Local<Value> value) : private_(new PrivateData) {
  private_->value = value;
  private_->desc.setValue(internal::ToJS(value));
}

// Writable becomes present, while enumerable and configurable stay absent. On a new property
// absent attributes default to false; on an existing one they keep their current state.
PropertyDescriptor::PropertyDescriptor(Local<Value> value, bool writable)
    : PropertyDescriptor(value) {
  private_->desc.setWritable(writable);
}

PropertyDescriptor::PropertyDescriptor(Local<Value> get, Local<Value> set)
    : private_(new PrivateData) {
  private_->get = get;
  private_->set = set;
  // An empty handle leaves the field absent, while a handle to a non-object such as undefined
  // makes it present with a null function. With a function for `get` and an empty `set`, has_get()
  // is true and has_set() is false; with undefined for `set`, both are true.
  if (!get.IsEmpty())
    private_->desc.setGetter(internal::ToJS(get).isObject() ? &internal::ToJS(get).toObject()
                                                            : nullptr);
  if (!set.IsEmpty())
    private_->desc.setSetter(internal::ToJS(set).isObject() ? &internal::ToJS(set).toObject()
                                                            : nullptr);
}

PropertyDescriptor::~PropertyDescriptor() {
  // Each constructor here allocates `private_`, directly or by delegation, and this object owns
  // it.
  delete private_;
}

Local<Value> PropertyDescriptor::value() const {
  // Read from the handle, not from `desc`, so the result stays right after a moving collection.
  // The handle is empty when has_value() is false.
  return private_->value;
}
bool PropertyDescriptor::has_value() const {
  return private_->desc.hasValue();
}
Local<Value> PropertyDescriptor::get() const {
  return private_->get;
}
bool PropertyDescriptor::has_get() const {
  return private_->desc.hasGetter();
}
Local<Value> PropertyDescriptor::set() const {
  return private_->set;
}
bool PropertyDescriptor::has_set() const {
  return private_->desc.hasSetter();
}
void PropertyDescriptor::set_enumerable(bool enumerable) {
  // Setting the attribute to false still makes it present. That differs from never calling this: a
  // present false is applied to an existing property, an absent one is not.
  private_->desc.setEnumerable(enumerable);
}
bool PropertyDescriptor::enumerable() const {
  // Meaningful only when has_enumerable() is true; the same pairing holds for configurable() and
  // writable().
  return private_->desc.enumerable();
}
bool PropertyDescriptor::has_enumerable() const {
  return private_->desc.hasEnumerable();
}
void PropertyDescriptor::set_configurable(bool configurable) {
  private_->desc.setConfigurable(configurable);
}
bool PropertyDescriptor::configurable() const {
  return private_->desc.configurable();
}
bool PropertyDescriptor::has_configurable() const {
  return private_->desc.hasConfigurable();
}
bool PropertyDescriptor::writable() const {
  return private_->desc.writable();
}
bool PropertyDescriptor::has_writable() const {
  return private_->desc.hasWritable();
}

namespace internal {

void FillPropertyDescriptor(IsolateImpl* isolate, const JS::PropertyDescriptor& from,
                            PropertyDescriptor* to) {
  // Copies the raw descriptor and makes a handle for each value field present in it. Handles of
  // absent fields are left alone, so `to` should be newly constructed.
  PropertyDescriptor::PrivateData* data = to->get_private();
  data->desc = from;
  if (from.hasValue()) data->value = FromJS(isolate, from.value());
  // A getter that is present but null is turned into undefined, the form in which scripts see it.
  // That also keeps the handle non-empty, in line with has_get().
  if (from.hasGetter())
    data->get =
        FromJS(isolate, from.getter() ? JS::ObjectValue(*from.getter()) : JS::UndefinedValue());
  if (from.hasSetter())
    data->set =
        FromJS(isolate, from.setter() ? JS::ObjectValue(*from.setter()) : JS::UndefinedValue());
}

namespace {

// The descriptor with the values its handles hold now: a collection may have moved them since
// the raw copy was made.
JS::PropertyDescriptor CurrentDescriptor(const PropertyDescriptor::PrivateData* data) {
  // The raw fields are replaced in a local copy, leaving `data` as it was. The result is itself
  // unrooted, so the caller has to root it at once.
  JS::PropertyDescriptor desc = data->desc;
  auto object_or_null = [](const Local<Value>& v) {
    // The same mapping as the accessor constructor: anything but an object stands for a null
    // function.
    return v.IsEmpty() || !ToJS(v).isObject() ? nullptr : &ToJS(v).toObject();
  };
  // The presence checks are essential, since the JSAPI setters also mark their field as present.
  // Calling setGetter without one would turn a data descriptor into an invalid mix of data and
  // accessor fields.
  if (desc.hasValue()) desc.setValue(ToJS(data->value));
  if (desc.hasGetter()) desc.setGetter(object_or_null(data->get));
  if (desc.hasSetter()) desc.setSetter(object_or_null(data->set));
  return desc;
}

}  // namespace
}  // namespace internal

Maybe<bool> Object::DefineProperty(Local<Context> context, Local<Name> key,
                                   PropertyDescriptor& descriptor) {
  ObjectOp op(context, this);
  JS::RootedId id(op.cx());
  JS::ObjectOpResult result;
  // Refreshed and rooted before ToId, which may collect and would otherwise make the copied
  // pointers stale again.
  JS::Rooted<JS::PropertyDescriptor> desc(op.cx(),
                                          internal::CurrentDescriptor(descriptor.get_private()));
  if (!internal::ToId(op.cx(), *key, &id) ||
      !JS_DefinePropertyById(op.cx(), op.obj(), id, desc, result))
    return op.Fail<bool>();
  return Just(result.ok());
}

MaybeLocal<Value> Object::GetOwnPropertyDescriptor(Local<Context> context, Local<Name> key) {
  ObjectOp op(context, this);
  JS::RootedId id(op.cx());
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(op.cx());
  JS::RootedValue out(op.cx());
  // The result is the script form of the descriptor, as Object.getOwnPropertyDescriptor gives it.
  // For a missing property `desc` is empty and FromPropertyDescriptor produces undefined, so an
  // empty handle means that something threw.
  if (!internal::ToId(op.cx(), *key, &id) ||
      !JS_GetOwnPropertyDescriptorById(op.cx(), op.obj(), id, &desc) ||
      !JS::FromPropertyDescriptor(op.cx(), desc, &out))
    return op.FailLocal<Value>();
  return internal::FromJS(op.isolate(), out.get());
}

Maybe<PropertyAttribute> Object::GetPropertyAttributes(Local<Context> context, Local<Value> key) {
  ObjectOp op(context, this);
  JS::RootedId id(op.cx());
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(op.cx());
  JS::RootedObject holder(op.cx());
  if (!internal::ToId(op.cx(), *key, &id) ||
      !JS_GetPropertyDescriptorById(op.cx(), op.obj(), id, &desc, &holder))
    return op.Fail<PropertyAttribute>();
  // A missing property gives None, the same answer as a plain writable, enumerable and
  // configurable one. GetRealNamedPropertyAttributes returns Nothing in that case.
  if (desc.isNothing()) return Just(None);
  return Just(internal::DescriptorAttributes(*desc));
}

// ----- Keys -----

namespace {

MaybeLocal<Array> CollectKeys(ObjectOp& op, unsigned flags, int filter, bool skip_indices,
                              bool convert_to_string, bool enumerable_only_via_descriptor) {
  // The engine lists the ids according to `flags`; this pass then drops those that `filter` or
  // `skip_indices` rejects and converts the rest, keeping the engine's order. The caller has to
  // choose `flags` and `filter` so that they agree.
  JSContext* cx = op.cx();
  JS::RootedVector<JS::PropertyKey> ids(cx);
  if (!js::GetPropertyKeys(cx, op.obj(), flags, &ids)) return op.FailLocal<Array>();
  JS::RootedVector<JS::Value> keys(cx);
  JS::RootedValue key(cx);
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
  for (size_t i = 0; i < ids.length(); i++) {
    JS::HandleId id = ids[i];
    if (id.isSymbol() && (filter & SKIP_SYMBOLS)) continue;
    if (!id.isSymbol() && (filter & SKIP_STRINGS)) continue;
    // Only ids stored as integers count as indices here.
    if (id.isInt() && skip_indices) continue;
    if (filter & (ONLY_WRITABLE | ONLY_CONFIGURABLE | ONLY_ENUMERABLE) ||
        enumerable_only_via_descriptor) {
      // Looks at own properties of the object only, so the descriptor filters fit an own-only
      // listing. With inherited ids in the list they would find nothing and drop them.
      if (!JS_GetOwnPropertyDescriptorById(cx, op.obj(), id, &desc)) return op.FailLocal<Array>();
      // On a proxy, a trap can report a key in the listing and then deny its descriptor; such a
      // key is left out.
      if (desc.isNothing()) continue;
      // Accessors pass the writable filter, since they have no writable field.
      if ((filter & ONLY_WRITABLE) && desc->isDataDescriptor() && !desc->writable()) continue;
      if ((filter & ONLY_CONFIGURABLE) && !desc->configurable()) continue;
      if ((filter & ONLY_ENUMERABLE) && !desc->enumerable()) continue;
    }
    // Index 7 becomes the number 7 without conversion. With it, JS_IdToValue first gives the
    // number and ToString then makes it "7". Strings and symbols come straight from JS_IdToValue
    // in both modes, so symbols stay symbols.
    if (id.isInt() && !convert_to_string) {
      key.setInt32(id.toInt());
    } else if (!JS_IdToValue(cx, id, &key)) {
      return op.FailLocal<Array>();
    } else if (id.isInt() && convert_to_string) {
      JSString* str = JS::ToString(cx, key);
      if (str == nullptr) return op.FailLocal<Array>();
      key.setString(str);
    }
    if (!keys.append(key)) return op.FailLocal<Array>();
  }
  JSObject* array = JS::NewArrayObject(cx, keys);
  if (array == nullptr) return op.FailLocal<Array>();
  return internal::FromJS<Array>(op.isolate(), array);
}

}  // namespace

MaybeLocal<Array> Object::GetPropertyNames(Local<Context> context) {
  // The defaults match a for-in loop: enumerable string keys of the object and its prototypes,
  // with indices as strings. An object {a: 1} whose prototype is {b: 2} gives "a" and "b".
  return GetPropertyNames(context, KeyCollectionMode::kIncludePrototypes,
                          static_cast<PropertyFilter>(ONLY_ENUMERABLE | SKIP_SYMBOLS),
                          IndexFilter::kIncludeIndices, KeyConversionMode::kConvertToString);
}

MaybeLocal<Array> Object::GetPropertyNames(Local<Context> context, KeyCollectionMode mode,
                                           PropertyFilter property_filter, IndexFilter index_filter,
                                           KeyConversionMode key_conversion) {
  ObjectOp op(context, this);
  // The engine's defaults are enumerable string keys along the whole chain, so each flag widens or
  // narrows that. For own keys with ONLY_ENUMERABLE | SKIP_SYMBOLS just JSITER_OWNONLY is set;
  // with no filter bits, hidden and symbol keys are added to it.
  unsigned flags = 0;
  if (mode == KeyCollectionMode::kOwnOnly) flags |= JSITER_OWNONLY;
  if (!(property_filter & ONLY_ENUMERABLE)) flags |= JSITER_HIDDEN;
  if (!(property_filter & SKIP_SYMBOLS)) flags |= JSITER_SYMBOLS;
  if (property_filter & SKIP_STRINGS) flags |= JSITER_SYMBOLSONLY;
  // CollectKeys reads descriptors from the object alone, so the three descriptor bits are cleared
  // when prototypes are included; otherwise each inherited key would be dropped as not found.
  int filter = property_filter;
  // Own-only with a filter beyond enumerability needs descriptors; the engine's enumeration
  // already applies enumerability along the chain.
  if (mode != KeyCollectionMode::kOwnOnly)
    filter &= ~ONLY_ENUMERABLE & ~ONLY_WRITABLE & ~ONLY_CONFIGURABLE;
  return CollectKeys(op, flags, filter, index_filter == IndexFilter::kSkipIndices,
                     key_conversion == KeyConversionMode::kConvertToString, false);
}

MaybeLocal<Array> Object::GetOwnPropertyNames(Local<Context> context) {
  return GetOwnPropertyNames(context, static_cast<PropertyFilter>(ONLY_ENUMERABLE | SKIP_SYMBOLS),
                             KeyConversionMode::kConvertToString);
}

MaybeLocal<Array> Object::GetOwnPropertyNames(Local<Context> context, PropertyFilter filter,
                                              KeyConversionMode key_conversion) {
  return GetPropertyNames(context, KeyCollectionMode::kOwnOnly, filter,
                          IndexFilter::kIncludeIndices, key_conversion);
}

// ----- Prototype -----

Local<Value> Object::GetPrototype() {
  IsolateImpl* isolate = internal::CurrentIsolate();
  internal::AnyRealmScope realm(isolate);
  JS::RootedObject obj(isolate->cx, internal::ObjectOf(this));
  JS::RootedObject proto(isolate->cx);
  // Can fail because a script proxy's getPrototypeOf trap may throw. An empty handle stands for
  // that failure; an object without a prototype gives JavaScript null.
  if (!JS_GetPrototype(isolate->cx, obj, &proto)) {
    internal::HandleApiFailure(isolate);
    return Local<Value>();
  }
  return internal::FromJS(isolate, proto ? JS::ObjectValue(*proto) : JS::NullValue());
}

Maybe<bool> Object::SetPrototype(Local<Context> context, Local<Value> prototype) {
  ObjectOp op(context, this);
  JS::Value v = internal::ToJS(prototype);
  // Rooted straight from the raw value, before any call that can allocate. Null and all other
  // non-objects become a null pointer here, so the next check must look at `v` to tell them apart.
  JS::RootedObject proto(op.cx(), v.isObject() ? &v.toObject() : nullptr);
  // Just(false) is the answer for a value that cannot be a prototype, such as a number or
  // undefined, and the object is left unchanged. A failure of JS_SetPrototype itself is reported
  // as Nothing.
  if (!v.isObject() && !v.isNull()) return Just(false);
  if (!JS_SetPrototype(op.cx(), op.obj(), proto)) return op.Fail<bool>();
  return Just(true);
}

MaybeLocal<String> Object::ObjectProtoToString(Local<Context> context) {
  ObjectOp op(context, this);
  // Object.prototype.toString of this context, called on the object.
  JS::RootedValue to_string(op.cx()), result(op.cx());
  JS::RootedValue self(op.cx(), JS::ObjectValue(*op.obj()));
  JS::RootedObject ctor_obj(op.cx());
  // The method is looked up on the realm's Object.prototype, not on the object, so an object's own
  // toString is bypassed. The lookup happens at call time and therefore finds a replacement
  // installed by script.
  ctor_obj = JS::GetRealmObjectPrototype(op.cx());
  if (!ctor_obj || !JS_GetProperty(op.cx(), ctor_obj, "toString", &to_string) ||
      !JS::Call(op.cx(), self, to_string, JS::HandleValueArray::empty(), &result) ||
      !result.isString())
    return op.FailLocal<String>();
  return internal::FromJS<String>(op.isolate(), result.get());
}

Maybe<bool> Object::SetIntegrityLevel(Local<Context> context, IntegrityLevel level) {
  ObjectOp op(context, this);
  // Freezing also makes data properties read-only, while sealing only blocks adding, deleting and
  // reconfiguring. Both can fail on a proxy whose traps refuse or throw.
  if (level == IntegrityLevel::kFrozen) {
    if (!JS_FreezeObject(op.cx(), op.obj())) return op.Fail<bool>();
    return Just(true);
  }
  // No sealing entry point: Object.seal of the context.
  JS::RootedObject global(op.cx(), JS::CurrentGlobalOrNull(op.cx()));
  JS::RootedValue object_ctor(op.cx()), result(op.cx());
  JS::RootedValue arg(op.cx(), JS::ObjectValue(*op.obj()));
  JS::RootedObject ctor(op.cx());
  // Both "Object" and "seal" are read by name from the current global when called, so script that
  // has changed these bindings changes what runs.
  if (!JS_GetProperty(op.cx(), global, "Object", &object_ctor) || !object_ctor.isObject())
    return op.Fail<bool>();
  ctor = &object_ctor.toObject();
  if (!JS_CallFunctionName(op.cx(), ctor, "seal", JS::HandleValueArray(arg), &result))
    return op.Fail<bool>();
  return Just(true);
}

// ----- Own and real properties -----

Maybe<bool> Object::HasOwnProperty(Local<Context> context, Local<Name> key) {
  ObjectOp op(context, this);
  JS::RootedId id(op.cx());
  bool found = false;
  // Asks the object itself and does not unwrap it, so proxy handlers take part. The HasReal
  // queries go to the underlying target instead.
  if (!internal::ToId(op.cx(), *key, &id) || !JS_HasOwnPropertyById(op.cx(), op.obj(), id, &found))
    return op.Fail<bool>();
  return Just(found);
}

Maybe<bool> Object::HasOwnProperty(Local<Context> context, uint32_t index) {
  ObjectOp op(context, this);
  JS::RootedId id(op.cx());
  bool found = false;
  if (!JS_IndexToId(op.cx(), index, &id) || !JS_HasOwnPropertyById(op.cx(), op.obj(), id, &found))
    return op.Fail<bool>();
  return Just(found);
}

namespace {

Maybe<bool> HasReal(ObjectOp& op, JS::HandleId id, bool callbacks_only) {
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(op.cx());
  // Uses the overload that hides proxies, so an object that is a script proxy, or unwraps to one,
  // is reported as not having the property.
  if (!internal::FindReal(op.cx(), op.obj(), id, true, &desc)) return op.Fail<bool>();
  if (desc.isNothing()) return Just(false);
  // With `callbacks_only` only accessors count. A plain data property x gives true for
  // HasRealNamedProperty and false for HasRealNamedCallbackProperty.
  return Just(!callbacks_only || desc->isAccessorDescriptor());
}

}  // namespace

Maybe<bool> Object::HasRealNamedProperty(Local<Context> context, Local<Name> key) {
  ObjectOp op(context, this);
  JS::RootedId id(op.cx());
  if (!internal::ToId(op.cx(), *key, &id)) return op.Fail<bool>();
  return HasReal(op, id, false);
}

Maybe<bool> Object::HasRealIndexedProperty(Local<Context> context, uint32_t index) {
  ObjectOp op(context, this);
  JS::RootedId id(op.cx());
  if (!JS_IndexToId(op.cx(), index, &id)) return op.Fail<bool>();
  return HasReal(op, id, false);
}

Maybe<bool> Object::HasRealNamedCallbackProperty(Local<Context> context, Local<Name> key) {
  ObjectOp op(context, this);
  JS::RootedId id(op.cx());
  if (!internal::ToId(op.cx(), *key, &id)) return op.Fail<bool>();
  return HasReal(op, id, true);
}

namespace {

// A real property's value (running an accessor's getter).
bool GetReal(ObjectOp& op, const void* key, bool skip_own, JS::MutableHandleValue value,
             bool* found) {
  // Returns false only for a failed JSAPI call; a missing property is true with `*found` false.
  // Because an early failure leaves `*found` unwritten, callers initialize it and check the return
  // value first.
  JSContext* cx = op.cx();
  JS::RootedId id(cx);
  if (!internal::ToId(cx, key, &id)) return false;
  JS::RootedObject start(cx, op.obj());
  if (skip_own) {
    JS::RootedObject proto(cx);
    if (!JS_GetPrototype(cx, internal::RealTarget(op.obj()) == op.obj() ? op.obj() : start, &proto))
      return false;
    start = proto;
  }
  *found = false;
  // An object without a prototype has nothing further to search, which is an answer and not an
  // error.
  if (!start) return true;
  JS::RootedObject holder(cx);
  JS::RootedObject proxy(cx);
  if (!internal::FindRealHolder(cx, start, id, &holder, &proxy)) return false;
  // A proxy always answers, with what its get trap gives.
  if (proxy) holder = proxy;
  if (!holder) return true;
  *found = true;
  // The receiver is the original object and not the holder, so a getter found on a target or
  // prototype sees the `this` that an ordinary property read would give it.
  JS::RootedValue self(cx, JS::ObjectValue(*op.obj()));
  return JS_ForwardGetPropertyTo(cx, holder, id, self, value);
}

}  // namespace

MaybeLocal<Value> Object::GetRealNamedProperty(Local<Context> context, Local<Name> key) {
  ObjectOp op(context, this);
  JS::RootedValue value(op.cx());
  bool found = false;
  if (!GetReal(op, *key, false, &value, &found)) return op.FailLocal<Value>();
  // Empty without an exception: the property does not exist. Callers therefore cannot take an
  // empty result as proof of a throw.
  if (!found) return MaybeLocal<Value>();
  return internal::FromJS(op.isolate(), value.get());
}

Maybe<PropertyAttribute> Object::GetRealNamedPropertyAttributes(Local<Context> context,
                                                                Local<Name> key) {
  ObjectOp op(context, this);
  JS::RootedId id(op.cx());
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(op.cx());
  JS::RootedObject proxy(op.cx());
  if (!internal::ToId(op.cx(), *key, &id) ||
      !internal::FindReal(op.cx(), op.obj(), id, false, &desc, &proxy))
    return op.Fail<PropertyAttribute>();
  if (proxy) {
    // The proxy's own descriptor, if it reports one; it counts as present either way.
    if (!JS_GetOwnPropertyDescriptorById(op.cx(), proxy, id, &desc))
      return op.Fail<PropertyAttribute>();
    // A proxy that reports no descriptor gives None and not Nothing, in line with GetReal, which
    // treats a property as found once a proxy is reached.
    return Just(desc.isSome() ? internal::DescriptorAttributes(*desc) : None);
  }
  // Nothing here means absent, with no exception raised.
  if (desc.isNothing()) return Nothing<PropertyAttribute>();
  return Just(internal::DescriptorAttributes(*desc));
}

MaybeLocal<Value> Object::GetRealNamedPropertyInPrototypeChain(Local<Context> context,
                                                               Local<Name> key) {
  ObjectOp op(context, this);
  JS::RootedValue value(op.cx());
  bool found = false;
  // The search starts at the prototype, so an own property does not hide an inherited one. For {x:
  // 1} with the prototype {x: 2} the result is 2. A getter still receives this object as `this`.
  if (!GetReal(op, *key, true, &value, &found)) return op.FailLocal<Value>();
  if (!found) return MaybeLocal<Value>();
  return internal::FromJS(op.isolate(), value.get());
}

Maybe<PropertyAttribute> Object::GetRealNamedPropertyAttributesInPrototypeChain(
    Local<Context> context, Local<Name> key) {
  ObjectOp op(context, this);
  JS::RootedId id(op.cx());
  JS::RootedObject proto(op.cx());
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(op.cx());
  if (!internal::ToId(op.cx(), *key, &id) || !JS_GetPrototype(op.cx(), op.obj(), &proto))
    return op.Fail<PropertyAttribute>();
  // Without a prototype there is nothing to look in; this is the same answer as for a property not
  // found.
  if (!proto) return Nothing<PropertyAttribute>();
  if (!internal::FindReal(op.cx(), proto, id, false, &desc)) return op.Fail<PropertyAttribute>();
  if (desc.isNothing()) return Nothing<PropertyAttribute>();
  return Just(internal::DescriptorAttributes(*desc));
}

void Object::SetAccessorProperty(Local<Name> name, Local<Function> getter, Local<Function> setter,
                                 PropertyAttribute attribute, AccessControl) {
  IsolateImpl* isolate = internal::CurrentIsolate();
  internal::AnyRealmScope realm(isolate);
  JSContext* cx = isolate->cx;
  JS::RootedObject obj(cx, internal::ObjectOf(this));
  JS::RootedId id(cx);
  // An empty handle becomes a null function, which reads as undefined on that side of the
  // accessor.
  JSObject* get = getter.IsEmpty() ? nullptr : internal::ObjectOf(getter);
  JSObject* set = setter.IsEmpty() ? nullptr : internal::ObjectOf(setter);
  // ReadOnly is masked out because an accessor has no writable attribute, and the matching JSAPI
  // flag is not valid for one. ReadOnly | DontEnum thus leaves neither JSPROP_READONLY nor
  // JSPROP_ENUMERATE set.
  unsigned flags =
      internal::AttributesToFlags(static_cast<PropertyAttribute>(attribute & ~ReadOnly));
  // `get` and `set` are raw pointers, so they must be inside this rooted descriptor before ToId
  // gets a chance to collect.
  JS::Rooted<JS::PropertyDescriptor> desc(cx, JS::PropertyDescriptor::Accessor(get, set, flags));
  // No ObjectOpResult is passed, so a refused definition is an exception and goes the same way as
  // any other failure; the void return type gives the caller no direct sign of it.
  if (!internal::ToId(cx, *name, &id) || !JS_DefinePropertyById(cx, obj, id, desc))
    internal::HandleApiFailure(isolate);
}

// ----- Identity, copies, calls -----

int Object::GetIdentityHash() {
  JSObject* obj = internal::ObjectOf(this);
  // The hasher works from an id that stays with the object when the collector moves it, where a
  // hash of the address would change. The mask keeps 30 bits, so the value fits a positive int.
  // Different objects may share a hash.
  uint32_t hash = js::MovableCellHasher<JSObject*>::hash(obj) & 0x3fffffff;
  // Zero is never returned: a hash of 0x40000000 masks to 0 and comes out as 1.
  return hash == 0 ? 1 : static_cast<int>(hash);
}

Local<Object> Object::Clone() {
  IsolateImpl* isolate = internal::CurrentIsolate();
  JSContext* cx = isolate->cx;
  JS::RootedObject obj(cx, internal::ObjectOf(this));
  // Enters the object's own realm, so the copy belongs to the same global as the original,
  // whichever context is current.
  internal::RealmScope realm(cx, JS::GetNonCCWObjectGlobal(obj));
  JS::RootedObject proto(cx);
  if (!JS_GetPrototype(cx, obj, &proto)) {
    internal::HandleApiFailure(isolate);
    return Local<Object>();
  }
  // A shallow copy on a new plain object with the same prototype. JS_AssignObject works like
  // Object.assign: it takes own enumerable properties, runs getters and stores their results as
  // plain values, and nested objects are shared with the original.
  JS::RootedObject copy(cx, JS_NewObjectWithGivenProto(cx, nullptr, proto));
  if (!copy || !JS_AssignObject(cx, copy, obj)) {
    internal::HandleApiFailure(isolate);
    return Local<Object>();
  }
  return internal::FromJS<Object>(isolate, copy.get());
}

bool Object::IsCallable() {
  return JS::IsCallable(internal::ObjectOf(this));
}

bool Object::IsConstructor() {
  return JS::IsConstructor(internal::ObjectOf(this));
}

namespace internal {

// Copies API arguments into a rooted vector the engine's call functions take.
bool CopyArguments(JSContext* cx, int argc, Local<Value> argv[], JS::RootedVector<JS::Value>* out) {
  // Reserving first is what allows infallibleAppend, which does no capacity check of its own. The
  // reservation is for the total length, so `out` has to arrive empty.
  if (!out->reserve(static_cast<size_t>(argc))) return false;
  for (int i = 0; i < argc; i++) out->infallibleAppend(ToJS(argv[i]));
  return true;
}

namespace {

// The arguments of one call from the API, rooted without allocating for up to kInline of them
// (bindings call back with up to nine), in a vector beyond.
class CallArguments {
 public:
  static constexpr int kInline = 16;

  explicit CallArguments(JSContext* cx) : cx_(cx), inline_(cx), spilled_(cx) {}
  // Rooted members are registered by their place on the stack, so the object must not be copied.
  CallArguments(const CallArguments&) = delete;
  void operator=(const CallArguments&) = delete;

  bool Fill(int argc, Local<Value> argv[]) {
    length_ = static_cast<size_t>(argc);
    // 16 arguments still fit inline and 17 go to the vector. array() repeats this comparison on
    // `length_`, so the two must change together.
    if (argc > kInline) return CopyArguments(cx_, argc, argv, &spilled_);
    for (int i = 0; i < argc; i++) inline_[i].set(ToJS(argv[i]));
    return true;
  }
  JS::HandleValueArray array() const {
    // The result points into this object's own storage, which is already rooted, so it holds only
    // as long as the CallArguments does. Only the first `length_` inline slots are exposed.
    return JS::HandleValueArray::fromMarkedLocation(
        length_, length_ > kInline ? spilled_.begin() : inline_.begin());
  }

 private:
  JSContext* cx_;
  JS::RootedValueArray<kInline> inline_;
  JS::RootedVector<JS::Value> spilled_;
  size_t length_ = 0;
};

}  // namespace

MaybeLocal<Value> CallValue(Local<Context> context, JS::HandleValue callee, Local<Value> recv,
                            int argc, Local<Value> argv[]) {
  IsolateImpl* isolate = CurrentIsolate();
  // Checked before any scope is entered. When script may not run, the result is empty and
  // HandleApiFailure is not called, since no engine call has failed.
  if (!MayRunScript(isolate)) return MaybeLocal<Value>();
  // The scopes nest in this order and unwind in reverse: call first, then realm, then the argument
  // roots. A failure is therefore handled while the call scope and the realm are both still in
  // place.
  ScriptCallScope call(isolate);
  JSContext* cx = isolate->cx;
  RealmScope realm(isolate, context);
  CallArguments args(cx);
  JS::RootedValue result(cx);
  // Fill can fail only when a long argument list needs the vector to grow; that failure takes the
  // same path as an exception thrown by the callee.
  if (!args.Fill(argc, argv) || !JS::Call(cx, HandleOf(recv), callee, args.array(), &result)) {
    HandleApiFailure(isolate);
    return MaybeLocal<Value>();
  }
  return FromJS(isolate, result.get());
}

MaybeLocal<Object> ConstructValue(Local<Context> context, JS::HandleValue callee, int argc,
                                  Local<Value> argv[]) {
  IsolateImpl* isolate = CurrentIsolate();
  // Follows the same sequence as CallValue, so changes to the checks or scopes there belong here
  // too. There is no receiver, because construction supplies its own `this`, and the result is an
  // object by definition.
  if (!MayRunScript(isolate)) return MaybeLocal<Object>();
  ScriptCallScope call(isolate);
  JSContext* cx = isolate->cx;
  RealmScope realm(isolate, context);
  CallArguments args(cx);
  JS::RootedObject result(cx);
  if (!args.Fill(argc, argv) || !JS::Construct(cx, callee, args.array(), &result)) {
    HandleApiFailure(isolate);
    return MaybeLocal<Object>();
  }
  return FromJS<Object>(isolate, result.get());
}

}  // namespace internal

MaybeLocal<Value> Object::CallAsFunction(Local<Context> context, Local<Value> recv, int argc,
                                         Local<Value> argv[]) {
  // The object itself is the callee. If it is not callable, JS::Call throws a TypeError and the
  // result is empty.
  return internal::CallValue(context, internal::HandleOf(this), recv, argc, argv);
}

MaybeLocal<Value> Object::CallAsConstructor(Local<Context> context, int argc, Local<Value> argv[]) {
  MaybeLocal<Object> result =
      internal::ConstructValue(context, internal::HandleOf(this), argc, argv);
  Local<Object> obj;
  // Unwrapped and returned again only to widen Object to Value; an empty result stays empty, its
  // failure having been handled in ConstructValue.
  if (!result.ToLocal(&obj)) return MaybeLocal<Value>();
  return obj;
}

}  // namespace v8
