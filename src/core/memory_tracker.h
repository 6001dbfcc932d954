// Heap-snapshot support: native objects describe what they retain.
#ifndef SRC_CORE_MEMORY_TRACKER_H_
#define SRC_CORE_MEMORY_TRACKER_H_

#include <string>

#include "v8.h"

namespace zelk {

class MemoryTracker;

class MemoryRetainer {
 public:
  virtual ~MemoryRetainer() = default;

  // Reports the retained memory to the tracker.
  virtual void MemoryInfo(MemoryTracker* tracker) const = 0;
  // The script object this retainer stands for.
  virtual v8::Local<v8::Object> WrappedObject() const { return v8::Local<v8::Object>(); }
  virtual bool IsRootNode() const { return false; }
  // The node name in a snapshot.
  virtual std::string MemoryInfoName() const { return std::string(); }
};

// Walks retainers for a heap snapshot. Snapshots are not built yet in this runtime, so
// the tracker only counts what it is shown.
class MemoryTracker {
 public:
  MemoryTracker() = default;

  void Track(const MemoryRetainer* retainer, const char* edge_name = nullptr) {
    if (retainer == nullptr) return;
    tracked_++;
    retainer->MemoryInfo(this);
  }
  void TrackThis(const void* object, size_t size) { self_size_ += size; }
  void TrackFieldWithSize(const char* edge_name, size_t size) { self_size_ += size; }

  size_t tracked() const { return tracked_; }
  size_t self_size() const { return self_size_; }

 private:
  size_t tracked_ = 0;
  size_t self_size_ = 0;
};

}  // namespace zelk

#endif  // SRC_CORE_MEMORY_TRACKER_H_
