// The engine API: the part of V8's embedder interface (6.8) that the runtime uses, presented
// over SpiderMonkey. No engine header is visible from here.
//
// Contents, in declaration order (C++ needs the handle types first):
//   1. Basic types, forward declarations, Maybe
//   2. Handles: Local, MaybeLocal, Eternal, Persistent, Global, weak callbacks, handle scopes
//   3. Values: Data, Value, primitives, strings, symbols, privates
//   4. Objects: Object, property descriptors, arrays, maps, sets, functions, promises, proxies,
//      externals, dates, boxed primitives, regular expressions, JSON
//   5. ArrayBuffers: allocator, ArrayBuffer, views, typed arrays, DataView, SharedArrayBuffer
//   6. Callbacks and templates: ReturnValue, FunctionCallbackInfo, PropertyCallbackInfo,
//      Template, FunctionTemplate, ObjectTemplate, Signature, interceptor configurations
//   7. Exceptions and messages: Exception, TryCatch, Message, StackTrace, StackFrame
//   8. Scripts: ScriptOrigin, Script, UnboundScript, ScriptCompiler
//   9. Promises and microtasks: hooks, reject messages, MicrotasksScope
//  10. Isolate: creation parameters, heap statistics, GC callbacks, interrupts, Locker
//  11. Process-wide: class V8 (platform, flags, start-up)
//  12. Contexts: Context, ExtensionConfiguration
//  13. Value serialization: ValueSerializer, ValueDeserializer and their delegates
#ifndef ZELK_ENGINE_V8_H_
#define ZELK_ENGINE_V8_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

#include "v8-version.h"

namespace v8 {

// ===== 1. Basic types, forward declarations, Maybe =====

class AccessorSignature;
class Array;
class ArrayBuffer;
class ArrayBufferView;
class BigInt;
class BigIntObject;
class Boolean;
class BooleanObject;
class Context;
class Data;
class DataView;
class Date;
class External;
class Function;
class FunctionTemplate;
class HeapProfiler;
class Int32;
class Integer;
class Isolate;
class Map;
class Message;
class Module;
class Name;
class Number;
class NumberObject;
class Object;
class ObjectTemplate;
class Platform;
class Primitive;
class PrimitiveArray;
class Private;
class Promise;
class PropertyDescriptor;
class Proxy;
class RegExp;
class Script;
class ScriptOrModule;
class Set;
class SharedArrayBuffer;
class Signature;
class StackFrame;
class StackTrace;
class String;
class StringObject;
class Symbol;
class SymbolObject;
class Template;
class TryCatch;
class TypedArray;
class Uint32;
class UnboundScript;
class Value;
template <class T>
class Local;
template <class T>
class MaybeLocal;
template <class T>
class Eternal;
template <class T>
class PersistentBase;
template <class T, class M>
class Persistent;
template <class T>
class Global;
template <class T>
class FunctionCallbackInfo;
template <class T>
class PropertyCallbackInfo;
template <class T>
class ReturnValue;
template <class T>
class WeakCallbackInfo;

namespace internal {
// One engine value slot (a SpiderMonkey JS::Value, 64 bits). A Local<T> points at one.
typedef uint64_t Slot;
// The engine's private door into handles and the classes below (engine/src/api_internal.h).
struct HandleAccess;
// Private doors of the exception and compiler code (engine/src/try_catch.cc, script_compiler.cc).
struct TryCatchAccess;
struct CompilerAccess;
// Root slots at the start of every isolate: fixed values that need no allocation.
enum RootIndex {
  kUndefinedRoot = 0,
  kNullRoot,
  kTrueRoot,
  kFalseRoot,
  kEmptyStringRoot,
  kRootCount
};
// Whether two slots hold the same value (objects by identity, primitives bit for bit).
inline bool SameSlot(const void* a, const void* b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  Slot x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x == y;
}
// An int32 in a slot: a tag in the top 17 bits over the number in the low 32 (values.cc checks
// this against the engine). Answered here, the commonest questions about arguments cost no call.
constexpr int kSlotTagShift = 47;
constexpr Slot kSlotInt32Tag = 0x1FFF1;
inline bool SlotHoldsInt32(const void* value) {
  Slot slot;
  std::memcpy(&slot, value, sizeof slot);
  return (slot >> kSlotTagShift) == kSlotInt32Tag;
}
inline int32_t SlotInt32(const void* value) {
  Slot slot;
  std::memcpy(&slot, value, sizeof slot);
  return static_cast<int32_t>(static_cast<uint32_t>(slot));
}
// A double in a slot: its own bits, which are at most kMaxDoubleSlot (values.cc checks this too).
constexpr Slot kMaxDoubleSlot = 0xFFF80000FFFFFFFFull;
inline bool SlotDouble(const void* value, double* out) {
  Slot slot;
  std::memcpy(&slot, value, sizeof slot);
  if (slot > kMaxDoubleSlot) return false;
  std::memcpy(out, &slot, sizeof slot);
  return true;
}
}  // namespace internal

// Property attributes, as in ECMAScript's [[Writable]], [[Enumerable]], [[Configurable]].
enum PropertyAttribute { None = 0, ReadOnly = 1 << 0, DontEnum = 1 << 1, DontDelete = 1 << 2 };

// Which own properties a key collection returns.
enum PropertyFilter {
  ALL_PROPERTIES = 0,
  ONLY_WRITABLE = 1,
  ONLY_ENUMERABLE = 2,
  ONLY_CONFIGURABLE = 4,
  SKIP_STRINGS = 8,
  SKIP_SYMBOLS = 16
};
enum class KeyCollectionMode { kOwnOnly, kIncludePrototypes };
enum class IndexFilter { kIncludeIndices, kSkipIndices };
enum class KeyConversionMode { kConvertToString, kKeepNumbers };
enum class IntegrityLevel { kFrozen, kSealed };

// Whether a function made from a callback may be called with `new`.
enum class ConstructorBehavior { kThrow, kAllow };
// Whether a callback may be run by side-effect-free evaluation.
enum class SideEffectType { kHasSideEffect, kHasNoSideEffect };
// Access control flags of accessors.
enum AccessControl {
  DEFAULT = 0,
  ALL_CAN_READ = 1,
  ALL_CAN_WRITE = 1 << 1,
  PROHIBITS_OVERWRITING = 1 << 2
};
enum class NewStringType { kNormal, kInternalized };
enum class ArrayBufferCreationMode { kInternalized, kExternalized };

// The result of an operation that can fail with an exception: Nothing when it threw.
template <class T>
class Maybe {
 public:
  bool IsNothing() const { return !has_value_; }
  bool IsJust() const { return has_value_; }
  // Fatal when empty.
  T ToChecked() const { return FromJust(); }
  void Check() const { FromJust(); }
  bool To(T* out) const {
    if (has_value_) *out = value_;
    return has_value_;
  }
  T FromJust() const;
  T FromMaybe(const T& default_value) const { return has_value_ ? value_ : default_value; }
  bool operator==(const Maybe& other) const {
    return has_value_ == other.has_value_ && (!has_value_ || value_ == other.value_);
  }
  bool operator!=(const Maybe& other) const { return !operator==(other); }

 private:
  Maybe() : has_value_(false), value_() {}
  explicit Maybe(const T& t) : has_value_(true), value_(t) {}
  template <class U>
  friend Maybe<U> Nothing();
  template <class U>
  friend Maybe<U> Just(const U& u);

  bool has_value_;
  T value_;
};

template <class T>
inline Maybe<T> Nothing() {
  return Maybe<T>();
}

template <class T>
inline Maybe<T> Just(const T& t) {
  return Maybe<T>(t);
}

// ===== 2. Handles =====

// A handle to an engine value, valid while the HandleScope that created it is open. It is the
// address of a slot the collector traces; copying a Local copies that address.
template <class T>
class Local {
 public:
  Local() : val_(nullptr) {}
  template <class S>
  Local(Local<S> that) : val_(reinterpret_cast<T*>(*that)) {
    static_assert(std::is_base_of<T, S>::value, "type check");
  }
  bool IsEmpty() const { return val_ == nullptr; }
  void Clear() { val_ = nullptr; }
  T* operator->() const { return val_; }
  T* operator*() const { return val_; }

  // Identity of the referenced values (objects by identity, primitives bit for bit).
  template <class S>
  bool operator==(const Local<S>& that) const {
    return internal::SameSlot(val_, *that);
  }
  template <class S>
  bool operator==(const PersistentBase<S>& that) const;
  template <class S>
  bool operator!=(const Local<S>& that) const {
    return !operator==(that);
  }
  template <class S>
  bool operator!=(const PersistentBase<S>& that) const {
    return !operator==(that);
  }

  template <class S>
  static Local<T> Cast(Local<S> that) {
    if (that.IsEmpty()) return Local<T>();
    return Local<T>(T::Cast(*that));
  }
  template <class S>
  Local<S> As() const {
    return Local<S>::Cast(*this);
  }

  // A new handle in the current scope for the same value.
  static Local<T> New(Isolate* isolate, Local<T> that);
  static Local<T> New(Isolate* isolate, const PersistentBase<T>& that);

 private:
  friend struct internal::HandleAccess;
  template <class F>
  friend class Local;
  template <class F>
  friend class MaybeLocal;
  template <class F>
  friend class PersistentBase;
  template <class F>
  friend class FunctionCallbackInfo;
  template <class F>
  friend class PropertyCallbackInfo;
  template <class F>
  friend class ReturnValue;
  template <class F>
  friend class Eternal;
  friend class EscapableHandleScope;
  friend class Context;
  friend class Isolate;
  friend Local<Primitive> Undefined(Isolate* isolate);
  friend Local<Primitive> Null(Isolate* isolate);
  friend Local<Boolean> True(Isolate* isolate);
  friend Local<Boolean> False(Isolate* isolate);
  explicit Local(T* that) : val_(that) {}

  T* val_;
};

// A Local that may be empty: what every fallible operation returns.
template <class T>
class MaybeLocal {
 public:
  MaybeLocal() : val_(nullptr) {}
  template <class S>
  MaybeLocal(Local<S> that) : val_(reinterpret_cast<T*>(*that)) {
    static_assert(std::is_base_of<T, S>::value, "type check");
  }
  bool IsEmpty() const { return val_ == nullptr; }
  template <class S>
  bool ToLocal(Local<S>* out) const {
    out->val_ = IsEmpty() ? nullptr : val_;
    return !IsEmpty();
  }
  // Fatal ("FATAL ERROR") when empty.
  Local<T> ToLocalChecked();
  template <class S>
  Local<S> FromMaybe(Local<S> default_value) const {
    return IsEmpty() ? default_value : Local<S>(Local<T>(val_));
  }

 private:
  T* val_;
};

// A handle that lives as long as the isolate.
template <class T>
class Eternal {
 public:
  Eternal() : val_(nullptr) {}
  template <class S>
  Eternal(Isolate* isolate, Local<S> handle) : val_(nullptr) {
    Set(isolate, handle);
  }
  Local<T> Get(Isolate* isolate) const;
  bool IsEmpty() const { return val_ == nullptr; }
  template <class S>
  void Set(Isolate* isolate, Local<S> handle);

 private:
  T* val_;
};

// What a weak handle's callback learns about the object that died.
enum class WeakCallbackType { kParameter, kInternalFields, kFinalizer };

static const int kInternalFieldsInWeakCallback = 2;
static const int kEmbedderFieldsInWeakCallback = 2;

template <typename T>
class WeakCallbackInfo {
 public:
  typedef void (*Callback)(const WeakCallbackInfo<T>& data);

  WeakCallbackInfo(Isolate* isolate, T* parameter,
                   void* embedder_fields[kEmbedderFieldsInWeakCallback], Callback* callback)
      : isolate_(isolate), parameter_(parameter), callback_(callback) {
    for (int i = 0; i < kEmbedderFieldsInWeakCallback; i++)
      embedder_fields_[i] = embedder_fields[i];
  }

  Isolate* GetIsolate() const { return isolate_; }
  T* GetParameter() const { return parameter_; }
  // With kInternalFields: the object's first two aligned-pointer internal fields.
  void* GetInternalField(int index) const { return embedder_fields_[index]; }
  // Asks for a second callback, run after every first-pass callback of this round.
  void SetSecondPassCallback(Callback callback) const { *callback_ = callback; }

 private:
  Isolate* isolate_;
  T* parameter_;
  Callback* callback_;
  void* embedder_fields_[kEmbedderFieldsInWeakCallback];
};

namespace internal {
// Persistent handle nodes; implemented in engine/src/global_handles.cc.
Slot* GlobalizeReference(Isolate* isolate, const Slot* value);
Slot* CopyGlobalReference(const Slot* node);
void DisposeGlobal(Slot* node);
void MakeWeak(Slot* node, void* parameter, WeakCallbackInfo<void>::Callback callback,
              WeakCallbackType type);
void MakeWeakWithoutCallback(Slot* node);
void* ClearWeak(Slot* node);
bool IsWeak(const Slot* node);
void SetWrapperClassId(Slot* node, uint16_t class_id);
uint16_t GetWrapperClassId(const Slot* node);
Slot* CreateHandleFromGlobal(Isolate* isolate, const Slot* node);
void CopyFromGlobal(Slot* destination, const Slot* node);
Slot* CreateHandle(Isolate* isolate, const Slot* value);
Slot* Eternalize(Isolate* isolate, const Slot* value);
Isolate* IsolateOfGlobal(const Slot* node);
}  // namespace internal

// The part Persistent and Global share: a strong (or weak) handle outliving handle scopes.
template <class T>
class PersistentBase {
 public:
  // Releases the handle.
  void Reset() {
    if (val_ == nullptr) return;
    internal::DisposeGlobal(reinterpret_cast<internal::Slot*>(val_));
    val_ = nullptr;
  }
  template <class S>
  void Reset(Isolate* isolate, const Local<S>& other) {
    static_assert(std::is_base_of<T, S>::value, "type check");
    Reset();
    if (other.IsEmpty()) return;
    val_ = New(isolate, reinterpret_cast<T*>(*other));
  }
  template <class S>
  void Reset(Isolate* isolate, const PersistentBase<S>& other) {
    static_assert(std::is_base_of<T, S>::value, "type check");
    Reset();
    if (other.IsEmpty()) return;
    val_ = reinterpret_cast<T*>(
        internal::CopyGlobalReference(reinterpret_cast<internal::Slot*>(other.val_)));
  }

  Local<T> Get(Isolate* isolate) const { return Local<T>::New(isolate, *this); }
  bool IsEmpty() const { return val_ == nullptr; }
  void Empty() { val_ = nullptr; }

  template <class S>
  bool operator==(const PersistentBase<S>& that) const {
    return internal::SameSlot(val_, that.val_);
  }
  template <class S>
  bool operator==(const Local<S>& that) const {
    return internal::SameSlot(val_, *that);
  }
  template <class S>
  bool operator!=(const PersistentBase<S>& that) const {
    return !operator==(that);
  }
  template <class S>
  bool operator!=(const Local<S>& that) const {
    return !operator==(that);
  }

