// A fixed-length array of numbers that native code and script share without copying: the
// native side holds a pointer into the memory, script a typed array over the same memory.
#ifndef SRC_CORE_ALIASED_BUFFER_H_
#define SRC_CORE_ALIASED_BUFFER_H_

#include <cinttypes>

#include "core/util.h"
#include "v8.h"

namespace zelk {

template <class NativeT, class V8T, typename = std::enable_if_t<std::is_scalar<NativeT>::value>>
class AliasedBuffer {
 public:
  // Owns `count` zero-filled elements.
  AliasedBuffer(v8::Isolate* isolate, const size_t count)
      : isolate_(isolate), count_(count), byte_offset_(0), free_buffer_(true) {
    CHECK_GT(count, 0);
    const v8::HandleScope handle_scope(isolate_);
    const size_t size_in_bytes = MultiplyWithOverflowCheck(sizeof(NativeT), count);
    buffer_ = Calloc<NativeT>(count);
    // The engine never frees the memory: this object does.
    v8::Local<v8::ArrayBuffer> ab = v8::ArrayBuffer::New(
        isolate_, buffer_, size_in_bytes, v8::ArrayBufferCreationMode::kExternalized);
    v8::Local<V8T> js_array = V8T::New(ab, byte_offset_, count);
    js_array_ = v8::Global<V8T>(isolate, js_array);
  }

  // A view of `count` elements at `byte_offset` into the memory of `root`, which must
  // outlive it.
  AliasedBuffer(v8::Isolate* isolate, const size_t byte_offset, const size_t count,
                const AliasedBuffer<uint8_t, v8::Uint8Array>& root)
      : isolate_(isolate), count_(count), byte_offset_(byte_offset), free_buffer_(false) {
    const v8::HandleScope handle_scope(isolate_);
    v8::Local<v8::ArrayBuffer> ab = root.GetArrayBuffer();

    // The view must be aligned to its element size and lie inside the root.
    CHECK_EQ(byte_offset & (sizeof(NativeT) - 1), 0);
    CHECK_LE(sizeof(NativeT) * count, ab->ByteLength() - byte_offset);

    buffer_ =
        reinterpret_cast<NativeT*>(const_cast<uint8_t*>(root.GetNativeBuffer() + byte_offset));
    v8::Local<V8T> js_array = V8T::New(ab, byte_offset, count);
    js_array_ = v8::Global<V8T>(isolate, js_array);
  }

  // A second view of the same memory; it never frees it and must not outlive `that`.
  AliasedBuffer(const AliasedBuffer& that)
      : isolate_(that.isolate_),
        count_(that.count_),
        byte_offset_(that.byte_offset_),
        buffer_(that.buffer_),
        free_buffer_(false) {
    js_array_ = v8::Global<V8T>(that.isolate_, that.GetJSArray());
  }

  AliasedBuffer& operator=(AliasedBuffer&& that) noexcept {
    if (free_buffer_ && buffer_ != nullptr) free(buffer_);
    js_array_.Reset();
    isolate_ = that.isolate_;
    count_ = that.count_;
    byte_offset_ = that.byte_offset_;
    buffer_ = that.buffer_;
    free_buffer_ = that.free_buffer_;

    js_array_.Reset(isolate_, that.js_array_);

    that.buffer_ = nullptr;
    that.js_array_.Reset();
    return *this;
  }

  AliasedBuffer& operator=(const AliasedBuffer&) = delete;

  ~AliasedBuffer() {
    if (free_buffer_ && buffer_ != nullptr) free(buffer_);
    js_array_.Reset();
  }

  // An element, read and written in place; the compound forms update it in place.
  class Reference {
   public:
    Reference(AliasedBuffer<NativeT, V8T>* aliased_buffer, size_t index)
        : aliased_buffer_(aliased_buffer), index_(index) {}

    Reference(const Reference& that) : aliased_buffer_(that.aliased_buffer_), index_(that.index_) {}

    inline Reference& operator=(const NativeT& val) {
      aliased_buffer_->SetValue(index_, val);
      return *this;
    }

    inline Reference& operator=(const Reference& val) { return *this = static_cast<NativeT>(val); }

    operator NativeT() const { return aliased_buffer_->GetValue(index_); }

    inline Reference& operator+=(const NativeT& val) {
      const NativeT current = aliased_buffer_->GetValue(index_);
      aliased_buffer_->SetValue(index_, current + val);
      return *this;
    }

    inline Reference& operator+=(const Reference& val) {
      return this->operator+=(static_cast<NativeT>(val));
    }

    inline Reference& operator-=(const NativeT& val) {
      const NativeT current = aliased_buffer_->GetValue(index_);
      aliased_buffer_->SetValue(index_, current - val);
      return *this;
    }

   private:
    AliasedBuffer<NativeT, V8T>* aliased_buffer_;
    size_t index_;
  };

  v8::Local<V8T> GetJSArray() const { return js_array_.Get(isolate_); }

  // The ArrayBuffer behind the typed array (used on the uint8 root of views).
  v8::Local<v8::ArrayBuffer> GetArrayBuffer() const { return GetJSArray()->Buffer(); }

  inline const NativeT* GetNativeBuffer() const { return buffer_; }
  inline const NativeT* operator*() const { return GetNativeBuffer(); }

  inline void SetValue(const size_t index, NativeT value) {
    DCHECK_LT(index, count_);
    buffer_[index] = value;
  }

  inline const NativeT GetValue(const size_t index) const {
    DCHECK_LT(index, count_);
    return buffer_[index];
  }

  Reference operator[](size_t index) { return Reference(this, index); }

  NativeT operator[](size_t index) const { return GetValue(index); }

  size_t Length() const { return count_; }

 private:
  v8::Isolate* isolate_;
  size_t count_;
  size_t byte_offset_;
  NativeT* buffer_;
  v8::Global<V8T> js_array_;
  bool free_buffer_;
};

}  // namespace zelk

#endif  // SRC_CORE_ALIASED_BUFFER_H_
