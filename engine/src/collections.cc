// Maps and sets, and the previews of collections and their iterators that the inspector and
// util.inspect show.
#include <js/Array.h>
#include <js/MapAndSet.h>
#include <js/WeakMap.h>

#include "api_internal.h"
#include "builtins_internal.h"

namespace v8 {
namespace internal {
namespace {

JSContext* Cx() {
  return CurrentIsolate()->cx;
}

// Collects what an iterator yields; `pairs` splits [key, value] entries.
bool DrainIterator(JSContext* cx, JS::HandleValue iterator, bool pairs,
                   JS::RootedVector<JS::Value>* out) {
  // The caller must pass an object: toObject does not convert. Draining uses the iterator up,
  // which is why the callers here create a fresh one for the purpose.
  JS::RootedObject iter(cx, &iterator.toObject());
  JS::RootedValue next(cx), result(cx), done(cx), value(cx), element(cx);
  // `next` is fetched once, before the loop, as the iteration protocol does.
  if (!JS_GetProperty(cx, iter, "next", &next)) return false;
  for (;;) {
    if (!JS::Call(cx, iterator, next, JS::HandleValueArray::empty(), &result) || !result.isObject())
      return false;
    JS::RootedObject r(cx, &result.toObject());
    if (!JS_GetProperty(cx, r, "done", &done)) return false;
    // `done` is tested before `value` is read, so the final result object contributes nothing to
    // `out`.
    if (JS::ToBoolean(done)) return true;
    if (!JS_GetProperty(cx, r, "value", &value)) return false;
    if (!pairs) {
      if (!out->append(value)) return false;
      continue;
    }
    // In pairs mode each value has to be an object with the key at index 0 and the value at index
    // 1, as map entries are. A map of a→1 and b→2 therefore comes out flat as a, 1, b, 2.
    JS::RootedObject entry(cx, &value.toObject());
    for (uint32_t i = 0; i < 2; i++) {
      if (!JS_GetElement(cx, entry, i, &element) || !out->append(element)) return false;
    }
  }
}

// Makes the array in the current realm of `cx`, so callers must have entered one. An empty vector
// gives an empty array.
bool ArrayOf(JSContext* cx, const JS::RootedVector<JS::Value>& values, JS::MutableHandleValue out) {
  JSObject* array = JS::NewArrayObject(cx, values);
  if (array == nullptr) return false;
  out.setObject(*array);
  return true;
}

}  // namespace
}  // namespace internal

using internal::CurrentIsolate;
using internal::IsolateImpl;

// ----- Map and Set -----

namespace {

// Has/Delete of a Map or Set: one engine call that reports whether the key was there.
using CollectionKeyOp = bool (*)(JSContext*, JS::HandleObject, JS::HandleValue, bool*);

Maybe<bool> CollectionLookup(Local<Context> context, JSObject* self, Local<Value> key,
                             CollectionKeyOp op) {
  // The answer travels through this variable and not through the InRealm result, which just shows
  // whether the operation succeeded.
  bool found = false;
  // The body leaves its output value undefined. On success that still comes back as a non-empty
  // handle, so an empty one means the operation failed, for example because it threw.
  Local<Value> ok = internal::InRealm<Value>(context, [&](JSContext* cx, JS::MutableHandleValue) {
                      JS::RootedObject obj(cx, self);
                      return op(cx, obj, internal::HandleOf(key), &found);
                    }).FromMaybe(Local<Value>());
  // Keeps two outcomes apart: a key that was not there gives Just(false), a failed operation gives
  // Nothing.
  return ok.IsEmpty() ? Nothing<bool>() : Just(found);
}

// The entries of a Map ([key, value] flattened) or the values of a Set, as an array.
using CollectionIteratorOp = bool (*)(JSContext*, JS::HandleObject, JS::MutableHandleValue);

// `key_value` must match what `op` iterates over: true for entries, which are split into two
// elements each, false for plain values.
Local<Array> CollectionAsArray(JSObject* self, CollectionIteratorOp op, bool key_value) {
  return internal::InRealm<Array>(Local<Context>(),
                                  [&](JSContext* cx, JS::MutableHandleValue out) {
                                    JS::RootedObject obj(cx, self);
                                    JS::RootedValue iter(cx);
                                    JS::RootedVector<JS::Value> values(cx);
                                    // The three steps run in order and stop at the first failure,
                                    // which InRealm handles; the caller then receives an empty
                                    // handle.
                                    return op(cx, obj, &iter) &&
                                           internal::DrainIterator(cx, iter, key_value, &values) &&
                                           internal::ArrayOf(cx, values, out);
                                  })
      .FromMaybe(Local<Array>());
}

}  // namespace

Local<Map> Map::New(Isolate* isolate) {
  IsolateImpl* impl = internal::Impl(isolate);
  internal::AnyRealmScope realm(impl);
  return internal::FromJS<Map>(impl, JS::NewMapObject(impl->cx));
}

size_t Map::Size() const {
  JS::RootedObject obj(internal::Cx(), internal::ObjectOf(this));
  return JS::MapSize(internal::Cx(), obj);
}

void Map::Clear() {
  IsolateImpl* isolate = CurrentIsolate();
  internal::AnyRealmScope realm(isolate);
  JS::RootedObject obj(isolate->cx, internal::ObjectOf(this));
  // The method returns nothing, so a failure can reach the caller just through the API's exception
  // handling.
  if (!JS::MapClear(isolate->cx, obj)) internal::HandleApiFailure(isolate);
}

MaybeLocal<Value> Map::Get(Local<Context> context, Local<Value> key) {
  JSObject* self = internal::ObjectOf(this);
  return internal::InRealm<Value>(context, [&](JSContext* cx, JS::MutableHandleValue out) {
    JS::RootedObject obj(cx, self);
    // A key that is not in the map gives undefined, not an empty handle; an empty handle means the
    // lookup failed.
    return JS::MapGet(cx, obj, internal::HandleOf(key), out);
  });
}

MaybeLocal<Map> Map::Set(Local<Context> context, Local<Value> key, Local<Value> value) {
  JSObject* self = internal::ObjectOf(this);
  return internal::InRealm<Map>(context, [&](JSContext* cx, JS::MutableHandleValue out) {
    JS::RootedObject obj(cx, self);
    // The result is the map itself, so that calls can be chained. Setting it before the insertion
    // does no harm: when MapSet fails, InRealm ignores the output.
    out.setObject(*obj);
    return JS::MapSet(cx, obj, internal::HandleOf(key), internal::HandleOf(value));
  });
}

Maybe<bool> Map::Has(Local<Context> context, Local<Value> key) {
  return CollectionLookup(context, internal::ObjectOf(this), key, JS::MapHas);
}

Maybe<bool> Map::Delete(Local<Context> context, Local<Value> key) {
  // The result tells whether the key was there to be removed.
  return CollectionLookup(context, internal::ObjectOf(this), key, JS::MapDelete);
}

Local<Array> Map::AsArray() const {
  // The array holds keys and values alternately in insertion order, so it has twice as many
  // elements as the map has entries.
  return CollectionAsArray(internal::ObjectOf(this), JS::MapEntries, true);
}

Local<Set> Set::New(Isolate* isolate) {
  IsolateImpl* impl = internal::Impl(isolate);
  internal::AnyRealmScope realm(impl);
  return internal::FromJS<Set>(impl, JS::NewSetObject(impl->cx));
}

size_t Set::Size() const {
  JS::RootedObject obj(internal::Cx(), internal::ObjectOf(this));
  return JS::SetSize(internal::Cx(), obj);
}

void Set::Clear() {
  IsolateImpl* isolate = CurrentIsolate();
  internal::AnyRealmScope realm(isolate);
  JS::RootedObject obj(isolate->cx, internal::ObjectOf(this));
  if (!JS::SetClear(isolate->cx, obj)) internal::HandleApiFailure(isolate);
}

MaybeLocal<Set> Set::Add(Local<Context> context, Local<Value> key) {
  JSObject* self = internal::ObjectOf(this);
  return internal::InRealm<Set>(context, [&](JSContext* cx, JS::MutableHandleValue out) {
    JS::RootedObject obj(cx, self);
    // As in Map::Set, the collection itself is the result and is dropped if adding fails.
    out.setObject(*obj);
    return JS::SetAdd(cx, obj, internal::HandleOf(key));
  });
}

Maybe<bool> Set::Has(Local<Context> context, Local<Value> key) {
  return CollectionLookup(context, internal::ObjectOf(this), key, JS::SetHas);
}

Maybe<bool> Set::Delete(Local<Context> context, Local<Value> key) {
  return CollectionLookup(context, internal::ObjectOf(this), key, JS::SetDelete);
}

Local<Array> Set::AsArray() const {
  // A set's values are single elements, so they must not be split into pairs.
  return CollectionAsArray(internal::ObjectOf(this), JS::SetValues, false);
}

// ----- Previews of collections and their iterators -----

namespace internal {
namespace {

// Map and Set iterators keep [target, range, kind] in their first reserved slots; the range
// counts the live entries before its position. Reading them previews what is left without
// advancing the iterator.
constexpr uint32_t kIteratorTargetSlot = 0;
// Holds a private pointer to the iterator's range, or undefined once the iterator is exhausted.
constexpr uint32_t kIteratorRangeSlot = 1;
constexpr uint32_t kIteratorKindSlot = 2;
// These numbers must agree with what the engine stores in the kind slot, since they are compared
// with it directly.
constexpr int kIteratorKindKeys = 0;
constexpr int kIteratorKindValues = 1;
constexpr int kIteratorKindEntries = 2;

// Laid over the engine's own range object through the pointer in the range slot, so the order and
// sizes of these fields must match the engine's. It is just read here.
struct IteratorRange {
  void* table;
  uint32_t index;
  uint32_t count;
};

bool PreviewIterator(JSContext* cx, JS::HandleObject iter, bool is_map, bool* is_key_value,
                     JS::MutableHandleValue out) {
  // `all` receives the whole collection, `picked` the part the iterator has still to yield.
  JS::RootedVector<JS::Value> all(cx), picked(cx);
  JS::Value range_value = JS::GetReservedSlot(iter, kIteratorRangeSlot);
  const IteratorRange* range =
      range_value.isUndefined() ? nullptr : static_cast<IteratorRange*>(range_value.toPrivate());
  // The kind is read before the test for exhaustion, so *is_key_value is right even when the
  // preview is empty.
  int kind = JS::GetReservedSlot(iter, kIteratorKindSlot).toInt32();
  *is_key_value = is_map && kind == kIteratorKindEntries;
  if (range == nullptr) return ArrayOf(cx, picked, out);  // exhausted
  JS::RootedObject target(cx, &JS::GetReservedSlot(iter, kIteratorTargetSlot).toObject());
  JS::RootedValue entries(cx);
  // Iterates over the target with a new iterator, which leaves the position of the one being
  // previewed alone.
  if (!(is_map ? JS::MapEntries(cx, target, &entries) : JS::SetValues(cx, target, &entries)))
    return false;
  if (!DrainIterator(cx, entries, is_map, &all)) return false;
  // DrainIterator flattens map entries, so one entry takes two places in `all`, while a set value
  // takes one.
  size_t stride = is_map ? 2 : 1;
  // Skips what the iterator has already passed. For a map of 3 entries with one consumed, count is
  // 1 and `all` has 6 elements, so i takes the values 2 and 4. If count is not below the number of
  // entries, the loop does not run and the preview is empty.
  for (size_t i = static_cast<size_t>(range->count) * stride; i + stride <= all.length();
       i += stride) {
    bool ok = true;
    // Entries are copied whole. A set iterator contributes one element per step whatever its kind,
    // so even the iterator from a set's entries() is shown as plain values.
    if (!is_map || kind == kIteratorKindEntries) {
      for (size_t k = 0; k < stride; k++) ok = ok && picked.append(all[i + k]);
    } else {
      // Takes one half of the pair: the key at offset 0 or the value at offset 1. With i = 2, a
      // values iterator picks all[3].
      ok = picked.append(all[i + (kind == kIteratorKindKeys ? 0 : 1)]);
    }
    if (!ok) return false;
  }
  (void)kIteratorKindValues;
  return ArrayOf(cx, picked, out);
}

bool PreviewWeak(JSContext* cx, JS::HandleObject obj, bool is_map, JS::MutableHandleValue out) {
  JS::RootedObject keys(cx);
  // Weak collections cannot be iterated from script; these engine calls list the keys present now,
  // in no dependable order.
  if (!(is_map ? JS_NondeterministicGetWeakMapKeys(cx, obj, &keys)
               : JS_NondeterministicGetWeakSetKeys(cx, obj, &keys)))
    return false;
  if (!is_map) {
    // For a weak set the array of keys already is the preview.
    out.setObject(*keys);
    return true;
  }
  uint32_t length = 0;
  if (!JS::GetArrayLength(cx, keys, &length)) return false;
  JS::RootedVector<JS::Value> pairs(cx);
  JS::RootedValue key(cx), value(cx);
  for (uint32_t i = 0; i < length; i++) {
    if (!JS_GetElement(cx, keys, i, &key)) return false;
    JS::RootedObject key_obj(cx, &key.toObject());
    // The engine lists just the keys of a weak map, so each value is looked up separately and
    // appended after its key, giving the flat layout that Map::AsArray uses.
    if (!JS::GetWeakMapEntry(cx, obj, key_obj, &value) || !pairs.append(key) ||
        !pairs.append(value))
      return false;
  }
  return ArrayOf(cx, pairs, out);
}

}  // namespace
}  // namespace internal

MaybeLocal<Array> Object::PreviewEntries(bool* is_key_value) {
  JSObject* self = internal::ObjectOf(this);
  *is_key_value = false;
  if (IsMap()) {
    *is_key_value = true;
    // Wraps the same slot in a new handle so that it can be cast to Map and reuse AsArray. The
    // result is a snapshot, flattened into keys and values.
    return Local<Map>::Cast(internal::HandleAccess::Make<Value>(internal::SlotOf(this)))->AsArray();
  }
  if (IsSet())
    return Local<v8::Set>::Cast(internal::HandleAccess::Make<Value>(internal::SlotOf(this)))
        ->AsArray();
  bool map_iterator = IsMapIterator(), set_iterator = IsSetIterator(), weak_map = IsWeakMap(),
       weak_set = IsWeakSet();
  // An object of any other kind has no preview: the result is empty, no exception is raised and
  // *is_key_value stays false.
  if (!map_iterator && !set_iterator && !weak_map && !weak_set) return MaybeLocal<Array>();
  // Settled here because PreviewWeak has no such parameter. For iterators PreviewIterator decides,
  // since the answer depends on the iterator's kind.
  if (weak_map) *is_key_value = true;
  return internal::InRealm<Array>(Local<Context>(), [&](JSContext* cx, JS::MutableHandleValue out) {
    // Rooted before either preview runs, since both allocate and go on using the object.
    JS::RootedObject obj(cx, self);
    if (map_iterator || set_iterator)
      return internal::PreviewIterator(cx, obj, map_iterator, is_key_value, out);
    return internal::PreviewWeak(cx, obj, weak_map, out);
  });
}

}  // namespace v8
