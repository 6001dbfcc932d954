/*
 * Runs the inspector's listening sockets and the table of their connections, all on one libuv
 * loop. Start resolves the host and opens the sockets; an accepted connection gets a numbered
 * SocketSession, and its Delegate turns socket events into calls on the server that carry that
 * number. GET requests are answered here, while upgrades and frames go on to the process's
 * SocketServerDelegate. A connection leaves the table when its Delegate is destroyed, not when it
 * is told to close, so a session may be present with no socket. The process's delegate is released
 * once the server is stopped and the table is empty.
 */
#include "inspector/inspector_socket_server.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "core/util.h"
#include "inspector/protocol_json.h"
#include "zelk_version.h"

namespace zelk {
namespace inspector {

namespace {

// Where the ready message sends users, what frontends show for the target, and the page a
// frontend opens for it.
const char kHelpUrl[] = "https://chromedevtools.github.io/devtools-protocol/v8/";
const char kFaviconUrl[] = "";
const char kFrontendBaseUrl[] = "devtools://devtools/bundled/";

// Double quotes and backslashes become underscores (the list is written without escaping).
std::string Escape(std::string value) {
  for (char& c : value) {
    // The replacement is lossy but keeps the length: a title of a"b is listed as a_b. Control
    // characters pass through unchanged.
    if (c == '"' || c == '\\') c = '_';
  }
  return value;
}

// {"key": "value", ...} in key order, keys and values as they are.
std::string MapToString(const std::map<std::string, std::string>& object) {
  // The function adds no escaping, so a value that may hold a quote or backslash has to go through
  // Escape first, as the title and url of a target do.
  std::string json = "{\n";
  bool first = true;
  for (const auto& entry : object) {
    if (!first) json += ",\n";
    first = false;
    json += "  \"" + entry.first + "\": \"" + entry.second + "\"";
  }
  json += "\n} ";
  return json;
}

std::string MapsToString(const std::vector<std::map<std::string, std::string>>& array) {
  // No targets gives "[ ]" and two newlines; the space after a non-empty list's last object comes
  // from MapToString.
  std::string json = "[ ";
  for (size_t i = 0; i < array.size(); i++) {
    if (i != 0) json += ", ";
    json += MapToString(array[i]);
  }
  json += "]\n\n";
  return json;
}

// Matches `segment` at the start of `path`, ignoring ASCII case, followed by the end or a '/';
// the rest (after the '/') goes to `rest`.
bool MatchPathSegment(const std::string& path, const char* segment, std::string* rest) {
  // The segment must be given in lower case, since only the path is folded. "/JSON/list" against
  // "/json" leaves "list", which can then be matched against the next segment.
  const size_t length = strlen(segment);
  if (path.size() < length || ToLower(path.substr(0, length)) != segment) return false;
  if (path.size() == length) {
    rest->clear();
    return true;
  }
  // Without this test "/jsonp" would pass for "/json". A trailing slash alone, as in "/json/",
  // matches and leaves an empty rest.
  if (path[length] != '/') return false;
  *rest = path.substr(length + 1);
  return true;
}

void SendHttpResponse(InspectorSocket* socket, const std::string& response) {
  // The fixed text and a 20-digit length come to 129 bytes, so the header is not truncated and
  // snprintf's result is the number of bytes to send. Adding header fields means checking this
  // size again.
  char header[256];
  const int length = snprintf(header, sizeof(header),
                              "HTTP/1.0 200 OK\r\n"
                              "Content-Type: application/json; charset=UTF-8\r\n"
                              "Cache-Control: no-cache\r\n"
                              "Content-Length: %zu\r\n"
                              "\r\n",
                              response.size());
  socket->Write(header, length);
  socket->Write(response.data(), response.size());
}

void SendVersionResponse(InspectorSocket* socket) {
  std::map<std::string, std::string> response;
  // The two parts are joined as adjacent string literals, so ZELK_VERSION has to be a literal.
  response["Browser"] = "zelk.js/" ZELK_VERSION;
  response["Protocol-Version"] = "1.1";
  SendHttpResponse(socket, MapToString(response));
}

// The description of the domains served, kept compressed in the executable: a 3-byte
// big-endian length, then the zlib stream.
void SendProtocolJson(InspectorSocket* socket) {
  z_stream strm;
  // inflateInit reads the allocator and input fields of the stream, so they must be zero first;
  // null allocators select zlib's own.
  memset(&strm, 0, sizeof(strm));
  CHECK_EQ(Z_OK, inflateInit(&strm));
  // Header bytes 1, 2, 3 would mean 1 * 65536 + 2 * 256 + 3 = 66051 bytes of text. The value is
  // computed on the first request and kept.
  static const size_t kDecompressedSize =
      PROTOCOL_JSON[0] * 0x10000u + PROTOCOL_JSON[1] * 0x100u + PROTOCOL_JSON[2];
  strm.next_in = const_cast<uint8_t*>(PROTOCOL_JSON + 3);
  strm.avail_in = static_cast<uInt>(PROTOCOL_JSON_LENGTH - 3);
  std::string data(kDecompressedSize, '\0');
  strm.next_out = reinterpret_cast<Bytef*>(&data[0]);
  strm.avail_out = static_cast<uInt>(data.size());
  // The output buffer has exactly the announced size, so one call with Z_FINISH must reach the end
  // of the stream. Together with the check that no room is left over, this aborts when the length
  // prefix and the compressed data disagree.
  CHECK_EQ(Z_STREAM_END, inflate(&strm, Z_FINISH));
  CHECK_EQ(0, strm.avail_out);
  CHECK_EQ(Z_OK, inflateEnd(&strm));
  SendHttpResponse(socket, data);
}

void PrintDebuggerReadyMessage(const std::string& host, int port,
                               const std::vector<std::string>& ids, FILE* out) {
  if (out == nullptr) return;
  for (const std::string& id : ids) {
    fprintf(out, "Debugger listening on %s\n", FormatWsAddress(host, port, id, true).c_str());
  }
  fprintf(out, "For help, see: %s\n", kHelpUrl);
  // A redirected stream may be fully buffered; flushing makes the lines visible to whoever waits
  // for them.
  fflush(out);
}

}  // namespace

// One accepted connection, from the HTTP phase on.
class SocketSession {
 public:
  SocketSession(int id, int server_port) : id_(id), server_port_(server_port) {}
  // Dropping the socket begins its shutdown but leaves the session in the server's table. Until
  // the handle has closed, ws_socket() is null for a session that can still be looked up.
  void Close() { ws_socket_.reset(); }
  int id() const { return id_; }
  int server_port() const { return server_port_; }
  InspectorSocket* ws_socket() const { return ws_socket_.get(); }
  void Own(InspectorSocket::Pointer socket) { ws_socket_ = std::move(socket); }

