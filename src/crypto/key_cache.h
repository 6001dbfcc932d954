// Decoded PEM keys kept for the signature calls that give the same PEM again: OpenSSL's
// decoders take hundreds of microseconds for a key whose signature takes tens.
//
// One cache per environment (so per thread), of at most kCapacity keys, the least recently
// used dropped first. An entry is known by a SHA-256 digest of what decoding depends on (the
// kind of key, the passphrase and the PEM bytes): neither the PEM nor the passphrase is kept,
// and a key leaves the cache only as a reference for the caller's own operation, never as
// bytes. Only keys that decoded cleanly are kept, so a wrong passphrase or a broken PEM takes
// the decoder's road (and its error) every time.
//
// Each kept key also keeps the context of its last signature operation, prepared for a
// digest, padding and salt length, as OpenSSL's own loops reuse theirs: preparing one costs
// a third of a P-256 signature. And the digests the signatures name are fetched once.
#ifndef SRC_CRYPTO_KEY_CACHE_H_
#define SRC_CRYPTO_KEY_CACHE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/keys.h"

namespace zelk {
namespace crypto {

class KeyCache {
 public:
  static constexpr size_t kCapacity = 32;

  // The environment's cache, made on first use and freed with the environment.
  static KeyCache* For(Environment* env);

  // ReadPrivateKey, through the cache.
  EVPKeyPointer PrivateKey(const char* pem, size_t length, const char* passphrase);
  // ParsePublicKey, through the cache.
  ParsePublicKeyResult PublicKey(EVPKeyPointer* pkey, const char* pem, size_t length);

  // What a prepared operation context was made for.
  struct ContextSettings {
    int operation;  // EVP_PKEY_OP_SIGN or EVP_PKEY_OP_VERIFY
    const EVP_MD* md;
    int padding;
    int salt_length;
    bool operator==(const ContextSettings& other) const {
      return operation == other.operation && md == other.md && padding == other.padding &&
             salt_length == other.salt_length;
    }
  };
  // Takes the context kept with `key` when it was prepared with `settings`; null otherwise
  // (and for keys not in the cache).
  EVPKeyCtxPointer TakeContext(EVP_PKEY* key, const ContextSettings& settings);
  // Keeps a context that has just served `key` (when the key is still in the cache).
  void KeepContext(EVP_PKEY* key, const ContextSettings& settings, EVPKeyCtxPointer ctx);

  // The digest as a fetched algorithm, which OpenSSL's digest and signature set-up take
  // without looking it up again; `md` itself when it cannot be fetched.
  const EVP_MD* Fetched(const EVP_MD* md);

  ~KeyCache();
  KeyCache(const KeyCache&) = delete;
  KeyCache& operator=(const KeyCache&) = delete;

 private:
  using Digest = std::array<unsigned char, 32>;
  enum Kind : unsigned char { kPrivateKey = 1, kPublicKey = 2 };
  struct Entry {
    Digest digest;
    EVPKeyPointer key;
    ContextSettings context_settings;
    EVPKeyCtxPointer context;
  };

  KeyCache() = default;
  static void Free(void* cache);

  // False when OpenSSL could not digest (the caller then decodes without the cache).
  bool DigestOf(Kind kind, const char* pem, size_t length, const char* passphrase, Digest* digest);
  // A new reference to the key, or null; a found entry becomes the most recent.
  EVPKeyPointer Find(const Digest& digest);
  void Add(const Digest& digest, EVP_PKEY* key);

  // Most recent first.
  std::vector<Entry> entries_;
  EVP_MD* sha256_ = nullptr;
  // Digests named by signatures so far, by the static form OpenSSL's name lookup gives.
  std::vector<std::pair<const EVP_MD*, EVP_MD*>> fetched_;
};

}  // namespace crypto
}  // namespace zelk

#endif  // SRC_CRYPTO_KEY_CACHE_H_
