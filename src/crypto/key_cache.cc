// The decoded-key cache of the signature calls: lookup by digest, least recently used out.
#include "crypto/key_cache.h"

#include <algorithm>
#include <cstring>

#include "core/env-inl.h"

namespace zelk {
namespace crypto {

namespace {

// The cache of this thread's environment; an environment lives on one thread, and the
// cache goes with the environment that made it.
thread_local KeyCache* this_thread_cache = nullptr;

}  // namespace

KeyCache* KeyCache::For(Environment* env) {
  if (this_thread_cache == nullptr) {
    this_thread_cache = new KeyCache();
    env->AddCleanupHook(Free, this_thread_cache);
  }
  return this_thread_cache;
}

void KeyCache::Free(void* cache) {
  if (this_thread_cache == cache) this_thread_cache = nullptr;
  delete static_cast<KeyCache*>(cache);
}

KeyCache::~KeyCache() {
  // Contexts hold their keys: they go first.
  entries_.clear();
  for (const auto& fetched : fetched_) EVP_MD_free(fetched.second);
  EVP_MD_free(sha256_);
}

const EVP_MD* KeyCache::Fetched(const EVP_MD* md) {
  for (const auto& fetched : fetched_) {
    if (fetched.first == md) return fetched.second;
  }
  EVP_MD* fetched = EVP_MD_fetch(nullptr, EVP_MD_get0_name(md), nullptr);
  if (fetched == nullptr) {
    ERR_clear_error();
    return md;
  }
  fetched_.emplace_back(md, fetched);
  return fetched;
}

EVPKeyCtxPointer KeyCache::TakeContext(EVP_PKEY* key, const ContextSettings& settings) {
  for (Entry& entry : entries_) {
    if (entry.key.get() != key) continue;
    if (!entry.context || !(entry.context_settings == settings)) return EVPKeyCtxPointer();
    return std::move(entry.context);
  }
  return EVPKeyCtxPointer();
}

void KeyCache::KeepContext(EVP_PKEY* key, const ContextSettings& settings, EVPKeyCtxPointer ctx) {
  for (Entry& entry : entries_) {
    if (entry.key.get() != key) continue;
    entry.context_settings = settings;
    entry.context = std::move(ctx);
    return;
  }
}

bool KeyCache::DigestOf(Kind kind, const char* pem, size_t length, const char* passphrase,
                        Digest* digest) {
  if (sha256_ == nullptr) sha256_ = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (sha256_ == nullptr) return false;
  EVPMDCtxPointer ctx(EVP_MD_CTX_new());
  // The passphrase's length goes first, so that no passphrase and PEM pair can read as
  // another; no passphrase at all differs from an empty one.
  const unsigned char head[2] = {kind, static_cast<unsigned char>(passphrase != nullptr)};
  const uint64_t passphrase_length = passphrase == nullptr ? 0 : strlen(passphrase);
  unsigned int digest_length = 0;
  const bool ok = ctx && EVP_DigestInit_ex2(ctx.get(), sha256_, nullptr) == 1 &&
                  EVP_DigestUpdate(ctx.get(), head, sizeof(head)) == 1 &&
                  EVP_DigestUpdate(ctx.get(), &passphrase_length, sizeof(passphrase_length)) == 1 &&
                  EVP_DigestUpdate(ctx.get(), passphrase, passphrase_length) == 1 &&
                  EVP_DigestUpdate(ctx.get(), pem, length) == 1 &&
                  EVP_DigestFinal_ex(ctx.get(), digest->data(), &digest_length) == 1 &&
                  digest_length == digest->size();
  if (!ok) ERR_clear_error();
  return ok;
}

EVPKeyPointer KeyCache::Find(const Digest& digest) {
  const auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& entry) { return entry.digest == digest; });
  if (found == entries_.end()) return EVPKeyPointer();
  std::rotate(entries_.begin(), found, found + 1);
  EVP_PKEY* key = entries_.front().key.get();
  EVP_PKEY_up_ref(key);
  return EVPKeyPointer(key);
}

void KeyCache::Add(const Digest& digest, EVP_PKEY* key) {
  if (entries_.size() == kCapacity) entries_.pop_back();
  EVP_PKEY_up_ref(key);
  entries_.insert(entries_.begin(), Entry{digest, EVPKeyPointer(key), {}, EVPKeyCtxPointer()});
}

EVPKeyPointer KeyCache::PrivateKey(const char* pem, size_t length, const char* passphrase) {
  Digest digest;
  if (!DigestOf(kPrivateKey, pem, length, passphrase, &digest)) {
    return ReadPrivateKey(pem, length, passphrase);
  }
  EVPKeyPointer key = Find(digest);
  if (key) return key;
  key = ReadPrivateKey(pem, length, passphrase);
  // A reader may hand back a key and still report a failure: such a key is not kept.
  if (key && ERR_peek_error() == 0) Add(digest, key.get());
  return key;
}

ParsePublicKeyResult KeyCache::PublicKey(EVPKeyPointer* pkey, const char* pem, size_t length) {
  Digest digest;
  if (!DigestOf(kPublicKey, pem, length, nullptr, &digest)) {
    return ParsePublicKey(pkey, pem, length);
  }
  *pkey = Find(digest);
  if (*pkey) return kPublicKeyParsed;
  const ParsePublicKeyResult result = ParsePublicKey(pkey, pem, length);
  if (result == kPublicKeyParsed && ERR_peek_error() == 0) Add(digest, pkey->get());
  return result;
}

}  // namespace crypto
}  // namespace zelk
