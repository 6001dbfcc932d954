// The polling stat watcher: stats a path at an interval and reports the current and the
// previous stat record whenever they differ.
#ifndef SRC_FS_STAT_WATCHER_H_
#define SRC_FS_STAT_WATCHER_H_

#include "core/handle_wrap.h"
#include "uv.h"
#include "v8.h"

namespace zelk {

class Environment;

class StatWatcher final : public HandleWrap {
 public:
  // Installs the StatWatcher class on the fs binding.
  static void Initialize(Environment* env, v8::Local<v8::Object> target);

  void MemoryInfo(MemoryTracker* tracker) const override;
  std::string MemoryInfoName() const override { return "StatWatcher"; }

 private:
  StatWatcher(Environment* env, v8::Local<v8::Object> wrap, bool use_bigint);

  static void New(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Start(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Callback(uv_fs_poll_t* handle, int status, const uv_stat_t* prev,
                       const uv_stat_t* curr);

  uv_fs_poll_t watcher_;
  const bool use_bigint_;
};

}  // namespace zelk

#endif  // SRC_FS_STAT_WATCHER_H_
