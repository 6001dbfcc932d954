// The inspector's TCP server on the IO thread: it listens on every address the host name
// resolves to, answers the discovery endpoints under /json, turns a WebSocket upgrade for the
// process's target into a session of its delegate, relays messages both ways, and prints the
// lines that tell users where to connect.
#ifndef SRC_INSPECTOR_INSPECTOR_SOCKET_SERVER_H_
#define SRC_INSPECTOR_INSPECTOR_SOCKET_SERVER_H_

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "inspector/inspector_socket.h"
#include "uv.h"

namespace zelk {
namespace inspector {

class InspectorSocketServer;
class SocketSession;
class ServerSocket;

// What the server asks of the process it serves, and what it tells it.
class SocketServerDelegate {
 public:
  virtual void AssignServer(InspectorSocketServer* server) = 0;
  virtual void StartSession(int session_id, const std::string& target_id) = 0;
  virtual void EndSession(int session_id) = 0;
  virtual void MessageReceived(int session_id, const std::string& message) = 0;
  virtual std::vector<std::string> GetTargetIds() = 0;
  virtual std::string GetTargetTitle(const std::string& id) = 0;
  virtual std::string GetTargetUrl(const std::string& id) = 0;
  virtual ~SocketServerDelegate() = default;
};

class InspectorSocketServer {
 public:
  // `out` gets the ready and failure messages (none when null); port 0 asks for any port.
  InspectorSocketServer(std::unique_ptr<SocketServerDelegate> delegate, uv_loop_t* loop,
                        const std::string& host, int port, FILE* out = stderr);
  ~InspectorSocketServer();
  InspectorSocketServer(const InspectorSocketServer&) = delete;
  InspectorSocketServer& operator=(const InspectorSocketServer&) = delete;

  // Resolves, listens and prints the ready message; false (the delegate released) on failure.
  bool Start();
  // No new connections; existing sessions go on. The delegate is released once none is left.
  void Stop();
  // Ends every connection.
  void TerminateConnections();
  // One message to a session (a text frame once upgraded); nothing when the session is gone.
  void Send(int session_id, const std::string& message);
  // The port of the first listening socket, or the requested one.
  int Port() const;

  // From the listening sockets and the connections.
  void Accept(int server_port, uv_stream_t* server_socket);
  void SessionStarted(int session_id, const std::string& target_id, const std::string& ws_key);
  void SessionTerminated(int session_id);
  // False: the request gets the 400 answer.
  bool HandleGetRequest(int session_id, const std::string& host, const std::string& path);
  void MessageReceivedFromSocket(int session_id, const std::string& message);

  SocketSession* Session(int session_id);
  bool done() const { return server_sockets_.empty() && connected_sessions_.empty(); }

 private:
  enum class ServerState { kNew, kRunning, kStopped };

  void SendListResponse(InspectorSocket* socket, const std::string& host, SocketSession* session);
  std::string GetFrontendURL(bool is_compat, const std::string& formatted_address);
  bool TargetExists(const std::string& id);
  void PrintReadyMessage();

  uv_loop_t* const loop_;
  std::unique_ptr<SocketServerDelegate> delegate_;
  const std::string host_;
  const int port_;
  std::vector<std::unique_ptr<ServerSocket, void (*)(ServerSocket*)>> server_sockets_;
  std::map<int, std::pair<std::string, std::unique_ptr<SocketSession>>> connected_sessions_;
  int next_session_id_ = 0;
  FILE* const out_;
  ServerState state_ = ServerState::kNew;
};

// "[host]:port" for hosts with a ':' (IPv6), "host:port" otherwise.
std::string FormatHostPort(const std::string& host, int port);
// "ws://" (when asked) host_port "/" id.
std::string FormatAddress(const std::string& host_port, const std::string& id, bool with_scheme);
std::string FormatWsAddress(const std::string& host, int port, const std::string& id,
                            bool with_scheme);

}  // namespace inspector
}  // namespace zelk

#endif  // SRC_INSPECTOR_INSPECTOR_SOCKET_SERVER_H_
