// The cares_wrap binding object, the queries of a channel, and the hand-off that brings every
// c-ares answer back to script on a later loop turn.
#include "dns/cares_wrap.h"

#include <arpa/nameser.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "binding/binding.h"
#include "core/async_wrap-inl.h"
#include "core/env-inl.h"
#include "core/util.h"
#include "dns/answers.h"
#include "dns/lookup.h"

namespace zelk {
namespace cares_wrap {

using v8::Context;
using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::HandleScope;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::NewStringType;
using v8::Object;
using v8::String;
using v8::Value;

// Turns a c-ares status into the text that script receives. The table is indexed by the status
// itself, so its order must follow c-ares's numbering: ARES_ECONNREFUSED is 11 and kNames[11] is
// "ECONNREFUSED".
const char* ToErrorCodeString(int status) {
  static const char* const kNames[] = {nullptr,           "ENODATA",       "EFORMERR",
                                       "ESERVFAIL",       "ENOTFOUND",     "ENOTIMP",
                                       "EREFUSED",        "EBADQUERY",     "EBADNAME",
                                       "EBADFAMILY",      "EBADRESP",      "ECONNREFUSED",
                                       "ETIMEOUT",        "EOF",           "EFILE",
                                       "ENOMEM",          "EDESTRUCTION",  "EBADSTR",
                                       "EBADFLAGS",       "ENONAME",       "EBADHINTS",
                                       "ENOTINITIALIZED", "ELOADIPHLPAPI", "EADDRGETNETWORKPARAMS",
                                       "ECANCELLED"};
  // Rejects 0 as well, because slot 0 is null and success has no name. The last valid status is
  // 24, "ECANCELLED"; negative numbers also end up as the unknown text.
  if (status < 1 || status >= static_cast<int>(arraysize(kNames))) return "UNKNOWN_ARES_ERROR";
  return kNames[status];
}

namespace trace {

void Add(char phase, const char* name, const void* id, std::initializer_list<Arg> args) {
  static tracing::TraceCategory category("zelk,zelk.dns,zelk.dns.native");
  category.Add(phase, name, id, args);
}

}  // namespace trace

namespace {

class QueryWrap;

// What c-ares holds for a query until it answers; the wrap may be deleted meanwhile (at
// environment teardown), and then the answer is dropped.
struct PendingQuery {
  // Dereferenced even when the wrap is gone, so the channel must still exist whenever c-ares calls
  // back.
  ChannelWrap* channel;
  // Set to null by ~QueryWrap, which is how a late answer learns that nobody is waiting for it.
  QueryWrap* wrap;
};

// One answer on its way to script, delivered by its own async handle.
struct CaresAsyncRecord {
  CaresAsyncRecord(Environment* env, QueryWrap* wrap, int status, bool is_host)
      : env(env), wrap(wrap), status(status), is_host(is_host) {}

  // Kept apart from the wrap because closing the handle needs it after the wrap has been deleted.
  Environment* const env;
  // The wrap this record will delete when its handle has closed, or null if the wrap was deleted
  // first.
  QueryWrap* wrap;
  const int status;
  // Selects the payload: names for a host entry, message and length for a raw DNS answer.
  const bool is_host;
  MallocedBuffer<unsigned char> message;
  int length = 0;
  std::vector<std::string> names;
  // Embedded by value so that ContainerOf can get from the handle back to the record. The record
  // must therefore stay allocated until libuv has run the close callback.
  uv_async_t async_handle;
  // Closing can be asked for twice, by CaresAsyncCb and by ~QueryWrap; this lets the second
  // request pass without effect.
  bool closing = false;
};

// A question sent through a channel on behalf of one script request object.
class QueryWrap : public AsyncWrap {
 public:
  QueryWrap(ChannelWrap* channel, Local<Object> req_wrap_obj, const char* trace_name)
      : AsyncWrap(channel->env(), req_wrap_obj, PROVIDER_QUERYWRAP),
        channel_(channel),
        trace_name_(trace_name) {
    // The request keeps the channel alive while the query runs.
    req_wrap_obj->Set(env()->context(), env()->channel_string(), channel->object()).Check();
  }

