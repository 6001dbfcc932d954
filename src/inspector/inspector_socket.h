// One accepted connection of the inspector's HTTP and WebSocket server, on the IO thread's
// loop. It starts in the HTTP phase (requests parsed, the Host header checked, GETs and upgrade
// requests handed to its delegate, refusals answered 400) and, once the delegate accepts an
// upgrade, speaks WebSocket: text and close frames from the client, text frames to it, and the
// close handshake.
#ifndef SRC_INSPECTOR_INSPECTOR_SOCKET_H_
#define SRC_INSPECTOR_INSPECTOR_SOCKET_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "uv.h"

namespace zelk {
namespace inspector {

class ProtocolHandler;

class InspectorSocket {
 public:
  // The server's side of one connection; owned by the connection, and deleted once its TCP
  // handle has closed, which is how the server learns that the connection is gone.
  class Delegate {
   public:
    virtual void OnHttpGet(const std::string& host, const std::string& path) = 0;
    // The delegate answers with exactly one of AcceptUpgrade(ws_key) or CancelHandshake().
    virtual void OnSocketUpgrade(const std::string& host, const std::string& path,
                                 const std::string& ws_key) = 0;
    // The payload of one text frame, unmasked.
    virtual void OnWsFrame(const std::vector<char>& frame) = 0;
    virtual ~Delegate() = default;
  };

  typedef std::unique_ptr<Delegate> DelegatePointer;
  typedef std::unique_ptr<InspectorSocket> Pointer;

  // Accepts a pending connection of the listening stream; null (the delegate deleted) when
  // that fails.
  static Pointer Accept(uv_stream_t* server, DelegatePointer delegate);
  // Shuts the connection down: the HTTP phase closes at once, the WebSocket phase sends a close
  // frame and closes when the client answers it.
  ~InspectorSocket();
  InspectorSocket(const InspectorSocket&) = delete;
  InspectorSocket& operator=(const InspectorSocket&) = delete;

  void AcceptUpgrade(const std::string& ws_key);
  // The 400 answer, then the connection is released.
  void CancelHandshake();
  // Unframed bytes in the HTTP phase, one text frame in the WebSocket phase.
  void Write(const char* data, size_t length);
  // The connection's local address (IPv6 without brackets), empty when unknown.
  std::string GetHost();

  void SwitchProtocol(ProtocolHandler* handler);

 private:
  static void Shutdown(ProtocolHandler* handler);
  InspectorSocket() = default;

  std::unique_ptr<ProtocolHandler, void (*)(ProtocolHandler*)> protocol_handler_{nullptr, Shutdown};
};

// The WebSocket frame codec and the upgrade's accept value, for the socket and its tests.
namespace ws {

enum class FrameResult { kText, kClose, kIncomplete, kError };

// Decodes the client frame at the start of `data`: a complete text frame gives its unmasked
// payload and the bytes it took; a complete close frame takes nothing; nothing is read beyond
// `length`.
FrameResult DecodeClientFrame(const char* data, size_t length, size_t* consumed,
                              std::vector<char>* payload);
// One unmasked text frame holding `payload`.
std::vector<char> EncodeTextFrame(const char* payload, size_t length);
// The Sec-WebSocket-Accept value for a client's key (28 characters).
std::string AcceptValue(const std::string& ws_key);

}  // namespace ws

}  // namespace inspector
}  // namespace zelk

#endif  // SRC_INSPECTOR_INSPECTOR_SOCKET_H_
