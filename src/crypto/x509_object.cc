/*
 * Turns one X509 certificate, or the chain a TLS peer presented, into script objects. X509ToObject
 * fills an object through a run of setters; those that print with OpenSSL share one memory BIO,
 * which has to be empty again before the next property, so each path ends in TakeText or a reset.
 * A setter answers true when it leaves out a part it cannot read, and false when the script engine
 * fails, which ends the conversion with an empty result. GetPeerCertificateObject gathers the
 * peer's certificates, converts the first and, when detail is wanted, hangs each issuer on the
 * object before it.
 */
#include "crypto/x509_object.h"

#include <openssl/bn.h>
#include <openssl/conf.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "buffer/buffer.h"
#include "core/env-inl.h"
#include "crypto/crypto-inl.h"
#include "crypto/secure_context.h"

namespace zelk {
namespace crypto {

using v8::Array;
using v8::Context;
using v8::EscapableHandleScope;
using v8::Isolate;
using v8::Local;
using v8::MaybeLocal;
using v8::Object;
using v8::String;
using v8::Value;

namespace {

// One entry a line, short field names, values in UTF-8 with control characters escaped.
constexpr unsigned long kNameFlags =
    XN_FLAG_SEP_MULTILINE | XN_FLAG_FN_SN | ASN1_STRFLGS_UTF8_CONVERT | ASN1_STRFLGS_ESC_CTRL;

using GeneralNamesPointer = DeleteFnPtr<GENERAL_NAMES, GENERAL_NAMES_free>;

// Frees the entries as well as the stack. OpenSSL's typed pop_free is a macro, so DeleteFnPtr
// needs a real function to take as its template argument.
void FreeConfValues(STACK_OF(CONF_VALUE) * values) {
  sk_CONF_VALUE_pop_free(values, X509V3_conf_free);
}
using ConfValuesPointer = DeleteFnPtr<STACK_OF(CONF_VALUE), FreeConfValues>;

void FreeObjects(STACK_OF(ASN1_OBJECT) * objects) {
  sk_ASN1_OBJECT_pop_free(objects, ASN1_OBJECT_free);
}
using ObjectsPointer = DeleteFnPtr<STACK_OF(ASN1_OBJECT), FreeObjects>;

// The BIO's bytes as a string (UTF-8); the BIO is emptied for the next property.
Local<String> TakeText(Isolate* isolate, BIO* bio) {
  // BIO_get_mem_ptr hands out the BIO's own buffer, not a copy, so the string has to be built
  // before the reset below wipes those bytes.
  BUF_MEM* mem;
  BIO_get_mem_ptr(bio, &mem);
  Local<String> text = Utf8String(isolate, mem->data, static_cast<int>(mem->length));
  USE(BIO_reset(bio));
  return text;
}

// False means the engine could not store the property, usually with an exception pending, so
// callers stop at once and pass the failure up.
bool Set(Local<Context> context, Local<Object> object, Local<String> key, Local<Value> value) {
  return object->Set(context, key, value).IsJust();
}

// An alternative name whose value holds a separator, a quote, a backslash or a control
// character is written JSON-quoted: split on ", " it would otherwise read as further names.
bool NeedsQuoting(const char* value, size_t length) {
  // The length is given, not found by strlen, so a NUL inside a stored name is seen as a control
  // character and forces quoting. For example "a.com, DNS:b.com" holds a comma and gets quoted,
  // while "*.a.com" is written as it stands. Bytes from 0x80 up do not ask for quotes.
  for (size_t i = 0; i < length; i++) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (c == ',' || c == '"' || c == '\\' || c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

void WriteQuoted(BIO* bio, const char* value, size_t length) {
  std::string out = "\"";
  for (size_t i = 0; i < length; i++) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      // The escape takes six characters and a terminator, seven bytes in all, so eight are enough.
      char escape[8];
      snprintf(escape, sizeof(escape), "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  BIO_write(bio, out.data(), static_cast<int>(out.size()));
}

// Only the value is ever quoted; the prefix and its colon stay outside, as in DNS:"a,b". A reader
// can therefore still find the kind of name before the first colon.
void WriteAltName(BIO* bio, const char* prefix, const char* value, size_t length) {
  BIO_printf(bio, "%s:", prefix);
  if (NeedsQuoting(value, length)) {
    WriteQuoted(bio, value, length);
  } else {
    BIO_write(bio, value, static_cast<int>(length));
  }
}

// Prints the subject-alternative-name extension: DNS names as stored, the others as OpenSSL
// names and prints them. False when a name cannot be converted.
bool PrintAltNames(BIO* bio, X509_EXTENSION* ext) {
  // May return false after some names are already in the BIO, so the caller has to empty it before
  // printing anything else.
  const X509V3_EXT_METHOD* method = X509V3_EXT_get(ext);
  GeneralNamesPointer names(static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(ext)));
  if (method == nullptr || !names) return false;
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); i++) {
    GENERAL_NAME* gen = sk_GENERAL_NAME_value(names.get(), i);
    if (i != 0) BIO_write(bio, ", ", 2);
    if (gen->type == GEN_DNS) {
      const ASN1_IA5STRING* name = gen->d.dNSName;
      // The data and length of the ASN.1 string are used directly, because it may hold NUL bytes
      // that a C string function would stop at.
      WriteAltName(bio, "DNS", reinterpret_cast<const char*>(name->data),
                   static_cast<size_t>(name->length));
      continue;
    }
    // With a null list i2v_GENERAL_NAME allocates a new one, which the pointer then owns. One
    // general name can yield several name and value pairs, hence the inner loop with its own
    // separator.
    ConfValuesPointer values(
        i2v_GENERAL_NAME(const_cast<X509V3_EXT_METHOD*>(method), gen, nullptr));
    if (!values) return false;
    for (int j = 0; j < sk_CONF_VALUE_num(values.get()); j++) {
      const CONF_VALUE* value = sk_CONF_VALUE_value(values.get(), j);
      if (j != 0) BIO_write(bio, ", ", 2);
      const char* text = value->value != nullptr ? value->value : "";
      WriteAltName(bio, value->name != nullptr ? value->name : "", text, strlen(text));
    }
  }
  return true;
}

// Sets `key` from the extension of that kind, when the certificate has one.
bool SetExtension(Environment* env, Local<Object> info, BIO* bio, X509* cert, int nid,
                  Local<String> key) {
  // Searching from -1 starts at the first extension, so if a kind occurs twice the first one is
  // shown. A negative index means there is none, and the property is left out without an error.
  const int index = X509_get_ext_by_NID(cert, nid, -1);
  if (index < 0) return true;
  X509_EXTENSION* ext = X509_get_ext(cert, index);
  CHECK_NOT_NULL(ext);
  // Alternative names go through PrintAltNames and the other kinds straight to OpenSSL's printer.
  // The reset that follows also drops the names PrintAltNames wrote before it gave up.
  if (nid != NID_subject_alt_name || !PrintAltNames(bio, ext)) {
    USE(BIO_reset(bio));
    // A peer may send an extension OpenSSL cannot decode (the handshake accepts every
    // certificate): its bytes are shown in hex instead.
    if (X509V3_EXT_print(bio, ext, 0, 0) != 1) {
      USE(BIO_reset(bio));
      if (X509V3_EXT_print(bio, ext, X509V3_EXT_DUMP_UNKNOWN, 0) != 1) {
        USE(BIO_reset(bio));
        return true;
      }
    }
  }
  return Set(env->context(), info, key, TakeText(env->isolate(), bio));
}

// A print result of zero or less leaves the property out, and the reset keeps partial text from
// leaking into the next property.
bool SetName(Environment* env, Local<Object> info, BIO* bio, X509_NAME* name, Local<String> key) {
  if (X509_NAME_print_ex(bio, name, 0, kNameFlags) <= 0) {
    USE(BIO_reset(bio));
    return true;
  }
  return Set(env->context(), info, key, TakeText(env->isolate(), bio));
}

// Modulus, exponent and the DER public key of an RSA key.
bool SetRSAKey(Environment* env, Local<Object> info, BIO* bio, EVP_PKEY* pkey) {
  Isolate* isolate = env->isolate();
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  // If the modulus is read but the exponent is not, n is already allocated. Both are therefore
  // handed to owning pointers before the result is tested.
  const bool have = EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
                    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e) == 1;
  BignumPointer modulus(n);
  BignumPointer exponent(e);
  if (!have) return true;

