// ClientHelloParser: reads the first TLS record of a server connection, without consuming it,
// for what script needs before OpenSSL starts the handshake (the session id, the server name,
// whether a ticket or an OCSP status request came). Anything it does not understand ends
// parsing and leaves the bytes to OpenSSL, which reports its own errors.
#ifndef SRC_TLS_CLIENT_HELLO_H_
#define SRC_TLS_CLIENT_HELLO_H_

#include <cstddef>
#include <cstdint>

namespace zelk {
namespace crypto {

class ClientHelloParser {
 public:
  // The largest record body TLS allows (2^14 bytes plus a compression allowance of 4); a
  // larger one is no ClientHello this parser reads.
  static constexpr size_t kMaxFrameLength = 16388;
  static constexpr size_t kRecordHeaderLength = 5;
  static constexpr size_t kMaxRecordLength = kRecordHeaderLength + kMaxFrameLength;

  // What the hello callback receives; the pointers are valid only during the call.
  class ClientHello {
   public:
    uint8_t session_size() const { return session_size_; }
    const uint8_t* session_id() const { return session_id_; }
    bool has_ticket() const { return has_ticket_; }
    uint16_t servername_size() const { return servername_size_; }
    const uint8_t* servername() const { return servername_; }
    bool ocsp_request() const { return ocsp_request_ != 0; }

   private:
    friend class ClientHelloParser;
    uint8_t session_size_ = 0;
    const uint8_t* session_id_ = nullptr;
    bool has_ticket_ = false;
    uint16_t servername_size_ = 0;
    const uint8_t* servername_ = nullptr;
    uint8_t ocsp_request_ = 0;
  };

  typedef void (*OnHelloCb)(void* arg, const ClientHello& hello);
  typedef void (*OnEndCb)(void* arg);

  // Begins reading, from the ended state only.
  void Start(OnHelloCb onhello_cb, OnEndCb onend_cb, void* onend_arg);
  // Every byte buffered so far, from the start of the record, each time more arrived.
  void Parse(const uint8_t* data, size_t avail);
  void End();

  bool IsEnded() const { return state_ == kEnded; }
  bool IsPaused() const { return state_ == kPaused; }

 private:
  enum ParseState { kWaiting, kTLSHeader, kPaused, kEnded };

  enum HandshakeType { kClientHello = 1 };

  enum ExtensionType { kServerName = 0, kStatusRequest = 5, kTLSSessionTicket = 35 };

  static constexpr uint8_t kServernameHostname = 0;
  static constexpr uint8_t kStatusRequestOCSP = 1;

  void Reset();
  bool ParseRecordHeader(const uint8_t* data, size_t avail);
  void ParseHeader(const uint8_t* data, size_t avail);
  bool ParseTLSClientHello(const uint8_t* data, size_t avail);
  void ParseExtension(uint16_t type, const uint8_t* data, size_t len);

  ParseState state_ = kEnded;
  OnHelloCb onhello_cb_ = nullptr;
  OnEndCb onend_cb_ = nullptr;
  void* cb_arg_ = nullptr;
  size_t frame_len_ = 0;
  size_t body_offset_ = 0;
  uint8_t session_size_ = 0;
  const uint8_t* session_id_ = nullptr;
  uint16_t servername_size_ = 0;
  const uint8_t* servername_ = nullptr;
  uint8_t ocsp_request_ = 0;
  uint16_t tls_ticket_size_ = 0xffff;
  const uint8_t* tls_ticket_ = nullptr;
};

}  // namespace crypto
}  // namespace zelk

#endif  // SRC_TLS_CLIENT_HELLO_H_
