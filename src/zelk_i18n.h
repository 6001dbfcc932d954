#ifndef SRC_ZELK_I18N_H_
#define SRC_ZELK_I18N_H_

// The runtime's layer over ICU. This file starts with the IDNA conversions that the URL host
// parser needs; they use nothing but ICU and can run without an engine.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zelk {
namespace i18n {

enum idna_mode {
  // Check bidi and ContextJ, nontransitional; label and name lengths and hyphen placement
  // are not errors.
  IDNA_DEFAULT = 0,
  // The default options, and no IDNA error counts: only a failing ICU status.
  IDNA_LENIENT = 1,
  // The default options plus the STD3 rules; only hyphen placement is forgiven.
  IDNA_STRICT = 2,
};

// Where an IDNA conversion writes its result: 1024 bytes in place, grown on the heap only for
// longer names.
class IDNABuffer {
 public:
  static constexpr size_t kStackStorageSize = 1024;

  IDNABuffer() = default;
  IDNABuffer(const IDNABuffer&) = delete;
  IDNABuffer& operator=(const IDNABuffer&) = delete;

  char* out() { return heap_ ? heap_.get() : stack_; }
  const char* out() const { return heap_ ? heap_.get() : stack_; }
  size_t length() const { return length_; }
  size_t capacity() const { return capacity_; }
  bool IsAllocated() const { return heap_ != nullptr; }

  // Makes room for at least `storage` bytes; the contents are not kept.
  void AllocateSufficientStorage(size_t storage);
  void SetLength(size_t length) { length_ = length; }

 private:
  char stack_[kStackStorageSize];
  std::unique_ptr<char[]> heap_;
  size_t capacity_ = kStackStorageSize;
  size_t length_ = 0;
};

// Converts a UTF-8 domain to its ASCII form by UTS #46. Returns the output length, or -1 (and
// a buffer length of 0) when ICU fails or reports an error that `mode` does not forgive.
int32_t ToASCII(IDNABuffer* buf, const char* input, size_t length,
                enum idna_mode mode = IDNA_DEFAULT);

// Converts a UTF-8 domain to its Unicode form by UTS #46. IDNA errors are ignored; only a
// failing ICU status gives -1.
int32_t ToUnicode(IDNABuffer* buf, const char* input, size_t length);

}  // namespace i18n
}  // namespace zelk

#endif  // SRC_ZELK_I18N_H_
