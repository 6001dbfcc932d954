/*
 * Turns raw DNS answers into the values script receives. ParseAnswer picks a parser by record
 * type; c-ares decodes the message into C structures, which the parsers copy into script values
 * through a Builder and then free. For an ANY answer the parsers run in turn over the same message
 * and append to one array, with each record wrapped in an object that names its type, while the
 * SOA record is found by a walk over the message bytes. Functions report a c-ares status, and
 * ParseAnswer writes `answer` only when it returns ARES_SUCCESS.
 */
#include "dns/answers.h"

#include <ares.h>
#include <arpa/nameser.h>

#include <vector>

#include "core/env-inl.h"
#include "core/util.h"
#include "dns/cares_wrap.h"
#include "uv.h"

namespace zelk {
namespace cares_wrap {

using v8::Array;
using v8::Context;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::Object;
using v8::String;
using v8::Value;

namespace {

// The outcome of an A question that may be answered by a CNAME instead.
constexpr int kTypeCnameOrA = -1;
// Length in bytes of the fixed DNS header; the question section follows it directly.
constexpr int kHeaderSize = 12;

// Builds the script values of one answer.
class Builder {
 public:
  // Keeps a Local to the context, so a Builder belongs on the stack, inside an open handle scope.
  explicit Builder(Environment* env)
      : env_(env), isolate_(env->isolate()), context_(env->context()) {}

  Environment* env() const { return env_; }
  Isolate* isolate() const { return isolate_; }

  // Latin-1 text up to the first NUL byte.
  Local<String> Text(const char* text) const { return Latin1String(isolate_, text); }
  Local<String> Text(const unsigned char* text) const {
    return Text(reinterpret_cast<const char*>(text));
  }
  // Unsigned, so values above 2^31 - 1 stay positive: a serial of 4294967295 does not turn into
  // -1.
  Local<Integer> Number(uint32_t value) const { return Integer::NewFromUnsigned(isolate_, value); }

  void Set(Local<Object> object, Local<String> key, Local<Value> value) const {
    // Check() ends the process if the store fails. The targets are plain objects and arrays that
    // this code has just made.
    object->Set(context_, key, value).Check();
  }
  void Set(Local<Array> array, uint32_t index, Local<Value> value) const {
    array->Set(context_, index, value).Check();
  }
  Local<Value> Get(Local<Array> array, uint32_t index) const {
    return array->Get(context_, index).ToLocalChecked();
  }
  // The current length is the next free index, so this appends.
  void Push(Local<Array> array, Local<Value> value) const { Set(array, array->Length(), value); }