  // Makes the handle weak: when only weak handles reach the object, the collector frees it,
  // the handle becomes empty and `callback` runs later, outside the collector. Call Reset in
  // the callback.
  template <typename P>
  void SetWeak(P* parameter, typename WeakCallbackInfo<P>::Callback callback,
               WeakCallbackType type) {
    internal::MakeWeak(
        reinterpret_cast<internal::Slot*>(val_), parameter,
        reinterpret_cast<WeakCallbackInfo<void>::Callback>(reinterpret_cast<void (*)()>(callback)),
        type);
  }
  // Weak without a callback: the handle just empties itself when the object dies.
  void SetWeak() { internal::MakeWeakWithoutCallback(reinterpret_cast<internal::Slot*>(val_)); }
  template <typename P>
  P* ClearWeak() {
    return reinterpret_cast<P*>(internal::ClearWeak(reinterpret_cast<internal::Slot*>(val_)));
  }
  void ClearWeak() { ClearWeak<void>(); }
  bool IsWeak() const {
    return val_ != nullptr && internal::IsWeak(reinterpret_cast<internal::Slot*>(val_));
  }

  // Kept for source compatibility; the collector needs neither.
  void AnnotateStrongRetainer(const char*) {}
  void MarkIndependent() {}
  void MarkActive() {}
  bool IsIndependent() const { return true; }
  bool IsNearDeath() const { return false; }

  void SetWrapperClassId(uint16_t class_id) {
    internal::SetWrapperClassId(reinterpret_cast<internal::Slot*>(val_), class_id);
  }
  uint16_t WrapperClassId() const {
    return val_ == nullptr ? 0
                           : internal::GetWrapperClassId(reinterpret_cast<internal::Slot*>(val_));
  }

 private:
  friend struct internal::HandleAccess;
  template <class F>
  friend class Local;
  template <class F>
  friend class PersistentBase;
  template <class F, class M>
  friend class Persistent;
  template <class F>
  friend class Global;
  template <class F>
  friend class ReturnValue;
  explicit PersistentBase(T* val) : val_(val) {}
  PersistentBase(const PersistentBase& other) = delete;
  void operator=(const PersistentBase&) = delete;
  static T* New(Isolate* isolate, T* that) {
    return reinterpret_cast<T*>(
        internal::GlobalizeReference(isolate, reinterpret_cast<internal::Slot*>(that)));
  }

  T* val_;
};

// Copy policies of Persistent: copying is refused unless the traits allow it.
template <class T>
class NonCopyablePersistentTraits {
 public:
  typedef Persistent<T, NonCopyablePersistentTraits<T>> NonCopyablePersistent;
  static const bool kResetInDestructor = false;
  template <class S, class M>
  static void Copy(const Persistent<S, M>& source, NonCopyablePersistent* dest) {
    static_assert(sizeof(S) < 0, "NonCopyablePersistentTraits::Copy is not instantiable");
  }
};

template <class T>
struct CopyablePersistentTraits {
  typedef Persistent<T, CopyablePersistentTraits<T>> CopyablePersistent;
  static const bool kResetInDestructor = true;
  template <class S, class M>
  static void Copy(const Persistent<S, M>& source, CopyablePersistent* dest) {}
};

// A persistent handle released explicitly with Reset (or on destruction with copyable traits).
template <class T, class M = NonCopyablePersistentTraits<T>>
class Persistent : public PersistentBase<T> {
 public:
  Persistent() : PersistentBase<T>(nullptr) {}
  template <class S>
  Persistent(Isolate* isolate, Local<S> that)
      : PersistentBase<T>(that.IsEmpty()
                              ? nullptr
                              : PersistentBase<T>::New(isolate, reinterpret_cast<T*>(*that))) {
    static_assert(std::is_base_of<T, S>::value, "type check");
  }
  template <class S, class M2>
  Persistent(Isolate* isolate, const Persistent<S, M2>& that) : PersistentBase<T>(nullptr) {
    static_assert(std::is_base_of<T, S>::value, "type check");
    this->Reset(isolate, that);
  }
  Persistent(const Persistent& that) : PersistentBase<T>(nullptr) { Copy(that); }
  template <class S, class M2>
  Persistent(const Persistent<S, M2>& that) : PersistentBase<T>(nullptr) {
    Copy(that);
  }
  Persistent& operator=(const Persistent& that) {
    Copy(that);
    return *this;
  }
  template <class S, class M2>
  Persistent& operator=(const Persistent<S, M2>& that) {
    Copy(that);
    return *this;
  }
  ~Persistent() {
    if (M::kResetInDestructor) this->Reset();
  }

  template <class S>
  static Persistent<T>& Cast(const Persistent<S>& that) {
    return reinterpret_cast<Persistent<T>&>(const_cast<Persistent<S>&>(that));
  }
  template <class S>
  Persistent<S>& As() const {
    return Persistent<S>::Cast(*this);
  }

 private:
  template <class S, class M2>
  void Copy(const Persistent<S, M2>& that) {
    static_assert(std::is_base_of<T, S>::value, "type check");
    this->Reset();
    if (that.IsEmpty()) return;
    this->val_ = reinterpret_cast<T*>(
        internal::CopyGlobalReference(reinterpret_cast<internal::Slot*>(that.val_)));
    M::Copy(that, this);
  }
};

// A move-only persistent handle, released on destruction.
template <class T>
class Global : public PersistentBase<T> {
 public:
  Global() : PersistentBase<T>(nullptr) {}
  template <class S>
  Global(Isolate* isolate, Local<S> that)
      : PersistentBase<T>(that.IsEmpty()
                              ? nullptr
                              : PersistentBase<T>::New(isolate, reinterpret_cast<T*>(*that))) {
    static_assert(std::is_base_of<T, S>::value, "type check");
  }
  template <class S>
  Global(Isolate* isolate, const PersistentBase<S>& that) : PersistentBase<T>(nullptr) {
    static_assert(std::is_base_of<T, S>::value, "type check");
    this->Reset(isolate, that);
  }
  Global(Global&& other) : PersistentBase<T>(other.val_) { other.val_ = nullptr; }
  ~Global() { this->Reset(); }
  template <class S>
  Global& operator=(Global<S>&& rhs) {
    static_assert(std::is_base_of<T, S>::value, "type check");
    if (this != reinterpret_cast<Global*>(&rhs)) {
      this->Reset();
      this->val_ = reinterpret_cast<T*>(rhs.val_);
      rhs.val_ = nullptr;
    }
    return *this;
  }
  Global& operator=(Global&& rhs) { return operator=<T>(std::move(rhs)); }
  Global Pass() { return static_cast<Global&&>(*this); }

  Global(const Global&) = delete;
  void operator=(const Global&) = delete;
};

template <class T>
using UniquePersistent = Global<T>;

// Owns every Local created while it is the innermost scope; closing it frees them together.
class HandleScope {
 public:
  explicit HandleScope(Isolate* isolate);
  ~HandleScope();
  HandleScope(const HandleScope&) = delete;
  void operator=(const HandleScope&) = delete;
  void* operator new(size_t size) = delete;
  void operator delete(void*, size_t) = delete;

  static int NumberOfHandles(Isolate* isolate);
  Isolate* GetIsolate() const { return isolate_; }

 protected:
  // Reserves one slot in the enclosing scope first (for EscapableHandleScope).
  HandleScope(Isolate* isolate, internal::Slot** escape_slot);

 private:
  void Open(Isolate* isolate);

  Isolate* isolate_;
  internal::Slot* prev_next_;
  internal::Slot* prev_limit_;
  size_t prev_block_;
};

// A HandleScope that can hand one Local to the enclosing scope.
class EscapableHandleScope : public HandleScope {
 public:
  explicit EscapableHandleScope(Isolate* isolate) : HandleScope(isolate, &escape_slot_) {}
  // Fatal if called twice.
  template <class T>
  Local<T> Escape(Local<T> value) {
    if (value.IsEmpty()) return Local<T>();
    return Local<T>(reinterpret_cast<T*>(EscapeSlot(reinterpret_cast<internal::Slot*>(*value))));
  }
  template <class T>
  MaybeLocal<T> EscapeMaybe(MaybeLocal<T> value) {
    Local<T> local;
    return value.ToLocal(&local) ? MaybeLocal<T>(Escape(local)) : MaybeLocal<T>();
  }

 private:
  internal::Slot* EscapeSlot(internal::Slot* value);
  internal::Slot* escape_slot_;
};

// Forbids creating Locals in its extent unless a new HandleScope is opened (catches leaks).
class SealHandleScope {
 public:
  explicit SealHandleScope(Isolate* isolate);
  ~SealHandleScope();
  SealHandleScope(const SealHandleScope&) = delete;
  void operator=(const SealHandleScope&) = delete;

 private:
  Isolate* isolate_;
  internal::Slot* prev_limit_;
};

// ===== 3. Values =====

// Anything a handle can refer to: values, templates, privates, signatures.
class Data {
 private:
  Data();
};

// A JavaScript value.
class Value : public Data {
 public:
  // Type checks.
  bool IsUndefined() const;
  bool IsNull() const;
  bool IsNullOrUndefined() const;
  bool IsTrue() const;
  bool IsFalse() const;
  bool IsName() const;
  bool IsString() const;
  bool IsSymbol() const;
  bool IsFunction() const;
  bool IsArray() const;
  bool IsObject() const;
  bool IsBigInt() const;
  bool IsBoolean() const;
  bool IsNumber() const;
  bool IsExternal() const;
  // An int32, or a double of an int32's value.
  bool IsInt32() const { return internal::SlotHoldsInt32(this) || IsInt32Double(); }
  bool IsUint32() const;
  bool IsDate() const;
  bool IsArgumentsObject() const;
  bool IsBigIntObject() const;
  bool IsBooleanObject() const;
  bool IsNumberObject() const;
  bool IsStringObject() const;
  bool IsSymbolObject() const;
  bool IsNativeError() const;
  bool IsRegExp() const;
  bool IsAsyncFunction() const;
  bool IsGeneratorFunction() const;
  bool IsGeneratorObject() const;
  bool IsPromise() const;
  bool IsMap() const;
  bool IsSet() const;
  bool IsMapIterator() const;
  bool IsSetIterator() const;
  bool IsWeakMap() const;
  bool IsWeakSet() const;
  bool IsArrayBuffer() const;
  bool IsArrayBufferView() const;
  bool IsTypedArray() const;
  bool IsUint8Array() const;
  bool IsUint8ClampedArray() const;
  bool IsInt8Array() const;
  bool IsUint16Array() const;
  bool IsInt16Array() const;
  bool IsUint32Array() const;
  bool IsInt32Array() const;
  bool IsFloat32Array() const;
  bool IsFloat64Array() const;
  bool IsBigInt64Array() const;
  bool IsBigUint64Array() const;
  bool IsDataView() const;
  bool IsSharedArrayBuffer() const;
  bool IsProxy() const;
  bool IsWebAssemblyCompiledModule() const;
  bool IsModuleNamespaceObject() const;

  // Conversions (may run script, except ToDetailString).
  MaybeLocal<BigInt> ToBigInt(Local<Context> context) const;
  MaybeLocal<Boolean> ToBoolean(Local<Context> context) const;
  MaybeLocal<Number> ToNumber(Local<Context> context) const;
  MaybeLocal<String> ToString(Local<Context> context) const;
  // A description that runs no script: strings as they are, objects as "#<Ctor>".
  MaybeLocal<String> ToDetailString(Local<Context> context) const;
  MaybeLocal<Object> ToObject(Local<Context> context) const;
  MaybeLocal<Integer> ToInteger(Local<Context> context) const;
  MaybeLocal<Uint32> ToUint32(Local<Context> context) const;
  MaybeLocal<Int32> ToInt32(Local<Context> context) const;
  // Canonical array index, or empty when the value is not one.
  MaybeLocal<Uint32> ToArrayIndex(Local<Context> context) const;

  Local<Boolean> ToBoolean(Isolate* isolate) const;
  Local<String> ToString(Isolate* isolate) const;
  Local<Object> ToObject(Isolate* isolate) const;

  bool BooleanValue() const;
  Maybe<bool> BooleanValue(Local<Context> context) const;
  Maybe<double> NumberValue(Local<Context> context) const;
  Maybe<int64_t> IntegerValue(Local<Context> context) const;
  Maybe<uint32_t> Uint32Value(Local<Context> context) const;
  Maybe<int32_t> Int32Value(Local<Context> context) const;
  double NumberValue() const;
  int64_t IntegerValue() const;
  uint32_t Uint32Value() const;
  int32_t Int32Value() const;

  // Comparisons: ==, ===, SameValue.
  Maybe<bool> Equals(Local<Context> context, Local<Value> that) const;
  bool StrictEquals(Local<Value> that) const;
  bool SameValue(Local<Value> that) const;

  Local<String> TypeOf(Isolate* isolate);
  Maybe<bool> InstanceOf(Local<Context> context, Local<Object> object);

  template <class T>
  static Value* Cast(T* value) {
    return static_cast<Value*>(value);
  }

 private:
  bool IsInt32Double() const;
};

class Primitive : public Value {};

class Boolean : public Primitive {
 public:
  bool Value() const;
  static Local<Boolean> New(Isolate* isolate, bool value);
  static Boolean* Cast(v8::Value* obj) { return static_cast<Boolean*>(obj); }
};

class Number : public Primitive {
 public:
  double Value() const;
  static Local<Number> New(Isolate* isolate, double value);
  static Number* Cast(v8::Value* obj) { return static_cast<Number*>(obj); }
};

class Integer : public Number {
 public:
  static Local<Integer> New(Isolate* isolate, int32_t value);
  static Local<Integer> NewFromUnsigned(Isolate* isolate, uint32_t value);
  int64_t Value() const {
    return internal::SlotHoldsInt32(this) ? internal::SlotInt32(this) : DoubleValue();
  }
  static Integer* Cast(v8::Value* obj) { return static_cast<Integer*>(obj); }

 private:
  int64_t DoubleValue() const;
};

class Int32 : public Integer {
 public:
  int32_t Value() const {
    return internal::SlotHoldsInt32(this) ? internal::SlotInt32(this) : DoubleValue();
  }
  static Int32* Cast(v8::Value* obj) { return static_cast<Int32*>(obj); }

 private:
  int32_t DoubleValue() const;
};

class Uint32 : public Integer {
 public:
  uint32_t Value() const;
  static Uint32* Cast(v8::Value* obj) { return static_cast<Uint32*>(obj); }
};

class BigInt : public Primitive {
 public:
  static Local<BigInt> New(Isolate* isolate, int64_t value);
  static Local<BigInt> NewFromUnsigned(Isolate* isolate, uint64_t value);
  // Magnitude in little-endian 64-bit words; sign_bit 1 for negative.
  static MaybeLocal<BigInt> NewFromWords(Local<Context> context, int sign_bit, int word_count,
                                         const uint64_t* words);
  uint64_t Uint64Value(bool* lossless = nullptr) const;
  int64_t Int64Value(bool* lossless = nullptr) const;
  int WordCount() const;
  // On entry *word_count is the capacity of `words`; on return the number of words needed.
  void ToWordsArray(int* sign_bit, int* word_count, uint64_t* words) const;
  static BigInt* Cast(v8::Value* obj) { return static_cast<BigInt*>(obj); }
};

// Strings and symbols: what can name a property.
class Name : public Primitive {
 public:
  // A hash that stays the same for the name's lifetime (never zero).
  int GetIdentityHash();
  static Name* Cast(v8::Value* obj) { return static_cast<Name*>(obj); }
};

class String : public Name {
 public:
  static constexpr int kMaxLength = 0x3fffffe7;