  BN_print(bio, modulus.get());
  if (!Set(env->context(), info, env->modulus_string(), TakeText(isolate, bio))) return false;

  uint64_t word = 0;
  const int bytes = BN_num_bytes(exponent.get());
  // The padded big-endian form always fills eight bytes, so the loop can shift them into one
  // 64-bit word: 65537 arrives as 00 00 00 00 00 01 00 01 and gives 0x10001.
  if (bytes <= 8) {
    unsigned char be[8] = {0};
    BN_bn2binpad(exponent.get(), be, 8);
    for (unsigned char b : be) word = (word << 8) | b;
  }
  // Printed in two halves so that the low one keeps its leading zeros: an exponent of 2^32 + 1 has
  // high 1 and low 1 and reads 0x100000001.
  const uint32_t high = static_cast<uint32_t>(word >> 32);
  const uint32_t low = static_cast<uint32_t>(word);
  if (high == 0) {
    BIO_printf(bio, "0x%x", low);
  } else {
    BIO_printf(bio, "0x%x%08x", high, low);
  }
  if (!Set(env->context(), info, env->exponent_string(), TakeText(isolate, bio))) return false;

  // The first call only measures. The second writes through a copy of the data pointer, since
  // i2d_PUBKEY moves the pointer it is given past the bytes written.
  const int size = i2d_PUBKEY(pkey, nullptr);
  CHECK_GE(size, 0);
  Local<Object> pubkey;
  if (!Buffer::New(env, size).ToLocal(&pubkey)) return false;
  unsigned char* out = reinterpret_cast<unsigned char*>(Buffer::Data(pubkey));
  CHECK_EQ(i2d_PUBKEY(pkey, &out), size);
  return Set(env->context(), info, env->pubkey_string(), pubkey);
}

bool SetFingerprint(Environment* env, Local<Object> info, X509* cert, const EVP_MD* md,
                    Local<String> key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (X509_digest(cert, md, digest, &size) != 1) return true;
  // A SHA-1 digest of 20 bytes gives 59 characters and a SHA-256 digest of 32 bytes gives 95, each
  // followed by the terminator.
  char text[kFingerprintSize];
  AddFingerprintDigest(digest, size, &text);
  return Set(env->context(), info, key, Latin1String(env->isolate(), text));
}

bool SetKeyUsage(Environment* env, Local<Object> info, X509* cert) {
  ObjectsPointer usages(static_cast<STACK_OF(ASN1_OBJECT)*>(
      X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr)));
  // Null covers both a certificate without the extension and one whose extension does not decode;
  // neither gets the property.
  if (!usages) return true;
  Local<Array> list = Array::New(env->isolate());
  // Counts the entries stored, apart from i, so that a skipped object leaves no hole in the array.
  uint32_t j = 0;
  for (int i = 0; i < sk_ASN1_OBJECT_num(usages.get()); i++) {
    char oid[256];
    // The final 1 asks for dotted numbers even when OpenSSL knows a name for the object, so the
    // result does not depend on its name table.
    if (OBJ_obj2txt(oid, sizeof(oid), sk_ASN1_OBJECT_value(usages.get(), i), 1) < 0) continue;
    if (list->Set(env->context(), j++, Latin1String(env->isolate(), oid)).IsNothing()) return false;
  }
  return Set(env->context(), info, env->ext_key_usage_string(), list);
}

bool SetSerial(Environment* env, Local<Object> info, X509* cert) {
  BignumPointer serial(ASN1_INTEGER_to_BN(X509_get_serialNumber(cert), nullptr));
  if (!serial) return true;
  // BN_bn2hex allocates the text, so it is freed below on success and failure alike, after the
  // script string has been made from it.
  char* hex = BN_bn2hex(serial.get());
  if (hex == nullptr) return true;
  const bool ok =
      Set(env->context(), info, env->serial_number_string(), Latin1String(env->isolate(), hex));
  OPENSSL_free(hex);
  return ok;
}

bool SetRaw(Environment* env, Local<Object> info, X509* cert) {
  // Measures first, then encodes into a buffer of exactly that size. The encoder advances `out`,
  // which is why it is a separate variable.
  const int size = i2d_X509(cert, nullptr);
  if (size < 0) return true;
  Local<Object> raw;
  if (!Buffer::New(env, size).ToLocal(&raw)) return false;
  unsigned char* out = reinterpret_cast<unsigned char*>(Buffer::Data(raw));
  i2d_X509(cert, &out);
  return Set(env->context(), info, env->raw_string(), raw);
}

// The certificates the peer sent, its own first; null when it sent none.
X509StackPointer PeerCertificates(SSL* ssl, bool is_server) {
  X509StackPointer list(sk_X509_new_null());
  if (!list) return X509StackPointer();
  // A server's view of the chain leaves out the client's own certificate; a client's view of
  // a resumed session has only the server's certificate (sessions keep no chain).
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
  // A missing chain is a null stack, for which sk_X509_num gives -1; the test here and the loop
  // below both cope with that.
  if (is_server || sk_X509_num(chain) <= 0) {
    // This call returns a reference of our own. A successful push hands it to the list; after a
    // failed push it has to be freed here.
    X509* peer = SSL_get1_peer_certificate(ssl);
    if (peer != nullptr && !sk_X509_push(list.get(), peer)) {
      X509_free(peer);
      return X509StackPointer();
    }
  }
  for (int i = 0; i < sk_X509_num(chain); i++) {
    // The chain belongs to the SSL object, so the list gets copies it can own and the caller can
    // take out one by one. X509_free accepts null, so one branch serves a failed copy and a failed
    // push.
    X509* cert = X509_dup(sk_X509_value(chain, i));
    if (cert == nullptr || !sk_X509_push(list.get(), cert)) {
      X509_free(cert);
      return X509StackPointer();
    }
  }
  if (sk_X509_num(list.get()) == 0) return X509StackPointer();
  return list;
}

// Longer than any chain a verification accepts.
constexpr int kMaxStoreChainLength = 100;

// Compares names and key identifiers and does not check the signature, so it tells where a chain
// ends, not whether it is genuine.
bool IsSelfIssued(X509* cert) {
  return X509_check_issued(cert, cert) == X509_V_OK;
}

}  // namespace