 private:
  Environment* env_;
  Isolate* isolate_;
  Local<Context> context_;
};

// c-ares results freed with their scope.
struct HostEntry {
  hostent* host = nullptr;
  // A hostent from c-ares has its own release function, while the reply lists below go through
  // ares_free_data.
  ~HostEntry() {
    if (host != nullptr) ares_free_hostent(host);
  }
};

// Owns one reply list. ares_free_data releases the whole list from its head, so `data` must keep
// pointing at the first record, and a copy of this struct would free it twice.
template <typename T>
struct AresData {
  T* data = nullptr;
  ~AresData() {
    if (data != nullptr) ares_free_data(data);
  }
};

// The answer count of the header; every address of an answer is one answer record, so TTL
// buffers of this size hold a TTL for each.
size_t AnswerCount(const unsigned char* message, int length) {
  // Never returns 0, so the TTL buffer has at least one slot even for a message too short to hold
  // a header.
  if (length < kHeaderSize) return 1;
  // The count is big-endian in bytes 6 and 7: the bytes 1 and 2 give 258.
  const size_t count = (message[6] << 8) | message[7];
  return count == 0 ? 1 : count;
}

// A, AAAA, CNAME, NS and PTR records, appended as texts to `result`. `type` may be
// kTypeCnameOrA, and then tells which of the two the answer held.
int ParseGeneralReply(const Builder& b, const unsigned char* message, int length, int* type,
                      Local<Array> result, void* addrttls = nullptr, int* naddrttls = nullptr) {
  HostEntry entry;
  int status;
  switch (*type) {
    case ns_t_a:
    case ns_t_cname:
    case kTypeCnameOrA:
      // CNAME questions use the A parser too, because it follows the aliases and leaves the
      // canonical name in h_name.
      status = ares_parse_a_reply(message, length, &entry.host,
                                  static_cast<ares_addrttl*>(addrttls), naddrttls);
      break;
    case ns_t_aaaa:
      status = ares_parse_aaaa_reply(message, length, &entry.host,
                                     static_cast<ares_addr6ttl*>(addrttls), naddrttls);
      break;
    case ns_t_ns:
      status = ares_parse_ns_reply(message, length, &entry.host);
      break;
    case ns_t_ptr:
      // No address is passed, since only the names of the answer are wanted.
      status = ares_parse_ptr_reply(message, length, nullptr, 0, AF_INET, &entry.host);
      break;
    default:
      CHECK_WITH_MSG(false, "Bad NS type");
      return ARES_EBADRESP;
  }
  if (status != ARES_SUCCESS) return status;
  const hostent* host = entry.host;
  // Success without a host entry is reported as no data, so the code below can rely on `host`.
  if (host == nullptr) return ARES_ENODATA;
  char* const* aliases = host->h_aliases;
  const bool has_alias = aliases != nullptr && aliases[0] != nullptr;

  // An alias in the reply means that a CNAME was followed. For kTypeCnameOrA the canonical name is
  // then the only text appended, and any addresses in the same reply are left out. Without an
  // alias the question counts as A.
  if (*type == ns_t_cname || (*type == kTypeCnameOrA && host->h_name != nullptr && has_alias)) {
    *type = ns_t_cname;
    if (host->h_name == nullptr) return ARES_ENODATA;
    b.Push(result, b.Text(host->h_name));
    return ARES_SUCCESS;
  }
  if (*type == kTypeCnameOrA) *type = ns_t_a;

  // c-ares returns the names of NS and PTR records in the alias list, so `has_alias` also guards
  // against a null or empty list here.
  if (*type == ns_t_ns || *type == ns_t_ptr) {
    for (uint32_t i = 0; has_alias && aliases[i] != nullptr; i++)
      b.Push(result, b.Text(aliases[i]));
  } else if (host->h_addr_list != nullptr) {
    for (uint32_t i = 0; host->h_addr_list[i] != nullptr; i++) {
      char ip[INET6_ADDRSTRLEN];
      // The family in h_addrtype selects the format, and the buffer is large enough for IPv6 text
      // and so for IPv4. An address that cannot be formatted is passed over.
      if (uv_inet_ntop(host->h_addrtype, host->h_addr_list[i], ip, sizeof(ip)) != 0) continue;
      b.Push(result, b.Text(ip));
    }
  }
  return ARES_SUCCESS;
}

// A and AAAA answers with the TTL of each address.
template <typename AddrTtl>
int ParseAddresses(const Builder& b, const unsigned char* message, int length, int* type,
                   Local<Array> result, std::vector<int>* ttls) {
  std::vector<AddrTtl> addrttls(AnswerCount(message, length));
  // Goes in as the capacity of the buffer and comes back as the number of entries filled. With
  // three answer records of which two are addresses, it goes in as 3 and comes out as 2.
  int naddrttls = static_cast<int>(addrttls.size());
  const int status =
      ParseGeneralReply(b, message, length, type, result, addrttls.data(), &naddrttls);
  if (status != ARES_SUCCESS) return status;
  // Only the filled entries are copied; the rest of the buffer holds no TTL.
  for (int i = 0; i < naddrttls; i++) ttls->push_back(addrttls[i].ttl);
  return ARES_SUCCESS;
}

// Appends one object per record of a c-ares reply list; `fill` sets its fields.
template <typename T, typename Fill>
int AppendRecords(const Builder& b, int status, T* list, Local<Array> result,
                  Local<String> type_name, Fill fill) {
  // Takes ownership before the status is looked at, so a list is released on failure as well. The
  // caller must not free it.
  AresData<T> owner{list};
  if (status != ARES_SUCCESS) return status;
  for (const T* cur = list; cur != nullptr; cur = cur->next) {
    Local<Object> record = Object::New(b.isolate());
    fill(record, cur);
    // An empty type name means a question for this one type, whose records carry no `type`.
    // ParseAnyReply passes a name so that script can tell mixed records apart.
    if (!type_name.IsEmpty()) b.Set(record, b.env()->type_string(), type_name);
    b.Push(result, record);
  }
  return ARES_SUCCESS;
}

int ParseMxReply(const Builder& b, const unsigned char* message, int length, Local<Array> result,
                 Local<String> type_name = Local<String>()) {
  ares_mx_reply* list = nullptr;
  // `list` starts as null, so a parser that fails without producing a list leaves nothing to
  // release.
  const int status = ares_parse_mx_reply(message, length, &list);
  Environment* env = b.env();
  return AppendRecords(b, status, list, result, type_name,
                       [&](Local<Object> record, const ares_mx_reply* mx) {
                         b.Set(record, env->exchange_string(), b.Text(mx->host));
                         b.Set(record, env->priority_string(), b.Number(mx->priority));
                       });
}

int ParseSrvReply(const Builder& b, const unsigned char* message, int length, Local<Array> result,
                  Local<String> type_name = Local<String>()) {
  ares_srv_reply* list = nullptr;
  const int status = ares_parse_srv_reply(message, length, &list);
  Environment* env = b.env();
  return AppendRecords(b, status, list, result, type_name,
                       [&](Local<Object> record, const ares_srv_reply* srv) {
                         // The target host of the service is what script sees as `name`.
                         b.Set(record, env->name_string(), b.Text(srv->host));
                         b.Set(record, env->port_string(), b.Number(srv->port));
                         b.Set(record, env->priority_string(), b.Number(srv->priority));
                         b.Set(record, env->weight_string(), b.Number(srv->weight));
                       });
}

int ParseNaptrReply(const Builder& b, const unsigned char* message, int length, Local<Array> result,
                    Local<String> type_name = Local<String>()) {
  ares_naptr_reply* list = nullptr;
  const int status = ares_parse_naptr_reply(message, length, &list);
  Environment* env = b.env();
  // Flags, service, regexp and replacement are copied as text; order and preference stay numbers
  // so that script can sort by them.
  return AppendRecords(b, status, list, result, type_name,
                       [&](Local<Object> record, const ares_naptr_reply* naptr) {
                         b.Set(record, env->flags_string(), b.Text(naptr->flags));
                         b.Set(record, env->service_string(), b.Text(naptr->service));
                         b.Set(record, env->regexp_string(), b.Text(naptr->regexp));
                         b.Set(record, env->replacement_string(), b.Text(naptr->replacement));
                         b.Set(record, env->order_string(), b.Number(naptr->order));
                         b.Set(record, env->preference_string(), b.Number(naptr->preference));
                       });
}

// Each TXT record is the array of its character-strings; with a type name, the object
// {entries, type}.
int ParseTxtReply(const Builder& b, const unsigned char* message, int length, Local<Array> result,
                  Local<String> type_name = Local<String>()) {
  AresData<ares_txt_ext> list;
  const int status = ares_parse_txt_reply_ext(message, length, &list.data);
  if (status != ARES_SUCCESS) return status;

  Environment* env = b.env();
  // Adds one finished TXT record to the result, as a bare array or wrapped with its type.
  auto append = [&](Local<Array> strings) {
    if (type_name.IsEmpty()) return b.Push(result, strings);
    Local<Object> record = Object::New(b.isolate());
    b.Set(record, env->entries_string(), strings);
    b.Set(record, env->type_string(), type_name);
    b.Push(result, record);
  };
  Local<Array> strings;
  // c-ares returns a flat list of strings in which record_start marks the first string of each
  // record. Strings "a" (start), "b" and "c" (start) become [["a", "b"], ["c"]]: the start at "c"
  // stores the array that holds "a" and "b" and opens a new one.
  for (const ares_txt_ext* cur = list.data; cur != nullptr; cur = cur->next) {
    // The second test opens an array for the first string even if it is not marked as a start, so
    // the push below always has a target.
    if (cur->record_start || strings.IsEmpty()) {
      if (!strings.IsEmpty()) append(strings);
      strings = Array::New(b.isolate());
    }
    b.Push(strings, b.Text(cur->txt));
  }
  // The loop stores a record when the next one begins, so the last one is still open here.
  if (!strings.IsEmpty()) append(strings);
  return ARES_SUCCESS;
}

// Used for a plain SOA question and for the record found by ScanSoa, so both have the same fields.
// ParseAnyReply adds the type itself.
Local<Object> SoaRecord(const Builder& b, const char* nsname, const char* hostmaster,
                        uint32_t serial, uint32_t refresh, uint32_t retry, uint32_t expire,
                        uint32_t minttl) {
  Environment* env = b.env();
  Local<Object> soa = Object::New(b.isolate());
  b.Set(soa, env->nsname_string(), b.Text(nsname));
  b.Set(soa, env->hostmaster_string(), b.Text(hostmaster));
  b.Set(soa, env->serial_string(), b.Number(serial));
  b.Set(soa, env->refresh_string(), b.Number(refresh));
  b.Set(soa, env->retry_string(), b.Number(retry));
  b.Set(soa, env->expire_string(), b.Number(expire));
  b.Set(soa, env->minttl_string(), b.Number(minttl));
  return soa;
}

// Reads through a message, each step checked against its end.
class MessageReader {
 public:
  // Starts just behind the header, so the caller must make sure that the message is at least
  // kHeaderSize bytes long.
  MessageReader(const unsigned char* message, int length)
      : message_(message), length_(length), offset_(kHeaderSize) {}