  enum Encoding { UNKNOWN_ENCODING = 0x1, TWO_BYTE_ENCODING = 0x0, ONE_BYTE_ENCODING = 0x8 };

  int Length() const;
  // Bytes needed for WriteUtf8 (lone surrogates count as three).
  int Utf8Length() const;
  int Utf8Length(Isolate* isolate) const { return Utf8Length(); }
  bool IsOneByte() const;
  bool ContainsOnlyOneByte() const;

  enum WriteOptions {
    NO_OPTIONS = 0,
    HINT_MANY_WRITES_EXPECTED = 1,
    NO_NULL_TERMINATION = 2,
    PRESERVE_ONE_BYTE_NULL = 4,
    REPLACE_INVALID_UTF8 = 8
  };

  // Copy out characters [start, start + length) (length -1: to the end); return the number of
  // code units (bytes for WriteUtf8) written, without the terminating null. WriteUtf8 writes
  // whole characters only and stores the number of characters in *nchars_ref.
  int Write(uint16_t* buffer, int start = 0, int length = -1, int options = NO_OPTIONS) const;
  int WriteOneByte(uint8_t* buffer, int start = 0, int length = -1, int options = NO_OPTIONS) const;
  int WriteUtf8(char* buffer, int length = -1, int* nchars_ref = nullptr,
                int options = NO_OPTIONS) const;
  int Write(Isolate* isolate, uint16_t* buffer, int start = 0, int length = -1,
            int options = NO_OPTIONS) const {
    return Write(buffer, start, length, options);
  }
  int WriteOneByte(Isolate* isolate, uint8_t* buffer, int start = 0, int length = -1,
                   int options = NO_OPTIONS) const {
    return WriteOneByte(buffer, start, length, options);
  }
  int WriteUtf8(Isolate* isolate, char* buffer, int length = -1, int* nchars_ref = nullptr,
                int options = NO_OPTIONS) const {
    return WriteUtf8(buffer, length, nchars_ref, options);
  }

  static Local<String> Empty(Isolate* isolate);

  bool IsExternal() const;
  bool IsExternalOneByte() const;

  // Characters owned by the embedder. Dispose is called once the string has died.
  class ExternalStringResourceBase {
   public:
    virtual ~ExternalStringResourceBase() = default;
    virtual bool IsCompressible() const { return false; }

   protected:
    ExternalStringResourceBase() = default;
    virtual void Dispose() { delete this; }

   private:
    friend struct internal::HandleAccess;
    ExternalStringResourceBase(const ExternalStringResourceBase&) = delete;
    void operator=(const ExternalStringResourceBase&) = delete;
  };

  class ExternalStringResource : public ExternalStringResourceBase {
   public:
    ~ExternalStringResource() override = default;
    virtual const uint16_t* data() const = 0;
    virtual size_t length() const = 0;

   protected:
    ExternalStringResource() = default;
  };

  // Latin-1 characters owned by the embedder (the engine may keep its own copy).
  class ExternalOneByteStringResource : public ExternalStringResourceBase {
   public:
    ~ExternalOneByteStringResource() override = default;
    virtual const char* data() const = 0;
    virtual size_t length() const = 0;

   protected:
    ExternalOneByteStringResource() = default;
  };

  ExternalStringResourceBase* GetExternalStringResourceBase(Encoding* encoding_out) const;
  ExternalStringResource* GetExternalStringResource() const;
  const ExternalOneByteStringResource* GetExternalOneByteStringResource() const;

  static String* Cast(v8::Value* obj) { return static_cast<String*>(obj); }

  // Creation: `length` in code units (bytes for UTF-8), -1 for null-terminated. Invalid UTF-8
  // becomes U+FFFD. Empty when longer than kMaxLength.
  static MaybeLocal<String> NewFromUtf8(Isolate* isolate, const char* data, NewStringType type,
                                        int length = -1);
  static MaybeLocal<String> NewFromOneByte(Isolate* isolate, const uint8_t* data,
                                           NewStringType type, int length = -1);
  static MaybeLocal<String> NewFromTwoByte(Isolate* isolate, const uint16_t* data,
                                           NewStringType type, int length = -1);
  static Local<String> Concat(Local<String> left, Local<String> right);
  static MaybeLocal<String> NewExternalTwoByte(Isolate* isolate, ExternalStringResource* resource);
  static MaybeLocal<String> NewExternalOneByte(Isolate* isolate,
                                               ExternalOneByteStringResource* resource);

  // Same characters.
  bool StringEquals(Local<String> str);

  // The value converted to a string and encoded as null-terminated UTF-8 (null if conversion
  // threw).
  class Utf8Value {
   public:
    Utf8Value(Isolate* isolate, Local<v8::Value> obj);
    explicit Utf8Value(Local<v8::Value> obj);
    ~Utf8Value();
    char* operator*() { return str_; }
    const char* operator*() const { return str_; }
    int length() const { return length_; }
    Utf8Value(const Utf8Value&) = delete;
    void operator=(const Utf8Value&) = delete;

   private:
    char* str_;
    int length_;
  };

  // The value converted to a string, as null-terminated UTF-16.
  class Value {
   public:
    Value(Isolate* isolate, Local<v8::Value> obj);
    explicit Value(Local<v8::Value> obj);
    ~Value();
    uint16_t* operator*() { return str_; }
    const uint16_t* operator*() const { return str_; }
    int length() const { return length_; }
    Value(const Value&) = delete;
    void operator=(const Value&) = delete;

   private:
    uint16_t* str_;
    int length_;
  };
};

class Symbol : public Name {
 public:
  // The description, or undefined.
  Local<v8::Value> Name() const;
  static Local<Symbol> New(Isolate* isolate, Local<String> name = Local<String>());
  // Symbol.for(name): the registry shared with script.
  static Local<Symbol> For(Isolate* isolate, Local<String> name);
  // A registry of the embedder's own, not reachable from script.
  static Local<Symbol> ForApi(Isolate* isolate, Local<String> name);

  static Local<Symbol> GetHasInstance(Isolate* isolate);
  static Local<Symbol> GetIsConcatSpreadable(Isolate* isolate);
  static Local<Symbol> GetIterator(Isolate* isolate);
  static Local<Symbol> GetAsyncIterator(Isolate* isolate);
  static Local<Symbol> GetMatch(Isolate* isolate);
  static Local<Symbol> GetReplace(Isolate* isolate);
  static Local<Symbol> GetSearch(Isolate* isolate);
  static Local<Symbol> GetSplit(Isolate* isolate);
  static Local<Symbol> GetToPrimitive(Isolate* isolate);
  static Local<Symbol> GetToStringTag(Isolate* isolate);
  static Local<Symbol> GetUnscopables(Isolate* isolate);

  static Symbol* Cast(v8::Value* obj) { return static_cast<Symbol*>(obj); }
};

// A property key script can never see: no key listing, getOwnPropertySymbols or proxy trap
// reports it.
class Private : public Data {
 public:
  Local<Value> Name() const;
  static Local<Private> New(Isolate* isolate, Local<String> name = Local<String>());
  // The same private for the same name, per isolate.
  static Local<Private> ForApi(Isolate* isolate, Local<String> name);

 private:
  Private();
};

// The values every isolate holds without allocating.
inline Local<Primitive> Undefined(Isolate* isolate) {
  return Local<Primitive>(reinterpret_cast<Primitive*>(reinterpret_cast<internal::Slot*>(isolate) +
                                                       internal::kUndefinedRoot));
}
inline Local<Primitive> Null(Isolate* isolate) {
  return Local<Primitive>(reinterpret_cast<Primitive*>(reinterpret_cast<internal::Slot*>(isolate) +
                                                       internal::kNullRoot));
}
inline Local<Boolean> True(Isolate* isolate) {
  return Local<Boolean>(
      reinterpret_cast<Boolean*>(reinterpret_cast<internal::Slot*>(isolate) + internal::kTrueRoot));
}
inline Local<Boolean> False(Isolate* isolate) {
  return Local<Boolean>(reinterpret_cast<Boolean*>(reinterpret_cast<internal::Slot*>(isolate) +
                                                   internal::kFalseRoot));
}

// ===== 4. Objects =====

// Callbacks of accessors and interceptors (PropertyCallbackInfo is in section 6).
typedef void (*AccessorGetterCallback)(Local<String> property,
                                       const PropertyCallbackInfo<Value>& info);
typedef void (*AccessorNameGetterCallback)(Local<Name> property,
                                           const PropertyCallbackInfo<Value>& info);
typedef void (*AccessorSetterCallback)(Local<String> property, Local<Value> value,
                                       const PropertyCallbackInfo<void>& info);
typedef void (*AccessorNameSetterCallback)(Local<Name> property, Local<Value> value,
                                           const PropertyCallbackInfo<void>& info);
typedef void (*FunctionCallback)(const FunctionCallbackInfo<Value>& info);

class Object : public Value {
 public:
  static Local<Object> New(Isolate* isolate);

  // Property access: full ECMAScript semantics (getters, setters, proxies, prototype chain).
  Maybe<bool> Set(Local<Context> context, Local<Value> key, Local<Value> value);
  Maybe<bool> Set(Local<Context> context, uint32_t index, Local<Value> value);
  bool Set(Local<Value> key, Local<Value> value);
  bool Set(uint32_t index, Local<Value> value);
  MaybeLocal<Value> Get(Local<Context> context, Local<Value> key);
  MaybeLocal<Value> Get(Local<Context> context, uint32_t index);
  Local<Value> Get(Local<Value> key);
  Local<Value> Get(uint32_t index);
  Maybe<bool> Has(Local<Context> context, Local<Value> key);
  Maybe<bool> Has(Local<Context> context, uint32_t index);
  Maybe<bool> Delete(Local<Context> context, Local<Value> key);
  Maybe<bool> Delete(Local<Context> context, uint32_t index);

  // Own data properties, defined without calling setters.
  Maybe<bool> CreateDataProperty(Local<Context> context, Local<Name> key, Local<Value> value);
  Maybe<bool> CreateDataProperty(Local<Context> context, uint32_t index, Local<Value> value);
  Maybe<bool> DefineOwnProperty(Local<Context> context, Local<Name> key, Local<Value> value,
                                PropertyAttribute attributes = None);
  Maybe<bool> DefineProperty(Local<Context> context, Local<Name> key,
                             PropertyDescriptor& descriptor);
  MaybeLocal<Value> GetOwnPropertyDescriptor(Local<Context> context, Local<Name> key);
  Maybe<PropertyAttribute> GetPropertyAttributes(Local<Context> context, Local<Value> key);

  // Accessors backed by native callbacks.
  Maybe<bool> SetAccessor(Local<Context> context, Local<Name> name,
                          AccessorNameGetterCallback getter,
                          AccessorNameSetterCallback setter = nullptr,
                          MaybeLocal<Value> data = MaybeLocal<Value>(),
                          AccessControl settings = DEFAULT, PropertyAttribute attribute = None,
                          SideEffectType getter_side_effect_type = SideEffectType::kHasSideEffect);
  void SetAccessorProperty(Local<Name> name, Local<Function> getter,
                           Local<Function> setter = Local<Function>(),
                           PropertyAttribute attribute = None, AccessControl settings = DEFAULT);
  Maybe<bool> SetNativeDataProperty(
      Local<Context> context, Local<Name> name, AccessorNameGetterCallback getter,
      AccessorNameSetterCallback setter = nullptr, Local<Value> data = Local<Value>(),
      PropertyAttribute attributes = None,
      SideEffectType getter_side_effect_type = SideEffectType::kHasSideEffect);
  // A data property whose value `getter` computes on first access.
  Maybe<bool> SetLazyDataProperty(
      Local<Context> context, Local<Name> name, AccessorNameGetterCallback getter,
      Local<Value> data = Local<Value>(), PropertyAttribute attributes = None,
      SideEffectType getter_side_effect_type = SideEffectType::kHasSideEffect);

  // Private properties (see Private).
  Maybe<bool> HasPrivate(Local<Context> context, Local<Private> key);
  Maybe<bool> SetPrivate(Local<Context> context, Local<Private> key, Local<Value> value);
  Maybe<bool> DeletePrivate(Local<Context> context, Local<Private> key);
  MaybeLocal<Value> GetPrivate(Local<Context> context, Local<Private> key);

  // Keys: enumerable string keys including the prototype chain (for-in order), or as asked.
  MaybeLocal<Array> GetPropertyNames(Local<Context> context);
  MaybeLocal<Array> GetPropertyNames(
      Local<Context> context, KeyCollectionMode mode, PropertyFilter property_filter,
      IndexFilter index_filter, KeyConversionMode key_conversion = KeyConversionMode::kKeepNumbers);
  MaybeLocal<Array> GetOwnPropertyNames(Local<Context> context);
  MaybeLocal<Array> GetOwnPropertyNames(
      Local<Context> context, PropertyFilter filter,
      KeyConversionMode key_conversion = KeyConversionMode::kKeepNumbers);

  Local<Value> GetPrototype();
  Maybe<bool> SetPrototype(Local<Context> context, Local<Value> prototype);
  // The first object on the prototype chain made from `tmpl`, or empty.
  Local<Object> FindInstanceInPrototypeChain(Local<FunctionTemplate> tmpl);
  // Object.prototype.toString: "[object Tag]".
  MaybeLocal<String> ObjectProtoToString(Local<Context> context);
  Local<String> GetConstructorName();
  Maybe<bool> SetIntegrityLevel(Local<Context> context, IntegrityLevel level);

  // Internal fields: slots of objects made from templates.
  int InternalFieldCount();
  Local<Value> GetInternalField(int index);
  void SetInternalField(int index, Local<Value> value);
  void* GetAlignedPointerFromInternalField(int index);
  void SetAlignedPointerInInternalField(int index, void* value);
  void SetAlignedPointerInInternalFields(int argc, int indices[], void* values[]);

  // Own-property and lookup queries that run no interceptor.
  Maybe<bool> HasOwnProperty(Local<Context> context, Local<Name> key);
  Maybe<bool> HasOwnProperty(Local<Context> context, uint32_t index);
  Maybe<bool> HasRealNamedProperty(Local<Context> context, Local<Name> key);
  Maybe<bool> HasRealIndexedProperty(Local<Context> context, uint32_t index);
  Maybe<bool> HasRealNamedCallbackProperty(Local<Context> context, Local<Name> key);
  MaybeLocal<Value> GetRealNamedPropertyInPrototypeChain(Local<Context> context, Local<Name> key);
  Maybe<PropertyAttribute> GetRealNamedPropertyAttributesInPrototypeChain(Local<Context> context,
                                                                          Local<Name> key);
  MaybeLocal<Value> GetRealNamedProperty(Local<Context> context, Local<Name> key);
  Maybe<PropertyAttribute> GetRealNamedPropertyAttributes(Local<Context> context, Local<Name> key);