  // Can run at three stages: before anything was sent, while c-ares holds the PendingQuery, or
  // while a record waits for its loop turn. The last two structures outlive the wrap, so their
  // back pointers are cleared here and they free themselves later.
  ~QueryWrap() override {
    CHECK_EQ(false, persistent().IsEmpty());
    if (pending_ != nullptr) pending_->wrap = nullptr;
    if (record_ != nullptr) {
      record_->wrap = nullptr;
      CloseRecord(record_);
    }
  }

  // Sends the question; a non-zero status means nothing was sent and no answer will come.
  virtual int Send(const char* name) = 0;
  // A subclass overrides just the Parse that suits its question. Which one is called follows from
  // the Callback overload handed to c-ares, so a mismatch between the two ends in UNREACHABLE.
  virtual void Parse(const unsigned char* message, int length) { UNREACHABLE(); }
  virtual void Parse(const std::vector<std::string>& names) { UNREACHABLE(); }

  void MemoryInfo(MemoryTracker* tracker) const override {
    tracker->TrackOwnSize(this);
    tracker->TrackField("channel", channel_);
  }

  // The two overloads have the signatures c-ares expects for raw queries and for host look-ups;
  // the compiler picks one from the parameter type of the ares_ function called.
  static void Callback(void* arg, int status, int timeouts, unsigned char* answer, int length);
  static void Callback(void* arg, int status, int timeouts, hostent* host);

 protected:
  ChannelWrap* channel() const { return channel_; }
  const char* trace_name() const { return trace_name_; }

  // Sends a DNS question of `type` in class IN.
  int AresQuery(const char* name, int type);
  // The argument of the c-ares call that sends the question.
  PendingQuery* Pending() {
    // One wrap carries one question. Call this only when a Callback is certain to follow, because
    // Answered is what frees the PendingQuery.
    CHECK_NULL(pending_);
    pending_ = new PendingQuery{channel_, this};
    return pending_;
  }

  void ParseError(int status);
  void CallOnComplete(Local<Value> answer, Local<Value> extra = Local<Value>());

 private:
  // The record of an answer for a wrap that still exists, or null.
  static CaresAsyncRecord* Answered(PendingQuery* pending, int status, bool is_host);
  static void Deliver(CaresAsyncRecord* record);
  static void CaresAsyncCb(uv_async_t* handle);
  static void CloseRecord(CaresAsyncRecord* record);