  // The connection's callbacks, for the server.
  class Delegate : public InspectorSocket::Delegate {
   public:
    // Holds the session's number rather than a pointer, because this object can outlive the
    // session's entry or, when accepting fails, never have one.
    Delegate(InspectorSocketServer* server, int session_id)
        : server_(server), session_id_(session_id) {}
    // The connection is gone.
    ~Delegate() override { server_->SessionTerminated(session_id_); }
    void OnHttpGet(const std::string& host, const std::string& path) override {
      if (!server_->HandleGetRequest(session_id_, host, path))
        Session()->ws_socket()->CancelHandshake();
    }
    void OnSocketUpgrade(const std::string& host, const std::string& path,
                         const std::string& ws_key) override {
      // The target id is the path without its leading slash: "/abc" asks for target "abc".
      const std::string target_id = path.empty() ? std::string() : path.substr(1);
      server_->SessionStarted(session_id_, target_id, ws_key);
    }
    void OnWsFrame(const std::vector<char>& data) override {
      server_->MessageReceivedFromSocket(session_id_, std::string(data.data(), data.size()));
    }

   private:
    SocketSession* Session() { return server_->Session(session_id_); }
    InspectorSocketServer* const server_;
    const int session_id_;
  };

 private:
  const int id_;
  InspectorSocket::Pointer ws_socket_;
  const int server_port_;
};

// A listening socket; the handle is first, so the handle pointer is the socket.
class ServerSocket {
 public:
  explicit ServerSocket(InspectorSocketServer* server) : server_(server) {}
  // 0, or the libuv error of the first step that failed.
  int Listen(sockaddr* addr, uv_loop_t* loop);
  // Serves as the deleter of the owning pointers. uv_close finishes on a later turn of the loop
  // and libuv uses the handle until then, so the memory is freed in the callback. The handle must
  // have been initialized, which Listen does as its first step.
  static void Close(ServerSocket* socket) {
    uv_close(reinterpret_cast<uv_handle_t*>(&socket->tcp_socket_), FreeOnCloseCallback);
  }
  int port() const { return port_; }

