/*
 * Carries one frontend connection from an accepted TCP stream through HTTP requests to WebSocket
 * frames. An InspectorSocket holds the current ProtocolHandler, which owns the TcpHolder, which in
 * turn owns the libuv handle, the delegate and the unread bytes. Reads go from the holder to the
 * handler's OnData and on to the delegate, first as HTTP requests and after the upgrade as decoded
 * frames. AcceptUpgrade replaces HttpHandler with WsHandler on the same connection, while
 * CancelHandshake answers 400 and closes. Releasing the holder closes the handle, so a handler has
 * no connection or delegate after that.
 */
#include "inspector/inspector_socket.h"

#include <http_parser.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "core/util.h"

namespace zelk {
namespace inspector {

// A connection's TCP handle, its delegate and the bytes received but not consumed yet. Released
// only by closing the handle (DisconnectAndDispose); the close callback deletes it, and with it
// the delegate. Write completions and reads reach the current handler through it, never
// through a pointer of their own, so none of them can touch a handler that is gone.
class TcpHolder {
 public:
  static void DisconnectAndDispose(TcpHolder* holder);
  // Letting go of this pointer closes the connection; moving it passes the connection to another
  // handler without closing it.
  typedef std::unique_ptr<TcpHolder, decltype(&TcpHolder::DisconnectAndDispose)> Pointer;

  static Pointer Accept(uv_stream_t* server, InspectorSocket::DelegatePointer delegate);

  void SetHandler(ProtocolHandler* handler) { handler_ = handler; }
  ProtocolHandler* handler() const { return handler_; }
  // 0 when the write was queued; its completion runs with the handler that issued it, or not
  // at all when that handler is gone by then.
  typedef void (*Completion)(ProtocolHandler* issuer, int status);
  int WriteRaw(ProtocolHandler* issuer, std::vector<char> buffer, Completion completion);
  uv_stream_t* tcp() { return reinterpret_cast<uv_stream_t*>(&tcp_); }
  InspectorSocket::Delegate* delegate() const { return delegate_.get(); }

  static TcpHolder* From(void* handle) { return reinterpret_cast<TcpHolder*>(handle); }

 private:
  explicit TcpHolder(InspectorSocket::DelegatePointer delegate) : delegate_(std::move(delegate)) {}
  static void OnClosed(uv_handle_t* handle) { delete From(handle); }
  static void OnDataReceivedCb(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf);
  static void AfterWrite(uv_write_t* req, int status);
  void ReclaimUvBuf(const uv_buf_t* buf, ssize_t read);

  uv_tcp_t tcp_;  // first: the handle pointer is the holder
  const InspectorSocket::DelegatePointer delegate_;
  ProtocolHandler* handler_ = nullptr;
  std::vector<char> buffer_;
};

class ProtocolHandler {
 public:
  ProtocolHandler(InspectorSocket* inspector, TcpHolder::Pointer tcp)
      : inspector_(inspector), tcp_(std::move(tcp)) {
    CHECK_NOT_NULL(tcp_);
    tcp_->SetHandler(this);
  }

  virtual void AcceptUpgrade(const std::string& ws_key) = 0;
  // The vector is the holder's own buffer: a handler removes what it has used, and what it leaves
  // is there again, with new bytes appended, at the next read.
  virtual void OnData(std::vector<char>* data) = 0;
  virtual void OnEof() = 0;
  virtual void Write(std::vector<char> data) = 0;
  virtual void CancelHandshake() = 0;
  // Ends the handler's part: at once, or once a close handshake is over.
  virtual void Shutdown() = 0;

  std::string GetHost() const;

 protected:
  // Closes the connection if the handler still holds it.
  virtual ~ProtocolHandler() = default;
  // Nothing once the peer has gone (its end released the connection): the owner may still
  // have messages queued for it.
  int WriteRaw(std::vector<char> buffer, TcpHolder::Completion completion) {
    if (!tcp_) return 1;
    return tcp_->WriteRaw(this, std::move(buffer), completion);
  }
  InspectorSocket::Delegate* delegate() const { return tcp_->delegate(); }

