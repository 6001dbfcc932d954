/*
 * Implements an OpenSSL BIO whose bytes live in a ring of linked buffers that grows as data
 * arrives. Writes fill the ring at the write head and reads drain it at the read head, while
 * length_ holds the number of unread bytes between them. OpenSSL enters through the callbacks, and
 * C++ code can reach the same ring directly with the peek and read methods, or fill it in place
 * with PeekWritable followed by Commit. CreateMethod has to run once before the first BIO is made,
 * because New looks the method table up through GetMethod.
 */
#include "tls/zelk_bio.h"

#include <climits>
#include <cstring>

#include "core/env-inl.h"
#include "core/util.h"

namespace zelk {
namespace crypto {

namespace {

BIO_METHOD* bio_method = nullptr;

// Reports a buffer's bytes to the engine while it lives, when the BIO has an Environment.
void AccountExternal(Environment* env, int64_t change) {
  if (env != nullptr) env->isolate()->AdjustAmountOfExternalAllocatedMemory(change);
}

}  // namespace

// One element of the ring: bytes [read_pos_, write_pos_) are stored and unread.
class ZelkBIO::Buffer {
 public:
  Buffer(Environment* env, size_t len) : env_(env), len_(len), data_(new char[len]) {
    AccountExternal(env_, static_cast<int64_t>(len_));
  }
  ~Buffer() {
    delete[] data_;
    AccountExternal(env_, -static_cast<int64_t>(len_));
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  size_t readable() const { return write_pos_ - read_pos_; }
  // Only the room behind write_pos_ counts. With 100 bytes written to a 100-byte buffer and 60 of
  // them read, this is still 0; the front becomes usable again once the buffer is drained and
  // TryMoveReadHead resets both positions.
  size_t writable() const { return len_ - write_pos_; }

  // Kept per buffer so that the destructor takes back exactly what the constructor reported, on
  // the same Environment.
  Environment* const env_;
  size_t read_pos_ = 0;
  size_t write_pos_ = 0;
  const size_t len_;
  // Closes the ring: a lone buffer points to itself.
  Buffer* next_ = nullptr;
  char* const data_;
};

ZelkBIO::~ZelkBIO() {
  if (read_head_ == nullptr) return;
  Buffer* current = read_head_;
  // The body must run before the test, since the walk starts at the very buffer that ends it. A
  // ring of one buffer is deleted once and stops there.
  do {
    Buffer* next = current->next_;
    delete current;
    current = next;
  } while (current != read_head_);
  read_head_ = write_head_ = nullptr;
}

// ---------------------------------------------------------------------------
// The BIO method

void ZelkBIO::CreateMethod() {
  CHECK_NULL(bio_method);
  bio_method = BIO_meth_new(BIO_TYPE_MEM, "zelk.js SSL buffer");
  CHECK_NOT_NULL(bio_method);
  BIO_meth_set_write(bio_method, WriteCallback);
  BIO_meth_set_read(bio_method, ReadCallback);
  BIO_meth_set_puts(bio_method, PutsCallback);
  BIO_meth_set_gets(bio_method, GetsCallback);
  BIO_meth_set_ctrl(bio_method, CtrlCallback);
  BIO_meth_set_create(bio_method, New);
  BIO_meth_set_destroy(bio_method, Free);
}

const BIO_METHOD* ZelkBIO::GetMethod() {
  CHECK_NOT_NULL(bio_method);
  return bio_method;
}

BIO* ZelkBIO::New(Environment* env) {
  BIO* bio = BIO_new(GetMethod());
  // BIO_new has already run the create callback, so the ZelkBIO exists. No buffer does yet, so
  // each one will be created with this Environment.
  if (bio != nullptr) FromBIO(bio)->env_ = env;
  return bio;
}

BIO* ZelkBIO::NewFixed(const char* data, size_t length, Environment* env) {
  // BIO_write takes its length as an int.
  if (length > INT_MAX) return nullptr;
  BIO* bio = New(env);
  if (bio == nullptr) return nullptr;
  if (length > 0 && BIO_write(bio, data, static_cast<int>(length)) != static_cast<int>(length)) {
    BIO_free(bio);
    return nullptr;
  }
  // With an end-of-file value of 0, ReadCallback reports a drained buffer as the end of the data
  // and sets no retry flag, as suits content that will not grow.
  if (BIO_set_mem_eof_return(bio, 0) != 1) {
    BIO_free(bio);
    return nullptr;
  }
  return bio;
}

ZelkBIO* ZelkBIO::FromBIO(BIO* bio) {
  void* data = BIO_get_data(bio);
  CHECK_NOT_NULL(data);
  return static_cast<ZelkBIO*>(data);
}

int ZelkBIO::New(BIO* bio) {
  BIO_set_data(bio, new ZelkBIO());
  // OpenSSL refuses to read from or write to a BIO that is not marked as initialised.
  BIO_set_init(bio, 1);
  return 1;
}

int ZelkBIO::Free(BIO* bio) {
  if (bio == nullptr) return 0;
  // The ZelkBIO goes away with the BIO only while the close flag is set; BIO_CTRL_SET_CLOSE can
  // change that flag.
  if (BIO_get_shutdown(bio) && BIO_get_init(bio) && BIO_get_data(bio) != nullptr) {
    delete FromBIO(bio);
    BIO_set_data(bio, nullptr);
  }
  return 1;
}

int ZelkBIO::ReadCallback(BIO* bio, char* out, int len) {
  BIO_clear_retry_flags(bio);
  ZelkBIO* zbio = FromBIO(bio);
  int bytes = static_cast<int>(zbio->Read(out, len < 0 ? 0 : static_cast<size_t>(len)));
  if (bytes == 0) {
    // An empty live buffer asks OpenSSL to come back when more arrived.
    bytes = zbio->eof_return();
    if (bytes != 0) BIO_set_retry_read(bio);
  }
  return bytes;
}

int ZelkBIO::WriteCallback(BIO* bio, const char* data, int len) {
  BIO_clear_retry_flags(bio);
  if (len <= 0) return 0;
  // The ring grows to take whatever is given, so a write is never partial and never asks for a
  // retry.
  FromBIO(bio)->Write(data, static_cast<size_t>(len));
  return len;
}

int ZelkBIO::PutsCallback(BIO* bio, const char* str) {
  return WriteCallback(bio, str, static_cast<int>(strlen(str)));
}

int ZelkBIO::GetsCallback(BIO* bio, char* out, int size) {
  ZelkBIO* zbio = FromBIO(bio);
  if (zbio->Length() == 0 || size <= 0) return 0;
  const size_t limit = static_cast<size_t>(size);
  // With "ab\ncd" stored and a size of 10, the index is 2, the newline makes it 3, and "ab\n" is
  // returned. With a size of 3, the count reaches the limit and drops back to 2, so "ab" is
  // returned and the newline stays for the next call.
  size_t count = zbio->IndexOf('\n', limit);
  // The line ends with its newline when one lies within the stored bytes.
  if (count < limit && count < zbio->Length()) count++;
  // One byte stays free for the terminator.
  if (count == limit) count--;
  zbio->Read(out, count);
  out[count] = '\0';
  return static_cast<int>(count);
}

long ZelkBIO::CtrlCallback(BIO* bio, int cmd, long num, void* ptr) {
  ZelkBIO* zbio = FromBIO(bio);
  switch (cmd) {
    case BIO_CTRL_RESET:
      zbio->Reset();
      return 1;
    case BIO_CTRL_EOF:
      return zbio->Length() == 0 ? 1 : 0;
    case BIO_C_SET_BUF_MEM_EOF_RETURN:
      zbio->set_eof_return(static_cast<int>(num));
      return 1;
    case BIO_CTRL_INFO:
      // The stored bytes may be spread over several buffers, so there is no single pointer to hand
      // out; only the length is reported.
      if (ptr != nullptr) *static_cast<void**>(ptr) = nullptr;
      return static_cast<long>(zbio->Length());
    case BIO_C_SET_BUF_MEM:
      CHECK(0 && "Can't use SET_BUF_MEM_PTR with ZelkBIO");
      return 0;
    case BIO_C_GET_BUF_MEM_PTR:
      CHECK(0 && "Can't use GET_BUF_MEM_PTR with ZelkBIO");
      return 0;
    case BIO_CTRL_GET_CLOSE:
      return BIO_get_shutdown(bio);
    case BIO_CTRL_SET_CLOSE:
      BIO_set_shutdown(bio, static_cast<int>(num));
      return 1;
    case BIO_CTRL_WPENDING:
      // Written bytes are at once readable from the ring, so none wait to be flushed; they are
      // counted under BIO_CTRL_PENDING instead.
      return 0;
    case BIO_CTRL_PENDING:
      return static_cast<long>(zbio->Length());
    case BIO_CTRL_DUP:
    case BIO_CTRL_FLUSH:
      return 1;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// The ring

void ZelkBIO::TryAllocateForWrite(size_t hint) {
  Buffer* w = write_head_;
  Buffer* r = read_head_;
  // A new buffer is needed when there is none, or the write head is full and the next one is
  // not an empty spare.
  if (w != nullptr && (w->writable() != 0 || (w->next_ != r && w->next_->write_pos_ == 0))) {
    return;
  }
  size_t len = w == nullptr ? initial_ : kThroughputBufferLength;
  // A large write gets one buffer that holds all it asks for, and the minimum of 1 below keeps a
  // new buffer from being full from the start.
  if (len < hint) len = hint;
  if (len == 0) len = 1;
  Buffer* next = new Buffer(env_, len);
  if (w == nullptr) {
    next->next_ = next;
    write_head_ = read_head_ = next;
  } else {
    // The new buffer goes directly behind the write head, so the order of the unread data is
    // unchanged. The write head itself does not move here; Write and Commit advance it.
    next->next_ = w->next_;
    w->next_ = next;
  }
}

void ZelkBIO::TryMoveReadHead() {
  while (read_head_->read_pos_ != 0 && read_head_->read_pos_ == read_head_->write_pos_) {
    read_head_->read_pos_ = 0;
    read_head_->write_pos_ = 0;
    // The read head must not pass the write head. When both are the same buffer it is only reset,
    // and the zero read_pos_ then ends the loop.
    if (read_head_ != write_head_) read_head_ = read_head_->next_;
  }
}

void ZelkBIO::FreeEmpty() {
  if (write_head_ == nullptr) return;
  // One spare after the write head is kept for the next write.
  Buffer* spare = write_head_->next_;
  if (spare == write_head_ || spare == read_head_) return;
  Buffer* current = spare->next_;
  if (current == write_head_ || current == read_head_) return;
  // Everything from behind the spare up to the read head has been drained. In a ring of write
  // head, spare, A, B, read head, this deletes A and B and links the spare to the read head.
  while (current != read_head_) {
    CHECK_NE(current, write_head_);
    CHECK_EQ(current->write_pos_, current->read_pos_);
    Buffer* next = current->next_;
    delete current;
    current = next;
  }
  spare->next_ = current;
}

size_t ZelkBIO::Read(char* out, size_t size) {
  const size_t expected = length_ > size ? size : length_;
  size_t bytes_read = 0;
  while (bytes_read < expected) {
    CHECK_LE(read_head_->read_pos_, read_head_->write_pos_);
    size_t available = read_head_->readable();
    // Stored bytes always start at the read head.
    CHECK_GT(available, 0);
    if (available > expected - bytes_read) available = expected - bytes_read;
    // A null out discards the bytes: they are consumed without being copied.
    if (out != nullptr) {
      memcpy(out + bytes_read, read_head_->data_ + read_head_->read_pos_, available);
    }
    read_head_->read_pos_ += available;
    bytes_read += available;
    TryMoveReadHead();
  }
  CHECK_EQ(expected, bytes_read);
  length_ -= bytes_read;
  FreeEmpty();
  return bytes_read;
}

void ZelkBIO::Write(const char* data, size_t size) {
  size_t offset = 0;
  size_t left = size;
  TryAllocateForWrite(left);
  while (left > 0) {
    // This can be 0 on the first pass, because a write that exactly fills the buffer leaves the
    // write head on it. Nothing is copied then, and the step below moves on to the next buffer.
    size_t to_write = write_head_->writable();
    if (to_write > left) to_write = left;
    memcpy(write_head_->data_ + write_head_->write_pos_, data + offset, to_write);
    left -= to_write;
    offset += to_write;
    length_ += to_write;
    write_head_->write_pos_ += to_write;
    CHECK_LE(write_head_->write_pos_, write_head_->len_);
    if (left != 0) {
      // The write head is full: continue in the next buffer.
      CHECK_EQ(write_head_->write_pos_, write_head_->len_);
      TryAllocateForWrite(left);
      write_head_ = write_head_->next_;
      TryMoveReadHead();
    }
  }
}

size_t ZelkBIO::IndexOf(char delim, size_t limit) {
  // A result equal to this bound means the delimiter was not found, as a real hit always lies
  // below it. An empty ring gives 0 without touching the null read head.
  const size_t max = length_ > limit ? limit : length_;
  size_t bytes_seen = 0;
  Buffer* current = read_head_;
  while (bytes_seen < max) {
    size_t available = current->readable();
    if (available > max - bytes_seen) available = max - bytes_seen;
    const char* start = current->data_ + current->read_pos_;
    const void* found = memchr(start, delim, available);
    if (found != nullptr) return bytes_seen + (static_cast<const char*>(found) - start);
    bytes_seen += available;
    if (current == write_head_) break;
    current = current->next_;
  }
  return max;
}

char* ZelkBIO::Peek(size_t* size) {
  if (read_head_ == nullptr) {
    *size = 0;
    return nullptr;
  }
  *size = read_head_->readable();
  // Covers the read head alone, so *size can be less than the total stored. Nothing is consumed.
  return read_head_->data_ + read_head_->read_pos_;
}

size_t ZelkBIO::PeekMultiple(char** out, size_t* size, size_t* count) {
  const size_t max = *count;
  size_t total = 0;
  size_t i = 0;
  Buffer* current = read_head_;
  if (current == nullptr || max == 0) {
    *count = 0;
    return 0;
  }
  // On entry *count is the capacity of both arrays, on return the number of regions filled. The
  // last region may be empty when the write head holds no bytes yet.
  for (; i < max; i++) {
    size[i] = current->readable();
    out[i] = current->data_ + current->read_pos_;
    total += size[i];
    if (current == write_head_) {
      i++;
      break;
    }
    current = current->next_;
  }
  *count = i;
  return total;
}

// Copies across buffer borders but leaves the read positions and length_ alone, so a later Read
// returns the same bytes.
size_t ZelkBIO::PeekCopy(char* out, size_t size) const {
  const size_t expected = length_ > size ? size : length_;
  size_t copied = 0;
  const Buffer* current = read_head_;
  while (copied < expected) {
    size_t available = current->readable();
    if (available > expected - copied) available = expected - copied;
    memcpy(out + copied, current->data_ + current->read_pos_, available);
    copied += available;
    if (current == write_head_) break;
    current = current->next_;
  }
  return copied;
}

char* ZelkBIO::PeekWritable(size_t* size) {
  TryAllocateForWrite(*size);
  const size_t available = write_head_->writable();
  // A *size of 0 asks for all the room in the write head, any other value is an upper bound. With
  // 100 bytes free, asking for 300 gives 100 and asking for 40 gives 40.
  if (*size == 0 || available <= *size) *size = available;
  return write_head_->data_ + write_head_->write_pos_;
}

// Makes bytes placed through PeekWritable readable. The size must not exceed what PeekWritable
// reported, and the bytes must already be in place.
void ZelkBIO::Commit(size_t size) {
  write_head_->write_pos_ += size;
  length_ += size;
  CHECK_LE(write_head_->write_pos_, write_head_->len_);
  // The next write needs a buffer when this one is full now.
  TryAllocateForWrite(0);
  // Unlike Write, this leaves a full buffer at once, so the next PeekWritable finds room.
  if (write_head_->writable() == 0) {
    write_head_ = write_head_->next_;
    TryMoveReadHead();
  }
}

void ZelkBIO::Reset() {
  if (read_head_ == nullptr) return;
  // Unread bytes lie in consecutive buffers from the read head, so the first buffer without any
  // ends the walk. The buffers are emptied but not freed, and later writes reuse them.
  while (read_head_->read_pos_ != read_head_->write_pos_) {
    CHECK_GT(read_head_->write_pos_, read_head_->read_pos_);
    length_ -= read_head_->readable();
    read_head_->write_pos_ = 0;
    read_head_->read_pos_ = 0;
    read_head_ = read_head_->next_;
  }
  write_head_ = read_head_;
  CHECK_EQ(length_, 0);
}

void ZelkBIO::MemoryInfo(MemoryTracker* tracker) const {
  tracker->TrackThis(this, sizeof(*this));
  // Counts the unread bytes, not the allocated capacity of the buffers.
  tracker->TrackFieldWithSize("buffer", length_);
}

}  // namespace crypto
}  // namespace zelk