 private:
  static ServerSocket* From(uv_stream_t* handle) { return reinterpret_cast<ServerSocket*>(handle); }
  static void SocketConnectedCallback(uv_stream_t* tcp_socket, int status) {
    if (status != 0) return;
    ServerSocket* socket = From(tcp_socket);
    // Passes this socket's own port along, since with port 0 the sockets of different addresses
    // can end up on different ports.
    socket->server_->Accept(socket->port_, tcp_socket);
  }
  static void FreeOnCloseCallback(uv_handle_t* handle) {
    delete reinterpret_cast<ServerSocket*>(handle);
  }
  int DetectPort();

  // Must stay the first member, and the class must stay without virtual functions, or the casts in
  // From and FreeOnCloseCallback yield a wrong pointer.
  uv_tcp_t tcp_socket_;
  InspectorSocketServer* const server_;
  int port_ = -1;
};

int ServerSocket::DetectPort() {
  // sockaddr_storage has room for either address family; the family field then tells which layout
  // to read.
  sockaddr_storage addr;
  int length = sizeof(addr);
  const int err = uv_tcp_getsockname(&tcp_socket_, reinterpret_cast<sockaddr*>(&addr), &length);
  if (err != 0) return err;
  const int port = addr.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&addr)->sin_port;
  // The port is stored in network byte order: 9229 is 0x240D, which a little-endian machine reads
  // as 0x0D24 (3364) until ntohs swaps it back.
  port_ = ntohs(static_cast<uint16_t>(port));
  return 0;
}

int ServerSocket::Listen(sockaddr* addr, uv_loop_t* loop) {
  uv_tcp_t* server = &tcp_socket_;
  CHECK_EQ(0, uv_tcp_init(loop, server));
  int err = uv_tcp_bind(server, addr, 0);
  if (err == 0) {
    err = uv_listen(reinterpret_cast<uv_stream_t*>(server), 511, SocketConnectedCallback);
  }
  // Asked after binding, when the system has replaced a requested port 0 with a real one.
  if (err == 0) err = DetectPort();
  return err;
}

std::string FormatHostPort(const std::string& host, int port) {
  // A colon marks an IPv6 literal: "::1" with 9229 gives "[::1]:9229", and "localhost" gives
  // "localhost:9229". The host must arrive without brackets, or they would be doubled.
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string FormatAddress(const std::string& host_port, const std::string& id, bool with_scheme) {
  return (with_scheme ? "ws://" : "") + host_port + "/" + id;
}

std::string FormatWsAddress(const std::string& host, int port, const std::string& id,
                            bool with_scheme) {
  return FormatAddress(FormatHostPort(host, port), id, with_scheme);
}

InspectorSocketServer::InspectorSocketServer(std::unique_ptr<SocketServerDelegate> delegate,
                                             uv_loop_t* loop, const std::string& host, int port,
                                             FILE* out)
    : loop_(loop), delegate_(std::move(delegate)), host_(host), port_(port), out_(out) {
  // The delegate learns of the server before Start, so it must not expect listening sockets or
  // sessions yet.
  delegate_->AssignServer(this);
}

// Defined here because destroying the members needs the complete SocketSession type, which the
// header only declares.
InspectorSocketServer::~InspectorSocketServer() = default;

SocketSession* InspectorSocketServer::Session(int session_id) {
  auto it = connected_sessions_.find(session_id);
  return it == connected_sessions_.end() ? nullptr : it->second.second.get();
}

void InspectorSocketServer::SessionStarted(int session_id, const std::string& target_id,
                                           const std::string& ws_key) {
  SocketSession* session = Session(session_id);
  // A refused connection keeps an empty target id in the table, which is how SessionTerminated
  // knows that the delegate was not told of it.
  if (!TargetExists(target_id)) {
    session->ws_socket()->CancelHandshake();
    return;
  }
  connected_sessions_[session_id].first = target_id;
  // The upgrade comes before StartSession: a message the delegate sends while starting must go out
  // as a WebSocket frame, and Write sends unframed bytes until the protocol has switched.
  session->ws_socket()->AcceptUpgrade(ws_key);
  delegate_->StartSession(session_id, target_id);
}

void InspectorSocketServer::SessionTerminated(int session_id) {
  auto it = connected_sessions_.find(session_id);
  // Reached when accepting failed: the Delegate was destroyed before its session entered the
  // table.
  if (it == connected_sessions_.end()) return;
  const bool was_attached = !it->second.first.empty();
  if (was_attached) delegate_->EndSession(session_id);
  connected_sessions_.erase(it);
  if (!connected_sessions_.empty()) return;
  // When the last connection goes and it was a debugger, the address is printed again for the next
  // one. Plain HTTP requests, such as a frontend polling the list, do not repeat the message.
  if (was_attached && state_ == ServerState::kRunning && !server_sockets_.empty()) {
    PrintReadyMessage();
  }
  // Completes a Stop that found connections still open.
  if (state_ == ServerState::kStopped) delegate_.reset();
}

void InspectorSocketServer::MessageReceivedFromSocket(int session_id, const std::string& message) {
  delegate_->MessageReceived(session_id, message);
}

bool InspectorSocketServer::HandleGetRequest(int session_id, const std::string& host,
                                             const std::string& path) {
  SocketSession* session = Session(session_id);
  InspectorSocket* socket = session->ws_socket();
  std::string command;
  if (!MatchPathSegment(path, "/json", &command)) return false;
  std::string rest;
  // Both "/json" and "/json/" leave an empty command and get the target list, like "/json/list".
  if (command.empty() || MatchPathSegment(command, "list", &rest)) {
    SendListResponse(socket, host, session);
    return true;
  }
  if (MatchPathSegment(command, "protocol", &rest)) {
    SendProtocolJson(socket);
    return true;
  }
  if (MatchPathSegment(command, "version", &rest)) {
    SendVersionResponse(socket);
    return true;
  }
  return false;
}

void InspectorSocketServer::SendListResponse(InspectorSocket* socket, const std::string& host,
                                             SocketSession* session) {
  std::vector<std::map<std::string, std::string>> response;
  for (const std::string& id : delegate_->GetTargetIds()) {
    std::map<std::string, std::string> target;
    target["description"] = "zelk.js instance";
    target["faviconUrl"] = kFaviconUrl;
    target["id"] = id;
    target["title"] = Escape(delegate_->GetTargetTitle(id));
    target["type"] = "zelk";
    target["url"] = Escape(delegate_->GetTargetUrl(id));
    // The request's own Host value is preferred, so the links name the address by which the client
    // reached the server, for instance through a forwarded port. Without one, the connection's
    // local address and its listening port are used.
    const std::string detected_host =
        host.empty() ? FormatHostPort(socket->GetHost(), session->server_port()) : host;
    const std::string address = FormatAddress(detected_host, id, false);
    target["devtoolsFrontendUrl"] = GetFrontendURL(false, address);
    target["devtoolsFrontendUrlCompat"] = GetFrontendURL(true, address);
    target["webSocketDebuggerUrl"] = FormatAddress(detected_host, id, true);
    response.push_back(std::move(target));
  }
  SendHttpResponse(socket, MapsToString(response));
}

std::string InspectorSocketServer::GetFrontendURL(bool is_compat,
                                                  const std::string& formatted_address) {
  // The ws parameter takes the address without a scheme, such as localhost:9229/abc; hence the
  // caller formats it separately from webSocketDebuggerUrl.
  return std::string(kFrontendBaseUrl) + (is_compat ? "inspector" : "js_app") +
         ".html?experiments=true&v8only=true&ws=" + formatted_address;
}

bool InspectorSocketServer::Start() {
  CHECK_NE(delegate_, nullptr);
  // Start can run once: neither a failed start, which loses the delegate, nor a stopped server can
  // be started again.
  CHECK_EQ(state_, ServerState::kNew);
  // A failed start releases the delegate on return, which lets the IO thread end.
  std::unique_ptr<SocketServerDelegate> delegate_holder = std::move(delegate_);

  addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_flags = AI_NUMERICSERV;
  hints.ai_socktype = SOCK_STREAM;
  uv_getaddrinfo_t req;
  const std::string port_string = std::to_string(port_);
  // A null callback makes the lookup synchronous, so the results are ready on return. The hints
  // leave the address family open, which lets a name yield both IPv4 and IPv6 addresses.
  int err = uv_getaddrinfo(loop_, &req, nullptr, host_.c_str(), port_string.c_str(), &hints);
  if (err < 0) {
    if (out_ != nullptr)
      fprintf(out_, "Unable to resolve \"%s\": %s\n", host_.c_str(), uv_strerror(err));
    return false;
  }
  for (addrinfo* address = req.addrinfo; address != nullptr; address = address->ai_next) {
    std::unique_ptr<ServerSocket, void (*)(ServerSocket*)> server_socket(new ServerSocket(this),
                                                                         ServerSocket::Close);
    err = server_socket->Listen(address->ai_addr, loop_);
    // One address that cannot be bound does not fail the start as long as another listens. A
    // rejected socket is closed by its deleter, and the loop has to run for its memory to be
    // freed.
    if (err == 0) server_sockets_.push_back(std::move(server_socket));
  }
  uv_freeaddrinfo(req.addrinfo);

  if (server_sockets_.empty()) {
    if (out_ != nullptr) {
      // Here err holds the result for the last address tried; earlier failures are not reported.
      fprintf(out_, "Starting inspector on %s:%d failed: %s\n", host_.c_str(), port_,
              uv_strerror(err));
      fflush(out_);
    }
    return false;
  }
  // Must precede the ready message, which asks the delegate for the target ids.
  delegate_ = std::move(delegate_holder);
  state_ = ServerState::kRunning;
  PrintReadyMessage();
  return true;
}

void InspectorSocketServer::PrintReadyMessage() {
  // Needs at least one listening socket. The message gives the first socket's port, which is the
  // same one Port reports.
  PrintDebuggerReadyMessage(host_, server_sockets_[0]->port(), delegate_->GetTargetIds(), out_);
}

void InspectorSocketServer::Stop() {
  if (state_ == ServerState::kStopped) return;
  CHECK_EQ(state_, ServerState::kRunning);
  state_ = ServerState::kStopped;
  // Closes the listening handles through their deleters; open sessions still need the delegate, so
  // it stays unless the table is empty too.
  server_sockets_.clear();
  if (done()) delegate_.reset();
}

void InspectorSocketServer::TerminateConnections() {
  // Close does not erase the entry, so the iteration stays valid; entries go later, as the handles
  // finish closing.
  for (const auto& entry : connected_sessions_) entry.second.second->Close();
}

bool InspectorSocketServer::TargetExists(const std::string& id) {
  const std::vector<std::string> ids = delegate_->GetTargetIds();
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

int InspectorSocketServer::Port() const {
  // With port 0 requested, the real port is known from a successful Start until Stop; outside that
  // span the result is the requested 0.
  if (!server_sockets_.empty()) return server_sockets_[0]->port();
  return port_;
}

void InspectorSocketServer::Accept(int server_port, uv_stream_t* server_socket) {
  std::unique_ptr<SocketSession> session(new SocketSession(next_session_id_++, server_port));
  InspectorSocket::DelegatePointer delegate(new SocketSession::Delegate(this, session->id()));
  // If this fails, the deleted Delegate reports the end of a session that is not in the table,
  // which SessionTerminated ignores. The number is used up all the same.
  InspectorSocket::Pointer inspector = InspectorSocket::Accept(server_socket, std::move(delegate));
  if (inspector) {
    session->Own(std::move(inspector));
    // Creates the entry with an empty target id, meaning not attached; SessionStarted fills it in.
    connected_sessions_[session->id()].second = std::move(session);
  }
}

void InspectorSocketServer::Send(int session_id, const std::string& message) {
  SocketSession* session = Session(session_id);
  // Both tests are needed: the session may be gone, or still listed after Close has dropped its
  // socket.
  if (session != nullptr && session->ws_socket() != nullptr) {
    session->ws_socket()->Write(message.data(), message.size());
  }
}

}  // namespace inspector
}  // namespace zelk