  // A hash fixed for the object's lifetime (never zero).
  int GetIdentityHash();
  // A shallow copy of own enumerable properties with the same prototype.
  Local<Object> Clone();
  // The context whose realm made the object.
  Local<Context> CreationContext();
  Isolate* GetIsolate();

  bool IsCallable();
  bool IsConstructor();
  MaybeLocal<Value> CallAsFunction(Local<Context> context, Local<Value> recv, int argc,
                                   Local<Value> argv[]);
  MaybeLocal<Value> CallAsConstructor(Local<Context> context, int argc, Local<Value> argv[]);

  // For Map, Set, WeakMap, WeakSet and Map/Set iterators (without advancing them): their
  // entries, flattened to [key, value, ...] when *is_key_value is set.
  MaybeLocal<Array> PreviewEntries(bool* is_key_value);

  static Object* Cast(Value* obj) { return static_cast<Object*>(obj); }
};

// A property descriptor for DefineProperty; holds Locals, so it lives inside a HandleScope.
class PropertyDescriptor {
 public:
  PropertyDescriptor();
  explicit PropertyDescriptor(Local<Value> value);
  PropertyDescriptor(Local<Value> value, bool writable);
  PropertyDescriptor(Local<Value> get, Local<Value> set);
  ~PropertyDescriptor();
  PropertyDescriptor(const PropertyDescriptor&) = delete;
  void operator=(const PropertyDescriptor&) = delete;

  Local<Value> value() const;
  bool has_value() const;
  Local<Value> get() const;
  bool has_get() const;
  Local<Value> set() const;
  bool has_set() const;
  void set_enumerable(bool enumerable);
  bool enumerable() const;
  bool has_enumerable() const;
  void set_configurable(bool configurable);
  bool configurable() const;
  bool has_configurable() const;
  bool writable() const;
  bool has_writable() const;

  struct PrivateData;
  PrivateData* get_private() const { return private_; }

 private:
  PrivateData* private_;
};

class Array : public Object {
 public:
  uint32_t Length() const;
  static Local<Array> New(Isolate* isolate, int length = 0);
  static Local<Array> New(Isolate* isolate, Local<Value>* elements, size_t length);
  static Array* Cast(Value* obj) { return static_cast<Array*>(obj); }
};

class Map : public Object {
 public:
  size_t Size() const;
  void Clear();
  MaybeLocal<Value> Get(Local<Context> context, Local<Value> key);
  MaybeLocal<Map> Set(Local<Context> context, Local<Value> key, Local<Value> value);
  Maybe<bool> Has(Local<Context> context, Local<Value> key);
  Maybe<bool> Delete(Local<Context> context, Local<Value> key);
  // [key, value, key, value, ...]
  Local<Array> AsArray() const;
  static Local<Map> New(Isolate* isolate);
  static Map* Cast(Value* obj) { return static_cast<Map*>(obj); }
};

class Set : public Object {
 public:
  size_t Size() const;
  void Clear();
  MaybeLocal<Set> Add(Local<Context> context, Local<Value> key);
  Maybe<bool> Has(Local<Context> context, Local<Value> key);
  Maybe<bool> Delete(Local<Context> context, Local<Value> key);
  Local<Array> AsArray() const;
  static Local<Set> New(Isolate* isolate);
  static Set* Cast(Value* obj) { return static_cast<Set*>(obj); }
};

class ScriptOrigin;

class Function : public Object {
 public:
  // A function calling `callback`.
  static MaybeLocal<Function> New(Local<Context> context, FunctionCallback callback,
                                  Local<Value> data = Local<Value>(), int length = 0,
                                  ConstructorBehavior behavior = ConstructorBehavior::kAllow,
                                  SideEffectType side_effect_type = SideEffectType::kHasSideEffect);

  MaybeLocal<Object> NewInstance(Local<Context> context, int argc, Local<Value> argv[]) const;
  MaybeLocal<Object> NewInstance(Local<Context> context) const {
    return NewInstance(context, 0, nullptr);
  }
  MaybeLocal<Value> Call(Local<Context> context, Local<Value> recv, int argc, Local<Value> argv[]);

  void SetName(Local<String> name);
  Local<Value> GetName() const;
  // The name the parser inferred for an anonymous function ("obj.method"), or "".
  Local<Value> GetInferredName() const;
  // The name, else the inferred name.
  Local<Value> GetDebugName() const;
  Local<Value> GetDisplayName() const;
  // Zero-based position of the function in its script, or kLineOffsetNotFound.
  int GetScriptLineNumber() const;
  int GetScriptColumnNumber() const;
  int ScriptId() const;
  ScriptOrigin GetScriptOrigin() const;
  // The target of a bound function, or undefined.
  Local<Value> GetBoundFunction() const;
  // Function.prototype.toString of this function.
  MaybeLocal<String> FunctionProtoToString(Local<Context> context);

  static const int kLineOffsetNotFound;
  static Function* Cast(Value* obj) { return static_cast<Function*>(obj); }
};

class Promise : public Object {
 public:
  enum PromiseState { kPending, kFulfilled, kRejected };

  class Resolver : public Object {
   public:
    static MaybeLocal<Resolver> New(Local<Context> context);
    Local<Promise> GetPromise();
    Maybe<bool> Resolve(Local<Context> context, Local<Value> value);
    Maybe<bool> Reject(Local<Context> context, Local<Value> value);
    static Resolver* Cast(Value* obj) { return static_cast<Resolver*>(obj); }
  };

  MaybeLocal<Promise> Catch(Local<Context> context, Local<Function> handler);
  MaybeLocal<Promise> Then(Local<Context> context, Local<Function> handler);
  MaybeLocal<Promise> Then(Local<Context> context, Local<Function> on_fulfilled,
                           Local<Function> on_rejected);
  // Whether a reaction has been attached.
  bool HasHandler();
  // The fulfillment value or rejection reason; only when not pending.
  Local<Value> Result();
  PromiseState State();

  // Every promise has one aligned-pointer embedder field (initially null).
  static const int kEmbedderFieldCount = 1;
  static Promise* Cast(Value* obj) { return static_cast<Promise*>(obj); }
};

class Proxy : public Object {
 public:
  Local<Value> GetTarget();
  Local<Value> GetHandler();
  bool IsRevoked();
  void Revoke();
  static MaybeLocal<Proxy> New(Local<Context> context, Local<Object> local_target,
                               Local<Object> local_handler);
  static Proxy* Cast(Value* obj) { return static_cast<Proxy*>(obj); }
};

// A value wrapping a C++ pointer.
class External : public Value {
 public:
  static Local<External> New(Isolate* isolate, void* value);
  void* Value() const;
  static External* Cast(v8::Value* obj) { return static_cast<External*>(obj); }
};

class Date : public Object {
 public:
  static MaybeLocal<Value> New(Local<Context> context, double time);
  // Milliseconds since the epoch.
  double ValueOf() const;
  static void DateTimeConfigurationChangeNotification(Isolate* isolate);
  static Date* Cast(Value* obj) { return static_cast<Date*>(obj); }
};

class NumberObject : public Object {
 public:
  static Local<Value> New(Isolate* isolate, double value);
  double ValueOf() const;
  static NumberObject* Cast(Value* obj) { return static_cast<NumberObject*>(obj); }
};

class BigIntObject : public Object {
 public:
  static Local<Value> New(Isolate* isolate, int64_t value);
  Local<BigInt> ValueOf() const;
  static BigIntObject* Cast(Value* obj) { return static_cast<BigIntObject*>(obj); }
};

class BooleanObject : public Object {
 public:
  static Local<Value> New(Isolate* isolate, bool value);
  bool ValueOf() const;
  static BooleanObject* Cast(Value* obj) { return static_cast<BooleanObject*>(obj); }
};

class StringObject : public Object {
 public:
  static Local<Value> New(Local<String> value);
  static Local<Value> New(Isolate* isolate, Local<String> value) { return New(value); }
  Local<String> ValueOf() const;
  static StringObject* Cast(Value* obj) { return static_cast<StringObject*>(obj); }
};

class SymbolObject : public Object {
 public:
  static Local<Value> New(Isolate* isolate, Local<Symbol> value);
  Local<Symbol> ValueOf() const;
  static SymbolObject* Cast(Value* obj) { return static_cast<SymbolObject*>(obj); }
};

class RegExp : public Object {
 public:
  enum Flags {
    kNone = 0,
    kGlobal = 1 << 0,
    kIgnoreCase = 1 << 1,
    kMultiline = 1 << 2,
    kSticky = 1 << 3,
    kUnicode = 1 << 4,
    kDotAll = 1 << 5
  };
  static MaybeLocal<RegExp> New(Local<Context> context, Local<String> pattern, Flags flags);
  Local<String> GetSource() const;
  Flags GetFlags() const;
  static RegExp* Cast(Value* obj) { return static_cast<RegExp*>(obj); }
};

class JSON {
 public:
  static MaybeLocal<Value> Parse(Local<Context> context, Local<String> json_string);
  static MaybeLocal<String> Stringify(Local<Context> context, Local<Value> json_object,
                                      Local<String> gap = Local<String>());
};

// ===== 5. ArrayBuffers =====

class ArrayBuffer : public Object {
 public:
  // Where the backing stores of ArrayBuffers made by script and the runtime come from.
  class Allocator {
   public:
    virtual ~Allocator() = default;
    // Zero-filled memory.
    virtual void* Allocate(size_t length) = 0;
    virtual void* AllocateUninitialized(size_t length) = 0;
    virtual void Free(void* data, size_t length) = 0;
    enum class AllocationMode { kNormal, kReservation };
    // malloc-based; the caller owns it.
    static Allocator* NewDefaultAllocator();
  };

  // The backing store of a buffer.
  class Contents {
   public:
    typedef void (*DeleterCallback)(void* buffer, size_t length, void* info);
    Contents()
        : data_(nullptr),
          byte_length_(0),
          allocation_base_(nullptr),
          allocation_length_(0),
          allocation_mode_(Allocator::AllocationMode::kNormal),
          deleter_(nullptr),
          deleter_data_(nullptr) {}
    void* AllocationBase() const { return allocation_base_; }
    size_t AllocationLength() const { return allocation_length_; }
    Allocator::AllocationMode AllocationMode() const { return allocation_mode_; }
    void* Data() const { return data_; }
    size_t ByteLength() const { return byte_length_; }
    DeleterCallback Deleter() const { return deleter_; }
    void* DeleterData() const { return deleter_data_; }

   private:
    friend class ArrayBuffer;
    friend struct internal::HandleAccess;
    void* data_;
    size_t byte_length_;
    void* allocation_base_;
    size_t allocation_length_;
    Allocator::AllocationMode allocation_mode_;
    DeleterCallback deleter_;
    void* deleter_data_;
  };

  size_t ByteLength() const;
  static Local<ArrayBuffer> New(Isolate* isolate, size_t byte_length);
  // Over `data`: kExternalized leaves it to the caller, kInternalized hands it to the engine
  // (freed with the isolate's allocator).
  static Local<ArrayBuffer> New(
      Isolate* isolate, void* data, size_t byte_length,
      ArrayBufferCreationMode mode = ArrayBufferCreationMode::kExternalized);
  bool IsExternal() const;
  bool IsNeuterable() const;
  // Detaches the buffer: length 0, views see nothing.
  void Neuter();
  // The caller takes ownership of the backing store.
  Contents Externalize();
  Contents GetContents();
  // The start of the contents alone: no look-up of who frees them.
  void* Data() const;

  static const int kInternalFieldCount = 2;
  static const int kEmbedderFieldCount = 2;
  static ArrayBuffer* Cast(Value* obj) { return static_cast<ArrayBuffer*>(obj); }
};

class ArrayBufferView : public Object {
 public:
  Local<ArrayBuffer> Buffer();
  size_t ByteOffset();
  size_t ByteLength();
  // Copies up to byte_length bytes; returns the number copied.
  size_t CopyContents(void* dest, size_t byte_length);
  bool HasBuffer() const;

  static const int kInternalFieldCount = 2;
  static const int kEmbedderFieldCount = 2;
  static ArrayBufferView* Cast(Value* obj) { return static_cast<ArrayBufferView*>(obj); }
};

class TypedArray : public ArrayBufferView {
 public:
  static constexpr size_t kMaxLength = 0x7fffffff;
  // Number of elements.
  size_t Length();
  static TypedArray* Cast(Value* obj) { return static_cast<TypedArray*>(obj); }
};

#define ZELK_V8_TYPED_ARRAY(Type)                                                               \
  class Type : public TypedArray {                                                              \
   public:                                                                                      \
    static Local<Type> New(Local<ArrayBuffer> array_buffer, size_t byte_offset, size_t length); \
    static Local<Type> New(Local<SharedArrayBuffer> shared_array_buffer, size_t byte_offset,    \
                           size_t length);                                                      \
    static Type* Cast(Value* obj) { return static_cast<Type*>(obj); }                           \
  };
ZELK_V8_TYPED_ARRAY(Uint8Array)
ZELK_V8_TYPED_ARRAY(Uint8ClampedArray)
ZELK_V8_TYPED_ARRAY(Int8Array)
ZELK_V8_TYPED_ARRAY(Uint16Array)
ZELK_V8_TYPED_ARRAY(Int16Array)
ZELK_V8_TYPED_ARRAY(Uint32Array)
ZELK_V8_TYPED_ARRAY(Int32Array)
ZELK_V8_TYPED_ARRAY(Float32Array)
ZELK_V8_TYPED_ARRAY(Float64Array)
ZELK_V8_TYPED_ARRAY(BigInt64Array)
ZELK_V8_TYPED_ARRAY(BigUint64Array)
#undef ZELK_V8_TYPED_ARRAY

class DataView : public ArrayBufferView {
 public:
  static Local<DataView> New(Local<ArrayBuffer> array_buffer, size_t byte_offset, size_t length);
  static Local<DataView> New(Local<SharedArrayBuffer> shared_array_buffer, size_t byte_offset,
                             size_t length);
  static DataView* Cast(Value* obj) { return static_cast<DataView*>(obj); }
};

class SharedArrayBuffer : public Object {
 public:
  class Contents {
   public:
    typedef void (*DeleterCallback)(void* buffer, size_t length, void* info);
    Contents()
        : data_(nullptr),
          byte_length_(0),
          allocation_base_(nullptr),
          allocation_length_(0),
          allocation_mode_(ArrayBuffer::Allocator::AllocationMode::kNormal),
          deleter_(nullptr),
          deleter_data_(nullptr) {}
    void* AllocationBase() const { return allocation_base_; }
    size_t AllocationLength() const { return allocation_length_; }
    ArrayBuffer::Allocator::AllocationMode AllocationMode() const { return allocation_mode_; }
    void* Data() const { return data_; }
    size_t ByteLength() const { return byte_length_; }
    DeleterCallback Deleter() const { return deleter_; }
    void* DeleterData() const { return deleter_data_; }

