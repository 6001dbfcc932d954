// PING and SETTINGS round trips: each sent frame is a small wrapper queued on its session until
// the peer's acknowledgement (or the session's close) completes it through its "ondone".
#include "buffer/buffer.h"
#include "http2/http2.h"

namespace zelk {
namespace http2 {

using v8::Boolean;
using v8::Context;
using v8::FunctionCallbackInfo;
using v8::HandleScope;
using v8::Isolate;
using v8::Local;
using v8::Number;
using v8::Object;
using v8::Uint32Array;
using v8::Undefined;
using v8::Value;

// Pings

Http2Session::Http2Ping::Http2Ping(Http2Session* session, Local<Object> obj)
    : AsyncWrap(session->env(), obj, AsyncWrap::PROVIDER_HTTP2PING),
      session_(session),
      start_time_(uv_hrtime()) {}

void Http2Session::Http2Ping::MemoryInfo(MemoryTracker* tracker) const {
  tracker->TrackThis(this, sizeof(*this));
}

// The payload must point at eight bytes. They need to last only for the call, since nghttp2 copies
// them when the ping is submitted.
void Http2Session::Http2Ping::Send(const uint8_t* payload) {
  // Without a payload the ping carries the bytes of its start time.
  if (payload == nullptr) payload = reinterpret_cast<const uint8_t*>(&start_time_);
  // Closing the scope is what gets the frame sent: its destructor schedules a write if nghttp2 has
  // something queued. If a write was already scheduled, the scope does nothing and that write
  // takes the ping along.
  Http2Scope h2scope(session_);
  CHECK_EQ(nghttp2_submit_ping(**session_, NGHTTP2_FLAG_NONE, payload), 0);
}

// Ends the ping's life: reports to script, then frees the object, so a caller must have taken it
// off the queue first and must not touch it afterwards. A refused or cancelled ping comes through
// here too, with ack false and no payload.
void Http2Session::Http2Ping::Done(bool ack, const uint8_t* payload) {
  const uint64_t round_trip = uv_hrtime() - start_time_;
  // Close detaches its pings before their deferred answer, so the session may be null here and the
  // figure is then dropped.
  if (session_ != nullptr) session_->statistics_.ping_rtt = round_trip;
  Isolate* isolate = env()->isolate();
  HandleScope handle_scope(isolate);
  Context::Scope context_scope(env()->context());
  Local<Value> buf = Undefined(isolate);
  // The bytes are copied because the acknowledgement's payload belongs to nghttp2's frame, while
  // script may keep the buffer. Without a payload, or if the copy fails, script gets undefined.
  if (payload != nullptr) {
    Local<Object> copy;
    if (Buffer::Copy(env(), reinterpret_cast<const char*>(payload), 8).ToLocal(&copy)) buf = copy;
  }
  // Nanoseconds become milliseconds: a round trip of 2500000 is reported as 2.5.
  Local<Value> argv[] = {Boolean::New(isolate, ack),
                         Number::New(isolate, static_cast<double>(round_trip) / 1e6), buf};
  CallScript(this, env()->ondone_string(), arraysize(argv), argv);
  delete this;
}

// Takes over the ping only when it returns true; on false the caller still has to finish it. With
// a limit of 2, the third unanswered ping is refused, and a limit of 0 refuses them all.
bool Http2Session::AddPing(Http2Ping* ping) {
  if (outstanding_pings_.size() >= max_outstanding_pings_) return false;
  outstanding_pings_.push(ping);
  IncrementCurrentSessionMemory(sizeof(*ping));
  return true;
}

// Hands the oldest ping to the caller, who must complete it, and gives back exactly the memory
// AddPing charged. Null means that nothing is waiting.
Http2Session::Http2Ping* Http2Session::PopPing() {
  if (outstanding_pings_.empty()) return nullptr;
  Http2Ping* ping = outstanding_pings_.front();
  outstanding_pings_.pop();
  DecrementCurrentSessionMemory(sizeof(*ping));
  return ping;
}

void Http2Session::HandlePingFrame(const nghttp2_frame* frame) {
  // nghttp2 answers the peer's own pings.
  if (!(frame->hd.flags & NGHTTP2_FLAG_ACK)) return;
  // Acknowledgements are matched by order alone: the oldest ping is taken and its payload is not
  // compared. It leaves the queue before Done runs script, so a Close from that callback cannot
  // find it again.
  Http2Ping* ping = PopPing();
  if (ping == nullptr) {
    // An acknowledgement of a ping never sent.
    ReportError(NGHTTP2_ERR_PROTO);
    return;
  }
  ping->Done(true, frame->ping.opaque_data);
}

void Http2Session::Ping(const FunctionCallbackInfo<Value>& args) {
  Http2Session* session;
  ASSIGN_OR_RETURN_UNWRAP(&session, args.Holder());
  Environment* env = session->env();
  Local<Context> context = env->context();
  const uint8_t* payload = nullptr;
  if (Buffer::HasInstance(args[0])) {
    // A PING frame carries exactly eight bytes, so any other length aborts the process here.
    CHECK_EQ(Buffer::Length(args[0]), 8);
    payload = reinterpret_cast<const uint8_t*>(Buffer::Data(args[0]));
  }
  Local<Object> obj;
  if (!env->http2_state()->ping_template.Get(env->isolate())->NewInstance(context).ToLocal(&obj))
    return;
  Http2Ping* ping = new Http2Ping(session, obj);
  // The callback has to be in place before AddPing, because a refusal calls it at once. If it
  // cannot be stored, the ping is deleted without an answer.
  if (obj->Set(context, env->ondone_string(), args[1]).IsNothing()) {
    delete ping;
    return;
  }
  // Queued before it is submitted, so a ping over the limit never reaches nghttp2. Script then
  // sees its callback run with ack false before this call returns false.
  if (!session->AddPing(ping)) {
    ping->Done(false);
    return args.GetReturnValue().Set(false);
  }
  ping->Send(payload);
  args.GetReturnValue().Set(true);
}

// Settings

Http2Session::Http2Settings::Http2Settings(Environment* env, Http2Session* session,
                                           Local<Object> obj, uint64_t start_time)
    : AsyncWrap(env, obj, AsyncWrap::PROVIDER_HTTP2SETTINGS),
      session_(session),
      start_time_(start_time) {
  // The values are taken from the shared settings buffer now, so script must have filled it before
  // the object is made.
  Init();
}

void Http2Session::Http2Settings::MemoryInfo(MemoryTracker* tracker) const {
  tracker->TrackThis(this, sizeof(*this));
}

// Copies the flagged settings into entries_ without gaps. With only the bits for enable push and
// header table size set, entries_[0] is the header table size, entries_[1] is enable push and
// count_ is 2. Later changes to the shared buffer do not reach this object.
void Http2Session::Http2Settings::Init() {
  AliasedBuffer<uint32_t, Uint32Array>& buffer = env()->http2_state()->settings_buffer;
  const uint32_t flags = buffer[IDX_SETTINGS_FLAGS];
  size_t n = 0;
  // Always in this order, whatever the order of the bits.
#define GRAB_SETTING(N, text)                                                \
  if (flags & (1u << IDX_SETTINGS_##N)) {                                    \
    const uint32_t value = buffer[IDX_SETTINGS_##N];                         \
    if (session_ != nullptr) Debug(session_, "setting " text ": %d", value); \
    entries_[n++] = {NGHTTP2_SETTINGS_##N, value};                           \
  }
  GRAB_SETTING(HEADER_TABLE_SIZE, "header table size")
  GRAB_SETTING(MAX_CONCURRENT_STREAMS, "max concurrent streams")
  GRAB_SETTING(MAX_FRAME_SIZE, "max frame size")
  GRAB_SETTING(INITIAL_WINDOW_SIZE, "initial window size")
  GRAB_SETTING(MAX_HEADER_LIST_SIZE, "max header list size")
  GRAB_SETTING(ENABLE_PUSH, "enable push")
#undef GRAB_SETTING
  count_ = n;
}

v8::MaybeLocal<Value> Http2Session::Http2Settings::Pack() {
  // Each setting takes six bytes on the wire, a 16-bit identifier and a 32-bit value, so three
  // entries need 18.
  const size_t length = count_ * 6;
  Local<Object> buf;
  if (!Buffer::New(env(), length).ToLocal(&buf)) return v8::MaybeLocal<Value>();
  const ssize_t ret = nghttp2_pack_settings_payload(reinterpret_cast<uint8_t*>(Buffer::Data(buf)),
                                                    length, entries_, count_);
  // An empty result means the buffer could not be made; undefined means nghttp2 refused to pack
  // the entries.
  if (ret < 0) return Undefined(env()->isolate());
  return buf;
}

// Needs a live session, unlike Init and Pack, which also work when session_ is null.
void Http2Session::Http2Settings::Send() {
  Http2Scope h2scope(session_);
  CHECK_EQ(nghttp2_submit_settings(**session_, NGHTTP2_FLAG_NONE, entries_, count_), 0);
}

// Same contract as a ping's Done: the object must be off the queue already and is gone on return.
// The session is not touched, so this also works after Close has detached it.
void Http2Session::Http2Settings::Done(bool ack) {
  const double duration = static_cast<double>(uv_hrtime() - start_time_) / 1e6;
  Isolate* isolate = env()->isolate();
  HandleScope handle_scope(isolate);
  Context::Scope context_scope(env()->context());
  Local<Value> argv[] = {Boolean::New(isolate, ack), Number::New(isolate, duration)};
  CallScript(this, env()->ondone_string(), arraysize(argv), argv);
  delete this;
}

// Overwrites the one settings buffer of the environment, so script must read the values before
// another refresh replaces them. The flags word is left alone.
void Http2Session::Http2Settings::Update(Environment* env, Http2Session* session,
                                         uint32_t (*get_setting)(nghttp2_session*,
                                                                 nghttp2_settings_id)) {
  AliasedBuffer<uint32_t, Uint32Array>& buffer = env->http2_state()->settings_buffer;
  nghttp2_session* s = **session;
  buffer[IDX_SETTINGS_HEADER_TABLE_SIZE] = get_setting(s, NGHTTP2_SETTINGS_HEADER_TABLE_SIZE);
  buffer[IDX_SETTINGS_MAX_CONCURRENT_STREAMS] =
      get_setting(s, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
  buffer[IDX_SETTINGS_INITIAL_WINDOW_SIZE] = get_setting(s, NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE);
  buffer[IDX_SETTINGS_MAX_FRAME_SIZE] = get_setting(s, NGHTTP2_SETTINGS_MAX_FRAME_SIZE);
  buffer[IDX_SETTINGS_MAX_HEADER_LIST_SIZE] = get_setting(s, NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE);
  buffer[IDX_SETTINGS_ENABLE_PUSH] = get_setting(s, NGHTTP2_SETTINGS_ENABLE_PUSH);
}

// Writes the flags along with the values, so an Http2Settings made right afterwards would carry
// these five entries. The slot for max concurrent streams keeps its old content, with its bit
// clear.
void Http2Session::Http2Settings::RefreshDefaults(Environment* env) {
  AliasedBuffer<uint32_t, Uint32Array>& buffer = env->http2_state()->settings_buffer;
  buffer[IDX_SETTINGS_HEADER_TABLE_SIZE] = NGHTTP2_DEFAULT_HEADER_TABLE_SIZE;
  buffer[IDX_SETTINGS_ENABLE_PUSH] = 1;
  buffer[IDX_SETTINGS_INITIAL_WINDOW_SIZE] = NGHTTP2_INITIAL_WINDOW_SIZE;
  buffer[IDX_SETTINGS_MAX_FRAME_SIZE] = 16384;
  buffer[IDX_SETTINGS_MAX_HEADER_LIST_SIZE] = 65535;
  // Every default but max concurrent streams, which has none.
  buffer[IDX_SETTINGS_FLAGS] =
      (1 << IDX_SETTINGS_HEADER_TABLE_SIZE) | (1 << IDX_SETTINGS_ENABLE_PUSH) |
      (1 << IDX_SETTINGS_INITIAL_WINDOW_SIZE) | (1 << IDX_SETTINGS_MAX_FRAME_SIZE) |
      (1 << IDX_SETTINGS_MAX_HEADER_LIST_SIZE);
}

// Follows AddPing's rules with its own queue and limit: false leaves the object with the caller.
bool Http2Session::AddSettings(Http2Settings* settings) {
  if (outstanding_settings_.size() >= max_outstanding_settings_) return false;
  outstanding_settings_.push(settings);
  IncrementCurrentSessionMemory(sizeof(*settings));
  return true;
}

Http2Session::Http2Settings* Http2Session::PopSettings() {
  if (outstanding_settings_.empty()) return nullptr;
  Http2Settings* settings = outstanding_settings_.front();
  outstanding_settings_.pop();
  DecrementCurrentSessionMemory(sizeof(*settings));
  return settings;
}

void Http2Session::HandleSettingsFrame(const nghttp2_frame* frame) {
  if (frame->hd.flags & NGHTTP2_FLAG_ACK) {
    // SETTINGS acknowledgements carry no identifier, so the oldest outstanding frame is the one
    // being answered.
    Http2Settings* settings = PopSettings();
    if (settings == nullptr) {
      // An acknowledgement of SETTINGS never sent.
      ReportError(NGHTTP2_ERR_PROTO);
      return;
    }
    settings->Done(true);
    return;
  }
  // nghttp2 has applied the peer's values and acknowledges them itself.
  Isolate* isolate = env()->isolate();
  HandleScope handle_scope(isolate);
  Context::Scope context_scope(env()->context());
  // The event carries no values; script can fetch them through the remote variant of
  // RefreshSettings.
  CallScript(this, env()->onsettings_string(), 0, nullptr);
}

void Http2Session::Settings(const FunctionCallbackInfo<Value>& args) {
  Http2Session* session;
  ASSIGN_OR_RETURN_UNWRAP(&session, args.Holder());
  Environment* env = session->env();
  Local<Context> context = env->context();
  Local<Object> obj;
  if (!env->http2_state()
           ->settings_template.Get(env->isolate())
           ->NewInstance(context)
           .ToLocal(&obj))
    return;
  Http2Settings* settings = new Http2Settings(env, session, obj);
  if (obj->Set(context, env->ondone_string(), args[0]).IsNothing()) {
    delete settings;
    return;
  }
  // A refusal answers through the callback with ack false and submits nothing, as for pings.
  if (!session->AddSettings(settings)) {
    settings->Done(false);
    return args.GetReturnValue().Set(false);
  }
  settings->Send();
  args.GetReturnValue().Set(true);
}

// The getter is a template argument so that each variant remains a plain function with the
// signature V8 expects of a callback.
template <uint32_t (*get_setting)(nghttp2_session*, nghttp2_settings_id)>
void Http2Session::RefreshSettings(const FunctionCallbackInfo<Value>& args) {
  Http2Session* session;
  ASSIGN_OR_RETURN_UNWRAP(&session, args.Holder());
  Http2Settings::Update(session->env(), session, get_setting);
  Debug(session, "settings refreshed for session");
}

// The template's body is in this source file, so both variants are instantiated here for other
// sources to link against. The local one yields the values the peer has acknowledged, not those
// still in flight.
template void Http2Session::RefreshSettings<nghttp2_session_get_local_settings>(
    const FunctionCallbackInfo<Value>& args);
template void Http2Session::RefreshSettings<nghttp2_session_get_remote_settings>(
    const FunctionCallbackInfo<Value>& args);

}  // namespace http2
}  // namespace zelk