void AddFingerprintDigest(const unsigned char* md, unsigned int md_size,
                          char (*fingerprint)[kFingerprintSize]) {
  static const char hex[] = "0123456789ABCDEF";
  // Three characters a byte, with the last colon giving way to the terminator: 64 bytes need 192
  // of the 193 places.
  CHECK_LE(md_size * 3, kFingerprintSize);
  // The bytes 0A FF are first written as "0A:FF:", and the colon at index 3 * 2 - 1 = 5 then
  // becomes the terminator. An empty digest gives an empty string.
  for (unsigned int i = 0; i < md_size; i++) {
    (*fingerprint)[3 * i] = hex[(md[i] & 0xf0) >> 4];
    (*fingerprint)[3 * i + 1] = hex[md[i] & 0x0f];
    (*fingerprint)[3 * i + 2] = ':';
  }
  // The last ":" becomes the terminator.
  (*fingerprint)[md_size > 0 ? 3 * md_size - 1 : 0] = '\0';
}

MaybeLocal<Object> X509ToObject(Environment* env, X509* cert) {
  EscapableHandleScope scope(env->isolate());
  Local<Context> context = env->context();
  Local<Object> info = Object::New(env->isolate());
  BIOPointer bio(BIO_new(BIO_s_mem()));
  CHECK(bio);

  if (!SetName(env, info, bio.get(), X509_get_subject_name(cert), env->subject_string()) ||
      !SetName(env, info, bio.get(), X509_get_issuer_name(cert), env->issuer_string()) ||
      !SetExtension(env, info, bio.get(), cert, NID_subject_alt_name,
                    env->subjectaltname_string()) ||
      !SetExtension(env, info, bio.get(), cert, NID_info_access, env->infoaccess_string())) {
    return MaybeLocal<Object>();
  }

  // Returns a new reference, or null when the key cannot be decoded. In that case, and for keys
  // with another id such as EC or RSA-PSS, the modulus, exponent and public key properties are
  // absent.
  EVPKeyPointer pkey(X509_get_pubkey(cert));
  if (pkey && EVP_PKEY_get_id(pkey.get()) == EVP_PKEY_RSA &&
      !SetRSAKey(env, info, bio.get(), pkey.get())) {
    return MaybeLocal<Object>();
  }
  pkey.reset();

  ASN1_TIME_print(bio.get(), X509_get0_notBefore(cert));
  if (!Set(context, info, env->valid_from_string(), TakeText(env->isolate(), bio.get()))) {
    return MaybeLocal<Object>();
  }
  ASN1_TIME_print(bio.get(), X509_get0_notAfter(cert));
  if (!Set(context, info, env->valid_to_string(), TakeText(env->isolate(), bio.get()))) {
    return MaybeLocal<Object>();
  }
  bio.reset();

  if (!SetFingerprint(env, info, cert, EVP_sha1(), env->fingerprint_string()) ||
      !SetFingerprint(env, info, cert, EVP_sha256(), env->fingerprint256_string()) ||
      !SetKeyUsage(env, info, cert) || !SetSerial(env, info, cert) || !SetRaw(env, info, cert)) {
    return MaybeLocal<Object>();
  }
  return scope.Escape(info);
}