  // Expands the name at the position and moves past it; the text is kept in `name`.
  int SkipName(std::string* name = nullptr) {
    char* text = nullptr;
    long encoded_length = 0;  // NOLINT(runtime/int): c-ares's type
    // Names can be compressed, with a pointer to text elsewhere in the message, so the start and
    // length of the whole message are passed as well. `encoded_length` counts only the bytes at
    // the position: a bare pointer takes 2, however long the expanded name is.
    int status = ares_expand_name(message_ + offset_, message_, length_, &text, &encoded_length);
    if (status != ARES_SUCCESS) return status;
    if (name != nullptr) *name = text;
    // The text belongs to c-ares, so it is copied into `name` before it is released.
    ares_free_string(text);
    if (encoded_length < 0 || encoded_length > remaining()) return ARES_EBADRESP;
    offset_ += static_cast<int>(encoded_length);
    return ARES_SUCCESS;
  }
  // Leaves the position unchanged when too few bytes remain.
  bool Skip(int count) {
    if (count > remaining()) return false;
    offset_ += count;
    return true;
  }
  // Big-endian numbers at `at` bytes past the position; the caller checked `remaining`.
  uint16_t U16(int at) const { return (message_[offset_ + at] << 8) | message_[offset_ + at + 1]; }
  // Joins two 16-bit halves: the bytes 00 01 51 80 give 1 and 20864, so 65536 + 20864 = 86400.
  uint32_t U32(int at) const {
    return (static_cast<uint32_t>(U16(at)) << 16) | static_cast<uint32_t>(U16(at + 2));
  }
  int remaining() const { return length_ - offset_; }

