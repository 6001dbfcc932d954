// The lender of read buffers: the few blocks of memory that native reads land in, owned by one
// Environment and lent to one read at a time, so that the reads of every socket of a thread use
// the same memory, which stays in the processor's caches, instead of a fresh block per read.
//
// Blocks. Each is kBlockSize bytes, made at its first loan and freed with the Environment:
//   kStreamBlock  the reads of streams whose bytes go to script (EmitToJSStreamListener) and of
//                 UDP sockets. Their bytes are copied out into a Buffer of their size.
//   kParserBlock  the reads of a stream an HTTP/1 parser consumes, parsed in place.
// A block is either free or out; it is out to at most one holder, the read whose storage it is.
// The stream block's slot can also be lent with other memory in place of the block (LendInPlace):
// a read of the block's full size lands in a Buffer made for script, which becomes the chunk
// itself when the read fills it. The slot is out then just as when the block is.
//
// Rules:
//   1. Only the reads of the Environment's own loop thread borrow; nothing else may hold a block,
//      and no holder keeps one past the delivery of its read.
//   2. A loan that finds its slot out gets null. The borrower then reads into memory of its own
//      (malloc'd), which it frees or hands to a Buffer; so does every read that takes time to
//      come back (a read in the thread pool: StreamResource::HoldsReadStorage).
//   3. The stream block comes back as its read is delivered, before any script runs: its bytes
//      are copied first, so that a read started from script (a JSStream, a nested delivery) can
//      have it again.
//   4. The parser block comes back when the parser's read is done with, after the parser's
//      callback: getCurrentBuffer() reads it while that callback runs. A read of another stream
//      started inside that callback finds it out (rule 2).
//   5. GiveBack names the memory the read was given; where that is not what its slot lent (a block
//      of the borrower's own), it answers false and the memory stays the borrower's to free.
#ifndef SRC_NET_READ_BUFFER_LENDER_H_
#define SRC_NET_READ_BUFFER_LENDER_H_

#include <cstddef>
#include <memory>

namespace zelk {

class ReadBufferLender {
 public:
  static constexpr size_t kBlockSize = 64 * 1024;
  enum Block { kStreamBlock, kParserBlock, kBlockCount };

  ReadBufferLender() = default;
  ReadBufferLender(const ReadBufferLender&) = delete;
  ReadBufferLender& operator=(const ReadBufferLender&) = delete;

  // The block, made at its first loan; null while its slot is out (rule 2).
  char* Lend(Block block) {
    Slot& slot = slots_[block];
    if (slot.out != nullptr) return nullptr;
    if (!slot.memory) slot.memory.reset(new char[kBlockSize]);
    slot.out = slot.memory.get();
    return slot.memory.get();
  }

  // Puts the slot out with `data`, memory of the caller's, in place of the block.
  void LendInPlace(Block block, char* data) { slots_[block].out = data; }

  // True when `base` is what the slot lent, which is back then (rule 5).
  bool GiveBack(Block block, const char* base) {
    Slot& slot = slots_[block];
    if (base == nullptr || base != slot.out) return false;
    slot.out = nullptr;
    return true;
  }

  bool lent(Block block) const { return slots_[block].out != nullptr; }
  // Whether `base` is the block itself rather than memory lent in its place.
  bool IsBlock(Block block, const char* base) const {
    return base != nullptr && base == slots_[block].memory.get();
  }

 private:
  struct Slot {
    std::unique_ptr<char[]> memory;
    const char* out = nullptr;  // what is lent, null while free
  };
  Slot slots_[kBlockCount];
};

}  // namespace zelk

#endif  // SRC_NET_READ_BUFFER_LENDER_H_
