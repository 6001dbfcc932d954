// Symbols (new, registered, API-keyed and well-known) and privates.
#include <js/Symbol.h>
#include <js/WeakMap.h>

#include <string>

#include "api_internal.h"

namespace v8 {

using internal::CurrentIsolate;
using internal::IsolateImpl;

// ----- Symbols -----

namespace {

// Implements symbols and privates on top of the engine. Symbols are engine symbols, either fresh,
// taken from the engine's registry, or remembered per isolate in a table keyed by name. A private
// is a WeakMap object wrapped in a handle: the object methods use the receiver as the key and the
// private's map as the store. Creation failures are fatal because the returned handles have no way
// to report them, while failed private accesses go through HandleApiFailure and return an empty
// result.
JSString* DescriptionOf(Local<String> name) {
  return name.IsEmpty() ? nullptr : internal::StringOf(*name);
}

// Copies the text, so two different string objects with the same characters find the same table
// entry. The explicit length keeps embedded zeros in the key.
std::u16string KeyOf(IsolateImpl* isolate, Local<String> name) {
  String::Value chars(internal::ToApi(isolate), name);
  return std::u16string(reinterpret_cast<const char16_t*>(*chars),
                        static_cast<size_t>(chars.length()));
}

Local<Symbol> WellKnown(Isolate* isolate, JS::SymbolCode code) {
  IsolateImpl* impl = internal::Impl(isolate);
  return internal::FromJS<Symbol>(impl, JS::SymbolValue(JS::GetWellKnownSymbol(impl->cx, code)));
}

}  // namespace

Local<Symbol> Symbol::New(Isolate* isolate, Local<String> name) {
  IsolateImpl* impl = internal::Impl(isolate);
  internal::AnyRealmScope realm(impl);
  // An empty name gives a null description, which makes a symbol without one; Name then returns
  // undefined. Rooted because creating the symbol may collect.
  JS::RootedString desc(impl->cx, DescriptionOf(name));
  JS::Symbol* sym = JS::NewSymbol(impl->cx, desc);
  if (sym == nullptr) internal::FatalError("v8::Symbol::New", "Allocation failed");
  return internal::FromJS<Symbol>(impl, JS::SymbolValue(sym));
}

Local<Symbol> Symbol::For(Isolate* isolate, Local<String> name) {
  IsolateImpl* impl = internal::Impl(isolate);
  internal::AnyRealmScope realm(impl);
  JS::RootedString key(impl->cx, DescriptionOf(name));
  // Uses the same registry as script's Symbol.for, so equal keys give one symbol to both sides.
  JS::Symbol* sym = JS::GetSymbolFor(impl->cx, key);
  if (sym == nullptr) internal::FatalError("v8::Symbol::For", "Allocation failed");
  return internal::FromJS<Symbol>(impl, JS::SymbolValue(sym));
}

// Keeps its own per-isolate table apart from the registry used by For, so a name used in both
// places gives two different symbols.
Local<Symbol> Symbol::ForApi(Isolate* isolate, Local<String> name) {
  IsolateImpl* impl = internal::Impl(isolate);
  std::u16string key = KeyOf(impl, name);
  auto it = impl->api_symbols.find(key);
  if (it != impl->api_symbols.end()) return internal::FromJS<Symbol>(impl, it->second.get());
  Local<Symbol> sym = New(isolate, name);
  // Stored so that the next call with this name returns the same symbol instead of a new one.
  impl->api_symbols[key] = internal::ToJS(sym);
  return sym;
}

Local<Value> Symbol::Name() const {
  IsolateImpl* isolate = CurrentIsolate();
  JS::RootedSymbol sym(isolate->cx, internal::SlotOf(this)->toSymbol());
  JSString* desc = JS::GetSymbolDescription(sym);
  // A missing description becomes undefined, while an empty one is returned as an empty string.
  return internal::FromJS(isolate, desc ? JS::StringValue(desc) : JS::UndefinedValue());
}

Local<Symbol> Symbol::GetHasInstance(Isolate* i) {
  return WellKnown(i, JS::SymbolCode::hasInstance);
}
Local<Symbol> Symbol::GetIsConcatSpreadable(Isolate* i) {
  return WellKnown(i, JS::SymbolCode::isConcatSpreadable);
}
Local<Symbol> Symbol::GetIterator(Isolate* i) {
  return WellKnown(i, JS::SymbolCode::iterator);
}
Local<Symbol> Symbol::GetAsyncIterator(Isolate* i) {
  return WellKnown(i, JS::SymbolCode::asyncIterator);
}
Local<Symbol> Symbol::GetMatch(Isolate* i) {
  return WellKnown(i, JS::SymbolCode::match);
}
Local<Symbol> Symbol::GetReplace(Isolate* i) {
  return WellKnown(i, JS::SymbolCode::replace);
}
Local<Symbol> Symbol::GetSearch(Isolate* i) {
  return WellKnown(i, JS::SymbolCode::search);
}
Local<Symbol> Symbol::GetSplit(Isolate* i) {
  return WellKnown(i, JS::SymbolCode::split);
}
Local<Symbol> Symbol::GetToPrimitive(Isolate* i) {
  return WellKnown(i, JS::SymbolCode::toPrimitive);
}
Local<Symbol> Symbol::GetToStringTag(Isolate* i) {
  return WellKnown(i, JS::SymbolCode::toStringTag);
}
Local<Symbol> Symbol::GetUnscopables(Isolate* i) {
  return WellKnown(i, JS::SymbolCode::unscopables);
}

// ----- Privates: one engine WeakMap per private, never reachable from script -----
//
// Keys and values live in the WeakMap (so nothing shows up in the object's own keys, in
// getOwnPropertySymbols or in a proxy's traps); undefined is stored as the map itself.

Local<Private> Private::New(Isolate* isolate, Local<String> name) {
  IsolateImpl* impl = internal::Impl(isolate);
  JSContext* cx = impl->cx;
  // Maps are created in the anchor global's realm, not the caller's, so a private does not depend
  // on the context in which it was made.
  internal::RealmScope realm(cx, impl->anchor_global.get());
  JS::RootedObject map(cx, JS::NewWeakMapObject(cx));
  if (!map) internal::FatalError("v8::Private::New", "Allocation failed");
  JS::RootedValue desc(cx, name.IsEmpty() ? JS::UndefinedValue() : internal::ToJS(name));
  // The description is kept as a property of the map object, where Name reads it back. Attributes
  // of 0 make it read-only, non-enumerable and permanent.
  if (!JS_DefineProperty(cx, map, "name", desc, 0))
    internal::FatalError("v8::Private::New", "Allocation failed");
  return internal::FromJS<Private>(impl, map.get());
}

// Works like Symbol::ForApi but with a separate table, so a private and an API symbol may share a
// name without clashing.
Local<Private> Private::ForApi(Isolate* isolate, Local<String> name) {
  IsolateImpl* impl = internal::Impl(isolate);
  std::u16string key = KeyOf(impl, name);
  auto it = impl->api_privates.find(key);
  if (it != impl->api_privates.end()) return internal::FromJS<Private>(impl, it->second.get());
  Local<Private> priv = New(isolate, name);
  impl->api_privates[key] = internal::ToJS(priv);
  return priv;
}

Local<Value> Private::Name() const {
  IsolateImpl* isolate = CurrentIsolate();
  JSContext* cx = isolate->cx;
  internal::AnyRealmScope realm(isolate);
  JS::RootedObject map(cx, internal::ObjectOf(this));
  JS::RootedValue desc(cx);
  // On failure desc keeps its initial undefined, which is returned once the exception is cleared.
  if (!JS_GetProperty(cx, map, "name", &desc)) JS_ClearPendingException(cx);
  return internal::FromJS(isolate, desc.get());
}

namespace {

// Sets out to undefined when the key has no entry and returns false only on an engine error. Both
// objects are rooted because the lookup may collect.
bool PrivateEntry(JSContext* cx, JSObject* map_obj, JSObject* key_obj, JS::MutableHandleValue out) {
  JS::RootedObject map(cx, map_obj), key(cx, key_obj);
  return JS::GetWeakMapEntry(cx, map, key, out);
}

}  // namespace

Maybe<bool> Object::HasPrivate(Local<Context> context, Local<Private> key) {
  IsolateImpl* isolate = CurrentIsolate();
  internal::RealmScope realm(isolate, context);
  JS::RootedValue v(isolate->cx);
  if (!PrivateEntry(isolate->cx, internal::ObjectOf(key), internal::ObjectOf(this), &v)) {
    internal::HandleApiFailure(isolate);
    return Nothing<bool>();
  }
  // Undefined can only mean that there is no entry, because SetPrivate never stores it as such.
  return Just(!v.isUndefined());
}

// A missing entry and a stored undefined both read as undefined here; HasPrivate tells them apart.
MaybeLocal<Value> Object::GetPrivate(Local<Context> context, Local<Private> key) {
  IsolateImpl* isolate = CurrentIsolate();
  internal::RealmScope realm(isolate, context);
  JS::RootedValue v(isolate->cx);
  JSObject* map = internal::ObjectOf(key);
  if (!PrivateEntry(isolate->cx, map, internal::ObjectOf(this), &v)) {
    internal::HandleApiFailure(isolate);
    return MaybeLocal<Value>();
  }
  if (v.isObject() && &v.toObject() == map) v.setUndefined();
  return internal::FromJS(isolate, v.get());
}

Maybe<bool> Object::SetPrivate(Local<Context> context, Local<Private> key, Local<Value> value) {
  IsolateImpl* isolate = CurrentIsolate();
  JSContext* cx = isolate->cx;
  internal::RealmScope realm(isolate, context);
  JS::RootedObject map(cx, internal::ObjectOf(key)), obj(cx, internal::ObjectOf(this));
  JS::RootedValue v(cx, internal::ToJS(value));
  // Stored as is, undefined would look like a missing entry and HasPrivate would answer false. The
  // map serves as the marker because script never gets hold of it and so can't pass it as a value.
  if (v.isUndefined()) v.setObject(*map);
  if (!JS::SetWeakMapEntry(cx, map, obj, v)) {
    internal::HandleApiFailure(isolate);
    return Nothing<bool>();
  }
  return Just(true);
}

// The receiver's entry is removed by calling the map's "delete" method by name, so this access
// runs as a function call and can fail like one.
Maybe<bool> Object::DeletePrivate(Local<Context> context, Local<Private> key) {
  IsolateImpl* isolate = CurrentIsolate();
  JSContext* cx = isolate->cx;
  internal::RealmScope realm(isolate, context);
  JS::RootedObject map(cx, internal::ObjectOf(key));
  JS::RootedValue arg(cx, internal::ToJS(this));
  JS::RootedValue result(cx);
  if (!JS_CallFunctionName(cx, map, "delete", JS::HandleValueArray(arg), &result)) {
    internal::HandleApiFailure(isolate);
    return Nothing<bool>();
  }
  // The method's own answer in result is ignored: deleting a private that was never set also
  // returns true.
  return Just(true);
}

}  // namespace v8
