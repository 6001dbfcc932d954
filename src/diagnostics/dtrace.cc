// The probe functions that the net and http scripts call at connection, request and response
// points, and the collection probes. Each function first tests its probe's semaphore, which a
// tracer raises while it watches the probe: without one, a call costs that test. When it
// fires, the fields of the script objects are copied into small records that the probe gets
// by pointer, with the most used fields as arguments of their own.
#include "diagnostics/dtrace.h"

#include <cstdint>
#include <string>

#include "core/env-inl.h"
#include "core/util.h"
#include "errors/errors.h"
#include "zelk_provider.h"

namespace zelk {

using v8::Context;
using v8::FunctionCallbackInfo;
using v8::GCCallbackFlags;
using v8::GCType;
using v8::Isolate;
using v8::Local;
using v8::Object;
using v8::String;
using v8::Value;

namespace {

// What the probes point at. Their texts live for the duration of the call.
struct ConnectionRecord {
  // Stays -1 for a socket without a handle object. The two client probes read it straight off an
  // object instead, where a missing member becomes 0.
  int32_t fd;
  int32_t port;
  const char* remote;
  // Reaches a tracer only through the record's pointer; no probe passes it as an argument of its
  // own.
  int32_t buffered;
};

// The union makes the version take up a full 64-bit slot, so the pointers after it start at offset
// 8 whatever the pointer size. A tracer reads this record by layout, so the order and width of the
// fields have to stay as they are.
struct ServerRequestRecord {
  union {
    uint32_t version;
    uint64_t slot;
  };
  const char* url;
  const char* method;
  // An empty string, not null, when the request has no such header or its value is not a string.
  const char* forwarded_for;
  const char* reserved[8];
};

// Both pointers borrow from strings local to HttpClientRequest, so the record must not outlive
// that call.
struct ClientRequestRecord {
  const char* url;
  const char* method;
};

// The two texts differ only in the argument's position, because the probe functions take their
// socket in different places.
constexpr char kConnection0[] = "expected argument args[0] to be a connection object";
constexpr char kConnection1[] = "expected argument args[1] to be a connection object";

// Reads the fields of script objects; the first shape error is thrown (and ends the read).
class Reader {
 public:
  explicit Reader(Environment* env) : env_(env), context_(env->context()) {}

  // Returns false so that a caller can throw and give up in one statement. The exception is then
  // pending, and the callback has to return without reading further.
  bool Fail(const char* message) {
    env_->isolate()->ThrowException(ERR_INVALID_ARG_TYPE(env_->isolate(), message));
    return false;
  }

  // False means an exception is pending: the shape error for a holder that is no object, or
  // whatever a getter threw. A missing property is no failure; it succeeds with undefined.
  bool Member(Local<Value> holder, const char* name, const char* message, Local<Value>* out) {
    if (!holder->IsObject()) return Fail(message);
    return holder.As<Object>()->Get(context_, Latin1String(env_->isolate(), name)).ToLocal(out);
  }

  // Converts as script would, without checking the type: undefined gives 0 and the string "80"
  // gives 80. It fails only when the read or the conversion throws, as for a symbol.
  bool Int(Local<Value> holder, const char* name, const char* message, int32_t* out) {
    Local<Value> value;
    if (!Member(holder, name, message, &value)) return false;
    return value->Int32Value(context_).To(out);
  }

  // Text that cannot be made reads as "<unknown>".
  bool Text(Local<Value> holder, const char* name, const char* message, std::string* out) {
    Local<Value> value;
    if (!Member(holder, name, message, &value)) return false;
    // Opened after the member is read, so it swallows only what the conversion throws, such as a
    // symbol's TypeError; an exception from a getter still reaches the script. A missing member
    // converts without trouble, to the text "undefined".
    v8::TryCatch try_catch(env_->isolate());
    Local<String> text;
    if (value->ToString(context_).ToLocal(&text)) {
      Utf8Value utf8(env_->isolate(), text);
      out->assign(*utf8, utf8.length());
    } else {
      out->assign("<unknown>");
    }
    return true;
  }

  // A socket's descriptor (-1 without a handle), remote address and port and buffered bytes.
  bool Socket(Local<Value> socket, const char* message, ConnectionRecord* conn,
              std::string* remote) {
    if (!socket->IsObject()) return Fail(message);
    Local<Value> handle;
    if (!Member(socket, "_handle", message, &handle)) return false;
    // Set before the handle is looked at, since a null or undefined handle skips the read below.
    conn->fd = -1;
    if (handle->IsObject() &&
        !Int(handle, "fd", "expected object for _handle.As<Object>() to contain integer member fd",
             &conn->fd))
      return false;
    if (!Text(socket, "remoteAddress",
              "expected object for _conn to contain string member remoteAddress", remote) ||
        !Int(socket, "remotePort", "expected object for _conn to contain integer member remotePort",
             &conn->port) ||
        !Int(socket, "bufferSize", "expected object for _conn to contain integer member bufferSize",
             &conn->buffered))
      return false;
    // Borrowed from the caller's string, which must stay alive and unchanged until the probe has
    // fired.
    conn->remote = remote->c_str();
    return true;
  }