  ChannelWrap* const channel_;
  const char* const trace_name_;
  // Non-null from Pending() until Answered(); owned by the c-ares callback, not by the wrap.
  PendingQuery* pending_ = nullptr;
  // Non-null from Deliver() until the handle has closed. From then on the record owns the wrap,
  // and this pointer is only for the destructor.
  CaresAsyncRecord* record_ = nullptr;
};

int QueryWrap::AresQuery(const char* name, int type) {
  // A failed re-creation has thrown into the caller; nothing is sent.
  if (!channel_->EnsureServers()) return ARES_EDESTRUCTION;
  trace::Add(trace::kPhaseBegin, trace_name_, this, {trace::CopiedText("name", name)});
  PendingQuery* pending = Pending();
  // The two direct Callback calls take the same path as a real answer: the PendingQuery is freed,
  // the active count drops, and oncomplete gets its error on a later loop turn. That is why the
  // result is still 0 for them.
  if (channel_->is_dead()) {
    Callback(pending, ARES_EDESTRUCTION, 0, nullptr, 0);
  } else if (!channel_->HasServers()) {
    // What c-ares answers a question no server can take, without its leak of the question.
    Callback(pending, ARES_ESERVFAIL, 0, nullptr, 0);
  } else {
    ares_query(channel_->cares_channel(), name, ns_c_in, type, Callback, pending);
  }
  return 0;
}

// Shared start of both callbacks. It settles the channel's bookkeeping even for a wrap that is
// gone, since DispatchQuery counted the query when it was sent.
CaresAsyncRecord* QueryWrap::Answered(PendingQuery* pending, int status, bool is_host) {
  // Frees the PendingQuery on both ways out, including the early return for a deleted wrap.
  std::unique_ptr<PendingQuery> owner(pending);
  ChannelWrap* channel = pending->channel;
  // Only a refused connection counts as not ok; an answer such as ARES_ENOTFOUND leaves the flag
  // true.
  channel->set_query_last_ok(status != ARES_ECONNREFUSED);
  channel->ModifyActiveQueryCount(-1);
  QueryWrap* wrap = pending->wrap;
  if (wrap == nullptr) return nullptr;
  // The PendingQuery is about to be freed, and the wrap's destructor would otherwise write into
  // it.
  wrap->pending_ = nullptr;
  return new CaresAsyncRecord(wrap->env(), wrap, status, is_host);
}

void QueryWrap::Callback(void* arg, int status, int timeouts, unsigned char* answer, int length) {
  CaresAsyncRecord* record = Answered(static_cast<PendingQuery*>(arg), status, false);
  if (record == nullptr) return;
  if (status == ARES_SUCCESS) {
    // c-ares frees its copy when this returns.
    record->message = MallocedBuffer<unsigned char>(length > 0 ? length : 1);
    // An empty answer still gets a one-byte buffer, so Parse sees an allocated pointer with length
    // 0, and memcpy is skipped.
    if (length > 0) memcpy(record->message.data, answer, length);
    record->length = length;
  }
  Deliver(record);
}

void QueryWrap::Callback(void* arg, int status, int timeouts, hostent* host) {
  CaresAsyncRecord* record = Answered(static_cast<PendingQuery*>(arg), status, true);
  if (record == nullptr) return;
  // Only the alias list is read, not h_name. A successful answer without aliases gives an empty
  // array, not an error. The names are copied because the hostent belongs to c-ares.
  if (status == ARES_SUCCESS && host != nullptr && host->h_aliases != nullptr) {
    for (char** alias = host->h_aliases; *alias != nullptr; alias++)
      record->names.emplace_back(*alias);
  }
  Deliver(record);
}

// Never inside the call that sent or cancelled the query: c-ares may answer from within it.
void QueryWrap::Deliver(CaresAsyncRecord* record) {
  CHECK_EQ(0, uv_async_init(record->env->event_loop(), &record->async_handle, CaresAsyncCb));
  record->async_handle.data = record;
  // Links the wrap to its record before the loop can run the callback, so that deleting the wrap
  // in between also closes the handle.
  record->wrap->record_ = record;
  uv_async_send(&record->async_handle);
}

void QueryWrap::CaresAsyncCb(uv_async_t* handle) {
  CaresAsyncRecord* record = ContainerOf(&CaresAsyncRecord::async_handle, handle);
  QueryWrap* wrap = record->wrap;
  // Null when the wrap was deleted after the send; then only the closing below is left to do.
  if (wrap != nullptr) {
    Environment* env = wrap->env();
    HandleScope handle_scope(env->isolate());
    Context::Scope context_scope(env->context());
    if (record->status != ARES_SUCCESS) {
      wrap->ParseError(record->status);
    } else if (record->is_host) {
      wrap->Parse(record->names);
    } else {
      wrap->Parse(record->message.data, record->length);
    }
  }
  // Reached for every outcome. The wrap survives this call and is deleted in the close callback,
  // so it is still valid while oncomplete runs.
  CloseRecord(record);
}

// The wrap goes with its record once the handle has closed.
void QueryWrap::CloseRecord(CaresAsyncRecord* record) {
  if (record->closing) return;
  record->closing = true;
  record->env->CloseHandle(&record->async_handle, [](uv_async_t* handle) {
    std::unique_ptr<CaresAsyncRecord> record(ContainerOf(&CaresAsyncRecord::async_handle, handle));
    if (record->wrap != nullptr) {
      // Cleared before the delete, or ~QueryWrap would reach back into the record that is just
      // being destroyed.
      record->wrap->record_ = nullptr;
      delete record->wrap;
    }
  });
}

// Used both for a status from c-ares and for an answer that failed to decode. Script gets a single
// text argument: status 4 arrives as oncomplete("ENOTFOUND").
void QueryWrap::ParseError(int status) {
  CHECK_NE(status, ARES_SUCCESS);
  trace::Add(trace::kPhaseEnd, trace_name_, this, {trace::Signed("error", status)});
  Local<Value> code = Latin1String(env()->isolate(), ToErrorCodeString(status));
  MakeCallback(env()->oncomplete_string().As<v8::Name>(), 1, &code).IsEmpty();
}

// Success is oncomplete(0, answer) or oncomplete(0, answer, extra), so the type of the first
// argument, number or text, tells success from failure.
void QueryWrap::CallOnComplete(Local<Value> answer, Local<Value> extra) {
  trace::Add(trace::kPhaseEnd, trace_name_, this);
  Local<Value> argv[] = {Integer::New(env()->isolate(), 0), answer, extra};
  // An empty handle must not reach script, so without extra the count stops at 2 and the third
  // slot of argv is ignored.
  MakeCallback(env()->oncomplete_string().As<v8::Name>(), extra.IsEmpty() ? 2 : 3, argv).IsEmpty();
}

// The DNS questions: binding method, heap-snapshot name, trace name, record type, answer form.
struct QueryKind {
  const char* method;
  const char* class_name;
  const char* trace_name;
  int type;
  AnswerType answer;
};

// A row's position is the template argument of its QueryDns function. Adding a row is enough to
// get a new binding method, as Initialize takes the count from the table.
constexpr QueryKind kQueryKinds[] = {
    {"queryAny", "QueryAnyWrap", "resolveAny", ns_t_any, AnswerType::kAny},
    {"queryA", "QueryAWrap", "resolve4", ns_t_a, AnswerType::kA},
    {"queryAaaa", "QueryAaaaWrap", "resolve6", ns_t_aaaa, AnswerType::kAaaa},
    {"queryCname", "QueryCnameWrap", "resolveCname", ns_t_cname, AnswerType::kCname},
    {"queryMx", "QueryMxWrap", "resolveMx", ns_t_mx, AnswerType::kMx},
    {"queryNs", "QueryNsWrap", "resolveNs", ns_t_ns, AnswerType::kNs},
    {"queryTxt", "QueryTxtWrap", "resolveTxt", ns_t_txt, AnswerType::kTxt},
    {"querySrv", "QuerySrvWrap", "resolveSrv", ns_t_srv, AnswerType::kSrv},
    {"queryPtr", "QueryPtrWrap", "resolvePtr", ns_t_ptr, AnswerType::kPtr},
    {"queryNaptr", "QueryNaptrWrap", "resolveNaptr", ns_t_naptr, AnswerType::kNaptr},
    {"querySoa", "QuerySoaWrap", "resolveSoa", ns_t_soa, AnswerType::kSoa},
};

class DnsQueryWrap final : public QueryWrap {
 public:
  DnsQueryWrap(ChannelWrap* channel, Local<Object> req_wrap_obj, const QueryKind& kind)
      : QueryWrap(channel, req_wrap_obj, kind.trace_name), kind_(kind) {}

