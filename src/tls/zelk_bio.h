// ZelkBIO: an OpenSSL BIO over a ring of growable memory buffers. A TLS connection owns two,
// its encrypted input (filled by the socket, read by OpenSSL) and its encrypted output
// (filled by OpenSSL, written to the socket); the ring lets the socket read straight into free
// space and lets the writer hand several filled regions to the socket without copying. The
// fixed form serves OpenSSL's PEM readers a finite copy of some bytes.
#ifndef SRC_TLS_ZELK_BIO_H_
#define SRC_TLS_ZELK_BIO_H_

#include <openssl/bio.h>

#include <cstddef>
#include <string>

#include "core/memory_tracker.h"

namespace zelk {

class Environment;

namespace crypto {

class ZelkBIO : public MemoryRetainer {
 public:
  // Later buffers are at least this big, so a busy connection grows in few steps.
  static constexpr size_t kThroughputBufferLength = 16384;
  static constexpr size_t kInitialBufferLength = 1024;

  ~ZelkBIO() override;

  // Makes the shared BIO method; once per process, before the first BIO.
  static void CreateMethod();
  static const BIO_METHOD* GetMethod();

  // A live BIO; with an Environment, every buffer's size is reported to the engine.
  static BIO* New(Environment* env = nullptr);
  // A BIO that reads a copy of the bytes and then the end of input; null when it cannot be
  // made (more than INT_MAX bytes, or no memory).
  static BIO* NewFixed(const char* data, size_t length, Environment* env = nullptr);
  static ZelkBIO* FromBIO(BIO* bio);

  // Copies up to `size` stored bytes to `out` (only drops them when `out` is null).
  size_t Read(char* out, size_t size);
  void Write(const char* data, size_t size);
  // The index of the first `delim` among the first min(limit, length) bytes, or that count.
  size_t IndexOf(char delim, size_t limit);
  // The readable bytes of the first buffer.
  char* Peek(size_t* size);
  // Up to *count readable regions from the read head; their total, *count set to their number.
  size_t PeekMultiple(char** out, size_t* size, size_t* count);
  // Copies up to `size` stored bytes to `out` without consuming them; the count.
  size_t PeekCopy(char* out, size_t size) const;
  // Free space in the write head (made when there is none); *size is cut to it when 0 or
  // not smaller.
  char* PeekWritable(size_t* size);
  // Marks `size` bytes written at what PeekWritable gave.
  void Commit(size_t size);
  void Reset();

  size_t Length() const { return length_; }
  // Effective only before the first buffer exists.
  void set_initial(size_t initial) { initial_ = initial; }
  void set_eof_return(int num) { eof_return_ = num; }
  int eof_return() const { return eof_return_; }

  void MemoryInfo(MemoryTracker* tracker) const override;
  std::string MemoryInfoName() const override { return "ZelkBIO"; }

 private:
  class Buffer;

  ZelkBIO() = default;

  static int New(BIO* bio);
  static int Free(BIO* bio);
  static int ReadCallback(BIO* bio, char* out, int len);
  static int WriteCallback(BIO* bio, const char* data, int len);
  static int PutsCallback(BIO* bio, const char* str);
  static int GetsCallback(BIO* bio, char* out, int size);
  static long CtrlCallback(BIO* bio, int cmd, long num, void* ptr);

  // Makes room for a write of about `hint` bytes when the write head is full.
  void TryAllocateForWrite(size_t hint);
  // Moves the read head past buffers that were read to their end.
  void TryMoveReadHead();
  // Frees read-empty buffers beyond one spare.
  void FreeEmpty();

  Environment* env_ = nullptr;
  size_t initial_ = kInitialBufferLength;
  size_t length_ = 0;
  int eof_return_ = -1;
  Buffer* read_head_ = nullptr;
  Buffer* write_head_ = nullptr;
};

}  // namespace crypto
}  // namespace zelk

#endif  // SRC_TLS_ZELK_BIO_H_
