#include "tls/client_hello.h"

#include "core/util.h"

namespace zelk {
namespace crypto {

namespace {

uint16_t ReadUint16(const uint8_t* data) {
  return static_cast<uint16_t>((data[0] << 8) | data[1]);
}

}  // namespace

void ClientHelloParser::Reset() {
  frame_len_ = 0;
  body_offset_ = 0;
  session_size_ = 0;
  session_id_ = nullptr;
  tls_ticket_size_ = 0xffff;
  tls_ticket_ = nullptr;
  servername_size_ = 0;
  servername_ = nullptr;
  ocsp_request_ = 0;
}

void ClientHelloParser::Start(OnHelloCb onhello_cb, OnEndCb onend_cb, void* onend_arg) {
  if (!IsEnded()) return;
  Reset();
  CHECK_NOT_NULL(onhello_cb);
  state_ = kWaiting;
  onhello_cb_ = onhello_cb;
  onend_cb_ = onend_cb;
  cb_arg_ = onend_arg;
}

void ClientHelloParser::End() {
  if (state_ == kEnded) return;
  state_ = kEnded;
  if (onend_cb_ != nullptr) {
    OnEndCb cb = onend_cb_;
    onend_cb_ = nullptr;
    cb(cb_arg_);
  }
}

void ClientHelloParser::Parse(const uint8_t* data, size_t avail) {
  switch (state_) {
    case kWaiting:
      if (!ParseRecordHeader(data, avail)) break;
      // The header is read: go on with the message.
      [[fallthrough]];
    case kTLSHeader:
      ParseHeader(data, avail);
      break;
    case kPaused:
    case kEnded:
      break;
  }
}

bool ClientHelloParser::ParseRecordHeader(const uint8_t* data, size_t avail) {
  if (avail < kRecordHeaderLength) return false;
  // Change cipher spec, alert, handshake and application data (20 to 23); anything else,
  // an SSLv2-style hello among it, is no record this parser reads.
  if ((data[0] & ~3) != 20) {
    End();
    return false;
  }
  frame_len_ = ReadUint16(data + 3);
  state_ = kTLSHeader;
  body_offset_ = kRecordHeaderLength;
  if (frame_len_ > kMaxFrameLength) {
    End();
    return false;
  }
  return true;
}

void ClientHelloParser::ParseHeader(const uint8_t* data, size_t avail) {
  // The next call parses from the start again, with more bytes.
  if (body_offset_ + frame_len_ > avail) return;
  // Only the record is read: bytes after it belong to the next one.
  const size_t record_end = body_offset_ + frame_len_;

  // The handshake header and the client version must lie inside the record.
  if (frame_len_ < 6 || data[body_offset_ + 4] != 3 || data[body_offset_ + 5] < 1 ||
      data[body_offset_ + 5] > 3) {
    return End();
  }

  if (data[body_offset_] == kClientHello) {
    if (!ParseTLSClientHello(data, record_end)) return End();
    // Nothing that points past the record, or at a session id TLS does not allow, is handed on.
    if (session_id_ == nullptr || session_size_ > 32 ||
        session_id_ + session_size_ > data + record_end) {
      return End();
    }
  }

  state_ = kPaused;
  ClientHello hello;
  hello.session_size_ = session_size_;
  hello.session_id_ = session_id_;
  hello.has_ticket_ = tls_ticket_ != nullptr && tls_ticket_size_ != 0;
  hello.servername_size_ = servername_size_;
  hello.servername_ = servername_;
  hello.ocsp_request_ = ocsp_request_;
  // The callback may end parsing and let OpenSSL consume the bytes: nothing is read after it.
  onhello_cb_(cb_arg_, hello);
}

bool ClientHelloParser::ParseTLSClientHello(const uint8_t* data, size_t avail) {
  // Handshake header (4 bytes), client version (2), random (32), then the session id.
  const size_t session_offset = body_offset_ + 4 + 2 + 32;
  if (session_offset + 1 >= avail) return false;
  session_size_ = data[session_offset];
  session_id_ = data + session_offset + 1;

  const size_t cipher_offset = session_offset + 1 + session_size_;
  if (cipher_offset + 1 >= avail) return false;
  const size_t compression_offset = cipher_offset + 2 + ReadUint16(data + cipher_offset);
  if (compression_offset >= avail) return false;
  const size_t extensions_offset = compression_offset + 1 + data[compression_offset];
  if (extensions_offset > avail) return false;
  // A hello without extensions.
  if (extensions_offset == avail) return true;

  // The extensions' total length is not needed: each extension is checked on its own.
  size_t offset = extensions_offset + 2;
  while (offset < avail) {
    if (offset + 4 > avail) return false;
    const uint16_t type = ReadUint16(data + offset);
    const uint16_t length = ReadUint16(data + offset + 2);
    offset += 4;
    if (offset + length > avail) return false;
    ParseExtension(type, data + offset, length);
    offset += length;
  }
  return offset == avail;
}

void ClientHelloParser::ParseExtension(uint16_t type, const uint8_t* data, size_t len) {
  switch (type) {
    case kServerName: {
      if (len < 2) return;
      const size_t list_end = 2 + ReadUint16(data);
      if (list_end > len) return;
      // Host-name entries, the last one winning; the walk stops at anything else.
      size_t offset = 2;
      while (offset < list_end) {
        if (offset + 3 > list_end) return;
        if (data[offset] != kServernameHostname) return;
        const uint16_t name_length = ReadUint16(data + offset + 1);
        offset += 3;
        if (offset + name_length > list_end) return;
        servername_ = data + offset;
        servername_size_ = name_length;
        offset += name_length;
      }
      break;
    }
    case kStatusRequest:
      if (len < 5) return;
      if (data[0] == kStatusRequestOCSP) ocsp_request_ = 1;
      break;
    case kTLSSessionTicket:
      tls_ticket_size_ = static_cast<uint16_t>(len);
      tls_ticket_ = data + len;
      break;
    default:
      break;
  }
}

}  // namespace crypto
}  // namespace zelk