   private:
    friend class SharedArrayBuffer;
    friend struct internal::HandleAccess;
    void* data_;
    size_t byte_length_;
    void* allocation_base_;
    size_t allocation_length_;
    ArrayBuffer::Allocator::AllocationMode allocation_mode_;
    DeleterCallback deleter_;
    void* deleter_data_;
  };

  size_t ByteLength() const;
  static Local<SharedArrayBuffer> New(Isolate* isolate, size_t byte_length);
  static Local<SharedArrayBuffer> New(
      Isolate* isolate, void* data, size_t byte_length,
      ArrayBufferCreationMode mode = ArrayBufferCreationMode::kExternalized);
  bool IsExternal() const;
  Contents Externalize();
  Contents GetContents();

  static const int kInternalFieldCount = 2;
  static SharedArrayBuffer* Cast(Value* obj) { return static_cast<SharedArrayBuffer*>(obj); }
};

// ===== 6. Callbacks and templates =====

namespace internal {
// Fills the info objects handed to callbacks (engine/src/templates_internal.h).
struct CallbackAccess;
// Out-of-line stores of ReturnValue (engine/src/api_callbacks.cc).
void SetReturnBool(Slot* slot, bool value);
void SetReturnDouble(Slot* slot, double value);
void SetReturnInt32(Slot* slot, int32_t value);
void SetReturnUint32(Slot* slot, uint32_t value);
void SetReturnEmptyString(Isolate* isolate, Slot* slot);
}  // namespace internal

// The result slot of a callback. Initially undefined (for interceptors: "not intercepted").
template <class T>
class ReturnValue {
 public:
  template <class S>
  ReturnValue(const ReturnValue<S>& that) : value_(that.value_), isolate_(that.isolate_) {
    static_assert(std::is_base_of<T, S>::value, "type check");
  }
  template <class S>
  void Set(const PersistentBase<S>& handle) {
    static_assert(std::is_base_of<T, S>::value, "type check");
    if (handle.IsEmpty())
      SetUndefined();
    else
      internal::CopyFromGlobal(value_, reinterpret_cast<const internal::Slot*>(handle.val_));
  }
  template <class S>
  void Set(const Local<S> handle) {
    static_assert(std::is_void<T>::value || std::is_base_of<T, S>::value, "type check");
    if (handle.IsEmpty())
      SetUndefined();
    else
      std::memcpy(value_, *handle, sizeof(internal::Slot));
  }
  void Set(bool value) { internal::SetReturnBool(value_, value); }
  void Set(double value) { internal::SetReturnDouble(value_, value); }
  void Set(int32_t value) { internal::SetReturnInt32(value_, value); }
  void Set(uint32_t value) { internal::SetReturnUint32(value_, value); }
  void SetNull() { *value_ = reinterpret_cast<internal::Slot*>(isolate_)[internal::kNullRoot]; }
  void SetUndefined() {
    *value_ = reinterpret_cast<internal::Slot*>(isolate_)[internal::kUndefinedRoot];
  }
  void SetEmptyString() { internal::SetReturnEmptyString(isolate_, value_); }
  Isolate* GetIsolate() const { return isolate_; }
  Local<Value> Get() const { return Local<Value>(reinterpret_cast<Value*>(value_)); }

 private:
  template <class F>
  friend class ReturnValue;
  template <class F>
  friend class FunctionCallbackInfo;
  template <class F>
  friend class PropertyCallbackInfo;
  friend struct internal::HandleAccess;
  ReturnValue(internal::Slot* slot, Isolate* isolate) : value_(slot), isolate_(isolate) {}

  internal::Slot* value_;
  Isolate* isolate_;
};

// What a function callback receives. Argument Locals point into the engine's own (rooted)
// argument vector, which also holds the return value two slots before the first argument and,
// for a construct call, new.target after the last; missing arguments read as undefined.
template <typename T>
class FunctionCallbackInfo {
 public:
  int Length() const { return length_; }
  Local<Value> operator[](int i) const {
    if (i < 0 || i >= length_) return Undefined(isolate_);
    return Local<Value>(reinterpret_cast<Value*>(values_ + i));
  }
  Local<Function> Callee() const { return Local<Function>(reinterpret_cast<Function*>(callee_)); }
  Local<Object> This() const { return Local<Object>(reinterpret_cast<Object*>(this_)); }
  Local<Object> Holder() const { return This(); }
  Local<Value> NewTarget() const {
    if (!is_construct_call_) return Undefined(isolate_);
    return Local<Value>(reinterpret_cast<Value*>(values_ + length_));
  }
  bool IsConstructCall() const { return is_construct_call_; }
  Local<Value> Data() const { return Local<Value>(reinterpret_cast<Value*>(data_)); }
  Isolate* GetIsolate() const { return isolate_; }
  ReturnValue<T> GetReturnValue() const { return ReturnValue<T>(values_ - 2, isolate_); }

 private:
  friend struct internal::CallbackAccess;
  FunctionCallbackInfo() = default;

  internal::Slot* values_;
  internal::Slot* callee_;
  internal::Slot* this_;
  internal::Slot* data_;
  Isolate* isolate_;
  int length_;
  bool is_construct_call_;
};

// What an accessor or interceptor callback receives.
template <typename T>
class PropertyCallbackInfo {
 public:
  Isolate* GetIsolate() const { return isolate_; }
  Local<Value> Data() const { return Local<Value>(reinterpret_cast<Value*>(data_)); }
  Local<Object> This() const { return Local<Object>(reinterpret_cast<Object*>(this_)); }
  Local<Object> Holder() const { return Local<Object>(reinterpret_cast<Object*>(holder_)); }
  ReturnValue<T> GetReturnValue() const { return ReturnValue<T>(return_value_, isolate_); }
  // True in strict-mode code: failures must throw.
  bool ShouldThrowOnError() const { return should_throw_; }

 private:
  friend struct internal::HandleAccess;
  friend struct internal::CallbackAccess;
  PropertyCallbackInfo() = default;

  internal::Slot* this_;
  internal::Slot* holder_;
  internal::Slot* data_;
  internal::Slot* return_value_;
  Isolate* isolate_;
  bool should_throw_;
};

// Interceptor callbacks by name. Setting a return value means "intercepted".
typedef void (*GenericNamedPropertyGetterCallback)(Local<Name> property,
                                                   const PropertyCallbackInfo<Value>& info);
typedef void (*GenericNamedPropertySetterCallback)(Local<Name> property, Local<Value> value,
                                                   const PropertyCallbackInfo<Value>& info);
typedef void (*GenericNamedPropertyQueryCallback)(Local<Name> property,
                                                  const PropertyCallbackInfo<Integer>& info);
typedef void (*GenericNamedPropertyDeleterCallback)(Local<Name> property,
                                                    const PropertyCallbackInfo<Boolean>& info);
typedef void (*GenericNamedPropertyEnumeratorCallback)(const PropertyCallbackInfo<Array>& info);
typedef void (*GenericNamedPropertyDefinerCallback)(Local<Name> property,
                                                    const PropertyDescriptor& desc,
                                                    const PropertyCallbackInfo<Value>& info);
typedef void (*GenericNamedPropertyDescriptorCallback)(Local<Name> property,
                                                       const PropertyCallbackInfo<Value>& info);
// And by index.
typedef void (*IndexedPropertyGetterCallback)(uint32_t index,
                                              const PropertyCallbackInfo<Value>& info);
typedef void (*IndexedPropertySetterCallback)(uint32_t index, Local<Value> value,
                                              const PropertyCallbackInfo<Value>& info);
typedef void (*IndexedPropertyQueryCallback)(uint32_t index,
                                             const PropertyCallbackInfo<Integer>& info);
typedef void (*IndexedPropertyDeleterCallback)(uint32_t index,
                                               const PropertyCallbackInfo<Boolean>& info);
typedef void (*IndexedPropertyEnumeratorCallback)(const PropertyCallbackInfo<Array>& info);
typedef void (*IndexedPropertyDefinerCallback)(uint32_t index, const PropertyDescriptor& desc,
                                               const PropertyCallbackInfo<Value>& info);
typedef void (*IndexedPropertyDescriptorCallback)(uint32_t index,
                                                  const PropertyCallbackInfo<Value>& info);

enum class PropertyHandlerFlags {
  kNone = 0,
  kAllCanRead = 1,
  kNonMasking = 1 << 1,
  kOnlyInterceptStrings = 1 << 2
};

struct NamedPropertyHandlerConfiguration {
  NamedPropertyHandlerConfiguration(GenericNamedPropertyGetterCallback getter = nullptr,
                                    GenericNamedPropertySetterCallback setter = nullptr,
                                    GenericNamedPropertyQueryCallback query = nullptr,
                                    GenericNamedPropertyDeleterCallback deleter = nullptr,
                                    GenericNamedPropertyEnumeratorCallback enumerator = nullptr,
                                    Local<Value> data = Local<Value>(),
                                    PropertyHandlerFlags flags = PropertyHandlerFlags::kNone)
      : getter(getter),
        setter(setter),
        query(query),
        deleter(deleter),
        enumerator(enumerator),
        definer(nullptr),
        descriptor(nullptr),
        data(data),
        flags(flags) {}
  NamedPropertyHandlerConfiguration(GenericNamedPropertyGetterCallback getter,
                                    GenericNamedPropertySetterCallback setter,
                                    GenericNamedPropertyDescriptorCallback descriptor,
                                    GenericNamedPropertyDeleterCallback deleter,
                                    GenericNamedPropertyEnumeratorCallback enumerator,
                                    GenericNamedPropertyDefinerCallback definer,
                                    Local<Value> data = Local<Value>(),
                                    PropertyHandlerFlags flags = PropertyHandlerFlags::kNone)
      : getter(getter),
        setter(setter),
        query(nullptr),
        deleter(deleter),
        enumerator(enumerator),
        definer(definer),
        descriptor(descriptor),
        data(data),
        flags(flags) {}

  GenericNamedPropertyGetterCallback getter;
  GenericNamedPropertySetterCallback setter;
  GenericNamedPropertyQueryCallback query;
  GenericNamedPropertyDeleterCallback deleter;
  GenericNamedPropertyEnumeratorCallback enumerator;
  GenericNamedPropertyDefinerCallback definer;
  GenericNamedPropertyDescriptorCallback descriptor;
  Local<Value> data;
  PropertyHandlerFlags flags;
};

struct IndexedPropertyHandlerConfiguration {
  IndexedPropertyHandlerConfiguration(IndexedPropertyGetterCallback getter = nullptr,
                                      IndexedPropertySetterCallback setter = nullptr,
                                      IndexedPropertyQueryCallback query = nullptr,
                                      IndexedPropertyDeleterCallback deleter = nullptr,
                                      IndexedPropertyEnumeratorCallback enumerator = nullptr,
                                      Local<Value> data = Local<Value>(),
                                      PropertyHandlerFlags flags = PropertyHandlerFlags::kNone)
      : getter(getter),
        setter(setter),
        query(query),
        deleter(deleter),
        enumerator(enumerator),
        definer(nullptr),
        descriptor(nullptr),
        data(data),
        flags(flags) {}
  IndexedPropertyHandlerConfiguration(
      IndexedPropertyGetterCallback getter, IndexedPropertySetterCallback setter,
      IndexedPropertyDescriptorCallback descriptor, IndexedPropertyDeleterCallback deleter,
      IndexedPropertyEnumeratorCallback enumerator, IndexedPropertyDefinerCallback definer,
      Local<Value> data = Local<Value>(), PropertyHandlerFlags flags = PropertyHandlerFlags::kNone)
      : getter(getter),
        setter(setter),
        query(nullptr),
        deleter(deleter),
        enumerator(enumerator),
        definer(definer),
        descriptor(descriptor),
        data(data),
        flags(flags) {}

  IndexedPropertyGetterCallback getter;
  IndexedPropertySetterCallback setter;
  IndexedPropertyQueryCallback query;
  IndexedPropertyDeleterCallback deleter;
  IndexedPropertyEnumeratorCallback enumerator;
  IndexedPropertyDefinerCallback definer;
  IndexedPropertyDescriptorCallback descriptor;
  Local<Value> data;
  PropertyHandlerFlags flags;
};

// The properties shared by function and object templates.
class Template : public Data {
 public:
  void Set(Local<Name> name, Local<Data> value, PropertyAttribute attributes = None);
  void Set(Isolate* isolate, const char* name, Local<Data> value);
  void SetPrivate(Local<Private> name, Local<Data> value, PropertyAttribute attributes = None);
  void SetAccessorProperty(Local<Name> name,
                           Local<FunctionTemplate> getter = Local<FunctionTemplate>(),
                           Local<FunctionTemplate> setter = Local<FunctionTemplate>(),
                           PropertyAttribute attribute = None, AccessControl settings = DEFAULT);
  void SetNativeDataProperty(Local<String> name, AccessorGetterCallback getter,
                             AccessorSetterCallback setter = nullptr,
                             Local<Value> data = Local<Value>(), PropertyAttribute attribute = None,
                             Local<AccessorSignature> signature = Local<AccessorSignature>(),
                             AccessControl settings = DEFAULT);
  void SetNativeDataProperty(Local<Name> name, AccessorNameGetterCallback getter,
                             AccessorNameSetterCallback setter = nullptr,
                             Local<Value> data = Local<Value>(), PropertyAttribute attribute = None,
                             Local<AccessorSignature> signature = Local<AccessorSignature>(),
                             AccessControl settings = DEFAULT);
  void SetLazyDataProperty(Local<Name> name, AccessorNameGetterCallback getter,
                           Local<Value> data = Local<Value>(), PropertyAttribute attribute = None);

 private:
  Template();
};

class FunctionTemplate : public Template {
 public:
  static Local<FunctionTemplate> New(
      Isolate* isolate, FunctionCallback callback = nullptr, Local<Value> data = Local<Value>(),
      Local<Signature> signature = Local<Signature>(), int length = 0,
      ConstructorBehavior behavior = ConstructorBehavior::kAllow,
      SideEffectType side_effect_type = SideEffectType::kHasSideEffect);
  // The function of this template in `context` (made once per context).
  MaybeLocal<Function> GetFunction(Local<Context> context);
  void SetCallHandler(FunctionCallback callback, Local<Value> data = Local<Value>(),
                      SideEffectType side_effect_type = SideEffectType::kHasSideEffect);
  void SetLength(int length);
  Local<ObjectTemplate> InstanceTemplate();
  void Inherit(Local<FunctionTemplate> parent);
  Local<ObjectTemplate> PrototypeTemplate();
  void SetClassName(Local<String> name);
  void SetAcceptAnyReceiver(bool value);
  void SetHiddenPrototype(bool value);
  void ReadOnlyPrototype();
  void RemovePrototype();
  // Whether `object` was made from this template or one inheriting from it.
  bool HasInstance(Local<Value> object);

  static FunctionTemplate* Cast(Data* data) { return static_cast<FunctionTemplate*>(data); }

