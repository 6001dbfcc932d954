// ChannelWrap: one c-ares channel, its sockets driven from the event loop, its server list
// and cancellation.
#include <arpa/inet.h>

#include "core/async_wrap-inl.h"
#include "core/env-inl.h"
#include "core/mutex.h"
#include "core/util.h"
#include "dns/cares_wrap.h"

namespace zelk {
namespace cares_wrap {

using v8::Array;
using v8::Context;
using v8::Exception;
using v8::FunctionCallbackInfo;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::Object;
using v8::Value;

namespace {

// c-ares's library reference count is process-wide; channels of several threads take and
// give back references at the same time.
MutexBase ares_library_mutex;

// Serves as both the first delay and the repeat interval. The repeat has to stay above zero,
// because uv_timer_again() in AresPollCb() restarts the timer from it.
constexpr uint64_t kTimerIntervalMs = 1000;

// Leaves the exception pending and returns normally, so the caller has to stop by itself, as
// Setup() does by returning false.
void ThrowAresError(Environment* env, int status) {
  Isolate* isolate = env->isolate();
  isolate->ThrowException(Exception::Error(Latin1String(isolate, ToErrorCodeString(status))));
}

// Frees a server list from c-ares with its scope.
struct ServerList {
  // Stays null when c-ares hands back no list, and the destructor then has nothing to free.
  ares_addr_port_node* head = nullptr;
  ~ServerList() {
    if (head != nullptr) ares_free_data(head);
  }
};

bool IsLoopbackDefault(const ares_addr_port_node* server) {
  return server->next == nullptr && server->family == AF_INET &&
         server->addr.addr4.s_addr == htonl(INADDR_LOOPBACK) && server->udp_port == 0 &&
         server->tcp_port == 0;
}

}  // namespace

// The channel is the task's parent in the report; tracking it here would walk back up.
void zelk_ares_task::MemoryInfo(MemoryTracker* tracker) const {
  tracker->TrackOwnSize(this);
}

// The result of Setup() is not needed here: on failure the wrapper still exists, with channel_
// null and the exception pending for the script that called the constructor.
ChannelWrap::ChannelWrap(Environment* env, Local<Object> object)
    : AsyncWrap(env, object, PROVIDER_DNSCHANNEL) {
  MakeWeak();
  task_list_.max_load_factor(1.0);
  Setup();
}

ChannelWrap::~ChannelWrap() {
  // c-ares ends outstanding queries (EDESTRUCTION) and reports its sockets closed.
  if (channel_ != nullptr) ares_destroy(channel_);
  // Does nothing if UnwatchSocket() closed the timer along with the last socket during
  // ares_destroy(). The library reference goes back last, since ares_destroy() still needs the
  // library.
  CloseTimer();
  if (library_inited_) {
    MutexBase::ScopedLock lock(ares_library_mutex);
    ares_library_cleanup();
  }
}

void ChannelWrap::New(const FunctionCallbackInfo<Value>& args) {
  CHECK(args.IsConstructCall());
  CHECK_EQ(args.Length(), 0);
  new ChannelWrap(Environment::GetCurrent(args), args.This());
}

// Runs from the constructor and again from EnsureServers(), so it must cope both with and without
// a library reference already held.
bool ChannelWrap::Setup() {
  ares_options options;
  memset(&options, 0, sizeof(options));
  // Answers such as SERVFAIL or REFUSED then reach the query's callback instead of being dropped
  // by c-ares.
  options.flags = ARES_FLAG_NOCHECKRESP;
  options.sock_state_cb = AresSockStateCb;
  options.sock_state_cb_data = this;

  // The channel holds one library reference from its first successful setup until it is
  // destroyed; a failed re-creation keeps it, and the destructor gives it back.
  const bool took_reference = !library_inited_;
  if (took_reference) {
    MutexBase::ScopedLock lock(ares_library_mutex);
    const int status = ares_library_init(ARES_LIB_INIT_ALL);
    if (status != ARES_SUCCESS) {
      ThrowAresError(env(), status);
      return false;
    }
  }

  // c-ares reads only the fields named in the mask; servers, time-outs and the rest come from the
  // system's configuration.
  const int status =
      ares_init_options(&channel_, &options, ARES_OPT_FLAGS | ARES_OPT_SOCK_STATE_CB);
  if (status != ARES_SUCCESS) {
    // is_dead() tests for null, so no leftover value may remain after a failure.
    channel_ = nullptr;
    if (took_reference) {
      MutexBase::ScopedLock lock(ares_library_mutex);
      ares_library_cleanup();
    }
    ThrowAresError(env(), status);
    return false;
  }
  // Set only on success: a first setup that failed has given its reference back above, and the
  // destructor must not do so again.
  library_inited_ = true;
  return true;
}

bool ChannelWrap::EnsureServers() {
  // A dead channel also yields true, without an exception, so true does not mean that the channel
  // can be used; is_dead() tells that.
  if (query_last_ok_ || !is_servers_default_ || is_dead()) return true;

  ServerList servers;
  ares_get_servers_ports(channel_, &servers.head);
  if (servers.head == nullptr) return true;
  if (!IsLoopbackDefault(servers.head)) {
    // Remembered so that later queries skip reading the list.
    is_servers_default_ = false;
    return true;
  }

  // No name server is configured and the loopback fallback refused: read the system's
  // configuration again, which may have changed since. Only a refusal on the new channel
  // makes another: each re-creation ends the queries in flight.
  ares_destroy(channel_);
  channel_ = nullptr;
  CloseTimer();
  if (!Setup()) return false;
  // Example: query A is refused, so query B re-creates the channel and sets this to true. Query C,
  // started while B is in flight, then returns at the first test and does not destroy the channel
  // under B.
  query_last_ok_ = true;
  return true;
}

// Takes a signed step. The floor matters because SetServers() accepts only a count of exactly 0: a
// step of -1 from 0 gives 0, not a -1 that would shift every later count.
void ChannelWrap::ModifyActiveQueryCount(int count) {
  active_query_count_ += count;
  if (active_query_count_ < 0) active_query_count_ = 0;
}

// Makes the handle on first use, or afresh after CloseTimer(). A timer already running keeps its
// current deadline.
void ChannelWrap::StartTimer() {
  if (timer_handle_ == nullptr) {
    timer_handle_ = new uv_timer_t;
    timer_handle_->data = this;
    uv_timer_init(env()->event_loop(), timer_handle_);
  } else if (uv_is_active(reinterpret_cast<uv_handle_t*>(timer_handle_))) {
    return;
  }
  uv_timer_start(timer_handle_, AresTimeout, kTimerIntervalMs, kTimerIntervalMs);
}

// libuv uses the handle until its close callback runs, which may be after this object is gone;
// that is why it is a separate allocation, deleted in the callback. Clearing the pointer at once
// makes a second call harmless and lets StartTimer() make a new handle.
void ChannelWrap::CloseTimer() {
  if (timer_handle_ == nullptr) return;
  env()->CloseHandle(timer_handle_, [](uv_timer_t* handle) { delete handle; });
  timer_handle_ = nullptr;
}

void ChannelWrap::AresTimeout(uv_timer_t* timer) {
  ChannelWrap* channel = static_cast<ChannelWrap*>(timer->data);
  CHECK_EQ(channel->timer_handle(), timer);
  // With no socket for either direction, c-ares only looks for queries whose time has run out.
  ares_process_fd(channel->cares_channel(), ARES_SOCKET_BAD, ARES_SOCKET_BAD);
}

void ChannelWrap::AresPollCb(uv_poll_t* watcher, int status, int events) {
  zelk_ares_task* task = ContainerOf(&zelk_ares_task::poll_watcher, watcher);
  ChannelWrap* channel = task->channel;

  // The next time-out pass comes a full interval after the latest activity.
  if (channel->timer_handle_ != nullptr) uv_timer_again(channel->timer_handle_);

  if (status < 0) {
    // Both directions, so that c-ares sees the error.
    ares_process_fd(channel->channel_, task->sock, task->sock);
    return;
  }
  // ARES_SOCKET_BAD leaves a direction out. c-ares may close the socket inside this call, which
  // takes the task off the list through UnwatchSocket(), so the task is not used afterwards.
  ares_process_fd(channel->channel_, (events & UV_READABLE) ? task->sock : ARES_SOCKET_BAD,
                  (events & UV_WRITABLE) ? task->sock : ARES_SOCKET_BAD);
}

// c-ares calls this when the directions it waits for change; both zero means that it is done with
// the socket. It also runs inside ares_destroy(), so the channel's members must still be intact
// then.
void ChannelWrap::AresSockStateCb(void* data, ares_socket_t sock, int read, int write) {
  ChannelWrap* channel = static_cast<ChannelWrap*>(data);
  if (read || write) {
    channel->WatchSocket(sock, read, write);
  } else {
    channel->UnwatchSocket(sock);
  }
}

void ChannelWrap::WatchSocket(ares_socket_t sock, int read, int write) {
  zelk_ares_task* task;
  auto it = task_list_.find(sock);
  if (it != task_list_.end()) {
    task = it->second;
  } else {
    // Started before the watcher is made, so that the timer runs even if making the watcher fails.
    StartTimer();
    task = new zelk_ares_task;
    task->channel = this;
    task->sock = sock;
    if (uv_poll_init_socket(env()->event_loop(), &task->poll_watcher, sock) < 0) {
      // Unwatched: c-ares then only makes progress through the timer.
      delete task;
      return;
    }
    task_list_.emplace(sock, task);
  }
  // On a watcher that is already active this replaces the event mask, so read 1 and write 0 after
  // both were set leaves just UV_READABLE.
  uv_poll_start(&task->poll_watcher, (read ? UV_READABLE : 0) | (write ? UV_WRITABLE : 0),
                AresPollCb);
}

void ChannelWrap::UnwatchSocket(ares_socket_t sock) {
  auto it = task_list_.find(sock);
  // A socket whose watcher could not be made has no task.
  if (it != task_list_.end()) {
    zelk_ares_task* task = it->second;
    // Erased before the close completes: the system may reuse the descriptor number at once, and
    // WatchSocket() must then make a new task rather than find the closing one.
    task_list_.erase(it);
    env()->CloseHandle(&task->poll_watcher, [](uv_poll_t* watcher) {
      delete ContainerOf(&zelk_ares_task::poll_watcher, watcher);
    });
  }
  // Without sockets there is nothing to time out. The next new socket starts the timer again.
  if (task_list_.empty()) CloseTimer();
}

void ChannelWrap::MemoryInfo(MemoryTracker* tracker) const {
  tracker->TrackOwnSize(this);
  if (timer_handle_ != nullptr) tracker->TrackFieldWithSize("timer_handle", sizeof(*timer_handle_));
  tracker->TrackField("task_list", task_list_);
}

// Gives script an array of [address, UDP port] pairs in c-ares's order, with port 0 where none was
// set; a dead channel gives an empty array.
void ChannelWrap::GetServers(const FunctionCallbackInfo<Value>& args) {
  ChannelWrap* channel;
  ASSIGN_OR_RETURN_UNWRAP(&channel, args.Holder());
  Environment* env = channel->env();
  Isolate* isolate = env->isolate();
  Local<Context> context = env->context();
  Local<Array> list = Array::New(isolate);
  if (channel->is_dead()) return args.GetReturnValue().Set(list);

  ServerList servers;
  CHECK_EQ(ares_get_servers_ports(channel->channel_, &servers.head), ARES_SUCCESS);
  uint32_t i = 0;
  for (const ares_addr_port_node* cur = servers.head; cur != nullptr; cur = cur->next) {
    char ip[INET6_ADDRSTRLEN];
    // The address is a union, so its start serves for both families, and the buffer fits the
    // longest IPv6 text.
    CHECK_EQ(uv_inet_ntop(cur->family, &cur->addr, ip, sizeof(ip)), 0);
    Local<Value> pair[] = {Latin1String(isolate, ip), Integer::New(isolate, cur->udp_port)};
    list->Set(context, i++, Array::New(isolate, pair, arraysize(pair))).Check();
  }
  args.GetReturnValue().Set(list);
}

bool ChannelWrap::HasServers() const {
  ares_addr_port_node* servers = nullptr;
  // A failed read counts as having servers; only a list that was read and found empty gives false.
  if (ares_get_servers_ports(channel_, &servers) != ARES_SUCCESS) return true;
  const bool any = servers != nullptr;
  ares_free_data(servers);
  return any;
}

// Takes an array of [family, address, port] triples, family being 4 or 6, and returns a status
// instead of throwing. Malformed triples fail a CHECK and end the process, so script has to
// validate them first.
void ChannelWrap::SetServers(const FunctionCallbackInfo<Value>& args) {
  ChannelWrap* channel;
  ASSIGN_OR_RETURN_UNWRAP(&channel, args.Holder());
  Environment* env = channel->env();
  Local<Context> context = env->context();

  if (channel->active_query_count() != 0) return args.GetReturnValue().Set(ESETSRVPENDING);

  CHECK(args[0]->IsArray());
  Local<Array> list = args[0].As<Array>();
  const uint32_t length = list->Length();
  if (channel->is_dead()) return args.GetReturnValue().Set(ARES_EDESTRUCTION);
  if (length == 0) return args.GetReturnValue().Set(ares_set_servers(channel->channel_, nullptr));

  // Sized once and never grown, because the nodes point at each other inside the vector.
  std::vector<ares_addr_port_node> servers(length);
  for (uint32_t i = 0; i < length; i++) {
    Local<Value> entry = list->Get(context, i).ToLocalChecked();
    CHECK(entry->IsArray());
    Local<Array> triple = entry.As<Array>();
    CHECK_EQ(triple->Length(), 3u);
    const int32_t family = triple->Get(context, 0).ToLocalChecked()->Int32Value(context).FromJust();
    Local<Value> address = triple->Get(context, 1).ToLocalChecked();
    const int32_t port = triple->Get(context, 2).ToLocalChecked()->Int32Value(context).FromJust();
    CHECK_NE(family, 0);
    CHECK(address->IsString());
    CHECK_NE(port, 0);

    Utf8Value ip(env->isolate(), address);
    ares_addr_port_node* server = &servers[i];
    int err;
    switch (family) {
      case 4:
        server->family = AF_INET;
        err = uv_inet_pton(AF_INET, *ip, &server->addr.addr4);
        break;
      case 6:
        server->family = AF_INET6;
        err = uv_inet_pton(AF_INET6, *ip, &server->addr.addr6);
        break;
      default:
        CHECK_WITH_MSG(false, "Bad address family.");
        return;
    }
    // Returns before c-ares has seen any of the new list, so one bad address leaves the old
    // servers in place.
    if (err != 0) return args.GetReturnValue().Set(ARES_EBADSTR);
    server->udp_port = port;
    server->tcp_port = port;
    // Links the nodes in script's order: of two, the first points to the second and the second to
    // null.
    server->next = i + 1 < length ? &servers[i + 1] : nullptr;
  }

  const int status = ares_set_servers_ports(channel->channel_, servers.data());
  // From here on EnsureServers() leaves the channel alone, even if the chosen servers refuse
  // queries.
  if (status == ARES_SUCCESS) channel->is_servers_default_ = false;
  args.GetReturnValue().Set(status);
}

void ChannelWrap::Cancel(const FunctionCallbackInfo<Value>& args) {
  ChannelWrap* channel;
  ASSIGN_OR_RETURN_UNWRAP(&channel, args.Holder());
  trace::Add(trace::kPhaseInstant, "cancel", nullptr);
  // Outstanding queries end with ARES_ECANCELLED; the channel itself stays usable.
  if (!channel->is_dead()) ares_cancel(channel->channel_);
}

}  // namespace cares_wrap
}  // namespace zelk
