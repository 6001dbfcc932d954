// A libuv mutex with scoped locking, for process-wide state shared between the threads
// of several Environments.
#ifndef SRC_CORE_MUTEX_H_
#define SRC_CORE_MUTEX_H_

#include "core/util.h"
#include "uv.h"

namespace zelk {

class MutexBase {
 public:
  MutexBase() { CHECK_EQ(0, uv_mutex_init(&mutex_)); }
  ~MutexBase() { uv_mutex_destroy(&mutex_); }
  MutexBase(const MutexBase&) = delete;
  MutexBase& operator=(const MutexBase&) = delete;

  void Lock() { uv_mutex_lock(&mutex_); }
  void Unlock() { uv_mutex_unlock(&mutex_); }

  // Holds the mutex for the lifetime of the scope.
  class ScopedLock {
   public:
    explicit ScopedLock(MutexBase& mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~ScopedLock() { mutex_.Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

   private:
    MutexBase& mutex_;
  };

 private:
  uv_mutex_t mutex_;
};

}  // namespace zelk

#endif  // SRC_CORE_MUTEX_H_