 private:
  FunctionTemplate();
};

class ObjectTemplate : public Template {
 public:
  static Local<ObjectTemplate> New(Isolate* isolate,
                                   Local<FunctionTemplate> constructor = Local<FunctionTemplate>());
  MaybeLocal<Object> NewInstance(Local<Context> context);

  void SetAccessor(Local<String> name, AccessorGetterCallback getter,
                   AccessorSetterCallback setter = nullptr, Local<Value> data = Local<Value>(),
                   AccessControl settings = DEFAULT, PropertyAttribute attribute = None,
                   Local<AccessorSignature> signature = Local<AccessorSignature>(),
                   SideEffectType getter_side_effect_type = SideEffectType::kHasSideEffect);
  void SetAccessor(Local<Name> name, AccessorNameGetterCallback getter,
                   AccessorNameSetterCallback setter = nullptr, Local<Value> data = Local<Value>(),
                   AccessControl settings = DEFAULT, PropertyAttribute attribute = None,
                   Local<AccessorSignature> signature = Local<AccessorSignature>(),
                   SideEffectType getter_side_effect_type = SideEffectType::kHasSideEffect);
  void SetHandler(const NamedPropertyHandlerConfiguration& configuration);
  void SetHandler(const IndexedPropertyHandlerConfiguration& configuration);
  void SetCallAsFunctionHandler(FunctionCallback callback, Local<Value> data = Local<Value>());
  void MarkAsUndetectable();
  int InternalFieldCount();
  void SetInternalFieldCount(int value);
  bool IsImmutableProto();
  void SetImmutableProto();

  static ObjectTemplate* Cast(Data* data) { return static_cast<ObjectTemplate*>(data); }

 private:
  ObjectTemplate();
};

// Receiver checks of template functions: "Illegal invocation" on a mismatch.
class Signature : public Data {
 public:
  static Local<Signature> New(Isolate* isolate,
                              Local<FunctionTemplate> receiver = Local<FunctionTemplate>());

 private:
  Signature();
};

class AccessorSignature : public Data {
 public:
  static Local<AccessorSignature> New(Isolate* isolate,
                                      Local<FunctionTemplate> receiver = Local<FunctionTemplate>());

 private:
  AccessorSignature();
};

// ===== 7. Exceptions and messages =====

// Error objects made in the current context.
class Exception {
 public:
  static Local<Value> RangeError(Local<String> message);
  static Local<Value> ReferenceError(Local<String> message);
  static Local<Value> SyntaxError(Local<String> message);
  static Local<Value> TypeError(Local<String> message);
  static Local<Value> Error(Local<String> message);
  static Local<Message> CreateMessage(Isolate* isolate, Local<Value> exception);
  // The stack recorded when `exception` was made, or empty.
  static Local<StackTrace> GetStackTrace(Local<Value> exception);
};

class StackFrame {
 public:
  // One-based line and column.
  int GetLineNumber() const;
  int GetColumn() const;
  int GetScriptId() const;
  Local<String> GetScriptName() const;
  Local<String> GetScriptNameOrSourceURL() const;
  Local<String> GetFunctionName() const;
  bool IsEval() const;
  bool IsConstructor() const;
  bool IsWasm() const;
};

class StackTrace {
 public:
  enum StackTraceOptions {
    kLineNumber = 1,
    kColumnOffset = 1 << 1 | kLineNumber,
    kScriptName = 1 << 2,
    kFunctionName = 1 << 3,
    kIsEval = 1 << 4,
    kIsConstructor = 1 << 5,
    kScriptNameOrSourceURL = 1 << 6,
    kScriptId = 1 << 7,
    kExposeFramesAcrossSecurityOrigins = 1 << 8,
    kOverview = kLineNumber | kColumnOffset | kScriptName | kFunctionName,
    kDetailed = kOverview | kIsEval | kIsConstructor | kScriptNameOrSourceURL
  };
  Local<StackFrame> GetFrame(uint32_t index) const;
  int GetFrameCount() const;
  static Local<StackTrace> CurrentStackTrace(Isolate* isolate, int frame_limit,
                                             StackTraceOptions options = kDetailed);
};

class ScriptOriginOptions {
 public:
  ScriptOriginOptions(bool is_shared_cross_origin = false, bool is_opaque = false,
                      bool is_wasm = false, bool is_module = false)
      : flags_((is_shared_cross_origin ? kIsSharedCrossOrigin : 0) | (is_wasm ? kIsWasm : 0) |
               (is_opaque ? kIsOpaque : 0) | (is_module ? kIsModule : 0)) {}
  explicit ScriptOriginOptions(int flags)
      : flags_(flags & (kIsSharedCrossOrigin | kIsOpaque | kIsWasm | kIsModule)) {}
  bool IsSharedCrossOrigin() const { return (flags_ & kIsSharedCrossOrigin) != 0; }
  bool IsOpaque() const { return (flags_ & kIsOpaque) != 0; }
  bool IsWasm() const { return (flags_ & kIsWasm) != 0; }
  bool IsModule() const { return (flags_ & kIsModule) != 0; }
  int Flags() const { return flags_; }

 private:
  enum { kIsSharedCrossOrigin = 1, kIsOpaque = 1 << 1, kIsWasm = 1 << 2, kIsModule = 1 << 3 };
  int flags_;
};

// Where a script came from: name, position of its first character, id and options.
class ScriptOrigin {
 public:
  ScriptOrigin(Local<Value> resource_name, Local<Integer> resource_line_offset = Local<Integer>(),
               Local<Integer> resource_column_offset = Local<Integer>(),
               Local<Boolean> resource_is_shared_cross_origin = Local<Boolean>(),
               Local<Integer> script_id = Local<Integer>(),
               Local<Value> source_map_url = Local<Value>(),
               Local<Boolean> resource_is_opaque = Local<Boolean>(),
               Local<Boolean> is_wasm = Local<Boolean>(),
               Local<Boolean> is_module = Local<Boolean>(),
               Local<PrimitiveArray> host_defined_options = Local<PrimitiveArray>())
      : resource_name_(resource_name),
        resource_line_offset_(resource_line_offset),
        resource_column_offset_(resource_column_offset),
        options_(IsTrue(resource_is_shared_cross_origin), IsTrue(resource_is_opaque),
                 IsTrue(is_wasm), IsTrue(is_module)),
        script_id_(script_id),
        source_map_url_(source_map_url),
        host_defined_options_(host_defined_options) {}

  Local<Value> ResourceName() const { return resource_name_; }
  Local<Integer> ResourceLineOffset() const { return resource_line_offset_; }
  Local<Integer> ResourceColumnOffset() const { return resource_column_offset_; }
  Local<Integer> ScriptID() const { return script_id_; }
  Local<Value> SourceMapUrl() const { return source_map_url_; }
  Local<PrimitiveArray> HostDefinedOptions() const { return host_defined_options_; }
  ScriptOriginOptions Options() const { return options_; }

 private:
  static bool IsTrue(Local<Boolean> b);

  Local<Value> resource_name_;
  Local<Integer> resource_line_offset_;
  Local<Integer> resource_column_offset_;
  ScriptOriginOptions options_;
  Local<Integer> script_id_;
  Local<Value> source_map_url_;
  Local<PrimitiveArray> host_defined_options_;
};

// An error report: text, origin, position and the stack at the throw.
class Message {
 public:
  Local<String> Get() const;
  MaybeLocal<String> GetSourceLine(Local<Context> context) const;
  ScriptOrigin GetScriptOrigin() const;
  Local<Value> GetScriptResourceName() const;
  Local<StackTrace> GetStackTrace() const;
  // One-based line (origin line offset added).
  Maybe<int> GetLineNumber(Local<Context> context) const;
  int GetLineNumber() const;
  int GetStartPosition() const;
  int GetEndPosition() const;
  // Isolate::MessageErrorLevel.
  int ErrorLevel() const;
  // Zero-based columns of the error range.
  int GetStartColumn() const;
  Maybe<int> GetStartColumn(Local<Context> context) const;
  int GetEndColumn() const;
  Maybe<int> GetEndColumn(Local<Context> context) const;
  bool IsSharedCrossOrigin() const;
  bool IsOpaque() const;

  static const int kNoLineNumberInfo = 0;
  static const int kNoColumnInfo = 0;
  static const int kNoScriptIdInfo = 0;
};

// Catches exceptions thrown while it is the innermost TryCatch; termination passes through
// (CanContinue false, HasTerminated true).
class TryCatch {
 public:
  explicit TryCatch(Isolate* isolate);
  ~TryCatch();
  bool HasCaught() const;
  bool CanContinue() const;
  bool HasTerminated() const;
  // Rethrows the caught exception to the enclosing handler when this one closes.
  Local<Value> ReThrow();
  Local<Value> Exception() const;
  MaybeLocal<Value> StackTrace(Local<Context> context) const;
  Local<v8::Message> Message() const;
  void Reset();
  // A verbose TryCatch still reports to the message listeners.
  void SetVerbose(bool value);
  bool IsVerbose() const;
  void SetCaptureMessage(bool value);

  TryCatch(const TryCatch&) = delete;
  void operator=(const TryCatch&) = delete;
  void* operator new(size_t size) = delete;
  void operator delete(void*, size_t) = delete;

 private:
  friend struct internal::HandleAccess;
  friend struct internal::TryCatchAccess;
  Isolate* isolate_;
  TryCatch* next_;
  internal::Slot* exception_;  // persistent nodes, or null
  internal::Slot* message_;
  internal::Slot* stack_;
  bool is_verbose_;
  bool can_continue_;
  bool capture_message_;
  bool rethrow_;
  bool has_terminated_;
  int callback_depth_;  // the native callback level it was opened at
};

// ===== 8. Scripts =====

// A compiled script not tied to a context.
class UnboundScript {
 public:
  Local<Script> BindToCurrentContext();
  int GetId();
  Local<Value> GetScriptName();
  Local<Value> GetSourceURL();
  Local<Value> GetSourceMappingURL();
  int GetLineNumber(int code_pos);
  static const int kNoScriptId = 0;
};

// A compiled script bound to the context it was compiled in.
class Script {
 public:
  static MaybeLocal<Script> Compile(Local<Context> context, Local<String> source,
                                    ScriptOrigin* origin = nullptr);
  MaybeLocal<Value> Run(Local<Context> context);
  Local<UnboundScript> GetUnboundScript();
};

// Compilation with code caches and function compilation.
class ScriptCompiler {
 public:
  // Serialized compilation results a later run can consume.
  struct CachedData {
    enum BufferPolicy { BufferNotOwned, BufferOwned };
    CachedData() : data(nullptr), length(0), rejected(false), buffer_policy(BufferNotOwned) {}
    CachedData(const uint8_t* data, int length, BufferPolicy buffer_policy = BufferNotOwned)
        : data(data), length(length), rejected(false), buffer_policy(buffer_policy) {}
    ~CachedData() {
      if (buffer_policy == BufferOwned) delete[] data;
    }
    CachedData(const CachedData&) = delete;
    void operator=(const CachedData&) = delete;

    const uint8_t* data;
    int length;
    // Set when a consumed cache did not match.
    bool rejected;
    BufferPolicy buffer_policy;
  };

  // Source text with its origin and an optional cache; owns the cache.
  class Source {
   public:
    Source(Local<String> source_string, const ScriptOrigin& origin,
           CachedData* cached_data = nullptr)
        : source_string(source_string),
          resource_name(origin.ResourceName()),
          resource_line_offset(origin.ResourceLineOffset()),
          resource_column_offset(origin.ResourceColumnOffset()),
          resource_options(origin.Options()),
          source_map_url(origin.SourceMapUrl()),
          host_defined_options(origin.HostDefinedOptions()),
          cached_data(cached_data) {}
    explicit Source(Local<String> source_string, CachedData* cached_data = nullptr)
        : source_string(source_string), cached_data(cached_data) {}
    ~Source() { delete cached_data; }
    Source(const Source&) = delete;
    void operator=(const Source&) = delete;

    const CachedData* GetCachedData() const { return cached_data; }
    const ScriptOriginOptions& GetResourceOptions() const { return resource_options; }

   private:
    friend class ScriptCompiler;
    friend struct internal::HandleAccess;
    friend struct internal::CompilerAccess;
    Local<String> source_string;
    Local<Value> resource_name;
    Local<Integer> resource_line_offset;
    Local<Integer> resource_column_offset;
    ScriptOriginOptions resource_options;
    Local<Value> source_map_url;
    Local<PrimitiveArray> host_defined_options;
    CachedData* cached_data;
  };

  enum CompileOptions { kNoCompileOptions = 0, kConsumeCodeCache, kEagerCompile };

  enum NoCacheReason {
    kNoCacheNoReason = 0,
    kNoCacheBecauseCachingDisabled,
    kNoCacheBecauseNoResource,
    kNoCacheBecauseInlineScript,
    kNoCacheBecauseModule,
    kNoCacheBecauseStreamingSource,
    kNoCacheBecauseInspector,
    kNoCacheBecauseScriptTooSmall,
    kNoCacheBecauseCacheTooCold,
    kNoCacheBecauseV8Extension,
    kNoCacheBecauseExtensionModule,
    kNoCacheBecausePacScript,
    kNoCacheBecauseInDocumentWrite,
    kNoCacheBecauseResourceWithNoCacheHandler,
    kNoCacheBecauseDeferredProduceCodeCache
  };

  static MaybeLocal<UnboundScript> CompileUnboundScript(
      Isolate* isolate, Source* source, CompileOptions options = kNoCompileOptions,
      NoCacheReason no_cache_reason = kNoCacheNoReason);
  static MaybeLocal<Script> Compile(Local<Context> context, Source* source,
                                    CompileOptions options = kNoCompileOptions,
                                    NoCacheReason no_cache_reason = kNoCacheNoReason);
  // A function with the given parameters and body; the extensions' properties are in scope.
  static MaybeLocal<Function> CompileFunctionInContext(
      Local<Context> context, Source* source, size_t arguments_count, Local<String> arguments[],
      size_t context_extension_count, Local<Object> context_extensions[],
      CompileOptions options = kNoCompileOptions, NoCacheReason no_cache_reason = kNoCacheNoReason);
  // Changes whenever caches of one build would not fit another.
  static uint32_t CachedDataVersionTag();
  // Caller owns the result.
  static CachedData* CreateCodeCache(Local<UnboundScript> unbound_script);
  static CachedData* CreateCodeCacheForFunction(Local<Function> function);

  // --- ES modules (see section 8b) ---
  // A source text module compiled in the current context; the origin must say is_module.
  // Top-level `await` is a SyntaxError: modules evaluate synchronously.
  static MaybeLocal<Module> CompileModule(Isolate* isolate, Source* source);
  // --- end of ES modules ---
};

// ===== 8b. ES modules =====

// The script or module a dynamic import() comes from.
class ScriptOrModule {
 public:
  // Its resource name (undefined for code compiled without one).
  Local<Value> GetResourceName();
};

// A source text module record. Its status and exception are tracked by the layer: a graph
// is evaluated depth first, dependencies before the modules that import them, and a module
// that throws leaves every module still on that walk's stack errored with its exception.
class Module {
 public:
  enum Status { kUninstantiated, kInstantiating, kInstantiated, kEvaluating, kEvaluated, kErrored };
  Status GetStatus() const;
  // The exception of an errored module (undefined for any other).
  Local<Value> GetException() const;
  // The module's import specifiers in source order, each once.
  int GetModuleRequestsLength() const;
  Local<String> GetModuleRequest(int i) const;
  // Stays the same for the module's lifetime; distinct modules get distinct numbers.
  int GetIdentityHash() const;

