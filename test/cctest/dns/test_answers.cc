// Malformed answers: truncated and corrupted messages through every parser, and crafted ones
// whose names or records point past the end. Each is an error or a value, never a read out
// of bounds (run under AddressSanitizer to see the reads).
#include <ares.h>

#include <string>
#include <vector>

#include "dns/answers.h"
#include "dns_fixture.h"

namespace {

using namespace dnstest;  // NOLINT(build/namespaces): the record builders
using zelk::cares_wrap::AnswerType;

const AnswerType kAllTypes[] = {AnswerType::kAny,   AnswerType::kA,   AnswerType::kAaaa,
                                AnswerType::kCname, AnswerType::kMx,  AnswerType::kNs,
                                AnswerType::kTxt,   AnswerType::kSrv, AnswerType::kPtr,
                                AnswerType::kNaptr, AnswerType::kSoa};

struct Sample {
  AnswerType type;
  Bytes message;
};

std::vector<Sample> Samples() {
  const std::string q = "q.test";
  return {
      {AnswerType::kA,
       Response(1, q, kA, {{"", kA, 60, A("192.0.2.1")}, {"", kA, 61, A("192.0.2.2")}})},
      {AnswerType::kAaaa, Response(1, q, kAaaa, {{"", kAaaa, 60, Aaaa("2001:db8::1")}})},
      {AnswerType::kCname, Response(1, q, kCname, {{"", kCname, 60, Name("target.test")}})},
      {AnswerType::kMx, Response(1, q, kMx, {{"", kMx, 60, Mx(5, "mx.test")}})},
      {AnswerType::kNs, Response(1, q, kNs, {{"", kNs, 60, Name("ns.test")}})},
      {AnswerType::kTxt, Response(1, q, kTxt, {{"", kTxt, 60, Txt({"one", "two"})}})},
      {AnswerType::kSrv, Response(1, q, kSrv, {{"", kSrv, 60, Srv(1, 2, 3, "srv.test")}})},
      {AnswerType::kPtr, Response(1, q, kPtr, {{"", kPtr, 60, Name("ptr.test")}})},
      {AnswerType::kNaptr,
       Response(1, q, kNaptr, {{"", kNaptr, 60, Naptr(1, 2, "s", "x", "y", "z.test")}})},
      {AnswerType::kSoa,
       Response(1, q, kSoa, {{"", kSoa, 60, Soa("ns.test", "root.test", 1, 2, 3, 4, 5)}})},
      {AnswerType::kAny, Response(1, q, kAny,
                                  {{"", kA, 60, A("192.0.2.1")},
                                   {"", kAaaa, 60, Aaaa("2001:db8::1")},
                                   {"", kMx, 60, Mx(5, "mx.test")},
                                   {"", kTxt, 60, Txt({"t"})},
                                   {"", kSrv, 60, Srv(1, 2, 3, "srv.test")},
                                   {"", kNaptr, 60, Naptr(1, 2, "s", "x", "y", "z.test")},
                                   {"", kSoa, 60, Soa("ns.test", "root.test", 1, 2, 3, 4, 5)}})},
  };
}

class AnswerTest : public DnsTest {
 protected:
  // The parser's status; a success always comes with a value.
  int Parse(AnswerType type, const Bytes& message, size_t length) {
    v8::HandleScope scope(isolate_);
    v8::Local<v8::Value> answer, ttls;
    const int status = zelk::cares_wrap::ParseAnswer(env_, type, message.data(),
                                                     static_cast<int>(length), &answer, &ttls);
    EXPECT_TRUE(status == ARES_SUCCESS ? !answer.IsEmpty() : status > 0 && status <= 24)
        << "status " << status;
    return status;
  }
  int Parse(AnswerType type, const Bytes& message) { return Parse(type, message, message.size()); }
};

TEST_F(AnswerTest, TruncatedAnswersAreErrors) {
  for (const Sample& sample : Samples()) {
    ASSERT_EQ(Parse(sample.type, sample.message), ARES_SUCCESS);
    for (size_t length = 0; length < sample.message.size(); length++) {
      // Bytes past `length` are out of reach: the parser gets only what is left.
      Bytes cut(sample.message.begin(), sample.message.begin() + length);
      for (AnswerType type : kAllTypes) Parse(type, cut);
      EXPECT_NE(Parse(sample.type, cut), ARES_SUCCESS) << "cut at " << length;
    }
  }
}

TEST_F(AnswerTest, CorruptedBytesNeverReachPastTheEnd) {
  for (const Sample& sample : Samples()) {
    for (size_t at = 0; at < sample.message.size(); at++) {
      for (uint8_t value : {0x00, 0x01, 0x3f, 0x40, 0xc0, 0xff}) {
        Bytes bent = sample.message;
        bent[at] = value;
        for (AnswerType type : kAllTypes) Parse(type, bent);
      }
    }
  }
}

// Crafted answers that get past c-ares's own parsers to the SOA scan of an ANY answer.
TEST_F(AnswerTest, MalformedSoaInAnyAnswer) {
  Bytes names = Name("ns.test");
  Bytes more = Name("root.test");
  names.insert(names.end(), more.begin(), more.end());
  // The SOA's numbers are missing: its record ends after the two names.
  Bytes short_soa =
      Response(1, "q.test", kAny, {{"", kA, 60, A("192.0.2.1")}, {"", kSoa, 60, names}});
  EXPECT_EQ(Parse(AnswerType::kAny, short_soa), ARES_EBADRESP);

  // The SOA's first name points past the end of the message.
  Bytes far_name = {0xc0, 0xff};
  Bytes pointer_past_end = Response(1, "q.test", kAny, {{"", kSoa, 60, far_name}});
  EXPECT_EQ(Parse(AnswerType::kAny, pointer_past_end), ARES_EBADRESP);

  // More answers announced than the message holds.
  Bytes overcounted =
      Response(1, "q.test", kAny, {{"", kSoa, 60, Soa("a.test", "b.test", 1, 2, 3, 4, 5)}});
  overcounted[7] = 2;
  EXPECT_EQ(Parse(AnswerType::kAny, overcounted), ARES_EBADRESP);

  // An owner name that points past the end.
  Bytes owner = Response(1, "q.test", kA, {{"", kA, 60, A("192.0.2.1")}});
  owner[QuestionEnd(owner) + 1] = 0xff;
  for (AnswerType type : kAllTypes) EXPECT_NE(Parse(type, owner), ARES_SUCCESS);
}

// The same malformed answers arriving from a server.
TEST_F(AnswerTest, MalformedAnswersFromTheServer) {
  Bytes names = Name("ns.test");
  server_.On("short.test", kAny, [names](const Query& q) {
    return Response(q.id, q.name, q.type, {{"", kSoa, 60, names}});
  });
  server_.On("far.test", kA, [](const Query& q) {
    Bytes message = Response(q.id, q.name, q.type, {{"", kCname, 60, {0xc0, 0xfe}}});
    return message;
  });
  Run("var c = channel(PORT); var a = ask(c, 'queryAny', 'short.test'), b = ask(c, 'queryA', "
      "'far.test');");
  EXPECT_EQ(Answer("a"), "[\"EBADRESP\"]");
  EXPECT_EQ(Answer("b"), "[\"EBADRESP\"]");
}

}  // namespace