  int Send(const char* name) override { return AresQuery(name, kind_.type); }

  void Parse(const unsigned char* message, int length) override {
    Local<Value> answer, ttls;
    const int status = ParseAnswer(env(), kind_.answer, message, length, &answer, &ttls);
    // A malformed answer takes the same route to script as a failed query. For types without TTLs,
    // ttls stays empty and is left out of the call below.
    if (status != ARES_SUCCESS) return ParseError(status);
    CallOnComplete(answer, ttls);
  }

  std::string MemoryInfoName() const override { return kind_.class_name; }

 private:
  // A reference is enough because it points into kQueryKinds, which lives as long as the program.
  const QueryKind& kind_;
};

class GetHostByAddrWrap final : public QueryWrap {
 public:
  GetHostByAddrWrap(ChannelWrap* channel, Local<Object> req_wrap_obj)
      : QueryWrap(channel, req_wrap_obj, "reverse") {}

  int Send(const char* name) override {
    unsigned char address[sizeof(struct in6_addr)];
    int length = 4, family = AF_INET;
    if (uv_inet_pton(AF_INET, name, address) != 0) {
      length = 16;
      family = AF_INET6;
      // Returns before Pending() is called, so DispatchQuery can delete the wrap with nothing
      // outstanding. Script sees the negative libuv code as the method's return value.
      if (uv_inet_pton(AF_INET6, name, address) != 0) return UV_EINVAL;
    }
    trace::Add(trace::kPhaseBegin, trace_name(), this,
               {trace::CopiedText("name", name),
                trace::StaticText("family", family == AF_INET ? "ipv4" : "ipv6")});
    PendingQuery* pending = Pending();
    if (channel()->is_dead()) {
      Callback(pending, ARES_EDESTRUCTION, 0, nullptr);
    } else {
      ares_gethostbyaddr(channel()->cares_channel(), address, length, family, Callback, pending);
    }
    return 0;
  }