  // Maps one import of `referrer` to the module it names; empty, with an exception thrown,
  // when it cannot. Called once per import while the graph is instantiated; the layer keeps
  // the answers, so later instantiations of graphs that include the module do not ask again.
  typedef MaybeLocal<Module> (*ResolveCallback)(Local<Context> context, Local<String> specifier,
                                                Local<Module> referrer);
  Maybe<bool> InstantiateModule(Local<Context> context, ResolveCallback callback);
  // Runs the module and the modules it imports that have not run; undefined (there is no
  // completion value), or empty with the exception thrown.
  MaybeLocal<Value> Evaluate(Local<Context> context);
  // The namespace object of an instantiated module.
  Local<Value> GetModuleNamespace();
};

// import(): returns the promise the import() expression settles with.
typedef MaybeLocal<Promise> (*HostImportModuleDynamicallyCallback)(Local<Context> context,
                                                                   Local<ScriptOrModule> referrer,
                                                                   Local<String> specifier);
// Fills the import.meta object of `module` on its first use.
typedef void (*HostInitializeImportMetaObjectCallback)(Local<Context> context, Local<Module> module,
                                                       Local<Object> meta);

// ===== end of 8b =====

// ===== 9. Promises and microtasks =====

enum class PromiseHookType { kInit, kResolve, kBefore, kAfter };
// kInit gets the parent promise (or undefined) in `parent`.
typedef void (*PromiseHook)(PromiseHookType type, Local<Promise> promise, Local<Value> parent);

enum PromiseRejectEvent {
  kPromiseRejectWithNoHandler = 0,
  kPromiseHandlerAddedAfterReject = 1,
  kPromiseRejectAfterResolved = 2,
  kPromiseResolveAfterResolved = 3
};

class PromiseRejectMessage {
 public:
  PromiseRejectMessage(Local<Promise> promise, PromiseRejectEvent event, Local<Value> value,
                       Local<StackTrace> stack_trace)
      : promise_(promise), event_(event), value_(value), stack_trace_(stack_trace) {}
  Local<Promise> GetPromise() const { return promise_; }
  PromiseRejectEvent GetEvent() const { return event_; }
  Local<Value> GetValue() const { return value_; }
  Local<StackTrace> GetStackTrace() const { return stack_trace_; }

 private:
  Local<Promise> promise_;
  PromiseRejectEvent event_;
  Local<Value> value_;
  Local<StackTrace> stack_trace_;
};

typedef void (*PromiseRejectCallback)(PromiseRejectMessage message);
typedef void (*MicrotaskCallback)(void* data);
enum class MicrotasksPolicy { kExplicit, kScoped, kAuto };

// With the kScoped policy, runs microtasks when the outermost kRunMicrotasks scope closes.
class MicrotasksScope {
 public:
  enum Type { kRunMicrotasks, kDoNotRunMicrotasks };
  MicrotasksScope(Isolate* isolate, Type type);
  ~MicrotasksScope();
  static void PerformCheckpoint(Isolate* isolate);
  static int GetCurrentDepth(Isolate* isolate);
  static bool IsRunningMicrotasks(Isolate* isolate);
  MicrotasksScope(const MicrotasksScope&) = delete;
  void operator=(const MicrotasksScope&) = delete;

 private:
  Isolate* isolate_;
  bool run_;
};

// ===== 10. Isolate =====

// The graph of the embedder's own objects a heap snapshot adds to the engine's: the embedder
// fills it from a callback registered with the heap profiler.
class EmbedderGraph {
 public:
  // One object of the embedder's.
  class Node {
   public:
    Node() = default;
    virtual ~Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    virtual const char* Name() = 0;
    virtual size_t SizeInBytes() = 0;
    // The engine object that wraps this one, if any: the two show as one in snapshots.
    virtual Node* WrapperNode() { return nullptr; }
    virtual bool IsRootNode() { return false; }
    virtual bool IsEmbedderNode() { return true; }
    virtual const char* NamePrefix() { return nullptr; }
  };
  virtual ~EmbedderGraph() = default;
  // The node standing for an engine value.
  virtual Node* V8Node(const Local<Value>& value) = 0;
  virtual Node* AddNode(std::unique_ptr<Node> node) = 0;
  virtual void AddEdge(Node* from, Node* to) = 0;
};

// ----- Heap snapshots (begin) -----

// Receives a serialised snapshot in pieces of at most GetChunkSize() bytes of ASCII text.
class OutputStream {
 public:
  enum WriteResult { kContinue = 0, kAbort = 1 };
  virtual ~OutputStream() = default;
  virtual void EndOfStream() = 0;
  virtual int GetChunkSize() { return 1024; }
  virtual WriteResult WriteAsciiChunk(char* data, int size) = 0;
};

// Told how far a snapshot has come; kAbort gives up the snapshot.
class ActivityControl {
 public:
  enum ControlOption { kContinue = 0, kAbort = 1 };
  virtual ~ActivityControl() = default;
  virtual ControlOption ReportProgressValue(int done, int total) = 0;
};

// A picture of the heap at one moment: every object reachable from the roots with its size and
// references, the embedder's objects merged in. Owned by the profiler until Delete().
class HeapSnapshot {
 public:
  enum SerializationFormat { kJSON = 0 };

  // Writes the snapshot in V8's JSON snapshot format, then calls EndOfStream; stops early
  // when the stream asks to.
  void Serialize(OutputStream* stream, SerializationFormat format = kJSON) const;
  void Delete();

  HeapSnapshot() = delete;
  HeapSnapshot(const HeapSnapshot&) = delete;
  void operator=(const HeapSnapshot&) = delete;
};

// ----- Heap snapshots (end) -----

// The isolate's heap profiler. It keeps what the embedder registers for heap snapshots (the
// graph callbacks, and whether allocations are tracked) and the snapshots it took.
class HeapProfiler {
 public:
  typedef void (*BuildEmbedderGraphCallback)(Isolate* isolate, EmbedderGraph* graph, void* data);
  void AddBuildEmbedderGraphCallback(BuildEmbedderGraphCallback callback, void* data);
  void RemoveBuildEmbedderGraphCallback(BuildEmbedderGraphCallback callback, void* data);
  void StartTrackingHeapObjects(bool track_allocations = false);
  void StopTrackingHeapObjects();

  // ----- Heap snapshots (begin) -----
  // Names the global objects of a snapshot.
  class ObjectNameResolver {
   public:
    virtual const char* GetName(Local<Object> object) = 0;

   protected:
    virtual ~ObjectNameResolver() = default;
  };
  // Collects nothing while it walks the heap; null when the control aborted it.
  const HeapSnapshot* TakeHeapSnapshot(ActivityControl* control = nullptr,
                                       ObjectNameResolver* global_object_name_resolver = nullptr);
  // ----- Heap snapshots (end) -----

  HeapProfiler() = delete;
  HeapProfiler(const HeapProfiler&) = delete;
  void operator=(const HeapProfiler&) = delete;
};

// Heap sizes an isolate may grow to.
class ResourceConstraints {
 public:
  ResourceConstraints()
      : max_semi_space_size_in_kb_(0),
        max_old_space_size_(0),
        stack_limit_(nullptr),
        code_range_size_(0) {}
  void ConfigureDefaults(uint64_t physical_memory, uint64_t virtual_memory_limit);
  size_t max_semi_space_size_in_kb() const { return max_semi_space_size_in_kb_; }
  void set_max_semi_space_size_in_kb(size_t limit_in_kb) {
    max_semi_space_size_in_kb_ = limit_in_kb;
  }
  // Megabytes.
  size_t max_old_space_size() const { return max_old_space_size_; }
  void set_max_old_space_size(size_t limit_in_mb) { max_old_space_size_ = limit_in_mb; }
  uint32_t* stack_limit() const { return stack_limit_; }
  void set_stack_limit(uint32_t* value) { stack_limit_ = value; }
  size_t code_range_size() const { return code_range_size_; }
  void set_code_range_size(size_t limit_in_mb) { code_range_size_ = limit_in_mb; }

 private:
  size_t max_semi_space_size_in_kb_;
  size_t max_old_space_size_;
  uint32_t* stack_limit_;
  size_t code_range_size_;
};

class HeapStatistics {
 public:
  HeapStatistics();
  size_t total_heap_size() { return total_heap_size_; }
  size_t total_heap_size_executable() { return total_heap_size_executable_; }
  size_t total_physical_size() { return total_physical_size_; }
  size_t total_available_size() { return total_available_size_; }
  size_t used_heap_size() { return used_heap_size_; }
  size_t heap_size_limit() { return heap_size_limit_; }
  size_t malloced_memory() { return malloced_memory_; }
  size_t peak_malloced_memory() { return peak_malloced_memory_; }
  size_t number_of_native_contexts() { return number_of_native_contexts_; }
  size_t number_of_detached_contexts() { return number_of_detached_contexts_; }
  size_t does_zap_garbage() { return does_zap_garbage_; }

 private:
  friend class Isolate;
  size_t total_heap_size_;
  size_t total_heap_size_executable_;
  size_t total_physical_size_;
  size_t total_available_size_;
  size_t used_heap_size_;
  size_t heap_size_limit_;
  size_t malloced_memory_;
  size_t peak_malloced_memory_;
  size_t number_of_native_contexts_;
  size_t number_of_detached_contexts_;
  bool does_zap_garbage_;
};

class HeapSpaceStatistics {
 public:
  HeapSpaceStatistics();
  const char* space_name() { return space_name_; }
  size_t space_size() { return space_size_; }
  size_t space_used_size() { return space_used_size_; }
  size_t space_available_size() { return space_available_size_; }
  size_t physical_space_size() { return physical_space_size_; }

 private:
  friend class Isolate;
  const char* space_name_;
  size_t space_size_;
  size_t space_used_size_;
  size_t space_available_size_;
  size_t physical_space_size_;
};

// Kinds of collection, as bits: callbacks name the kinds they want.
enum GCType {
  kGCTypeScavenge = 1 << 0,
  kGCTypeMarkSweepCompact = 1 << 1,
  kGCTypeIncrementalMarking = 1 << 2,
  kGCTypeProcessWeakCallbacks = 1 << 3,
  kGCTypeAll = kGCTypeScavenge | kGCTypeMarkSweepCompact | kGCTypeIncrementalMarking |
               kGCTypeProcessWeakCallbacks
};

enum GCCallbackFlags {
  kNoGCCallbackFlags = 0,
  kGCCallbackFlagConstructRetainedObjectInfos = 1 << 1,
  kGCCallbackFlagForced = 1 << 2,
  kGCCallbackFlagSynchronousPhantomCallbackProcessing = 1 << 3,
  kGCCallbackFlagCollectAllAvailableGarbage = 1 << 4,
  kGCCallbackFlagCollectAllExternalMemory = 1 << 5,
  kGCCallbackScheduleIdleGarbageCollection = 1 << 6
};

typedef void (*MessageCallback)(Local<Message> message, Local<Value> data);
typedef void (*FatalErrorCallback)(const char* location, const char* message);
typedef void (*OOMErrorCallback)(const char* location, bool is_heap_oom);
typedef bool (*AllowWasmCodeGenerationCallback)(Local<Context> context, Local<String> source);
typedef void (*InterruptCallback)(Isolate* isolate, void* data);

// One engine instance: a heap, its contexts and one thread at a time.
class Isolate {
 public:
  struct CreateParams {
    CreateParams()
        : array_buffer_allocator(nullptr),
          only_terminate_in_safe_scope(false),
          allow_atomics_wait(true) {}
    ResourceConstraints constraints;
    // Required: backing stores of ArrayBuffers.
    ArrayBuffer::Allocator* array_buffer_allocator;
    bool only_terminate_in_safe_scope;
    bool allow_atomics_wait;
  };

  // Enters the isolate for its extent.
  class Scope {
   public:
    explicit Scope(Isolate* isolate) : isolate_(isolate) { isolate->Enter(); }
    ~Scope() { isolate_->Exit(); }
    Scope(const Scope&) = delete;
    void operator=(const Scope&) = delete;

   private:
    Isolate* const isolate_;
  };

  // Forbids running script in its extent.
  class DisallowJavascriptExecutionScope {
   public:
    enum OnFailure { CRASH_ON_FAILURE, THROW_ON_FAILURE, DUMP_ON_FAILURE };
    DisallowJavascriptExecutionScope(Isolate* isolate, OnFailure on_failure);
    ~DisallowJavascriptExecutionScope();
    DisallowJavascriptExecutionScope(const DisallowJavascriptExecutionScope&) = delete;
    void operator=(const DisallowJavascriptExecutionScope&) = delete;

   private:
    Isolate* isolate_;
    OnFailure on_failure_;
  };

  class AllowJavascriptExecutionScope {
   public:
    explicit AllowJavascriptExecutionScope(Isolate* isolate);
    ~AllowJavascriptExecutionScope();
    AllowJavascriptExecutionScope(const AllowJavascriptExecutionScope&) = delete;
    void operator=(const AllowJavascriptExecutionScope&) = delete;

   private:
    Isolate* isolate_;
    int saved_;
  };

  // Keeps microtasks from running in its extent.
  class SuppressMicrotaskExecutionScope {
   public:
    explicit SuppressMicrotaskExecutionScope(Isolate* isolate);
    ~SuppressMicrotaskExecutionScope();
    SuppressMicrotaskExecutionScope(const SuppressMicrotaskExecutionScope&) = delete;
    void operator=(const SuppressMicrotaskExecutionScope&) = delete;

   private:
    Isolate* isolate_;
  };

  enum GarbageCollectionType { kFullGarbageCollection, kMinorGarbageCollection };

  enum MessageErrorLevel {
    kMessageLog = 1 << 0,
    kMessageDebug = 1 << 1,
    kMessageInfo = 1 << 2,
    kMessageError = 1 << 3,
    kMessageWarning = 1 << 4,
    kMessageAll = kMessageLog | kMessageDebug | kMessageInfo | kMessageError | kMessageWarning
  };

  typedef void (*GCCallback)(Isolate* isolate, GCType type, GCCallbackFlags flags);
  typedef void (*GCCallbackWithData)(Isolate* isolate, GCType type, GCCallbackFlags flags,
                                     void* data);
  typedef bool (*AbortOnUncaughtExceptionCallback)(Isolate*);

  // Life cycle. New returns null when the engine cannot start one.
  static Isolate* New(const CreateParams& params);
  static Isolate* GetCurrent();
  void Dispose();
  void Enter();
  void Exit();
  // Frees per-thread state of threads that no longer use the isolate.
  void DiscardThreadSpecificMetadata();