  InspectorSocket* const inspector_;
  TcpHolder::Pointer tcp_;
};

namespace {

const char kAcceptPrefix[] =
    "HTTP/1.1 101 Switching Protocols\r\n"
    "Upgrade: websocket\r\n"
    "Connection: Upgrade\r\n"
    "Sec-WebSocket-Accept: ";
const char kAcceptSuffix[] = "\r\n\r\n";
const char kWsMagic[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// The final bit and the close opcode (0x80 | 0x8), then a zero length. This braced array has no
// terminating NUL, so its full sizeof is sent, unlike the string constants.
const char kCloseFrame[] = {'\x88', '\x00'};
const char kHandshakeFailedResponse[] =
    "HTTP/1.0 400 Bad Request\r\n"
    "Content-Type: text/html; charset=UTF-8\r\n\r\n"
    "WebSockets request was expected\r\n";

static_assert(sizeof(kAcceptPrefix) - 1 == 97, "the 101 answer's opening");
static_assert(sizeof(kHandshakeFailedResponse) - 1 == 101, "the 400 answer");

struct WriteRequest {
  WriteRequest(ProtocolHandler* issuer, std::vector<char> buffer, TcpHolder::Completion completion)
      : issuer(issuer),
        completion(completion),
        storage(std::move(buffer)),
        buf(uv_buf_init(storage.data(), static_cast<unsigned int>(storage.size()))) {
    req.data = this;
  }
  ProtocolHandler* const issuer;
  const TcpHolder::Completion completion;
  // libuv does not copy what it writes, so the bytes live here until AfterWrite deletes the
  // request. Declared before buf, whose initializer takes the address of this vector's data.
  std::vector<char> storage;
  uv_write_t req;
  uv_buf_t buf;
};

void AllocateBuffer(uv_handle_t* stream, size_t suggested, uv_buf_t* buf) {
  *buf = uv_buf_init(new char[suggested], static_cast<unsigned int>(suggested));
}

// The host part of a Host value: a trailing ":port" dropped, brackets of IPv6 kept.
std::string TrimPort(const std::string& host) {
  const size_t colon = host.rfind(':');
  if (colon == std::string::npos) return host;
  const size_t bracket = host.rfind(']');
  // A colon starts a port only when no closing bracket follows it: "[::1]:9229" gives "[::1]",
  // while in "[::1]" the last colon lies inside the brackets and the text is kept whole.
  if (bracket == std::string::npos || bracket < colon) return host.substr(0, colon);
  return host;
}

bool IsIPAddress(const std::string& host) {
  if (host.length() >= 4 && host.front() == '[' && host.back() == ']') return true;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      dots++;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

// Only names that cannot be rebound to another address reach the target: a page elsewhere
// that resolves its own name to 127.0.0.1 still sends its own name as Host.
bool IsAllowedHost(const std::string& host_with_port) {
  const std::string host = TrimPort(host_with_port);
  const std::string lower = ToLower(host);
  return host.empty() || IsIPAddress(host) || lower == "localhost" || lower == "localhost6";
}

// ----- The HTTP phase -----

struct HttpEvent {
  std::string path;
  bool upgrade;
  bool is_get;
  // Empty when the header is missing or given more than once; OnData refuses the upgrade in both
  // cases.
  std::string ws_key;
  std::string host;
  // A Host header given more than once: nobody can tell which one the client meant.
  bool ambiguous_host;
};

class HttpHandler : public ProtocolHandler {
 public:
  HttpHandler(InspectorSocket* inspector, TcpHolder::Pointer tcp)
      : ProtocolHandler(inspector, std::move(tcp)) {
    http_parser_init(&parser_, HTTP_REQUEST);
    parser_.data = this;
    http_parser_settings_init(&settings_);
    settings_.on_header_field = OnHeaderField;
    settings_.on_header_value = OnHeaderValue;
    settings_.on_message_complete = OnMessageComplete;
    settings_.on_url = OnPath;
  }

  void AcceptUpgrade(const std::string& ws_key) override;
  void CancelHandshake() override;
  void OnEof() override { tcp_.reset(); }
  void OnData(std::vector<char>* data) override;
  void Write(std::vector<char> data) override {
    if (!refused_) WriteRaw(std::move(data), nullptr);
  }
  void Shutdown() override { delete this; }

 private:
  struct Header {
    std::string value;
    int count = 0;
  };

  static HttpHandler* From(http_parser* parser) { return static_cast<HttpHandler*>(parser->data); }
  static int OnPath(http_parser* parser, const char* at, size_t length) {
    From(parser)->path_.append(at, length);
    return 0;
  }
  static int OnHeaderField(http_parser* parser, const char* at, size_t length) {
    HttpHandler* handler = From(parser);
    // The parser may hand over a name or a value in pieces. The first piece of a name after a
    // value starts a new header, and further pieces are appended: "Ho" and "st" give "Host".
    if (handler->parsing_value_) {
      handler->parsing_value_ = false;
      handler->current_header_.clear();
    }
    handler->current_header_.append(at, length);
    return 0;
  }
  static int OnHeaderValue(http_parser* parser, const char* at, size_t length) {
    HttpHandler* handler = From(parser);
    // Names match whole and ignoring case, so "Host-X" is no Host.
    Header& header = handler->headers_[ToLower(handler->current_header_)];
    // Counts headers, not pieces: only the first piece of a value adds one. Two headers of the
    // same name leave their values joined, "a" and "b" as "ab", which is why OnMessageComplete
    // looks at the count.
    if (!handler->parsing_value_) header.count++;
    handler->parsing_value_ = true;
    header.value.append(at, length);
    return 0;
  }
  static int OnMessageComplete(http_parser* parser) {
    HttpHandler* handler = From(parser);
    const Header* host = handler->Find("host");
    const Header* key = handler->Find("sec-websocket-key");
    // Requests are only recorded here and served after http_parser_execute returns, because
    // accepting an upgrade deletes this handler and the parser inside it. The fields are then
    // reset, so that a further request on the connection does not inherit this one's path or
    // headers.
    handler->events_.push_back(
        HttpEvent{handler->path_, parser->upgrade == 1, parser->method == HTTP_GET,
                  key != nullptr && key->count == 1 ? key->value : "",
                  host != nullptr ? host->value : "", host != nullptr && host->count > 1});
    handler->path_.clear();
    handler->parsing_value_ = false;
    handler->headers_.clear();
    handler->current_header_.clear();
    return 0;
  }
  const Header* Find(const std::string& name) const {
    auto it = headers_.find(name);
    return it == headers_.end() ? nullptr : &it->second;
  }

  // The 400 answer's completion: the connection is released.
  static void ThenCloseAndReportFailure(ProtocolHandler* issuer, int status) {
    HttpHandler* handler = static_cast<HttpHandler*>(issuer);
    // Taking the handler out of the socket ends it, and its tcp_ member closes the connection.
    // This happens whether or not the write succeeded, and the handler is gone on return.
    handler->inspector_->SwitchProtocol(nullptr);
  }

  http_parser parser_;
  http_parser_settings settings_;
  std::vector<HttpEvent> events_;
  std::string current_header_;
  std::map<std::string, Header> headers_;
  bool parsing_value_ = false;
  std::string path_;
  // The 400 answer went out: the connection takes nothing more and is released once.
  bool refused_ = false;
};

// ----- The WebSocket phase -----

class WsHandler : public ProtocolHandler {
 public:
  WsHandler(InspectorSocket* inspector, TcpHolder::Pointer tcp)
      : ProtocolHandler(inspector, std::move(tcp)) {}

  void AcceptUpgrade(const std::string& ws_key) override {}
  void CancelHandshake() override {}

  void OnEof() override {
    // Without dispose_ the owner has not ended the handler yet, so it stays, with no connection,
    // until Shutdown deletes it. With dispose_ the owner has already let go and the handler
    // deletes itself, so a caller must not touch it afterwards.
    tcp_.reset();
    if (dispose_) delete this;
  }

  void OnData(std::vector<char>* data) override;

  void Write(std::vector<char> data) override {
    if (close_sent_) return;
    WriteRaw(ws::EncodeTextFrame(data.data(), data.size()), nullptr);
  }

  void Shutdown() override {
    // With the connection gone there is no close handshake to wait for. Otherwise the handler
    // outlives this call, and dispose_ makes the OnEof that ends the handshake delete it.
    if (!tcp_) {
      delete this;
      return;
    }
    dispose_ = true;
    if (!close_sent_) SendClose();
  }

 private:
  typedef void (WsHandler::*Action)();

  static void OnCloseFrameWritten(ProtocolHandler* issuer, int status) {
    WsHandler* handler = static_cast<WsHandler*>(issuer);
    (handler->*(handler->on_close_sent_))();
  }

  // Our close frame is out; the connection ends when the client's arrives.
  void WaitForCloseReply() { on_close_received_ = &WsHandler::OnEof; }

  // The client's close frame: answered with ours (once), after which the connection closes.
  void CloseFrameReceived() {
    // Replaces WaitForCloseReply, as the client's frame is already here. If ours was queued
    // earlier but is not yet written, no second one is sent, and its completion closes the
    // connection.
    on_close_sent_ = &WsHandler::OnEof;
    if (!close_sent_) SendClose();
  }

  // A close frame that cannot be queued ends the connection at once: the handler may be gone
  // on return.
  void SendClose() {
    close_sent_ = true;
    if (WriteRaw(std::vector<char>(kCloseFrame, kCloseFrame + sizeof(kCloseFrame)),
                 OnCloseFrameWritten) != 0) {
      OnEof();
    }
  }

  // What to do next at each event of the close handshake. When this side closes first, the written
  // frame makes the client's reply end the connection; when the client does, the written answer
  // ends it. Both paths finish in OnEof.
  Action on_close_sent_ = &WsHandler::WaitForCloseReply;
  Action on_close_received_ = &WsHandler::CloseFrameReceived;
  bool dispose_ = false;
  bool close_sent_ = false;
  // The client's close frame was handled: nothing after it is read.
  bool close_received_ = false;
};

void WsHandler::OnData(std::vector<char>* data) {
  while (!close_received_ && !data->empty()) {
    size_t consumed = 0;
    std::vector<char> payload;
    const ws::FrameResult result =
        ws::DecodeClientFrame(data->data(), data->size(), &consumed, &payload);
    switch (result) {
      case ws::FrameResult::kIncomplete:
        // The partial frame stays in the buffer and is decoded again from its first byte when more
        // arrives.
        return;
      case ws::FrameResult::kError:
        // Without a close frame: the client broke the protocol.
        close_received_ = true;
        OnEof();
        return;
      case ws::FrameResult::kClose:
        close_received_ = true;
        (this->*on_close_received_)();
        return;
      case ws::FrameResult::kText:
        data->erase(data->begin(), data->begin() + consumed);
        // Frames of a connection the server has ended go nowhere.
        if (!dispose_) delegate()->OnWsFrame(payload);
        break;
    }
  }
}

void HttpHandler::OnData(std::vector<char>* data) {
  if (refused_) {
    data->clear();
    return;
  }
  // The parser keeps its state between calls, so a request may be split over several reads
  // although the buffer is emptied each time. One read may also complete several requests, each
  // leaving an event.
  http_parser_execute(&parser_, &settings_, data->data(), data->size());
  data->clear();
  // After a parse error the loop below stops at its first event, so requests completed earlier in
  // the same read are not served.
  if (parser_.http_errno != HPE_OK) CancelHandshake();
  std::vector<HttpEvent> events;
  // A local list, so the strings passed to the delegate stay alive even when the upgrade deletes
  // this handler and its members.
  events.swap(events_);
  for (const HttpEvent& event : events) {
    if (refused_) return;
    if (event.ambiguous_host || !IsAllowedHost(event.host) || !event.is_get) {
      CancelHandshake();
      return;
    }
    if (!event.upgrade) {
      delegate()->OnHttpGet(event.host, event.path);
    } else if (event.ws_key.empty()) {
      CancelHandshake();
      return;
    } else {
      // Accepting the upgrade replaces this handler: nothing may touch it afterwards, and the
      // parser takes nothing after an upgrade request anyway.
      delegate()->OnSocketUpgrade(event.host, event.path, event.ws_key);
      return;
    }
  }
}

void HttpHandler::CancelHandshake() {
  if (refused_) return;
  // Set before writing, so a second call sends nothing, and OnData and Write ignore what follows.
  // The connection closes after the answer is written, or at once when it cannot be queued.
  refused_ = true;
  const std::vector<char> answer(kHandshakeFailedResponse,
                                 kHandshakeFailedResponse + sizeof(kHandshakeFailedResponse) - 1);
  if (WriteRaw(answer, ThenCloseAndReportFailure) != 0) tcp_.reset();
}

void HttpHandler::AcceptUpgrade(const std::string& ws_key) {
  if (refused_) return;
  std::vector<char> reply(kAcceptPrefix, kAcceptPrefix + sizeof(kAcceptPrefix) - 1);
  const std::string accept = ws::AcceptValue(ws_key);
  reply.insert(reply.end(), accept.begin(), accept.end());
  reply.insert(reply.end(), kAcceptSuffix, kAcceptSuffix + sizeof(kAcceptSuffix) - 1);
  if (WriteRaw(reply, nullptr) != 0) {
    tcp_.reset();
    return;
  }
  // The reply is already queued, so it goes out before any frame. Moving tcp_ leaves this handler
  // without a connection, so its deletion by the switch does not close the one now in use.
  inspector_->SwitchProtocol(new WsHandler(inspector_, std::move(tcp_)));
}

}  // namespace

// ----- TcpHolder -----

TcpHolder::Pointer TcpHolder::Accept(uv_stream_t* server,
                                     InspectorSocket::DelegatePointer delegate) {
  TcpHolder* holder = new TcpHolder(std::move(delegate));
  uv_stream_t* tcp = holder->tcp();
  // A handle that failed to initialize was never in the loop, so its holder is deleted directly.
  // From here on the holder has to go through uv_close, which the failing return below does by
  // destroying result.
  if (uv_tcp_init(server->loop, &holder->tcp_) != 0) {
    delete holder;
    return Pointer(nullptr, DisconnectAndDispose);
  }
  Pointer result(holder, DisconnectAndDispose);
  if (uv_accept(server, tcp) != 0 || uv_read_start(tcp, AllocateBuffer, OnDataReceivedCb) != 0) {
    return Pointer(nullptr, DisconnectAndDispose);
  }
  return result;
}

void TcpHolder::DisconnectAndDispose(TcpHolder* holder) {
  if (holder == nullptr) return;
  // A closing connection reads nothing and hands no completion to any handler.
  holder->handler_ = nullptr;
  // libuv ends pending writes with an error before it calls OnClosed, so the holder is still there
  // for their AfterWrite. The delegate goes with the holder, not at this call.
  uv_close(reinterpret_cast<uv_handle_t*>(&holder->tcp_), OnClosed);
}

int TcpHolder::WriteRaw(ProtocolHandler* issuer, std::vector<char> buffer, Completion completion) {
  WriteRequest* request = new WriteRequest(issuer, std::move(buffer), completion);
  const int err = uv_write(&request->req, tcp(), &request->buf, 1, AfterWrite);
  // libuv does not call AfterWrite for a write it refused, so the request is freed here.
  if (err < 0) {
    delete request;
    return 1;
  }
  return 0;
}

void TcpHolder::AfterWrite(uv_write_t* req, int status) {
  std::unique_ptr<WriteRequest> request(static_cast<WriteRequest*>(req->data));
  TcpHolder* holder = From(req->handle);
  // The issuer is compared before it is used: after a switch or a close the holder's handler is a
  // different one or null, and the issuer may be deleted.
  if (request->completion != nullptr && holder->handler_ == request->issuer) {
    request->completion(request->issuer, status);
  }
}

void TcpHolder::ReclaimUvBuf(const uv_buf_t* buf, ssize_t read) {
  // A negative count means the end of the stream or an error and adds nothing, but the chunk from
  // AllocateBuffer has to be freed all the same.
  if (read > 0) buffer_.insert(buffer_.end(), buf->base, buf->base + read);
  delete[] buf->base;
}

void TcpHolder::OnDataReceivedCb(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf) {
  TcpHolder* holder = From(stream);
  holder->ReclaimUvBuf(buf, nread);
  ProtocolHandler* handler = holder->handler_;
  if (handler == nullptr) return;
  if (nread < 0) {
    handler->OnEof();
  } else {
    handler->OnData(&holder->buffer_);
  }
}

std::string ProtocolHandler::GetHost() const {
  char ip[INET6_ADDRSTRLEN];
  sockaddr_storage addr;
  int length = sizeof(addr);
  if (uv_tcp_getsockname(reinterpret_cast<uv_tcp_t*>(tcp_->tcp()),
                         reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    return std::string();
  }
  const int err = addr.ss_family == AF_INET6
                      ? uv_ip6_name(reinterpret_cast<sockaddr_in6*>(&addr), ip, sizeof(ip))
                      : uv_ip4_name(reinterpret_cast<sockaddr_in*>(&addr), ip, sizeof(ip));
  return err == 0 ? std::string(ip) : std::string();
}

// ----- InspectorSocket -----

InspectorSocket::Pointer InspectorSocket::Accept(uv_stream_t* server, DelegatePointer delegate) {
  TcpHolder::Pointer tcp = TcpHolder::Accept(server, std::move(delegate));
  // On failure the delegate is not handed back: it is destroyed with the holder.
  if (!tcp) return nullptr;
  InspectorSocket* inspector = new InspectorSocket();
  inspector->SwitchProtocol(new HttpHandler(inspector, std::move(tcp)));
  return Pointer(inspector);
}

InspectorSocket::~InspectorSocket() = default;

void InspectorSocket::Shutdown(ProtocolHandler* handler) {
  if (handler != nullptr) handler->Shutdown();
}

void InspectorSocket::SwitchProtocol(ProtocolHandler* handler) {
  protocol_handler_.reset(handler);
}

void InspectorSocket::AcceptUpgrade(const std::string& ws_key) {
  protocol_handler_->AcceptUpgrade(ws_key);
}

void InspectorSocket::CancelHandshake() {
  protocol_handler_->CancelHandshake();
}

std::string InspectorSocket::GetHost() {
  return protocol_handler_->GetHost();
}

void InspectorSocket::Write(const char* data, size_t length) {
  protocol_handler_->Write(std::vector<char>(data, data + length));
}

// ----- The frame codec -----

namespace ws {

namespace {

constexpr uint8_t kFinalBit = 0x80;
constexpr uint8_t kReserved1Bit = 0x40;
constexpr uint8_t kReserved2Bit = 0x20;
constexpr uint8_t kReserved3Bit = 0x10;
constexpr uint8_t kOpCodeMask = 0xF;
constexpr uint8_t kMaskBit = 0x80;
constexpr uint8_t kPayloadLengthMask = 0x7F;
constexpr uint8_t kOpCodeText = 0x1;
constexpr uint8_t kOpCodeClose = 0x8;
// A length field up to 125 is the length itself; 126 and 127 say that it follows in 2 or 8 bytes,
// high byte first.
constexpr size_t kMaxSingleBytePayloadLength = 125;
constexpr size_t kTwoBytePayloadLengthField = 126;
constexpr size_t kEightBytePayloadLengthField = 127;
constexpr size_t kMaskingKeyWidthInBytes = 4;

}  // namespace

FrameResult DecodeClientFrame(const char* data, size_t length, size_t* consumed,
                              std::vector<char>* payload) {
  *consumed = 0;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
  if (length < 2) return FrameResult::kIncomplete;
  const uint8_t first = bytes[0];
  const uint8_t second = bytes[1];
  // The final bit must be set, so messages split over several frames are refused. A first byte of
  // 0x81, a final text frame, passes.
  if ((first & kFinalBit) == 0 || (first & (kReserved2Bit | kReserved3Bit)) != 0) {
    return FrameResult::kError;
  }
  const uint8_t op_code = first & kOpCodeMask;
  if (op_code != kOpCodeText && op_code != kOpCodeClose) return FrameResult::kError;
  if ((second & kMaskBit) == 0) return FrameResult::kError;

  size_t header = 2;
  uint64_t payload_length = second & kPayloadLengthMask;
  if (payload_length == kTwoBytePayloadLengthField ||
      payload_length == kEightBytePayloadLengthField) {
    const size_t width = payload_length == kTwoBytePayloadLengthField ? 2 : 8;
    if (length - header < width) return FrameResult::kIncomplete;
    payload_length = 0;
    // With a second byte of 0xFE the field is 126 and two bytes are read: 0x01 0x00 gives 256 and
    // header becomes 4, so the frame takes 4 + 4 + 256 = 264 bytes in all.
    for (size_t i = 0; i < width; i++) payload_length = (payload_length << 8) | bytes[header + i];
    header += width;
  }
  // A 64-bit length must leave its top bit clear. The second limit matters where size_t has 32
  // bits and could not hold the length together with the key.
  if (payload_length > 0x7FFFFFFFFFFFFFFFull ||
      payload_length > SIZE_MAX - kMaskingKeyWidthInBytes) {
    return FrameResult::kError;
  }
  if ((first & kReserved1Bit) != 0) return FrameResult::kError;
  // Compared by subtraction, so a huge length cannot wrap a sum. At this point length is at least
  // header, and the second subtraction runs only when the 4 key bytes are there.
  if (length - header < kMaskingKeyWidthInBytes ||
      length - header - kMaskingKeyWidthInBytes < payload_length) {
    return FrameResult::kIncomplete;
  }
  // Reported only when the whole frame has arrived. Its payload is not read and consumed stays 0,
  // which suits OnData, as it reads nothing after a close.
  if (op_code == kOpCodeClose) return FrameResult::kClose;

  const uint8_t* key = bytes + header;
  const uint8_t* masked = key + kMaskingKeyWidthInBytes;
  payload->resize(payload_length);
  // Byte i is XORed with key byte i modulo 4: with the key 01 02 03 04, a fifth byte of 0x49 meets
  // 0x01 again and gives 0x48. An empty payload skips the loop and still counts as a text frame.
  for (size_t i = 0; i < payload_length; i++) {
    (*payload)[i] = static_cast<char>(masked[i] ^ key[i % kMaskingKeyWidthInBytes]);
  }
  *consumed = header + kMaskingKeyWidthInBytes + payload_length;
  return FrameResult::kText;
}

std::vector<char> EncodeTextFrame(const char* payload, size_t length) {
  std::vector<char> frame;
  // The longest header is 10 bytes: the opcode byte, the length byte and eight more. Frames from
  // the server carry no mask.
  frame.reserve(length + 10);
  frame.push_back(static_cast<char>(kFinalBit | kOpCodeText));
  if (length <= kMaxSingleBytePayloadLength) {
    frame.push_back(static_cast<char>(length));
  } else {
    const size_t width = length <= 0xFFFF ? 2 : 8;
    frame.push_back(
        static_cast<char>(width == 2 ? kTwoBytePayloadLengthField : kEightBytePayloadLengthField));
    // Writes the length high byte first: 300 goes out as 126, 0x01, 0x2C, while 65536 no longer
    // fits two bytes and takes the 8-byte form.
    for (size_t i = width; i > 0; i--) {
      frame.push_back(static_cast<char>((static_cast<uint64_t>(length) >> (8 * (i - 1))) & 0xFF));
    }
  }
  frame.insert(frame.end(), payload, payload + length);
  return frame;
}

std::string AcceptValue(const std::string& ws_key) {
  const std::string text = ws_key + kWsMagic;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  CHECK_EQ(1, EVP_Digest(text.data(), text.size(), digest, &digest_length, EVP_sha1(), nullptr));
  CHECK_EQ(digest_length, 20u);
  // The 20 digest bytes make 7 Base64 groups of 4 characters, the last one padded: 28 characters,
  // plus the NUL that EVP_EncodeBlock adds.
  unsigned char encoded[29];
  CHECK_EQ(28, EVP_EncodeBlock(encoded, digest, digest_length));
  return std::string(reinterpret_cast<char*>(encoded), 28);
}

}  // namespace ws

}  // namespace inspector
}  // namespace zelk
