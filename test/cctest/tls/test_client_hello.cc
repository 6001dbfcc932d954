// The ClientHello parser over built records: what it reports (session id, server name, ticket,
// OCSP request), when it waits for more, what ends it, that it never reads past the record,
// and a random fuzz whose reports must always point inside the input.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tls/client_hello.h"

using zelk::crypto::ClientHelloParser;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds ClientHello records byte by byte and feeds them, whole, cut short or damaged, to the
// parser. Small builders nest inside each other: names go into an extension, extensions into a
// hello, and each layer writes its own length. The fixture starts the parser with itself as the
// callback argument, and the callbacks copy what was reported into a Result that the tests
// compare. Tests that damage a record change bytes at fixed offsets, so they depend on the exact
// layout built here.
void Append16(Bytes* out, size_t n) {
  // High byte first, as TLS wants: 300 becomes 0x01 0x2c.
  out->push_back(static_cast<uint8_t>(n >> 8));
  out->push_back(static_cast<uint8_t>(n));
}

Bytes Extension(uint16_t type, const Bytes& data) {
  Bytes out;
  Append16(&out, type);
  Append16(&out, data.size());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Two lengths are nested here: one for each name and one for the whole list. For "a.test" the
// entry takes 1 + 2 + 6 = 9 bytes, the data 11 and the finished extension 15.
Bytes ServerNames(const std::vector<std::string>& names) {
  Bytes list;
  for (const std::string& name : names) {
    list.push_back(0);
    Append16(&list, name.size());
    list.insert(list.end(), name.begin(), name.end());
  }
  Bytes data;
  Append16(&data, list.size());
  data.insert(data.end(), list.begin(), list.end());
  return Extension(0, data);
}

// A ClientHello record: TLS 1.2, the session id, two cipher suites, null compression, and the
// extensions (none at all when `extensions` is null).
Bytes Hello(size_t session_size, const std::vector<Bytes>* extensions) {
  // The record header takes 5 bytes and the handshake header 4, so the body starts at index 9 of
  // the record. The version is at 9 and 10, the random bytes at 11 to 42 and the session id's
  // length at 43; tests below patch these positions.
  Bytes body = {3, 3};
  body.insert(body.end(), 32, 0x11);
  body.push_back(static_cast<uint8_t>(session_size));
  body.insert(body.end(), session_size, 0x22);
  // The length counts bytes, not suites: two suites of two bytes each.
  Append16(&body, 4);
  body.insert(body.end(), {0xc0, 0x2f, 0x00, 0x9e});
  body.insert(body.end(), {1, 0});
  // Null leaves out even the length field, whereas an empty vector still writes a length of zero.
  if (extensions != nullptr) {
    Bytes all;
    for (const Bytes& e : *extensions) all.insert(all.end(), e.begin(), e.end());
    Append16(&body, all.size());
    body.insert(body.end(), all.begin(), all.end());
  }
  // A handshake length has three bytes. The top one is fixed at 0 here, so a body must stay below
  // 65,536 bytes.
  Bytes handshake = {1, 0};
  Append16(&handshake, body.size());
  handshake.insert(handshake.end(), body.begin(), body.end());
  Bytes record = {22, 3, 1};
  Append16(&record, handshake.size());
  record.insert(record.end(), handshake.begin(), handshake.end());
  return record;
}

// Runs the parser over `input` (in one call, or a call per prefix length in `steps`).
struct Result {
  int hellos = 0;
  int ends = 0;
  std::string session;
  std::string servername;
  bool has_servername = false;
  bool ticket = false;
  bool ocsp = false;
};

class ClientHelloTest : public ::testing::Test {
 protected:
  void Parse(const Bytes& input, std::vector<size_t> steps = {}) {
    parser_.Start(OnHello, OnEnd, this);
    // Set before parsing because OnHello checks pointers against it. It may dangle once this
    // method returns, when the input was a temporary; OnEnd can still be called then, as it does
    // not read it.
    input_ = &input;
    if (steps.empty()) steps.push_back(input.size());
    // Each step is the total length available so far, counted from the start of the same buffer,
    // and not the size of a new chunk.
    for (size_t length : steps) parser_.Parse(input.data(), length);
  }

  static void OnHello(void* arg, const ClientHelloParser::ClientHello& hello) {
    auto* self = static_cast<ClientHelloTest*>(arg);
    Result& r = self->result_;
    r.hellos++;
    const uint8_t* begin = self->input_->data();
    const uint8_t* end = begin + self->input_->size();
    // Whatever is reported lies inside the input (a handshake message of another kind has no
    // session id).
    if (hello.session_size() > 0) {
      EXPECT_TRUE(hello.session_id() >= begin && hello.session_id() + hello.session_size() <= end);
    }
    // Copied at once, because the reported pointers lead into the input, which may not outlive the
    // call.
    if (hello.session_id() != nullptr) {
      r.session.assign(reinterpret_cast<const char*>(hello.session_id()), hello.session_size());
    }
    // Null means no name was sent, and has_servername keeps that apart from an empty name.
    if (hello.servername() != nullptr) {
      EXPECT_TRUE(hello.servername() >= begin &&
                  hello.servername() + hello.servername_size() <= end);
      r.has_servername = true;
      r.servername.assign(reinterpret_cast<const char*>(hello.servername()),
                          hello.servername_size());
    }
    r.ticket = hello.has_ticket();
    r.ocsp = hello.ocsp_request();
  }

  static void OnEnd(void* arg) { static_cast<ClientHelloTest*>(arg)->result_.ends++; }

  ClientHelloParser parser_;
  const Bytes* input_ = nullptr;
  Result result_;
};

TEST_F(ClientHelloTest, AHelloWithoutExtensionsReportsItsSessionAndNothingElse) {
  Parse(Hello(32, nullptr));
  EXPECT_EQ(result_.hellos, 1);
  EXPECT_EQ(result_.session, std::string(32, '\x22'));
  EXPECT_FALSE(result_.has_servername);
  EXPECT_FALSE(result_.ticket);
  EXPECT_FALSE(result_.ocsp);
  // After its report the parser waits, paused, for the owner to end it. Ending it twice must still
  // call OnEnd once.
  EXPECT_TRUE(parser_.IsPaused());
  EXPECT_EQ(result_.ends, 0);
  parser_.End();
  parser_.End();
  EXPECT_EQ(result_.ends, 1);
}

TEST_F(ClientHelloTest, ExtensionsGiveTheLastHostNameATicketAndAnOCSPRequest) {
  // Type 5 is the status request, whose first byte 1 asks for OCSP, and type 35 is the session
  // ticket. The unknown type 0x1234 has to be stepped over by its length.
  const std::vector<Bytes> extensions = {
      ServerNames({"first.test", "second.test"}),
      Extension(5, {1, 0, 0, 0, 0}),
      Extension(35, {9, 9, 9}),
      Extension(0x1234, {1, 2, 3}),
  };
  Parse(Hello(0, &extensions));
  EXPECT_EQ(result_.hellos, 1);
  EXPECT_EQ(result_.servername, "second.test");
  EXPECT_TRUE(result_.ticket);
  EXPECT_TRUE(result_.ocsp);
  EXPECT_EQ(result_.session, "");
}

TEST_F(ClientHelloTest, AnEmptyTicketIsNoTicketAndAnotherStatusTypeNoOCSPRequest) {
  // The ticket extension is present but has no bytes, as a client sends when it merely supports
  // tickets. The status request has type 2 where OCSP is 1.
  const std::vector<Bytes> extensions = {Extension(35, {}), Extension(5, {2, 0, 0, 0, 0})};
  Parse(Hello(0, &extensions));
  EXPECT_EQ(result_.hellos, 1);
  EXPECT_FALSE(result_.ticket);
  EXPECT_FALSE(result_.ocsp);
}

TEST_F(ClientHelloTest, AHelloInTwoReadsIsReportedOnceWhole) {
  const Bytes hello = Hello(16, nullptr);
  // Three bytes do not even complete the 5-byte record header. The record is 68 bytes long, so the
  // second step shows 34 of them, which covers the header but not the message.
  Parse(hello, {3, hello.size() / 2});
  EXPECT_EQ(result_.hellos, 0);
  EXPECT_EQ(result_.ends, 0);
  parser_.Parse(hello.data(), hello.size());
  EXPECT_EQ(result_.hellos, 1);
  // A paused parser reads no more.
  parser_.Parse(hello.data(), hello.size());
  EXPECT_EQ(result_.hellos, 1);
}

TEST_F(ClientHelloTest, RecordsItDoesNotReadEndItWithoutAReport) {
  // Claims 0x4005 = 16,389 bytes, 5 more than the 16,384 a plain TLS record may hold. It is
  // refused from the header alone, without waiting for the rest.
  Bytes too_long = {22, 3, 1, 0x40, 0x05};
  Bytes v2 = Hello(0, nullptr);
  v2[0] = 0x80;
  Bytes long_session = Hello(32, nullptr);
  // Index 43 holds the session id's length, and 33 is one more than TLS allows.
  long_session[43] = 33;
  Bytes old_version = Hello(0, nullptr);
  // Index 10 is the minor version, so the hello now says 3.0.
  old_version[10] = 0;
  // Two bytes of handshake cannot hold its 4-byte header.
  Bytes tiny = {22, 3, 1, 0, 2, 1, 0};
  Bytes broken_extension = Hello(0, nullptr);
  // An extension list of 4 bytes whose single extension claims 0x7fff bytes of data.
  broken_extension.insert(broken_extension.end(), {0, 4, 0, 0, 0x7f, 0xff});
  // The low bytes of the record and handshake lengths grow by the 6 bytes added, so that only the
  // extension is wrong. They go from 47 to 53 and from 43 to 49, without a carry.
  broken_extension[4] += 6;
  broken_extension[8] += 6;
  for (const Bytes* input :
       {&too_long, &v2, &long_session, &old_version, &tiny, &broken_extension}) {
    result_ = Result();
    // The parser is the one that ended in the round before, so Start must bring it back to its
    // first state.
    Parse(*input);
    EXPECT_EQ(result_.hellos, 0);
    EXPECT_EQ(result_.ends, 1);
    EXPECT_TRUE(parser_.IsEnded());
  }
}

TEST_F(ClientHelloTest, NothingPastTheRecordIsRead) {
  // The record ends after the server-name extension's header; its data follows in the input,
  // outside the record.
  const Bytes names = ServerNames({"a.test"});
  const std::vector<Bytes> extensions = {names};
  Bytes hello = Hello(0, &extensions);
  // Takes the extension's data off the record length but keeps its 4-byte header: 64 - 11 = 53.
  // The handshake length is left alone and now reaches past the record.
  const size_t record = ((hello[3] << 8) | hello[4]) - (names.size() - 4);
  hello[3] = static_cast<uint8_t>(record >> 8);
  hello[4] = static_cast<uint8_t>(record);
  Parse(hello);
  EXPECT_EQ(result_.hellos, 0);
  EXPECT_EQ(result_.ends, 1);
}

TEST_F(ClientHelloTest, ARandomFuzzReportsOnlyBytesOfTheInput) {
  const std::vector<Bytes> extensions = {ServerNames({"fuzz.test"}), Extension(5, {1, 0, 0, 0, 0}),
                                         Extension(35, {1, 2})};
  const Bytes base = Hello(32, &extensions);
  // The fixed seed makes a failing round repeat on every run.
  std::mt19937 random(7);
  for (int round = 0; round < 20000; round++) {
    Bytes input = base;
    // Overwrites one to six bytes at random places, lengths included.
    for (int n = 1 + random() % 6; n > 0; n--) input[random() % input.size()] = random() % 256;
    // A quarter of the inputs are also cut, possibly down to nothing.
    if (random() % 4 == 0) input.resize(random() % input.size());
    result_ = Result();
    parser_ = ClientHelloParser();
    Parse(input);
    // Damage may end the parse or leave a readable hello, so none or one is right. The bounds are
    // checked in OnHello.
    EXPECT_LE(result_.hellos, 1);
  }
}

}  // namespace