  // Embedder slots.
  void SetData(uint32_t slot, void* data);
  void* GetData(uint32_t slot);
  static uint32_t GetNumberOfDataSlots();

  // Contexts.
  bool InContext();
  // The context of the running function (or the innermost entered one).
  Local<Context> GetCurrentContext();
  // The innermost context entered through the API.
  Local<Context> GetEnteredContext();
  Local<Context> GetEnteredOrMicrotaskContext();
  Local<Context> GetIncumbentContext();

  // Exceptions and messages.
  Local<Value> ThrowException(Local<Value> exception);
  bool AddMessageListener(MessageCallback that, Local<Value> data = Local<Value>());
  bool AddMessageListenerWithErrorLevels(MessageCallback that, int message_levels,
                                         Local<Value> data = Local<Value>());
  void RemoveMessageListeners(MessageCallback that);
  void SetCaptureStackTraceForUncaughtExceptions(
      bool capture, int frame_limit = 10,
      StackTrace::StackTraceOptions options = StackTrace::kOverview);
  void SetAbortOnUncaughtExceptionCallback(AbortOnUncaughtExceptionCallback callback);
  void SetFatalErrorHandler(FatalErrorCallback that);
  void SetOOMErrorHandler(OOMErrorCallback that);
  void SetAllowWasmCodeGenerationCallback(AllowWasmCodeGenerationCallback callback);

  // Termination and interrupts; TerminateExecution and RequestInterrupt work from any thread.
  void TerminateExecution();
  bool IsExecutionTerminating();
  void CancelTerminateExecution();
  // Runs `callback` on the isolate's thread at the next safe point of running script.
  void RequestInterrupt(InterruptCallback callback, void* data);

  // Microtasks and promises.
  void RunMicrotasks();
  void EnqueueMicrotask(Local<Function> microtask);
  void EnqueueMicrotask(MicrotaskCallback callback, void* data = nullptr);
  void SetMicrotasksPolicy(MicrotasksPolicy policy);
  MicrotasksPolicy GetMicrotasksPolicy() const;
  void SetPromiseHook(PromiseHook hook);
  void SetPromiseRejectCallback(PromiseRejectCallback callback);

  // --- ES modules (see section 8b) ---
  // Without a callback, import() rejects with an Error.
  void SetHostImportModuleDynamicallyCallback(HostImportModuleDynamicallyCallback callback);
  void SetHostInitializeImportMetaObjectCallback(HostInitializeImportMetaObjectCallback callback);
  // --- end of ES modules ---

  // Heap.
  void GetHeapStatistics(HeapStatistics* heap_statistics);
  size_t NumberOfHeapSpaces();
  bool GetHeapSpaceStatistics(HeapSpaceStatistics* space_statistics, size_t index);
  // Memory kept alive by engine objects outside the engine's heap; returns the new total.
  int64_t AdjustAmountOfExternalAllocatedMemory(int64_t change_in_bytes);
  void LowMemoryNotification();
  void RequestGarbageCollectionForTesting(GarbageCollectionType type);
  void AddGCPrologueCallback(GCCallbackWithData callback, void* data = nullptr,
                             GCType gc_type_filter = kGCTypeAll);
  void AddGCPrologueCallback(GCCallback callback, GCType gc_type_filter = kGCTypeAll);
  void RemoveGCPrologueCallback(GCCallbackWithData callback, void* data = nullptr);
  void RemoveGCPrologueCallback(GCCallback callback);
  void AddGCEpilogueCallback(GCCallbackWithData callback, void* data = nullptr,
                             GCType gc_type_filter = kGCTypeAll);
  void AddGCEpilogueCallback(GCCallback callback, GCType gc_type_filter = kGCTypeAll);
  void RemoveGCEpilogueCallback(GCCallbackWithData callback, void* data = nullptr);
  void RemoveGCEpilogueCallback(GCCallback callback);
  HeapProfiler* GetHeapProfiler();

  // Hints.
  void SetIdle(bool is_idle);
  void SetStackLimit(uintptr_t stack_limit);
  bool IsDead();

  Isolate(const Isolate&) = delete;
  void operator=(const Isolate&) = delete;

 private:
  Isolate() = delete;
  ~Isolate() = delete;
};

// Serialises use of an isolate between threads. One thread per isolate is the supported case.
class Locker {
 public:
  explicit Locker(Isolate* isolate);
  ~Locker();
  static bool IsLocked(Isolate* isolate);
  static bool IsActive();
  Locker(const Locker&) = delete;
  void operator=(const Locker&) = delete;

 private:
  Isolate* isolate_;
  bool top_level_;
};

class Unlocker {
 public:
  explicit Unlocker(Isolate* isolate);
  ~Unlocker();
  Unlocker(const Unlocker&) = delete;
  void operator=(const Unlocker&) = delete;

 private:
  Isolate* isolate_;
  int depth_;  // of the Lockers it suspends
};

// ===== 11. Process-wide =====

typedef bool (*EntropySource)(unsigned char* buffer, size_t length);

class V8 {
 public:
  static const char* GetVersion();
  // Call in this order: InitializePlatform, Initialize ... Dispose, ShutdownPlatform.
  static void InitializePlatform(Platform* platform);
  static bool Initialize();
  static bool Dispose();
  static void ShutdownPlatform();
  static void SetEntropySource(EntropySource source);
  // Flags in V8's spelling ("--expose-gc", '-' and '_' alike); "--help" prints the flag list.
  static void SetFlagsFromString(const char* str, int length);
  static void SetFlagsFromString(const char* str) {
    SetFlagsFromString(str, static_cast<int>(std::strlen(str)));
  }
  // With remove_flags, takes recognised flags out of argv; the rest stay, in order.
  static void SetFlagsFromCommandLine(int* argc, char** argv, bool remove_flags);

  // Fatal paths of MaybeLocal::ToLocalChecked and Maybe::FromJust.
  [[noreturn]] static void ToLocalEmpty();
  [[noreturn]] static void FromJustIsNothing();
};

template <class T>
Local<T> MaybeLocal<T>::ToLocalChecked() {
  if (val_ == nullptr) V8::ToLocalEmpty();
  return Local<T>(val_);
}

template <class T>
T Maybe<T>::FromJust() const {
  if (!has_value_) V8::FromJustIsNothing();
  return value_;
}

// ===== 12. Contexts =====

// Named extensions to install in a new context (none are provided; kept for the signature).
class ExtensionConfiguration {
 public:
  ExtensionConfiguration() : name_count_(0), names_(nullptr) {}
  ExtensionConfiguration(int name_count, const char* names[])
      : name_count_(name_count), names_(names) {}
  int name_count_;
  const char** names_;
};

// A global object with its own built-ins. All contexts of an isolate share one heap, and
// objects pass between them directly.
class Context {
 public:
  static Local<Context> New(
      Isolate* isolate, ExtensionConfiguration* extensions = nullptr,
      MaybeLocal<ObjectTemplate> global_template = MaybeLocal<ObjectTemplate>(),
      MaybeLocal<Value> global_object = MaybeLocal<Value>());

  // The global object (what `globalThis` is in the context).
  Local<Object> Global();
  void DetachGlobal();
  Isolate* GetIsolate();

  // Makes this the current context until the matching Exit.
  void Enter();
  void Exit();

  // Security tokens are kept; contexts of one isolate may always reach each other.
  void SetSecurityToken(Local<Value> token);
  void UseDefaultSecurityToken();
  Local<Value> GetSecurityToken();

  // Embedder data: a value or an aligned pointer per slot.
  enum EmbedderDataFields { kDebugIdIndex = 0 };
  uint32_t GetNumberOfEmbedderDataFields();
  Local<Value> GetEmbedderData(int index);
  void SetEmbedderData(int index, Local<Value> value);
  void* GetAlignedPointerFromEmbedderData(int index);
  void SetAlignedPointerInEmbedderData(int index, void* value);
  Local<Object> GetExtrasBindingObject();

  // eval and new Function.
  void AllowCodeGenerationFromStrings(bool allow);
  bool IsCodeGenerationFromStringsAllowed();
  void SetErrorMessageForCodeGenerationFromStrings(Local<String> message);

  // Enters the context for its extent.
  class Scope {
   public:
    explicit Scope(Local<Context> context) : context_(context) { context_->Enter(); }
    ~Scope() { context_->Exit(); }
    Scope(const Scope&) = delete;
    void operator=(const Scope&) = delete;

   private:
    Local<Context> context_;
  };
};

// ===== 13. Value serialization =====

// Writes values in V8's structured-clone wire format (version 13): what another isolate, or a
// later run, reads back with ValueDeserializer. Objects met twice are written once and then
// referred to, so cycles survive.
//
// The delegates' virtual functions are all defined here, so that code built with RTTI can
// derive from them although the engine is built without.
class ValueSerializer {
 public:
  // Throws the plain Error V8 throws for a value that cannot be cloned.
  static void ThrowCannotClone(Isolate* isolate, Local<Value> value);

  class Delegate {
   public:
    virtual ~Delegate() = default;
    // Makes the exception for a value that cannot be cloned (message: its detail text and
    // " could not be cloned.") and throws it.
    virtual void ThrowDataCloneError(Local<String> message) = 0;
    // Writes an object made from a template with internal fields, or any ArrayBufferView when
    // SetTreatArrayBufferViewsAsHostObjects is on. Nothing when it threw. The default throws
    // the data-clone error.
    virtual Maybe<bool> WriteHostObject(Isolate* isolate, Local<Object> object) {
      ThrowCannotClone(isolate, object);
      return Nothing<bool>();
    }
    // The id to write for a SharedArrayBuffer. The default throws the data-clone error.
    virtual Maybe<uint32_t> GetSharedArrayBufferId(Isolate* isolate,
                                                   Local<SharedArrayBuffer> shared_array_buffer) {
      ThrowCannotClone(isolate, shared_array_buffer);
      return Nothing<uint32_t>();
    }
    // The output's memory (realloc and free by default); null when out of memory.
    virtual void* ReallocateBufferMemory(void* old_buffer, size_t size, size_t* actual_size) {
      *actual_size = size;
      return std::realloc(old_buffer, size);
    }
    virtual void FreeBufferMemory(void* buffer) { std::free(buffer); }
  };

  explicit ValueSerializer(Isolate* isolate);
  ValueSerializer(Isolate* isolate, Delegate* delegate);
  ~ValueSerializer();
  ValueSerializer(const ValueSerializer&) = delete;
  void operator=(const ValueSerializer&) = delete;

  // The version tag and number; once, before the first value.
  void WriteHeader();
  // Nothing, with the exception thrown, when the value (or something in it) cannot be cloned.
  Maybe<bool> WriteValue(Local<Context> context, Local<Value> value);
  // Hands over what was written (free it with the delegate's FreeBufferMemory, or free());
  // the serializer holds nothing afterwards.
  std::pair<uint8_t*, size_t> Release();
  // Later occurrences of `array_buffer` are written as a reference to `transfer_id`.
  void TransferArrayBuffer(uint32_t transfer_id, Local<ArrayBuffer> array_buffer);
  void SetTreatArrayBufferViewsAsHostObjects(bool mode);

  // Raw writers for delegates: a varint, two varint halves' worth as one varint, a double,
  // bytes as they are.
  void WriteUint32(uint32_t value);
  void WriteUint64(uint64_t value);
  void WriteDouble(double value);
  void WriteRawBytes(const void* source, size_t length);

  struct PrivateData;

 private:
  PrivateData* private_;
};

// Reads what ValueSerializer wrote. The input must stay unchanged while the deserializer
// reads it; nothing is copied in.
class ValueDeserializer {
 public:
  // Throws "Unable to deserialize cloned data.".
  static void ThrowReadError(Isolate* isolate);

  class Delegate {
   public:
    virtual ~Delegate() = default;
    // Reads a host object. The default throws "Unable to deserialize cloned data.".
    virtual MaybeLocal<Object> ReadHostObject(Isolate* isolate) {
      ThrowReadError(isolate);
      return MaybeLocal<Object>();
    }
    // The SharedArrayBuffer behind an id no TransferSharedArrayBuffer call named. The default
    // fails the read.
    virtual MaybeLocal<SharedArrayBuffer> GetSharedArrayBufferFromId(Isolate* isolate,
                                                                     uint32_t clone_id) {
      ThrowReadError(isolate);
      return MaybeLocal<SharedArrayBuffer>();
    }
  };

  ValueDeserializer(Isolate* isolate, const uint8_t* data, size_t size);
  ValueDeserializer(Isolate* isolate, const uint8_t* data, size_t size, Delegate* delegate);
  ~ValueDeserializer();
  ValueDeserializer(const ValueDeserializer&) = delete;
  void operator=(const ValueDeserializer&) = delete;

  // Reads the version header; Nothing, with an exception thrown, for a version other than 13.
  Maybe<bool> ReadHeader(Local<Context> context);
  // Empty, with an exception thrown, for input that is truncated, corrupt or too deep.
  MaybeLocal<Value> ReadValue(Local<Context> context);
  // References to `transfer_id` in the input resolve to this buffer.
  void TransferArrayBuffer(uint32_t transfer_id, Local<ArrayBuffer> array_buffer);
  void TransferSharedArrayBuffer(uint32_t transfer_id,
                                 Local<SharedArrayBuffer> shared_array_buffer);
  uint32_t GetWireFormatVersion() const;

  // Raw readers for delegates: false at the end of the input or on a malformed number.
  // ReadRawBytes points into the input.
  bool ReadUint32(uint32_t* value);
  bool ReadUint64(uint64_t* value);
  bool ReadDouble(double* value);
  bool ReadRawBytes(size_t length, const void** data);

  struct PrivateData;

 private:
  PrivateData* private_;
};

// ===== Inline handle functions =====

template <class T>
Local<T> Local<T>::New(Isolate* isolate, Local<T> that) {
  if (that.IsEmpty()) return Local<T>();
  return Local<T>(reinterpret_cast<T*>(
      internal::CreateHandle(isolate, reinterpret_cast<const internal::Slot*>(that.val_))));
}

template <class T>
Local<T> Local<T>::New(Isolate* isolate, const PersistentBase<T>& that) {
  if (that.IsEmpty()) return Local<T>();
  return Local<T>(reinterpret_cast<T*>(internal::CreateHandleFromGlobal(
      isolate, reinterpret_cast<const internal::Slot*>(that.val_))));
}

template <class T>
template <class S>
bool Local<T>::operator==(const PersistentBase<S>& that) const {
  return internal::SameSlot(val_, that.val_);
}

template <class T>
Local<T> Eternal<T>::Get(Isolate* isolate) const {
  if (val_ == nullptr) return Local<T>();
  return Local<T>::New(isolate, Local<T>(val_));
}

template <class T>
template <class S>
void Eternal<T>::Set(Isolate* isolate, Local<S> handle) {
  static_assert(std::is_base_of<T, S>::value, "type check");
  val_ = reinterpret_cast<T*>(
      internal::Eternalize(isolate, reinterpret_cast<const internal::Slot*>(*handle)));
}

}  // namespace v8

#endif  // ZELK_ENGINE_V8_H_
