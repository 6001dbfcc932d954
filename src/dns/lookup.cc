// The operating system's own name look-ups, run on libuv's thread pool: getaddrinfo (host
// name to addresses) and getnameinfo (address and port to host and service).
#include "dns/lookup.h"

#include <netdb.h>

#include <memory>

#include "core/async_wrap-inl.h"
#include "core/env-inl.h"
#include "core/req_wrap-inl.h"
#include "core/util.h"
#include "dns/cares_wrap.h"

namespace zelk {
namespace cares_wrap {

using v8::Array;
using v8::Context;
using v8::FunctionCallbackInfo;
using v8::HandleScope;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::Null;
using v8::Object;
using v8::Value;

// For a list of IPv6 A, IPv4 B, IPv6 C the result is A, B, C when verbatim and B, A, C otherwise.
// An empty or null list gives an empty vector.
std::vector<std::string> CollectAddresses(const addrinfo* results, bool verbatim) {
  std::vector<std::string> addresses;
  // IPv4 first unless the resolver's order is asked for; each family in the resolver's order.
  auto collect = [&](bool take_ipv4, bool take_ipv6) {
    for (const addrinfo* cur = results; cur != nullptr; cur = cur->ai_next) {
      // Holds because GetAddrInfo() asks for stream sockets only; without that hint the same
      // address could come back once for each socket type.
      CHECK_EQ(cur->ai_socktype, SOCK_STREAM);
      const void* address;
      if (cur->ai_family == AF_INET && take_ipv4) {
        address = &reinterpret_cast<const sockaddr_in*>(cur->ai_addr)->sin_addr;
      } else if (cur->ai_family == AF_INET6 && take_ipv6) {
        address = &reinterpret_cast<const sockaddr_in6*>(cur->ai_addr)->sin6_addr;
      } else {
        continue;
      }
      char ip[INET6_ADDRSTRLEN];
      // An address that cannot be written as text is left out, so the result may be shorter than
      // the list.
      if (uv_inet_ntop(cur->ai_family, address, ip, sizeof(ip)) != 0) continue;
      addresses.emplace_back(ip);
    }
  };
  // When verbatim, this single pass takes both families. Otherwise it takes IPv4 alone and the
  // second pass adds IPv6.
  collect(true, verbatim);
  if (!verbatim) collect(false, true);
  return addresses;
}

namespace {

class GetAddrInfoReqWrap final : public ReqWrap<uv_getaddrinfo_t> {
 public:
  GetAddrInfoReqWrap(Environment* env, Local<Object> req_wrap_obj, bool verbatim)
      : ReqWrap(env, req_wrap_obj, PROVIDER_GETADDRINFOREQWRAP), verbatim_(verbatim) {}

  bool verbatim() const { return verbatim_; }

  void MemoryInfo(MemoryTracker* tracker) const override { tracker->TrackOwnSize(this); }
  std::string MemoryInfoName() const override { return "GetAddrInfoReqWrap"; }

 private:
  // Carries script's choice of order from the call to the completion, where the addresses are
  // sorted out.
  const bool verbatim_;
};

class GetNameInfoReqWrap final : public ReqWrap<uv_getnameinfo_t> {
 public:
  GetNameInfoReqWrap(Environment* env, Local<Object> req_wrap_obj)
      : ReqWrap(env, req_wrap_obj, PROVIDER_GETNAMEINFOREQWRAP) {}