MaybeLocal<Object> GetPeerCertificateObject(Environment* env, SSL* ssl, bool is_server,
                                            bool detailed) {
  ClearErrorOnReturn clear_error_on_return;
  EscapableHandleScope scope(env->isolate());
  Local<Context> context = env->context();
  X509StackPointer peer_certs = PeerCertificates(ssl, is_server);
  if (!peer_certs) return scope.Escape(Object::New(env->isolate()));

  // Shifting takes the certificate out of the list along with its ownership, so the issuer search
  // below cannot find the peer's own entry again.
  X509Pointer current(sk_X509_shift(peer_certs.get()));
  Local<Object> result;
  if (!X509ToObject(env, current.get()).ToLocal(&result)) return MaybeLocal<Object>();
  if (!detailed) return scope.Escape(result);

  // The peer's own order, whatever it was, becomes issuer order.
  Local<Object> current_object = result;
  // Each round looks for the issuer of `current` in what is left and starts over from the front
  // after a match. If the peer sent leaf, root, intermediate, the first round skips the root and
  // takes the intermediate, and the second takes the root. Every match removes an entry, so the
  // loop must end; unrelated certificates are just left behind.
  for (bool found = true; found;) {
    found = false;
    for (int i = 0; i < sk_X509_num(peer_certs.get()); i++) {
      X509* candidate = sk_X509_value(peer_certs.get(), i);
      if (X509_check_issued(candidate, current.get()) != X509_V_OK) continue;
      Local<Object> issuer_object;
      if (!X509ToObject(env, candidate).ToLocal(&issuer_object) ||
          !Set(context, current_object, env->issuercert_string(), issuer_object)) {
        return MaybeLocal<Object>();
      }
      current_object = issuer_object;
      // The deleted entry is returned, not freed, and `current` becomes its owner while the
      // previous certificate is released.
      current.reset(sk_X509_delete(peer_certs.get(), i));
      found = true;
      break;
    }
  }

  // Issuers the peer did not send may be in the local store.
  SSL_CTX* ctx = SSL_get_SSL_CTX(ssl);
  // Certificates that issued each other (cross-signed roots) would make a loop of the walk.
  for (int depth = 0; depth < kMaxStoreChainLength && !IsSelfIssued(current.get()); depth++) {
    // The store is asked only once the peer's certificates have run out, and the walk continues
    // from the last one linked. No issuer found ends the chain without an error.
    X509Pointer issuer = LookupIssuer(ctx, current.get());
    if (!issuer) break;
    Local<Object> issuer_object;
    if (!X509ToObject(env, issuer.get()).ToLocal(&issuer_object) ||
        !Set(context, current_object, env->issuercert_string(), issuer_object)) {
      return MaybeLocal<Object>();
    }
    current_object = issuer_object;
    current = std::move(issuer);
  }

  // The last object refers to itself, so a script walking the chain has to stop when an object is
  // its own issuer. A chain that ended for lack of an issuer has no such link.
  if (IsSelfIssued(current.get()) &&
      !Set(context, current_object, env->issuercert_string(), current_object)) {
    return MaybeLocal<Object>();
  }
  return scope.Escape(result);
}

}  // namespace crypto
}  // namespace zelk
