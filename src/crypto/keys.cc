// PEM keys as OpenSSL keys. The PKCS#1 public-key form has no current PEM reader of its own,
// so it goes through OpenSSL's decoder framework, told to expect an RSA public key.
#include "crypto/keys.h"

#include <openssl/decoder.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/util.h"

namespace zelk {
namespace crypto {

namespace {

// The begin line "-----BEGIN <label>-----" at the very start of the key.
bool StartsWithBeginLine(const char* pem, size_t length, const char* line) {
  // The length test comes first, so memcmp cannot read past a short key. The match is exact: a
  // leading space or newline makes it fail.
  const size_t line_length = strlen(line);
  return length >= line_length && memcmp(pem, line, line_length) == 0;
}

EVPKeyPointer ReadPKCS1PublicKey(BIO* bio) {
  EVP_PKEY* pkey = nullptr;
  OSSL_DECODER_CTX* decoder = OSSL_DECODER_CTX_new_for_pkey(&pkey, "PEM", nullptr, "RSA",
                                                            EVP_PKEY_PUBLIC_KEY, nullptr, nullptr);
  if (decoder == nullptr) return EVPKeyPointer();
  // On failure anything already stored through &pkey is freed here, so the caller sees either a
  // whole key or null.
  if (OSSL_DECODER_from_bio(decoder, bio) != 1) {
    EVP_PKEY_free(pkey);
    pkey = nullptr;
  }
  OSSL_DECODER_CTX_free(decoder);
  return EVPKeyPointer(pkey);
}

}  // namespace

int PasswordCallback(char* buf, int size, int rwflag, void* u) {
  const char* passphrase = static_cast<const char*>(u);
  if (passphrase == nullptr || size <= 0) return 0;
  // The length is returned without a terminating NUL. With a 1024-byte buffer, "secret" copies 6
  // bytes and returns 6.
  const size_t length = std::min(strlen(passphrase), static_cast<size_t>(size));
  memcpy(buf, passphrase, length);
  return static_cast<int>(length);
}

int NoPasswordCallback(char* buf, int size, int rwflag, void* u) {
  return 0;
}

BIOPointer NewMemoryBIO(const char* data, size_t length) {
  // BIO_new_mem_buf takes an int and reads a negative length as "use strlen", so a size that would
  // wrap in the cast is refused.
  if (length > static_cast<size_t>(std::numeric_limits<int>::max())) return BIOPointer();
  // The literal stands in for `data`, which may be null when the length is 0; OpenSSL refuses a
  // null buffer.
  return BIOPointer(BIO_new_mem_buf(length == 0 ? "" : data, static_cast<int>(length)));
}

ParsePublicKeyResult ParsePublicKey(EVPKeyPointer* pkey, const char* pem, size_t length) {
  BIOPointer bio = NewMemoryBIO(pem, length);
  if (!bio) return kPublicKeyFailed;

  if (StartsWithBeginLine(pem, length, "-----BEGIN PUBLIC KEY-----")) {
    pkey->reset(PEM_read_bio_PUBKEY(bio.get(), nullptr, NoPasswordCallback, nullptr));
  } else if (StartsWithBeginLine(pem, length, "-----BEGIN RSA PUBLIC KEY-----")) {
    *pkey = ReadPKCS1PublicKey(bio.get());
  } else if (StartsWithBeginLine(pem, length, "-----BEGIN CERTIFICATE-----")) {
    X509Pointer certificate(PEM_read_bio_X509(bio.get(), nullptr, NoPasswordCallback, nullptr));
    if (!certificate) return kPublicKeyFailed;
    // X509_get_pubkey returns a reference of its own, so the key outlives the certificate freed at
    // the end of this block.
    pkey->reset(X509_get_pubkey(certificate.get()));
  } else {
    return kPublicKeyUnrecognised;
  }
  return *pkey ? kPublicKeyParsed : kPublicKeyFailed;
}

EVPKeyPointer ReadPrivateKey(const char* pem, size_t length, const char* passphrase) {
  BIOPointer bio = NewMemoryBIO(pem, length);
  if (!bio) return EVPKeyPointer();
  // The passphrase travels as the callback's `u`; PasswordCallback only reads it, which makes the
  // const_cast harmless.
  return EVPKeyPointer(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, PasswordCallback, const_cast<char*>(passphrase)));
}

}  // namespace crypto
}  // namespace zelk