  void Parse(const std::vector<std::string>& names) override {
    CallOnComplete(NamesToArray(env(), names));
  }

  std::string MemoryInfoName() const override { return "GetHostByAddrWrap"; }
};

// The query methods: (request, name) to a status; the answer reaches request.oncomplete.
void DispatchQuery(const FunctionCallbackInfo<Value>& args,
                   QueryWrap* (*make)(ChannelWrap*, Local<Object>)) {
  ChannelWrap* channel;
  ASSIGN_OR_RETURN_UNWRAP(&channel, args.Holder());
  CHECK_EQ(false, args.IsConstructCall());
  CHECK(args[0]->IsObject());
  CHECK(args[1]->IsString());

  QueryWrap* wrap = make(channel, args[0].As<Object>());
  Utf8Value name(channel->env()->isolate(), args[1]);
  // Must come before Send: the callback may run inside it and lower the count, which would
  // otherwise drop below the true number.
  channel->ModifyActiveQueryCount(1);
  const int err = wrap->Send(*name);
  // No callback will follow a non-zero status, so the count and the wrap are undone here. After 0
  // the wrap belongs to the answer path and must not be touched, as the callback may already have
  // run.
  if (err != 0) {
    channel->ModifyActiveQueryCount(-1);
    delete wrap;
  }
  args.GetReturnValue().Set(err);
}

template <size_t kIndex>
void QueryDns(const FunctionCallbackInfo<Value>& args) {
  // DispatchQuery takes a plain function pointer, so the lambda must capture nothing; kIndex is a
  // compile-time constant and needs no capture.
  DispatchQuery(args, [](ChannelWrap* channel, Local<Object> req) -> QueryWrap* {
    return new DnsQueryWrap(channel, req, kQueryKinds[kIndex]);
  });
}

void QueryHostByAddr(const FunctionCallbackInfo<Value>& args) {
  DispatchQuery(args, [](ChannelWrap* channel, Local<Object> req) -> QueryWrap* {
    return new GetHostByAddrWrap(channel, req);
  });
}

// The fold expression makes one SetProtoMethod call per index, in table order: index 1 binds
// "queryA" to QueryDns<1>.
template <size_t... kIndex>
void SetQueryMethods(Environment* env, Local<FunctionTemplate> channel_wrap,
                     std::index_sequence<kIndex...>) {
  (env->SetProtoMethod(channel_wrap, kQueryKinds[kIndex].method, QueryDns<kIndex>), ...);
}

void StrError(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  const int code = args[0]->Int32Value(env->context()).FromJust();
  // ESETSRVPENDING gets its own text here; other codes go to ares_strerror.
  const char* text = code == ESETSRVPENDING ? "There are pending queries." : ares_strerror(code);
  args.GetReturnValue().Set(Latin1String(env->isolate(), text));
}

// One text for every way of writing an address (0:0:0:0:0:0:0:1 is ::1); undefined for
// anything that is no address.
void CanonicalizeIP(const FunctionCallbackInfo<Value>& args) {
  Isolate* isolate = args.GetIsolate();
  Utf8Value ip(isolate, args[0]);
  unsigned char address[sizeof(struct in6_addr)];
  int family = AF_INET;
  if (uv_inet_pton(family, *ip, address) != 0) {
    family = AF_INET6;
    if (uv_inet_pton(family, *ip, address) != 0) return;
  }
  // INET6_ADDRSTRLEN has room for the longest text of either family with its terminator, so the
  // CHECK below holds for an address that has just been parsed.
  char canonical[INET6_ADDRSTRLEN];
  CHECK_EQ(0, uv_inet_ntop(family, address, canonical, sizeof(canonical)));
  args.GetReturnValue().Set(Latin1String(isolate, canonical));
}

void AddRequestClass(Environment* env, Local<Object> target, const char* name) {
  Local<FunctionTemplate> request = BaseObject::MakeLazilyInitializedJSTemplate(env);
  AsyncWrap::AddWrapMethods(env, request);
  Local<String> class_name = Latin1Internalized(env->isolate(), name);
  // The name and the wrap methods are set before GetFunction, because a template should not change
  // once a function has been made from it.
  request->SetClassName(class_name);
  target->Set(env->context(), class_name, request->GetFunction(env->context()).ToLocalChecked())
      .Check();
}

void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context, void* priv) {
  Environment* env = Environment::GetCurrent(context);
  Isolate* isolate = env->isolate();

  env->SetMethod(target, "getaddrinfo", GetAddrInfo);
  env->SetMethod(target, "getnameinfo", GetNameInfo);
  env->SetMethod(target, "canonicalizeIP", CanonicalizeIP);
  env->SetMethod(target, "strerror", StrError);

  // These values differ between platforms, so script reads them from the binding and need not
  // hard-code them.
  const std::pair<const char*, int> constants[] = {{"AF_INET", AF_INET},
                                                   {"AF_INET6", AF_INET6},
                                                   {"AF_UNSPEC", AF_UNSPEC},
                                                   {"AI_ADDRCONFIG", AI_ADDRCONFIG},
                                                   {"AI_V4MAPPED", AI_V4MAPPED}};
  for (const auto& constant : constants) {
    target
        ->Set(context, Latin1Internalized(isolate, constant.first),
              Integer::New(isolate, constant.second))
        .Check();
  }

  AddRequestClass(env, target, "GetAddrInfoReqWrap");
  AddRequestClass(env, target, "GetNameInfoReqWrap");
  AddRequestClass(env, target, "QueryReqWrap");

  Local<FunctionTemplate> channel_wrap = env->NewFunctionTemplate(ChannelWrap::New);
  channel_wrap->InstanceTemplate()->SetInternalFieldCount(1);
  // Expands to the indices 0 to 10, one for each row of kQueryKinds.
  SetQueryMethods(env, channel_wrap, std::make_index_sequence<arraysize(kQueryKinds)>());
  env->SetProtoMethod(channel_wrap, "getHostByAddr", QueryHostByAddr);
  env->SetProtoMethod(channel_wrap, "getServers", ChannelWrap::GetServers);
  env->SetProtoMethod(channel_wrap, "setServers", ChannelWrap::SetServers);
  env->SetProtoMethod(channel_wrap, "cancel", ChannelWrap::Cancel);
  AsyncWrap::AddWrapMethods(env, channel_wrap);
  Local<String> channel_name = Latin1Internalized(isolate, "ChannelWrap");
  channel_wrap->SetClassName(channel_name);
  target->Set(context, channel_name, channel_wrap->GetFunction(context).ToLocalChecked()).Check();
}

}  // namespace
}  // namespace cares_wrap

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(cares_wrap, cares_wrap::Initialize)

}  // namespace zelk
