// The WebSocket frame codec of the inspector's transport: client frames decoded only when whole
// and valid, server frames with the shortest length field, the upgrade's accept value, and a
// bounded fuzz that the decoder never reads past the bytes it was given.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "inspector/inspector_socket.h"

namespace {

using zelk::inspector::ws::AcceptValue;
using zelk::inspector::ws::DecodeClientFrame;
using zelk::inspector::ws::EncodeTextFrame;
using zelk::inspector::ws::FrameResult;

const uint8_t kKey[4] = {0x37, 0xfa, 0x21, 0x3d};

// A client frame: first byte, then the length field as RFC 6455 lays it out, the masking key
// and the masked payload.
std::vector<char> ClientFrame(const std::string& payload, uint8_t first = 0x81,
                              bool masked = true) {
  std::vector<char> frame;
  frame.push_back(static_cast<char>(first));
  const uint8_t mask_bit = masked ? 0x80 : 0;
  const uint64_t length = payload.size();
  if (length <= 125) {
    frame.push_back(static_cast<char>(mask_bit | length));
  } else if (length <= 0xFFFF) {
    frame.push_back(static_cast<char>(mask_bit | 126));
    frame.push_back(static_cast<char>(length >> 8));
    frame.push_back(static_cast<char>(length & 0xFF));
  } else {
    frame.push_back(static_cast<char>(mask_bit | 127));
    for (int shift = 56; shift >= 0; shift -= 8)
      frame.push_back(static_cast<char>((length >> shift) & 0xFF));
  }
  if (masked) frame.insert(frame.end(), kKey, kKey + 4);
  for (size_t i = 0; i < payload.size(); i++) {
    frame.push_back(static_cast<char>(masked ? payload[i] ^ kKey[i % 4] : payload[i]));
  }
  return frame;
}

// Decodes from a heap block of exactly `length` bytes, so that a read beyond it is caught.
FrameResult Decode(const std::vector<char>& bytes, size_t length, size_t* consumed,
                   std::vector<char>* payload) {
  std::unique_ptr<char[]> exact(new char[length == 0 ? 1 : length]);
  if (length > 0) memcpy(exact.get(), bytes.data(), length);
  return DecodeClientFrame(exact.get(), length, consumed, payload);
}

TEST(WsFrames, TextFramesAreUnmaskedWithEveryLengthField) {
  for (size_t size : {0, 1, 125, 126, 65535, 65536, 70000}) {
    std::string payload(size, 'x');
    for (size_t i = 0; i < size; i++) payload[i] = static_cast<char>('a' + i % 26);
    const std::vector<char> frame = ClientFrame(payload);
    size_t consumed = 0;
    std::vector<char> out;
    ASSERT_EQ(Decode(frame, frame.size(), &consumed, &out), FrameResult::kText) << size;
    EXPECT_EQ(consumed, frame.size());
    EXPECT_EQ(std::string(out.begin(), out.end()), payload);
  }
}

TEST(WsFrames, AFrameIsDecodedOnlyOnceItsLastByteArrived) {
  const std::vector<char> frame = ClientFrame(std::string(300, 'q'));
  for (size_t length = 0; length < frame.size(); length++) {
    size_t consumed = 7;
    std::vector<char> out;
    EXPECT_EQ(Decode(frame, length, &consumed, &out), FrameResult::kIncomplete) << length;
    EXPECT_EQ(consumed, 0u);
  }
  const std::vector<char> close = ClientFrame("", 0x88);
  size_t consumed;
  std::vector<char> out;
  EXPECT_EQ(Decode(close, 1, &consumed, &out), FrameResult::kIncomplete);
  EXPECT_EQ(Decode(close, close.size() - 1, &consumed, &out), FrameResult::kIncomplete);
  EXPECT_EQ(Decode(close, close.size(), &consumed, &out), FrameResult::kClose);
  // A close frame stays where it is.
  EXPECT_EQ(consumed, 0u);
}

TEST(WsFrames, TwoFramesInOneBufferComeOutInOrder) {
  std::vector<char> bytes = ClientFrame("first");
  const std::vector<char> second = ClientFrame("second");
  bytes.insert(bytes.end(), second.begin(), second.end());
  size_t consumed;
  std::vector<char> out;
  ASSERT_EQ(Decode(bytes, bytes.size(), &consumed, &out), FrameResult::kText);
  EXPECT_EQ(std::string(out.begin(), out.end()), "first");
  bytes.erase(bytes.begin(), bytes.begin() + consumed);
  ASSERT_EQ(Decode(bytes, bytes.size(), &consumed, &out), FrameResult::kText);
  EXPECT_EQ(std::string(out.begin(), out.end()), "second");
  EXPECT_EQ(consumed, bytes.size());
}

TEST(WsFrames, FramesOutsideTheProtocolAreErrors) {
  const struct {
    const char* what;
    std::vector<char> frame;
  } cases[] = {
      {"unmasked", ClientFrame("x", 0x81, false)},
      {"not final (fragmented)", ClientFrame("x", 0x01)},
      {"continuation", ClientFrame("x", 0x80)},
      {"binary", ClientFrame("x", 0x82)},
      {"ping", ClientFrame("x", 0x89)},
      {"pong", ClientFrame("x", 0x8A)},
      {"reserved opcode", ClientFrame("x", 0x83)},
      {"RSV1 (compressed)", ClientFrame("x", 0xC1)},
      {"RSV2", ClientFrame("x", 0xA1)},
      {"RSV3", ClientFrame("x", 0x91)},
      {"64-bit length with the top bit set",
       {'\x81', '\xFF', '\x80', 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    size_t consumed = 9;
    std::vector<char> out;
    EXPECT_EQ(Decode(c.frame, c.frame.size(), &consumed, &out), FrameResult::kError) << c.what;
    EXPECT_EQ(consumed, 0u) << c.what;
  }
  // A huge declared length that fits the rules waits for bytes that never come: nothing is read
  // past what arrived.
  const std::vector<char> huge = {'\x81', '\xFF', 0x7F, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 'a'};
  size_t consumed;
  std::vector<char> out;
  EXPECT_EQ(Decode(huge, huge.size(), &consumed, &out), FrameResult::kIncomplete);
}

TEST(WsFrames, ServerFramesUseTheShortestLengthField) {
  const struct {
    size_t payload;
    size_t header;
  } cases[] = {{0, 2}, {125, 2}, {126, 4}, {65535, 4}, {65536, 10}, {1 << 20, 10}};
  for (const auto& c : cases) {
    const std::string payload(c.payload, 'z');
    const std::vector<char> frame = EncodeTextFrame(payload.data(), payload.size());
    ASSERT_EQ(frame.size(), c.header + c.payload);
    EXPECT_EQ(static_cast<uint8_t>(frame[0]), 0x81);
    // Unmasked, and the length in big-endian order.
    EXPECT_EQ(static_cast<uint8_t>(frame[1]) & 0x80, 0);
    uint64_t length = static_cast<uint8_t>(frame[1]);
    if (c.header > 2) {
      length = 0;
      for (size_t i = 2; i < c.header; i++) length = (length << 8) | static_cast<uint8_t>(frame[i]);
    }
    EXPECT_EQ(length, c.payload);
  }
}

TEST(WsFrames, TheAcceptValueIsTheOneOfRfc6455) {
  EXPECT_EQ(AcceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// Random bytes and damaged valid frames: the decoder answers within the bytes it was given and
// never claims more than it has.
TEST(WsFrames, FuzzedBuffersAreDecodedWithinTheirBytes) {
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 20000; round++) {
    std::vector<char> bytes;
    if (round % 2 == 0) {
      bytes = ClientFrame(std::string(random() % 300, 'p'), static_cast<uint8_t>(byte(random)));
      for (int flips = random() % 4; flips > 0; flips--)
        bytes[random() % bytes.size()] ^= 1 << (random() % 8);
    } else {
      bytes.resize(random() % 40);
      for (char& c : bytes) c = static_cast<char>(byte(random));
    }
    const size_t length = bytes.empty() ? 0 : random() % (bytes.size() + 1);
    size_t consumed = 0;
    std::vector<char> out;
    const FrameResult result = Decode(bytes, length, &consumed, &out);
    ASSERT_LE(consumed, length);
    if (result == FrameResult::kText) {
      ASSERT_GE(consumed, out.size() + 6);
    } else {
      ASSERT_EQ(consumed, 0u);
    }
  }
}

}  // namespace
