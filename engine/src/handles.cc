// Local handles: the chunked slot arena, handle scopes, and the isolate's root tracing.
#include "api_internal.h"

namespace v8 {
namespace internal {

HandleArena::~HandleArena() {
  for (JS::Value* block : blocks_) delete[] block;
}

// Tells apart three cases by depth_, next_ and block_end_: no open scope, a sealed scope, or a
// block that is used up, in which case it moves to the following block.
JS::Value* HandleArena::AllocateSlow(const JS::Value& v) {
  if (depth_ == 0)
    FatalError("v8::HandleScope::CreateHandle()", "Cannot create a handle without a HandleScope");
  // A used-up block has next_ equal to block_end_. Room left here means SealHandleScope pulled
  // limit_ down to next_.
  if (next_ != block_end_)
    FatalError("v8::HandleScope::CreateHandle()", "Cannot create a handle in a SealHandleScope");
  size_t index = next_ == nullptr ? 0 : block_ + 1;
  // Closing a scope keeps its blocks, so a new one is made only past the end of the list: with two
  // blocks and block_ at 0, index 1 is reused.
  if (index == blocks_.size()) blocks_.push_back(new JS::Value[kBlockSlots]);
  block_ = index;
  next_ = blocks_[index];
  block_end_ = limit_ = next_ + kBlockSlots;
  JS::Value* slot = next_++;
  *slot = v;
  return slot;
}

void HandleArena::Trace(JSTracer* trc) {
  if (next_ == nullptr) return;
  // Blocks before block_ are full, because AllocateSlow leaves a block only at its end. In the
  // current one, slots from next_ on may hold values of closed scopes and are not traced.
  for (size_t b = 0; b < block_; b++)
    for (size_t i = 0; i < kBlockSlots; i++) JS::TraceRoot(trc, &blocks_[b][i], "local");
  for (JS::Value* p = blocks_[block_]; p < next_; p++) JS::TraceRoot(trc, p, "local");
}

size_t HandleArena::Count() const {
  if (next_ == nullptr) return 0;
  // With block_ at 2 and five slots taken there, this gives 2 * kBlockSlots + 5.
  return block_ * kBlockSlots + static_cast<size_t>(next_ - blocks_[block_]);
}

void IsolateRoots::trace(JSTracer* trc) {
  if (isolate == nullptr) return;
  for (JS::Value& root : isolate->roots) JS::TraceRoot(trc, &root, "isolate root");
  isolate->arena.Trace(trc);
  for (IsolateImpl::EnteredContext& entry : isolate->entered_contexts)
    JS::TraceRoot(trc, &entry.global, "entered context");
  JS::TraceEdge(trc, &isolate->anchor_global, "anchor global");
  JS::TraceEdge(trc, &isolate->function_names, "function names");
  for (auto& entry : isolate->api_privates) JS::TraceEdge(trc, &entry.second, "api private");
  for (auto& entry : isolate->api_symbols) JS::TraceEdge(trc, &entry.second, "api symbol");
}

Slot* CreateHandle(Isolate* isolate, const Slot* value) {
  return reinterpret_cast<Slot*>(Impl(isolate)->arena.Allocate(*SlotOf(value)));
}

}  // namespace internal

using internal::HandleArena;
using internal::Impl;

HandleScope::HandleScope(Isolate* isolate) {
  Open(isolate);
}

HandleScope::HandleScope(Isolate* isolate, internal::Slot** escape_slot) {
  // The escape slot belongs to the enclosing scope, so it is taken before this one opens.
  *escape_slot =
      reinterpret_cast<internal::Slot*>(Impl(isolate)->arena.Allocate(JS::UndefinedValue()));
  Open(isolate);
}

void HandleScope::Open(Isolate* isolate) {
  internal::IsolateImpl* impl = Impl(isolate);
  HandleArena& arena = impl->arena;
  isolate_ = isolate;
  prev_next_ = reinterpret_cast<internal::Slot*>(arena.next_);
  prev_limit_ = reinterpret_cast<internal::Slot*>(arena.limit_);
  prev_block_ = arena.block_;
  // Lifts an enclosing seal for this scope's lifetime; the destructor puts the old limit back.
  arena.limit_ = arena.block_end_;
  arena.depth_++;
  internal::HandleScopeSafePoint(impl);
}

// Rewinds the arena to the state Open saved, so scopes must close in reverse order of opening.
HandleScope::~HandleScope() {
  HandleArena& arena = Impl(isolate_)->arena;
  arena.depth_--;
  arena.next_ = reinterpret_cast<JS::Value*>(prev_next_);
  arena.block_ = prev_block_;
  // A null next_ needs a null block_end_ too, or AllocateSlow would take the unused arena for a
  // sealed one.
  arena.block_end_ =
      arena.next_ == nullptr ? nullptr : arena.blocks_[arena.block_] + HandleArena::kBlockSlots;
  arena.limit_ = reinterpret_cast<JS::Value*>(prev_limit_);
}

int HandleScope::NumberOfHandles(Isolate* isolate) {
  return static_cast<int>(Impl(isolate)->arena.Count());
}

internal::Slot* EscapableHandleScope::EscapeSlot(internal::Slot* value) {
  if (escape_slot_ == nullptr)
    internal::FatalError("EscapableHandleScope::Escape", "Escape value set twice");
  internal::Slot* slot = escape_slot_;
  *internal::SlotOf(slot) = *internal::SlotOf(value);
  // Null marks the slot as used, which makes a second call fail.
  escape_slot_ = nullptr;
  return slot;
}

SealHandleScope::SealHandleScope(Isolate* isolate) : isolate_(isolate) {
  HandleArena& arena = Impl(isolate)->arena;
  prev_limit_ = reinterpret_cast<internal::Slot*>(arena.limit_);
  // An unused (null) arena stays sealed too: its first allocation takes the slow path.
  arena.limit_ = arena.next_;
}

// The saved limit fits only the block that was current at sealing, so scopes opened since must
// already be closed.
SealHandleScope::~SealHandleScope() {
  Impl(isolate_)->arena.limit_ = reinterpret_cast<JS::Value*>(prev_limit_);
}

}  // namespace v8