  void MemoryInfo(MemoryTracker* tracker) const override { tracker->TrackOwnSize(this); }
  std::string MemoryInfoName() const override { return "GetNameInfoReqWrap"; }
};

// Takes back the ownership that GetAddrInfo() released, so the wrap is destroyed on return, after
// the script callback has run.
void AfterGetAddrInfo(uv_getaddrinfo_t* req, int status, addrinfo* results) {
  std::unique_ptr<GetAddrInfoReqWrap> req_wrap(
      static_cast<GetAddrInfoReqWrap*>(ReqWrap<uv_getaddrinfo_t>::from_req(req)));
  Environment* env = req_wrap->env();
  Isolate* isolate = env->isolate();
  HandleScope handle_scope(isolate);
  Context::Scope context_scope(env->context());

  // What oncomplete receives: the status, and null in place of the list unless the look-up
  // succeeded.
  Local<Value> argv[] = {Integer::New(isolate, status), Null(isolate)};
  uint32_t count = 0;
  if (status == 0) {
    const std::vector<std::string> addresses = CollectAddresses(results, req_wrap->verbatim());
    Local<Array> list = Array::New(isolate, static_cast<int>(addresses.size()));
    for (const std::string& address : addresses) {
      list->Set(env->context(), count++, Latin1String(isolate, address.c_str())).Check();
    }
    // Nothing usable: no IPv4 or IPv6 stream address.
    if (count == 0) argv[0] = Integer::New(isolate, UV_EAI_NODATA);
    argv[1] = list;
  }
  // The texts have been copied by now, so the list can go before script runs. After a failure the
  // pointer is null, which uv_freeaddrinfo() accepts.
  uv_freeaddrinfo(results);

  trace::Add(trace::kPhaseEnd, "lookup", req_wrap.get(),
             {trace::Unsigned("count", count), trace::Bool("verbatim", req_wrap->verbatim())});
  req_wrap->MakeCallback(env->oncomplete_string().As<v8::Name>(), arraysize(argv), argv).IsEmpty();
}

// Owns the wrap in the same way as AfterGetAddrInfo(). The host and service texts are read only
// when status is 0; otherwise script gets two nulls and the trace gets empty texts.
void AfterGetNameInfo(uv_getnameinfo_t* req, int status, const char* hostname,
                      const char* service) {
  std::unique_ptr<GetNameInfoReqWrap> req_wrap(
      static_cast<GetNameInfoReqWrap*>(ReqWrap<uv_getnameinfo_t>::from_req(req)));
  Environment* env = req_wrap->env();
  Isolate* isolate = env->isolate();
  HandleScope handle_scope(isolate);
  Context::Scope context_scope(env->context());

  Local<Value> argv[] = {Integer::New(isolate, status), Null(isolate), Null(isolate)};
  if (status == 0) {
    argv[1] = Latin1String(isolate, hostname);
    argv[2] = Latin1String(isolate, service);
  }
  trace::Add(trace::kPhaseEnd, "lookupService", req_wrap.get(),
             {trace::CopiedText("hostname", status == 0 ? hostname : ""),
              trace::CopiedText("service", status == 0 ? service : "")});
  req_wrap->MakeCallback(env->oncomplete_string().As<v8::Name>(), arraysize(argv), argv).IsEmpty();
}

}  // namespace

void GetAddrInfo(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK(args[0]->IsObject());
  CHECK(args[1]->IsString());
  CHECK(args[2]->IsInt32());
  CHECK(args[4]->IsBoolean());
  Local<Object> req_wrap_obj = args[0].As<Object>();
  Utf8Value hostname(env->isolate(), args[1]);
  // Hints that are not a 32-bit integer count as no flags.
  const int32_t flags = args[3]->IsInt32() ? args[3].As<Integer>()->Value() : 0;

  int family;
  const char* family_name;
  // Script's 0, 4 and 6 become the system's constants here, since the value of AF_INET6 differs
  // between platforms. Another number ends the process.
  switch (args[2].As<Integer>()->Value()) {
    case 0:
      family = AF_UNSPEC;
      family_name = "unspec";
      break;
    case 4:
      family = AF_INET;
      family_name = "ipv4";
      break;
    case 6:
      family = AF_INET6;
      family_name = "ipv6";
      break;
    default:
      CHECK_WITH_MSG(false, "bad address family");
      return;
  }

  auto req_wrap = std::make_unique<GetAddrInfoReqWrap>(env, req_wrap_obj, args[4]->IsTrue());
  addrinfo hints;
  // getaddrinfo() requires the hint fields that are not used to be zero or null.
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;

  // Recorded before the request is dispatched. The wrap's address is the id that lets the end
  // event in AfterGetAddrInfo() be matched with this one.
  trace::Add(trace::kPhaseBegin, "lookup", req_wrap.get(),
             {trace::CopiedText("hostname", *hostname), trace::StaticText("family", family_name)});
  // libuv copies the host name and the hints before it returns, so both may live on this stack.
  const int err =
      req_wrap->Dispatch(uv_getaddrinfo, AfterGetAddrInfo, static_cast<const char*>(*hostname),
                         static_cast<const char*>(nullptr), static_cast<const addrinfo*>(&hints));
  // Accepted: the completion owns the wrap from here.
  if (err == 0) req_wrap.release();
  // A non-zero value means that the request never started: oncomplete will not be called, and the
  // unique_ptr destroys the wrap on return.
  args.GetReturnValue().Set(err);
}

void GetNameInfo(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK(args[0]->IsObject());
  CHECK(args[1]->IsString());
  CHECK(args[2]->IsUint32());
  Local<Object> req_wrap_obj = args[0].As<Object>();
  Utf8Value ip(env->isolate(), args[1]);
  const uint32_t port = args[2]->Uint32Value(env->context()).FromJust();

  sockaddr_storage address;
  // Tries the text as IPv4 first and then as IPv6; sockaddr_storage has room for either. Text that
  // is neither ends the process, so script has to check the address beforehand.
  CHECK(uv_ip4_addr(*ip, port, reinterpret_cast<sockaddr_in*>(&address)) == 0 ||
        uv_ip6_addr(*ip, port, reinterpret_cast<sockaddr_in6*>(&address)) == 0);

  auto req_wrap = std::make_unique<GetNameInfoReqWrap>(env, req_wrap_obj);
  trace::Add(trace::kPhaseBegin, "lookupService", req_wrap.get(),
             {trace::CopiedText("ip", *ip), trace::Unsigned("port", port)});
  // NI_NAMEREQD turns an address without a host name into an error; otherwise the numeric address
  // would come back as if it were a name. libuv keeps its own copy of the address.
  const int err = req_wrap->Dispatch(uv_getnameinfo, AfterGetNameInfo,
                                     reinterpret_cast<const sockaddr*>(&address), NI_NAMEREQD);
  if (err == 0) req_wrap.release();
  args.GetReturnValue().Set(err);
}

}  // namespace cares_wrap
}  // namespace zelk
