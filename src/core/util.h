// Assertions, small buffers and allocation helpers shared by all native code.
#ifndef SRC_CORE_UTIL_H_
#define SRC_CORE_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include "v8.h"

namespace zelk {

// ---------------------------------------------------------------------------
// Assertions. Every site owns a static record {file, line, condition, function};
// only its address is passed, so a CHECK costs one compare on the fast path.

#define ZELK_STRINGIFY_(x) #x
#define ZELK_STRINGIFY_LINE(x) ZELK_STRINGIFY_(x)

#if defined(__GNUC__)
#define LIKELY(expr) __builtin_expect(!!(expr), 1)
#define UNLIKELY(expr) __builtin_expect(!!(expr), 0)
#define PRETTY_FUNCTION_NAME __PRETTY_FUNCTION__
#else
#define LIKELY(expr) expr
#define UNLIKELY(expr) expr
#define PRETTY_FUNCTION_NAME ""
#endif

using AssertionRecord = const char* const[4];

[[noreturn]] void Assert(const char* const (*record)[4]);
[[noreturn]] void Abort();
// Ends the process with SIGABRT at once, without a backtrace.
[[noreturn]] void RaiseAbort();
void DumpBacktrace(FILE* fp);
void PrintErrorString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The engine's fatal-error handler and its native-caller twin.
[[noreturn]] void OnFatalError(const char* location, const char* message);
[[noreturn]] void FatalError(const char* location, const char* message);

#define ZELK_ASSERT_AT(condition_text, function)                                                  \
  do {                                                                                            \
    static const char* const zelk_assertion_record[4] = {__FILE__, ZELK_STRINGIFY_LINE(__LINE__), \
                                                         condition_text, function};               \
    ::zelk::Assert(&zelk_assertion_record);                                                       \
  } while (0)

#define CHECK(expr)                                \
  do {                                             \
    if (UNLIKELY(!(expr))) {                       \
      ZELK_ASSERT_AT(#expr, PRETTY_FUNCTION_NAME); \
    }                                              \
  } while (0)

// Like CHECK, with a text that states the broken rule in place of the condition.
#define CHECK_WITH_MSG(expr, message)                \
  do {                                               \
    if (UNLIKELY(!(expr))) {                         \
      ZELK_ASSERT_AT(message, PRETTY_FUNCTION_NAME); \
    }                                                \
  } while (0)

#define CHECK_EQ(a, b) CHECK((a) == (b))
#define CHECK_NE(a, b) CHECK((a) != (b))
#define CHECK_GE(a, b) CHECK((a) >= (b))
#define CHECK_GT(a, b) CHECK((a) > (b))
#define CHECK_LE(a, b) CHECK((a) <= (b))
#define CHECK_LT(a, b) CHECK((a) < (b))
#define CHECK_NULL(val) CHECK((val) == nullptr)
#define CHECK_NOT_NULL(val) CHECK((val) != nullptr)
#define CHECK_IMPLIES(a, b) CHECK(!(a) || (b))

#ifdef DEBUG_CHECKS
#define DCHECK(expr) CHECK(expr)
#define DCHECK_EQ(a, b) CHECK_EQ(a, b)
#define DCHECK_NE(a, b) CHECK_NE(a, b)
#define DCHECK_GE(a, b) CHECK_GE(a, b)
#define DCHECK_GT(a, b) CHECK_GT(a, b)
#define DCHECK_LE(a, b) CHECK_LE(a, b)
#define DCHECK_LT(a, b) CHECK_LT(a, b)
#define DCHECK_NULL(val) CHECK_NULL(val)
#define DCHECK_NOT_NULL(val) CHECK_NOT_NULL(val)
#define DCHECK_IMPLIES(a, b) CHECK_IMPLIES(a, b)
#else
#define DCHECK(expr) \
  do {               \
  } while (0 && (expr))
#define DCHECK_EQ(a, b) DCHECK((a) == (b))
#define DCHECK_NE(a, b) DCHECK((a) != (b))
#define DCHECK_GE(a, b) DCHECK((a) >= (b))
#define DCHECK_GT(a, b) DCHECK((a) > (b))
#define DCHECK_LE(a, b) DCHECK((a) <= (b))
#define DCHECK_LT(a, b) DCHECK((a) < (b))
#define DCHECK_NULL(val) DCHECK((val) == nullptr)
#define DCHECK_NOT_NULL(val) DCHECK((val) != nullptr)
#define DCHECK_IMPLIES(a, b) DCHECK(!(a) || (b))
#endif

// Code that must never be reached: report the site and abort.
#define UNREACHABLE() ZELK_ASSERT_AT("unreachable code", PRETTY_FUNCTION_NAME)
#define ABORT() ::zelk::Abort()

#define ZELK_DISALLOW_COPY_AND_ASSIGN(TypeName) \
  TypeName(const TypeName&) = delete;           \
  TypeName& operator=(const TypeName&) = delete

// Marks a result as deliberately unused.
template <typename T>
inline void USE(T&&) {}

// Script strings from C text, named by the text's encoding: each byte one character
// (Latin-1) or UTF-8. A length of -1 means "up to the terminating NUL". The *Internalized
// forms give the engine's unique copy, for property names and other keys made often.
inline v8::Local<v8::String> Latin1String(v8::Isolate* isolate, const char* text, int length = -1) {
  return v8::String::NewFromOneByte(isolate, reinterpret_cast<const uint8_t*>(text),
                                    v8::NewStringType::kNormal, length)
      .ToLocalChecked();
}
inline v8::Local<v8::String> Latin1Internalized(v8::Isolate* isolate, const char* text,
                                                int length = -1) {
  return v8::String::NewFromOneByte(isolate, reinterpret_cast<const uint8_t*>(text),
                                    v8::NewStringType::kInternalized, length)
      .ToLocalChecked();
}
inline v8::Local<v8::String> Utf8String(v8::Isolate* isolate, const char* text, int length = -1) {
  return v8::String::NewFromUtf8(isolate, text, v8::NewStringType::kNormal, length)
      .ToLocalChecked();
}
inline v8::Local<v8::String> Utf8Internalized(v8::Isolate* isolate, const char* text,
                                              int length = -1) {
  return v8::String::NewFromUtf8(isolate, text, v8::NewStringType::kInternalized, length)
      .ToLocalChecked();
}

// The same for the whole of a std::string, which may hold NUL bytes.
inline v8::Local<v8::String> Latin1String(v8::Isolate* isolate, const std::string& text) {
  return Latin1String(isolate, text.data(), static_cast<int>(text.size()));
}
inline v8::Local<v8::String> Utf8String(v8::Isolate* isolate, const std::string& text) {
  return Utf8String(isolate, text.data(), static_cast<int>(text.size()));
}
inline v8::Local<v8::String> Utf8Internalized(v8::Isolate* isolate, const std::string& text) {
  return Utf8Internalized(isolate, text.data(), static_cast<int>(text.size()));
}

template <typename T, size_t N>
constexpr size_t arraysize(const T (&)[N]) {
  return N;
}

// The address of the object that holds `pointer` as its member `field`.
template <typename Inner, typename Outer>
Outer* ContainerOf(Inner Outer::*field, Inner* pointer) {
  const uintptr_t offset = reinterpret_cast<uintptr_t>(&(static_cast<Outer*>(nullptr)->*field));
  return reinterpret_cast<Outer*>(reinterpret_cast<uintptr_t>(pointer) - offset);
}

// ---------------------------------------------------------------------------
// Intrusive doubly-linked lists: the node is a member of the listed object, so adding and
// removing allocate nothing. A node is a pair of pointers, previous then next. The class
// of the listed objects names its node through a specialisation of ListTraits:
//   static ListNode<T>* node(T*);  static T* from(ListNode<T>*);

template <typename T>
struct ListTraits;

template <typename T>
class ListHead;

template <typename T>
class ListNode {
 public:
  ListNode() : prev_(this), next_(this) {}
  ~ListNode() { Remove(); }
  ListNode(const ListNode&) = delete;
  ListNode& operator=(const ListNode&) = delete;

  bool IsEmpty() const { return prev_ == this; }
  // Unlinks the node; it is then linked to itself.
  void Remove() {
    prev_->next_ = next_;
    next_->prev_ = prev_;
    prev_ = this;
    next_ = this;
  }

 private:
  friend class ListHead<T>;
  friend struct PostmortemOffsets;  // diagnostics/postmortem.cc
  ListNode* prev_;
  ListNode* next_;
};

template <typename T>
class ListHead {
 public:
  class Iterator {
   public:
    T* operator*() const { return ListTraits<T>::from(node_); }
    const Iterator& operator++() {
      node_ = node_->next_;
      return *this;
    }
    bool operator!=(const Iterator& that) const { return node_ != that.node_; }

   private:
    friend class ListHead;
    explicit Iterator(ListNode<T>* node) : node_(node) {}
    ListNode<T>* node_;
  };

  ListHead() = default;
  // Unlinks every node still listed.
  ~ListHead() {
    while (!IsEmpty()) head_.next_->Remove();
  }
  ListHead(const ListHead&) = delete;
  ListHead& operator=(const ListHead&) = delete;

  void PushBack(T* element) {
    ListNode<T>* that = ListTraits<T>::node(element);
    head_.prev_->next_ = that;
    that->prev_ = head_.prev_;
    that->next_ = &head_;
    head_.prev_ = that;
  }
  bool IsEmpty() const { return head_.IsEmpty(); }
  T* PopFront() {
    if (IsEmpty()) return nullptr;
    ListNode<T>* node = head_.next_;
    node->Remove();
    return ListTraits<T>::from(node);
  }
  Iterator begin() const { return Iterator(head_.next_); }
  Iterator end() const { return Iterator(const_cast<ListNode<T>*>(&head_)); }

 private:
  friend struct PostmortemOffsets;  // diagnostics/postmortem.cc
  ListNode<T> head_;
};

// ---------------------------------------------------------------------------
// Allocation. Sizes are checked for overflow; a failed allocation asks the engine
// to free memory and tries once more.

// Tells the current thread's isolate (if any) that memory is short.
void LowMemoryNotification();

template <typename T>
inline T MultiplyWithOverflowCheck(T a, T b) {
  T ret = a * b;
  if (a != 0) CHECK_EQ(b, ret / a);
  return ret;
}

template <typename T>
T* UncheckedRealloc(T* pointer, size_t n) {
  size_t full_size = MultiplyWithOverflowCheck(sizeof(T), n);
  if (full_size == 0) {
    free(pointer);
    return nullptr;
  }
  void* allocated = realloc(pointer, full_size);
  if (UNLIKELY(allocated == nullptr)) {
    LowMemoryNotification();
    allocated = realloc(pointer, full_size);
  }
  return static_cast<T*>(allocated);
}

template <typename T>
inline T* UncheckedMalloc(size_t n) {
  if (n == 0) n = 1;
  return UncheckedRealloc<T>(nullptr, n);
}

template <typename T>
inline T* UncheckedCalloc(size_t n) {
  if (n == 0) n = 1;
  MultiplyWithOverflowCheck(sizeof(T), n);
  return static_cast<T*>(calloc(n, sizeof(T)));
}

template <typename T>
inline T* Realloc(T* pointer, size_t n) {
  T* ret = UncheckedRealloc(pointer, n);
  CHECK_IMPLIES(n > 0, ret != nullptr);
  return ret;
}

template <typename T>
inline T* Malloc(size_t n) {
  T* ret = UncheckedMalloc<T>(n);
  CHECK_IMPLIES(n > 0, ret != nullptr);
  return ret;
}

template <typename T>
inline T* Calloc(size_t n) {
  T* ret = UncheckedCalloc<T>(n);
  CHECK_IMPLIES(n > 0, ret != nullptr);
  return ret;
}

// ---------------------------------------------------------------------------
// An array of N elements inside the object that moves to the heap when more are
// needed. Always zero-terminated after SetLengthAndZeroTerminate.
template <typename T, size_t kStackStorageSize = 1024>
class MaybeStackBuffer {
 public:
  // Empty, and zero-terminated already.
  MaybeStackBuffer() : length_(0), capacity_(0), buf_(buf_st_) { buf_[0] = T(); }
  explicit MaybeStackBuffer(size_t storage) : MaybeStackBuffer() {
    AllocateSufficientStorage(storage);
  }
  ~MaybeStackBuffer() {
    if (IsAllocated()) free(buf_);
  }
  MaybeStackBuffer(const MaybeStackBuffer&) = delete;
  MaybeStackBuffer& operator=(const MaybeStackBuffer&) = delete;

  const T* out() const { return buf_; }
  T* out() { return buf_; }
  T* operator*() { return buf_; }
  const T* operator*() const { return buf_; }
  T& operator[](size_t index) {
    CHECK_LT(index, length());
    return buf_[index];
  }
  const T& operator[](size_t index) const {
    CHECK_LT(index, length());
    return buf_[index];
  }

  size_t length() const { return length_; }

  // The elements available without growing: the heap block's size once
  // allocated, 0 once invalidated, the inline count otherwise.
  size_t capacity() const {
    return IsAllocated() ? capacity_ : IsInvalidated() ? 0 : kStackStorageSize;
  }

  // Makes room for at least `storage` elements and sets the length to it.
  void AllocateSufficientStorage(size_t storage) {
    CHECK(!IsInvalidated());
    if (storage > capacity()) {
      bool was_allocated = IsAllocated();
      T* allocated_ptr = was_allocated ? buf_ : nullptr;
      buf_ = Realloc(allocated_ptr, storage);
      capacity_ = storage;
      if (!was_allocated && length_ > 0) memcpy(buf_, buf_st_, length_ * sizeof(buf_[0]));
    }
    length_ = storage;
  }

  void SetLength(size_t length) {
    CHECK_LE(length, capacity());
    length_ = length;
  }

  // The element after the last one is set to the zero value of T.
  void SetLengthAndZeroTerminate(size_t length) {
    CHECK_LE(length + 1, capacity());
    SetLength(length);
    buf_[length] = T();
  }

  // Makes the buffer stand for "no value": dereferencing it yields null.
  void Invalidate() {
    CHECK(!IsAllocated());
    length_ = 0;
    buf_ = nullptr;
  }

  bool IsAllocated() const { return !IsInvalidated() && buf_ != buf_st_; }
  bool IsInvalidated() const { return buf_ == nullptr; }

  // Hands the heap block over to the caller; the buffer returns to inline storage.
  void Release() {
    CHECK(IsAllocated());
    buf_ = buf_st_;
    length_ = 0;
    capacity_ = 0;
  }

 private:
  size_t length_;
  size_t capacity_;
  T* buf_;
  T buf_st_[kStackStorageSize];
};

// A malloc'ed block with its length that frees itself; movable, not copyable.
template <typename T>
struct MallocedBuffer {
  T* data;
  size_t size;

  T* release() {
    T* ret = data;
    data = nullptr;
    return ret;
  }

  void Truncate(size_t new_size) {
    CHECK_LE(new_size, size);
    size = new_size;
  }

  MallocedBuffer() : data(nullptr), size(0) {}
  explicit MallocedBuffer(size_t size) : data(Malloc<T>(size)), size(size) {}
  MallocedBuffer(T* data, size_t size) : data(data), size(size) {}
  MallocedBuffer(MallocedBuffer&& other) : data(other.data), size(other.size) {
    other.data = nullptr;
  }
  MallocedBuffer& operator=(MallocedBuffer&& other) {
    this->~MallocedBuffer();
    return *new (this) MallocedBuffer(std::move(other));
  }
  ~MallocedBuffer() { free(data); }
  MallocedBuffer(const MallocedBuffer&) = delete;
  MallocedBuffer& operator=(const MallocedBuffer&) = delete;
};

// ---------------------------------------------------------------------------
// Script values as native text and bytes, zero-terminated; empty when the value cannot be
// converted (the script exception stays pending).

// UTF-8 text; unpaired surrogates become U+FFFD.
class Utf8Value : public MaybeStackBuffer<char> {
 public:
  Utf8Value(v8::Isolate* isolate, v8::Local<v8::Value> value);
  std::string ToString() const { return std::string(out(), length()); }
};

// UTF-16 code units, lone surrogates unchanged.
class TwoByteValue : public MaybeStackBuffer<uint16_t> {
 public:
  TwoByteValue(v8::Isolate* isolate, v8::Local<v8::Value> value);
};

// The UTF-8 text of a string or the bytes of a buffer or other view; null for anything else.
class BufferValue : public MaybeStackBuffer<char> {
 public:
  BufferValue(v8::Isolate* isolate, v8::Local<v8::Value> value);
  std::string ToString() const { return std::string(out(), length()); }
};

// Throws ERR_STRING_TOO_LONG.
void ThrowErrStringTooLong(v8::Isolate* isolate);

// ---------------------------------------------------------------------------
// Process-level helpers.

// The process title followed by the pid in brackets, e.g. "zelk[1234]".
void GetHumanReadableProcessName(char (*name)[1024]);
std::string GetHumanReadableProcessName();

// Splits at commas into an ordered set; empty pieces are kept.
std::set<std::string> ParseCommaSeparatedSet(const std::string& in);

// A copy of `in` with ASCII upper-case letters lowered; other bytes unchanged.
std::string ToLower(const std::string& in);

}  // namespace zelk

#endif  // SRC_CORE_UTIL_H_