 private:
  const unsigned char* message_;
  const int length_;
  int offset_;
};

// The first SOA record among the answers, which c-ares's parsers do not hand out for an ANY
// answer. `soa` stays empty when there is none.
int ScanSoa(const Builder& b, const unsigned char* message, int length, Local<Object>* soa) {
  // The count below and the reader's starting position both need a complete header.
  if (length < kHeaderSize) return ARES_EBADRESP;
  const int answers = (message[6] << 8) | message[7];
  MessageReader reader(message, length);

  // The walk expects exactly one question in front of the answers; its name is passed over here.
  int status = reader.SkipName();
  if (status != ARES_SUCCESS) return status;
  if (!reader.Skip(4)) return ARES_EBADRESP;  // question type and class

  for (int i = 0; i < answers; i++) {
    status = reader.SkipName();
    if (status != ARES_SUCCESS) return status;
    // The fixed part of a record after its name: type (2 bytes), class (2), TTL (4) and data
    // length (2). The type is therefore at 0 and the data length at 8.
    if (reader.remaining() < 10) return ARES_EBADRESP;
    const uint16_t type = reader.U16(0);
    const uint16_t data_length = reader.U16(8);
    // Cannot fail, because the ten bytes were checked just above.
    reader.Skip(10);
    if (type != ns_t_soa) {
      // Other records are jumped over by their data length, without looking inside.
      if (!reader.Skip(data_length)) return ARES_EBADRESP;
      continue;
    }
    std::string nsname, hostmaster;
    status = reader.SkipName(&nsname);
    // The two names must be read in this order, as the second begins where the first ends.
    if (status == ARES_SUCCESS) status = reader.SkipName(&hostmaster);
    if (status != ARES_SUCCESS) return status;
    // Five 32-bit numbers follow the names: serial, refresh, retry, expire and minimum TTL, at
    // offsets 0, 4, 8, 12 and 16.
    if (reader.remaining() < 20) return ARES_EBADRESP;
    *soa = SoaRecord(b, nsname.c_str(), hostmaster.c_str(), reader.U32(0), reader.U32(4),
                     reader.U32(8), reader.U32(12), reader.U32(16));
    break;
  }
  return ARES_SUCCESS;
}

// Re-shapes the texts from `from` on into typed objects: {address, ttl, type} or
// {value, type}.
void TagAddresses(const Builder& b, Local<Array> result, uint32_t from,
                  const std::vector<int>& ttls, Local<String> type_name) {
  Environment* env = b.env();
  // Elements before `from` belong to record types handled earlier and are left alone. TTLs count
  // from 0 for this section: with `from` at 2, element 3 takes ttls[1]. An address without a
  // matching TTL gets no `ttl` field.
  for (uint32_t i = from; i < result->Length(); i++) {
    Local<Object> record = Object::New(b.isolate());
    b.Set(record, env->address_string(), b.Get(result, i));
    if (i - from < ttls.size())
      b.Set(record, env->ttl_string(), Integer::New(b.isolate(), ttls[i - from]));
    b.Set(record, env->type_string(), type_name);
    b.Set(result, i, record);
  }
}

// The same replacement in place for names, which come without a TTL. If nothing was appended since
// `from`, the loop does not run.
void TagValues(const Builder& b, Local<Array> result, uint32_t from, Local<String> type_name) {
  Environment* env = b.env();
  for (uint32_t i = from; i < result->Length(); i++) {
    Local<Object> record = Object::New(b.isolate());
    b.Set(record, env->value_string(), b.Get(result, i));
    b.Set(record, env->type_string(), type_name);
    b.Set(result, i, record);
  }
}

// In an ANY answer a missing record type is normal, so ARES_ENODATA lets the next parser run; any
// other error ends the whole parse.
bool Failed(int status) {
  return status != ARES_SUCCESS && status != ARES_ENODATA;
}

// Every record type of an ANY answer, section by section, each typed.
int ParseAnyReply(const Builder& b, const unsigned char* message, int length,
                  Local<Value>* answer) {
  Environment* env = b.env();
  Local<Array> result = Array::New(b.isolate());

  int type = kTypeCnameOrA;
  std::vector<int> ttls;
  int status = ParseAddresses<ares_addrttl>(b, message, length, &type, result, &ttls);
  if (Failed(status)) return status;
  // ParseGeneralReply has changed `type` to what it found. With no data it still holds
  // kTypeCnameOrA, but the array is then empty and TagValues has nothing to do.
  if (type == ns_t_a) {
    TagAddresses(b, result, 0, ttls, env->dns_a_string());
  } else {
    TagValues(b, result, 0, env->dns_cname_string());
  }

  // Marks where this section begins, so that records which already have their object are not
  // wrapped a second time. It has to be read before the parser appends.
  uint32_t from = result->Length();
  // TagAddresses matches TTLs from index 0, so those of the A records must go first.
  ttls.clear();
  type = ns_t_aaaa;
  status = ParseAddresses<ares_addr6ttl>(b, message, length, &type, result, &ttls);
  if (Failed(status)) return status;
  TagAddresses(b, result, from, ttls, env->dns_aaaa_string());

  // This parser receives the type name and builds typed objects itself, so no tagging pass
  // follows.
  status = ParseMxReply(b, message, length, result, env->dns_mx_string());
  if (Failed(status)) return status;

  from = result->Length();
  type = ns_t_ns;
  status = ParseGeneralReply(b, message, length, &type, result);
  if (Failed(status)) return status;
  TagValues(b, result, from, env->dns_ns_string());

  status = ParseTxtReply(b, message, length, result, env->dns_txt_string());
  if (Failed(status)) return status;

  status = ParseSrvReply(b, message, length, result, env->dns_srv_string());
  if (Failed(status)) return status;

  from = result->Length();
  type = ns_t_ptr;
  status = ParseGeneralReply(b, message, length, &type, result);
  if (Failed(status)) return status;
  TagValues(b, result, from, env->dns_ptr_string());

  status = ParseNaptrReply(b, message, length, result, env->dns_naptr_string());
  if (Failed(status)) return status;

  Local<Object> soa;
  status = ScanSoa(b, message, length, &soa);
  // A malformed name met during the walk is reported as a bad response.
  if (status == ARES_EBADNAME) status = ARES_EBADRESP;
  if (Failed(status)) return status;
  // No SOA record is not an error: ScanSoa then succeeds and leaves the handle empty.
  if (!soa.IsEmpty()) {
    b.Set(soa, env->type_string(), env->dns_soa_string());
    b.Push(result, soa);
  }

  *answer = result;
  return ARES_SUCCESS;
}

Local<Array> ToNumbers(const Builder& b, const std::vector<int>& values) {
  Local<Array> array = Array::New(b.isolate(), static_cast<int>(values.size()));
  for (uint32_t i = 0; i < values.size(); i++) {
    b.Set(array, i, Integer::New(b.isolate(), values[i]));
  }
  return array;
}

}  // namespace

// Decodes one answer for a question of the given type. `ttls` is written for A and AAAA only, so
// the caller must give it a starting value for the other types.
int ParseAnswer(Environment* env, AnswerType type, const unsigned char* message, int length,
                Local<Value>* answer, Local<Value>* ttls) {
  Builder b(env);
  Local<Array> result = Array::New(env->isolate());
  int status;
  switch (type) {
    case AnswerType::kAny:
      // Returns directly, so the test for an empty result below does not apply: an ANY answer
      // without records succeeds with an empty array.
      return ParseAnyReply(b, message, length, answer);
    case AnswerType::kA:
    case AnswerType::kAaaa: {
      std::vector<int> values;
      // A local copy in c-ares's numbering, because ParseGeneralReply takes the type by pointer
      // and may change it.
      int ns_type = type == AnswerType::kA ? ns_t_a : ns_t_aaaa;
      status = type == AnswerType::kA
                   ? ParseAddresses<ares_addrttl>(b, message, length, &ns_type, result, &values)
                   : ParseAddresses<ares_addr6ttl>(b, message, length, &ns_type, result, &values);
      if (status == ARES_SUCCESS) *ttls = ToNumbers(b, values);
      break;
    }
    case AnswerType::kCname:
    case AnswerType::kNs:
    case AnswerType::kPtr: {
      int ns_type = type == AnswerType::kCname ? ns_t_cname
                    : type == AnswerType::kNs  ? ns_t_ns
                                               : ns_t_ptr;
      status = ParseGeneralReply(b, message, length, &ns_type, result);
      break;
    }
    case AnswerType::kMx:
      status = ParseMxReply(b, message, length, result);
      break;
    case AnswerType::kTxt:
      status = ParseTxtReply(b, message, length, result);
      break;
    case AnswerType::kSrv:
      status = ParseSrvReply(b, message, length, result);
      break;
    case AnswerType::kNaptr:
      status = ParseNaptrReply(b, message, length, result);
      break;
    case AnswerType::kSoa: {
      AresData<ares_soa_reply> soa;
      status = ares_parse_soa_reply(message, length, &soa.data);
      // The reply is read only after success, as the pointer may still be null otherwise.
      if (status != ARES_SUCCESS) return status;
      *answer = SoaRecord(b, soa.data->nsname, soa.data->hostmaster, soa.data->serial,
                          soa.data->refresh, soa.data->retry, soa.data->expire, soa.data->minttl);
      return ARES_SUCCESS;
    }
    default:
      UNREACHABLE();
  }
  if (status != ARES_SUCCESS) return status;
  // c-ares lets some parsers succeed with no record of the asked type.
  if (result->Length() == 0) return ARES_ENODATA;
  *answer = result;
  return ARES_SUCCESS;
}

Local<Array> NamesToArray(Environment* env, const std::vector<std::string>& names) {
  Builder b(env);
  Local<Array> result = Array::New(env->isolate(), static_cast<int>(names.size()));
  // The array was created with its final length, so elements are set by index; appending would
  // start after the empty slots.
  for (uint32_t i = 0; i < names.size(); i++) b.Set(result, i, b.Text(names[i].c_str()));
  return result;
}

}  // namespace cares_wrap
}  // namespace zelk
