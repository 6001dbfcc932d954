// DNS answers as script values: the records of one raw DNS message, decoded by c-ares's parse
// functions (and, for the SOA record of an ANY answer, by a scan of our own), each checked
// against the end of the message.
#ifndef SRC_DNS_ANSWERS_H_
#define SRC_DNS_ANSWERS_H_

#include <string>
#include <vector>

#include "v8.h"

namespace zelk {

class Environment;

namespace cares_wrap {

enum class AnswerType { kAny, kA, kAaaa, kCname, kMx, kNs, kTxt, kSrv, kPtr, kNaptr, kSoa };

// Decodes `message` as the answer to a question of `type`: 0 and the value for `oncomplete`
// (with the TTL array of A and AAAA answers in `ttls`), or a c-ares status and nothing.
int ParseAnswer(Environment* env, AnswerType type, const unsigned char* message, int length,
                v8::Local<v8::Value>* answer, v8::Local<v8::Value>* ttls);

// The names of a reverse look-up's host entry, as an array of texts.
v8::Local<v8::Array> NamesToArray(Environment* env, const std::vector<std::string>& names);

}  // namespace cares_wrap
}  // namespace zelk

#endif  // SRC_DNS_ANSWERS_H_
