// The cares_wrap binding: c-ares channels that ask DNS questions for script resolvers, and
// the operating system's own name look-ups on the thread pool.
#ifndef SRC_DNS_CARES_WRAP_H_
#define SRC_DNS_CARES_WRAP_H_

#include <ares.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <unordered_map>

#include "core/async_wrap.h"
#include "core/memory_tracker.h"
#include "tracing/trace_event.h"
#include "uv.h"
#include "v8.h"

namespace zelk {

class Environment;

namespace cares_wrap {

class ChannelWrap;

// One socket c-ares has open and the poll watcher that follows it; deleted when the
// watcher's close completes.
struct zelk_ares_task final : public MemoryRetainer {
  ChannelWrap* channel;
  ares_socket_t sock;
  uv_poll_t poll_watcher;

  void MemoryInfo(MemoryTracker* tracker) const override;
  std::string MemoryInfoName() const override { return "zelk_ares_task"; }
};

// One c-ares channel, the native side of a script Resolver. Its sockets are watched on the
// loop while c-ares has them open, with a 1000 ms timer for c-ares's time-outs.
class ChannelWrap : public AsyncWrap {
 public:
  ChannelWrap(Environment* env, v8::Local<v8::Object> object);
  ~ChannelWrap() override;

  static void New(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void GetServers(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void SetServers(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Cancel(const v8::FunctionCallbackInfo<v8::Value>& args);

  // Makes the c-ares channel; on failure throws Error(c-ares name) into script and leaves
  // the channel dead.
  bool Setup();
  // Before a query: a channel whose lone default server (loopback) refused the last query is
  // made afresh from the system's configuration. False when that failed (script exception
  // pending, channel dead).
  bool EnsureServers();
  void CloseTimer();

  // Null once the channel is dead: its setup failed, and no query reaches c-ares again.
  ares_channel cares_channel() const { return channel_; }
  bool is_dead() const { return channel_ == nullptr; }
  // Whether the channel has any server to ask.
  bool HasServers() const;
  uv_timer_t* timer_handle() const { return timer_handle_; }

  void set_query_last_ok(bool ok) { query_last_ok_ = ok; }
  int active_query_count() const { return active_query_count_; }
  void ModifyActiveQueryCount(int count);

  void MemoryInfo(MemoryTracker* tracker) const override;
  std::string MemoryInfoName() const override { return "ChannelWrap"; }

 private:
  static void AresSockStateCb(void* data, ares_socket_t sock, int read, int write);
  static void AresPollCb(uv_poll_t* watcher, int status, int events);
  static void AresTimeout(uv_timer_t* timer);
  void StartTimer();
  void WatchSocket(ares_socket_t sock, int read, int write);
  void UnwatchSocket(ares_socket_t sock);

  uv_timer_t* timer_handle_ = nullptr;
  ares_channel channel_ = nullptr;
  bool query_last_ok_ = true;
  bool is_servers_default_ = true;
  bool library_inited_ = false;
  int active_query_count_ = 0;
  std::unordered_map<ares_socket_t, zelk_ares_task*> task_list_;
};

// The name of a c-ares status as script sees it ("ENOTFOUND"); "UNKNOWN_ARES_ERROR" outside
// the known codes.
const char* ToErrorCodeString(int status);

// Servers cannot be replaced while queries are outstanding.
constexpr int ESETSRVPENDING = -1000;

// Trace events of the category "zelk,zelk.dns,zelk.dns.native", keyed by a wrapper's address.
namespace trace {

constexpr char kPhaseBegin = tracing::kPhaseNestableAsyncBegin;
constexpr char kPhaseEnd = tracing::kPhaseNestableAsyncEnd;
constexpr char kPhaseInstant = tracing::kPhaseInstant;

using Arg = tracing::TraceArg;
inline Arg CopiedText(const char* name, const char* text) {
  return Arg::CopiedText(name, text);
}
inline Arg StaticText(const char* name, const char* text) {
  return Arg::StaticText(name, text);
}
inline Arg Unsigned(const char* name, uint64_t value) {
  return Arg::Unsigned(name, value);
}
inline Arg Signed(const char* name, int64_t value) {
  return Arg::Signed(name, value);
}
inline Arg Bool(const char* name, bool value) {
  return Arg::Bool(name, value);
}

void Add(char phase, const char* name, const void* id, std::initializer_list<Arg> args = {});

}  // namespace trace

}  // namespace cares_wrap
}  // namespace zelk

#endif  // SRC_DNS_CARES_WRAP_H_