 private:
  Environment* const env_;
  const Local<Context> context_;
};

// Builds one callback for each probe that needs nothing but a socket. The probe macros cannot be
// template arguments, hence the small Enabled and Fire functions below.
template <bool (*enabled)(), void (*fire)(ConnectionRecord*)>
void SocketProbe(const FunctionCallbackInfo<Value>& args) {
  // Comes before any argument is looked at, so a wrongly shaped object throws only while a tracer
  // watches this probe.
  if (!enabled()) return;
  Reader reader(Environment::GetCurrent(args));
  ConnectionRecord conn;
  std::string remote;
  if (!reader.Socket(args[0], kConnection0, &conn, &remote)) return;
  fire(&conn);
}

bool NetServerConnectionEnabled() {
  return ZELK_NET_SERVER_CONNECTION_ENABLED();
}
void FireNetServerConnection(ConnectionRecord* conn) {
  // The casts merely fit the probe's parameter types; what the first pointer leads to is still a
  // ConnectionRecord.
  ZELK_NET_SERVER_CONNECTION(reinterpret_cast<int*>(conn), const_cast<char*>(conn->remote),
                             conn->port, conn->fd);
}
bool NetStreamEndEnabled() {
  return ZELK_NET_STREAM_END_ENABLED();
}
void FireNetStreamEnd(ConnectionRecord* conn) {
  ZELK_NET_STREAM_END(reinterpret_cast<int*>(conn), const_cast<char*>(conn->remote), conn->port,
                      conn->fd);
}
bool HttpServerResponseEnabled() {
  return ZELK_HTTP_SERVER_RESPONSE_ENABLED();
}
void FireHttpServerResponse(ConnectionRecord* conn) {
  ZELK_HTTP_SERVER_RESPONSE(reinterpret_cast<int*>(conn), const_cast<char*>(conn->remote),
                            conn->port, conn->fd);
}

// DTRACE_HTTP_SERVER_REQUEST(request, socket)
void HttpServerRequest(const FunctionCallbackInfo<Value>& args) {
  if (!ZELK_HTTP_SERVER_REQUEST_ENABLED()) return;
  Environment* env = Environment::GetCurrent(args);
  Reader reader(env);
  // These own the characters that both records point to, so they are declared at function scope
  // and left alone once c_str() has been taken.
  std::string url, method, forwarded_for, remote;
  Local<Value> headers;
  if (!reader.Text(args[0], "url", "expected object for arg0 to contain string member url", &url) ||
      !reader.Text(args[0], "method", "expected object for arg0 to contain string member method",
                   &method) ||
      !reader.Member(args[0], "headers",
                     "expected object for arg0 to contain object member headers", &headers))
    return;
  // Member also succeeds with undefined, so the type has to be tested before the cast to Object
  // below.
  if (!headers->IsObject())
    return (void)reader.Fail("expected object for request to contain string member headers");
  Local<Value> forwarded;
  if (!headers.As<Object>()
           ->Get(env->context(), Latin1String(env->isolate(), "x-forwarded-for"))
           .ToLocal(&forwarded))
    return;
  // Text would turn a missing header into "undefined"; this test leaves the string empty instead.
  if (forwarded->IsString()) {
    Utf8Value text(env->isolate(), forwarded);
    forwarded_for.assign(*text, text.length());
  }
  ConnectionRecord conn;
  if (!reader.Socket(args[1], kConnection1, &conn, &remote)) return;
  // Zeroes the reserved pointers, so a tracer finds null there.
  ServerRequestRecord req = {};
  req.version = 1;
  req.url = url.c_str();
  req.method = method.c_str();
  req.forwarded_for = forwarded_for.c_str();
  ZELK_HTTP_SERVER_REQUEST(reinterpret_cast<int*>(&req), reinterpret_cast<int*>(&conn),
                           const_cast<char*>(conn.remote), conn.port, const_cast<char*>(req.method),
                           const_cast<char*>(req.url), conn.fd);
}

// DTRACE_HTTP_CLIENT_REQUEST(clientRequest, socket)
void HttpClientRequest(const FunctionCallbackInfo<Value>& args) {
  if (!ZELK_HTTP_CLIENT_REQUEST_ENABLED()) return;
  Reader reader(Environment::GetCurrent(args));
  // The rendered head: the method, a blank, the path, a blank ...
  std::string header, remote;
  if (!reader.Text(args[0], "_header", "expected object for arg0 to contain string member _header",
                   &header))
    return;
  // A head without any blank is reported whole as the method, with an empty url.
  std::string method = header, url;
  const size_t blank = header.find(' ');
  if (blank != std::string::npos) {
    method = header.substr(0, blank);
    const size_t end = header.find(' ', blank + 1);
    // For "GET /a HTTP/1.1" the blanks are at 3 and 6, so the url is the 6 - 3 - 1 = 2 characters
    // from index 4, "/a". Without a second blank it runs to the end.
    url = header.substr(blank + 1, end == std::string::npos ? std::string::npos : end - blank - 1);
  }
  // Checked ahead of the reads so that the error names the argument's position rather than the
  // member fd.
  if (!args[1]->IsObject()) return (void)reader.Fail(kConnection1);
  ConnectionRecord conn;
  if (!reader.Int(args[1], "fd", "expected object for _conn to contain integer member fd",
                  &conn.fd) ||
      !reader.Text(args[1], "host", "expected object for _conn to contain string member host",
                   &remote) ||
      !reader.Int(args[1], "port", "expected object for _conn to contain integer member port",
                  &conn.port) ||
      !reader.Int(args[1], "bufferSize",
                  "expected object for _conn to contain integer member bufferSize", &conn.buffered))
    return;
  conn.remote = remote.c_str();
  ClientRequestRecord req = {url.c_str(), method.c_str()};
  ZELK_HTTP_CLIENT_REQUEST(reinterpret_cast<int*>(&req), reinterpret_cast<int*>(&conn),
                           const_cast<char*>(conn.remote), conn.port, const_cast<char*>(req.method),
                           const_cast<char*>(req.url), conn.fd);
}

// DTRACE_HTTP_CLIENT_RESPONSE(socket, clientRequest)
void HttpClientResponse(const FunctionCallbackInfo<Value>& args) {
  if (!ZELK_HTTP_CLIENT_RESPONSE_ENABLED()) return;
  Reader reader(Environment::GetCurrent(args));
  if (!args[0]->IsObject()) return (void)reader.Fail(kConnection0);
  if (!args[1]->IsObject()) return (void)reader.Fail(kConnection1);
  ConnectionRecord conn;
  std::string remote;
  // The record is put together from two objects: descriptor and buffered bytes from the socket,
  // host and port from the request.
  if (!reader.Int(args[0], "fd", "expected object for _conn to contain integer member fd",
                  &conn.fd) ||
      !reader.Int(args[0], "bufferSize",
                  "expected object for _conn to contain integer member bufferSize",
                  &conn.buffered) ||
      !reader.Text(args[1], "host", "expected object for _conn to contain string member host",
                   &remote) ||
      !reader.Int(args[1], "port", "expected object for _conn to contain integer member port",
                  &conn.port))
    return;
  conn.remote = remote.c_str();
  ZELK_HTTP_CLIENT_RESPONSE(reinterpret_cast<int*>(&conn), const_cast<char*>(conn.remote),
                            conn.port, conn.fd);
}

// Has no semaphore test of its own, as there are no script objects to read before firing.
void GCStart(Isolate* isolate, GCType type, GCCallbackFlags flags) {
  ZELK_GC_START(type, flags, isolate);
}

void GCDone(Isolate* isolate, GCType type, GCCallbackFlags flags) {
  ZELK_GC_DONE(type, flags, isolate);
}

}  // namespace

void InitDTrace(Environment* env, Local<Object> target) {
  env->SetMethod(target, "DTRACE_NET_SERVER_CONNECTION",
                 SocketProbe<NetServerConnectionEnabled, FireNetServerConnection>);
  env->SetMethod(target, "DTRACE_NET_STREAM_END",
                 SocketProbe<NetStreamEndEnabled, FireNetStreamEnd>);
  env->SetMethod(target, "DTRACE_HTTP_SERVER_REQUEST", HttpServerRequest);
  env->SetMethod(target, "DTRACE_HTTP_SERVER_RESPONSE",
                 SocketProbe<HttpServerResponseEnabled, FireHttpServerResponse>);
  env->SetMethod(target, "DTRACE_HTTP_CLIENT_REQUEST", HttpClientRequest);
  env->SetMethod(target, "DTRACE_HTTP_CLIENT_RESPONSE", HttpClientResponse);

  // Once per isolate, however many Environments it has.
  Isolate* isolate = env->isolate();
  // Removal has to come first: it drops what an earlier Environment registered on this isolate, so
  // one collection does not fire a probe twice. In the opposite order no callback would remain.
  isolate->RemoveGCPrologueCallback(GCStart);
  isolate->RemoveGCEpilogueCallback(GCDone);
  isolate->AddGCPrologueCallback(GCStart, v8::kGCTypeAll);
  isolate->AddGCEpilogueCallback(GCDone, v8::kGCTypeAll);
}

}  // namespace zelk
