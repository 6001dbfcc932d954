// Work for libuv's thread pool: DoThreadPoolWork runs on a pool thread, then
// AfterThreadPoolWork on the loop thread with libuv's status (0, or UV_ECANCELED when the
// work was cancelled before it began). Scheduled work keeps the loop alive.
#ifndef SRC_CORE_THREADPOOL_WORK_H_
#define SRC_CORE_THREADPOOL_WORK_H_

#include <uv.h>

#include "core/env.h"
#include "core/util.h"

namespace zelk {

class ThreadPoolWork {
 public:
  explicit ThreadPoolWork(Environment* env) : env_(env) { CHECK_NOT_NULL(env); }
  virtual ~ThreadPoolWork() = default;

  inline void ScheduleWork();
  // Cancels work that has not started yet; its AfterThreadPoolWork sees UV_ECANCELED.
  inline int CancelWork() { return uv_cancel(reinterpret_cast<uv_req_t*>(&work_req_)); }

  virtual void DoThreadPoolWork() = 0;
  virtual void AfterThreadPoolWork(int status) = 0;

  Environment* env() const { return env_; }

 private:
  Environment* env_;
  uv_work_t work_req_;
};

void ThreadPoolWork::ScheduleWork() {
  env_->IncreaseWaitingRequestCounter();
  int status = uv_queue_work(
      env_->event_loop(), &work_req_,
      [](uv_work_t* req) {
        ThreadPoolWork* self = ContainerOf(&ThreadPoolWork::work_req_, req);
        self->DoThreadPoolWork();
      },
      [](uv_work_t* req, int status) {
        ThreadPoolWork* self = ContainerOf(&ThreadPoolWork::work_req_, req);
        self->env_->DecreaseWaitingRequestCounter();
        self->AfterThreadPoolWork(status);
      });
  CHECK_EQ(status, 0);
}

}  // namespace zelk

#endif  // SRC_CORE_THREADPOOL_WORK_H_
