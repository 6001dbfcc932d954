// Finite-field Diffie-Hellman over OpenSSL's DH type: parameters generated or given (as
// prime and generator, or as one of the published MODP groups), key pairs and shared
// secrets as long as the prime. This source may call OpenSSL's deprecated functions.
#include "crypto/dh.h"

#include <openssl/bn.h>
#include <openssl/dh.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "buffer/buffer.h"
#include "core/base_object-inl.h"
#include "crypto/crypto-inl.h"
#include "errors/errors.h"

namespace zelk {
namespace crypto {

using v8::AccessControl;
using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::Int32;
using v8::Local;
using v8::Object;
using v8::PropertyAttribute;
using v8::PropertyCallbackInfo;
using v8::SideEffectType;
using v8::String;
using v8::Value;

namespace {

using DHPointer = DeleteFnPtr<DH, DH_free>;

// The published MODP groups (RFC 2409 and RFC 3526); each generator is 2. OpenSSL carries
// the primes themselves.
struct ModpGroup {
  const char* name;
  // Called with null, the function allocates a new number that the caller owns, so each group
  // object gets its own copy of the prime.
  BIGNUM* (*prime)(BIGNUM*);
};

constexpr ModpGroup kModpGroups[] = {
    {"modp1", BN_get_rfc2409_prime_768},   {"modp2", BN_get_rfc2409_prime_1024},
    {"modp5", BN_get_rfc3526_prime_1536},  {"modp14", BN_get_rfc3526_prime_2048},
    {"modp15", BN_get_rfc3526_prime_3072}, {"modp16", BN_get_rfc3526_prime_4096},
    {"modp17", BN_get_rfc3526_prime_6144}, {"modp18", BN_get_rfc3526_prime_8192},
};
constexpr unsigned long kModpGenerator = 2;

// Compares names ignoring the case of A to Z only.
bool EqualNamesIgnoringCase(const char* a, const char* b) {
  // The shorter string's terminator differs from the other's character at that place and ends the
  // loop, so neither string is read past its end. "modp1" against "modp14" stops at index 5, where
  // the terminator meets '4'.
  for (;; a++, b++) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

// One native object behind both script classes. A constructor callback, New or NewGroup, creates
// it and runs an Init, which fills dh_ and ends in VerifyContext; that alone sets has_params_. The
// other callbacks unwrap the object, throw "Not initialized" until it is set, and then work on the
// prime, generator and keys held in dh_. Keys come from GenerateKeys or the setters, and
// ComputeSecret combines the private key with the other party's public key.
class DiffieHellman final : public BaseObject {
 public:
  DiffieHellman(Environment* env, Local<Object> wrap) : BaseObject(env, wrap) { MakeWeak(); }

  bool Init(int prime_length, int generator);
  bool Init(const char* prime, int prime_length, int generator);
  bool Init(const char* prime, int prime_length, const char* generator, int generator_length);
  // Takes over both numbers, or frees them on failure.
  bool Init(BIGNUM* prime, BIGNUM* generator);

  static void New(const FunctionCallbackInfo<Value>& args);
  static void NewGroup(const FunctionCallbackInfo<Value>& args);
  static void GenerateKeys(const FunctionCallbackInfo<Value>& args);
  static void ComputeSecret(const FunctionCallbackInfo<Value>& args);
  static void GetPrime(const FunctionCallbackInfo<Value>& args);
  static void GetGenerator(const FunctionCallbackInfo<Value>& args);
  static void GetPublicKey(const FunctionCallbackInfo<Value>& args);
  static void GetPrivateKey(const FunctionCallbackInfo<Value>& args);
  static void SetPublicKey(const FunctionCallbackInfo<Value>& args);
  static void SetPrivateKey(const FunctionCallbackInfo<Value>& args);
  static void VerifyErrorGetter(Local<String> property, const PropertyCallbackInfo<Value>& args);

  void MemoryInfo(MemoryTracker* tracker) const override {
    tracker->TrackThis(this, sizeof(*this));
  }
  std::string MemoryInfoName() const override { return "DiffieHellman"; }

 private:
  bool VerifyContext();
  static void GetField(const FunctionCallbackInfo<Value>& args,
                       const BIGNUM* (*get_field)(const DH*), const char* err_if_null);
  static void SetKey(const FunctionCallbackInfo<Value>& args, int (*set_field)(DH*, BIGNUM*),
                     const char* what);

  // True only once DH_check has run on the parameters. A non-null dh_ is not enough to go by,
  // because Init allocates it before the steps that can fail.
  bool has_params_ = false;
  // The flag bits from DH_check, zero when it found nothing to report; meaningful only while
  // has_params_ is true.
  int check_flags_ = 0;
  // Owns the prime, the generator and whatever keys exist; the DH_get0 functions lend pointers
  // into it that must not be freed.
  DHPointer dh_;
};

// Generates a new prime of prime_length bits for the given generator. The search runs right here
// in the calling thread and can take long for large sizes.
bool DiffieHellman::Init(int prime_length, int generator) {
  dh_.reset(DH_new());
  if (!dh_ || !DH_generate_parameters_ex(dh_.get(), prime_length, generator, nullptr)) {
    return false;
  }
  return VerifyContext();
}

// The overloads that are given a prime and NewGroup all end here, so ownership is settled in one
// place: callers may pass null after a failed allocation and need no clean-up of their own.
bool DiffieHellman::Init(BIGNUM* prime, BIGNUM* generator) {
  dh_.reset(DH_new());
  // DH_set0_pqg takes the numbers only when it succeeds, which is why this branch still frees
  // them; BN_free ignores null. The middle argument is the optional subgroup order q, left out
  // here.
  if (!dh_ || prime == nullptr || generator == nullptr ||
      !DH_set0_pqg(dh_.get(), prime, nullptr, generator)) {
    BN_free(prime);
    BN_free(generator);
    return false;
  }
  return VerifyContext();
}

bool DiffieHellman::Init(const char* prime, int prime_length, int generator) {
  BIGNUM* g = BN_new();
  if (g != nullptr && !BN_set_word(g, static_cast<unsigned long>(generator))) {
    BN_free(g);
    // A null generator is passed on, not handled here: the BIGNUM overload then frees the prime
    // and reports failure.
    g = nullptr;
  }
  return Init(BN_bin2bn(reinterpret_cast<const unsigned char*>(prime), prime_length, nullptr), g);
}

// Both byte strings are read as unsigned and big-endian, so the bytes 01 00 stand for 256. If one
// conversion fails, the BIGNUM overload frees the other number.
bool DiffieHellman::Init(const char* prime, int prime_length, const char* generator,
                         int generator_length) {
  return Init(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(prime), prime_length, nullptr),
      BN_bin2bn(reinterpret_cast<const unsigned char*>(generator), generator_length, nullptr));
}

// Last step of a successful Init. It separates two outcomes: DH_check being unable to run, which
// fails the construction, and DH_check finding problems, which only sets bits in the flags.
bool DiffieHellman::VerifyContext() {
  int flags;
  if (!DH_check(dh_.get(), &flags)) return false;
  // A prime that is not safe is reported through verifyError, not refused.
  check_flags_ = flags;
  has_params_ = true;
  return true;
}

// Accepts a bit length with an integer generator, or a prime in a buffer with a generator that is
// an integer or a buffer. Another argument count or mix of types leaves initialized false and so
// ends in the same throw as a failure inside OpenSSL.
void DiffieHellman::New(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  DiffieHellman* diffie_hellman = new DiffieHellman(env, args.This());
  ClearErrorOnReturn clear_error_on_return;
  bool initialized = false;
  if (args.Length() == 2) {
    if (args[0]->IsInt32()) {
      if (args[1]->IsInt32()) {
        initialized =
            diffie_hellman->Init(args[0].As<Int32>()->Value(), args[1].As<Int32>()->Value());
      }
    } else if (Buffer::HasInstance(args[0])) {
      // Views are at most 2^31 - 1 bytes long.
      const char* prime = Buffer::Data(args[0]);
      const int prime_length = static_cast<int>(Buffer::Length(args[0]));
      if (args[1]->IsInt32()) {
        initialized = diffie_hellman->Init(prime, prime_length, args[1].As<Int32>()->Value());
      } else if (Buffer::HasInstance(args[1])) {
        initialized = diffie_hellman->Init(prime, prime_length, Buffer::Data(args[1]),
                                           static_cast<int>(Buffer::Length(args[1])));
      }
    }
  }
  // The native object already exists at this point; with has_params_ false, its methods refuse to
  // work.
  if (!initialized) return ThrowCryptoError(env, ERR_get_error(), "Initialization failed");
}

// Looks the name up in kModpGroups and passes the matching prime to the same BIGNUM overload that
// given primes reach, so group objects go through DH_check as well.
void DiffieHellman::NewGroup(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  v8::Isolate* isolate = env->isolate();
  DiffieHellman* diffie_hellman = new DiffieHellman(env, args.This());
  ClearErrorOnReturn clear_error_on_return;
  if (args.Length() != 1) {
    isolate->ThrowException(ERR_MISSING_ARGS(isolate, "Group name argument is mandatory"));
    return;
  }
  if (!args[0]->IsString()) {
    isolate->ThrowException(ERR_INVALID_ARG_TYPE(isolate, "Group name must be a string"));
    return;
  }
  const Utf8Value group_name(isolate, args[0]);
  for (const ModpGroup& group : kModpGroups) {
    if (!EqualNamesIgnoringCase(*group_name, group.name)) continue;
    BIGNUM* generator = BN_new();
    if (generator != nullptr && !BN_set_word(generator, kModpGenerator)) {
      BN_free(generator);
      generator = nullptr;
    }
    if (!diffie_hellman->Init(group.prime(nullptr), generator)) {
      ThrowError(isolate, "Initialization failed");
    }
    return;
  }
  ThrowError(isolate, "Unknown group");
}

// Creates the key pair inside dh_ and returns the public half. A private key that is already set,
// for instance through setPrivateKey, is kept by DH_generate_key, which then only computes the
// matching public key.
void DiffieHellman::GenerateKeys(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  DiffieHellman* diffie_hellman;
  ASSIGN_OR_RETURN_UNWRAP(&diffie_hellman, args.Holder());
  ClearErrorOnReturn clear_error_on_return;
  if (!diffie_hellman->has_params_) {
    return ThrowCryptoError(env, ERR_get_error(), "Not initialized");
  }
  if (!DH_generate_key(diffie_hellman->dh_.get())) {
    return ThrowCryptoError(env, ERR_get_error(), "Key generation failed");
  }
  const BIGNUM* pub_key;
  DH_get0_key(diffie_hellman->dh_.get(), &pub_key, nullptr);
  Local<Object> buffer;
  if (BignumToBuffer(env, pub_key).ToLocal(&buffer)) args.GetReturnValue().Set(buffer);
}

// Raises the other party's public key to our private key, modulo the prime. With prime 23, their
// key 8 and our private key 6, the secret is 8^6 mod 23 = 13.
void DiffieHellman::ComputeSecret(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  v8::Isolate* isolate = env->isolate();
  DiffieHellman* diffie_hellman;
  ASSIGN_OR_RETURN_UNWRAP(&diffie_hellman, args.Holder());
  ClearErrorOnReturn clear_error_on_return;
  if (!diffie_hellman->has_params_) {
    return ThrowCryptoError(env, ERR_get_error(), "Not initialized");
  }
  if (args.Length() == 0) {
    isolate->ThrowException(
        ERR_MISSING_ARGS(isolate, "Other party's public key argument is mandatory"));
    return;
  }
  if (!Buffer::HasInstance(args[0])) {
    isolate->ThrowException(
        ERR_INVALID_ARG_TYPE(isolate, "Other party's public key must be a buffer"));
    return;
  }

  DH* dh = diffie_hellman->dh_.get();
  BignumPointer key(BN_bin2bn(reinterpret_cast<const unsigned char*>(Buffer::Data(args[0])),
                              static_cast<int>(Buffer::Length(args[0])), nullptr));
  const int prime_size = DH_size(dh);
  MallocedBuffer<char> secret(prime_size);
  const int size =
      key ? DH_compute_key(reinterpret_cast<unsigned char*>(secret.data), key.get(), dh) : -1;
  // The result of DH_compute_key says only that it failed, so DH_check_pub_key is run afterwards
  // to find a reason for the message. For prime 23, keys 0 and 1 set the too-small flag, and 22
  // and above set the too-large flag.
  if (size <= 0) {
    int check_result;
    if (!key || !DH_check_pub_key(dh, key.get(), &check_result)) {
      return ThrowCryptoError(env, ERR_get_error(), "Invalid Key");
    }
    if (check_result & DH_CHECK_PUBKEY_TOO_SMALL) {
      return ThrowError(isolate, "Supplied key is too small");
    }
    if (check_result & DH_CHECK_PUBKEY_TOO_LARGE) {
      return ThrowError(isolate, "Supplied key is too large");
    }
    // Reached when neither range flag is set, for instance when this object has no private key
    // yet.
    return ThrowError(isolate, "Invalid key");
  }

  // The secret is a number below the prime: leading zero bytes make it as long as the prime.
  CHECK_LE(size, prime_size);
  // With a 128-byte prime and a 127-byte secret, the bytes move up by one and byte 0 becomes zero.
  // The move has to come before the memset, which would otherwise wipe the start of the secret,
  // and it is a memmove because the two ranges can overlap.
  if (size < prime_size) {
    memmove(secret.data + prime_size - size, secret.data, size);
    memset(secret.data, 0, prime_size - size);
  }
  Local<Object> buffer;
  if (BufferFromMalloced(env, secret.release(), prime_size).ToLocal(&buffer)) {
    args.GetReturnValue().Set(buffer);
  }
}

// Shared body of the four getters. get_field picks the number, and err_if_null is the text thrown
// when it is unset; after a successful Init that can only be a key, since prime and generator are
// then both present.
void DiffieHellman::GetField(const FunctionCallbackInfo<Value>& args,
                             const BIGNUM* (*get_field)(const DH*), const char* err_if_null) {
  Environment* env = Environment::GetCurrent(args);
  DiffieHellman* diffie_hellman;
  ASSIGN_OR_RETURN_UNWRAP(&diffie_hellman, args.Holder());
  if (!diffie_hellman->has_params_) return ThrowError(env->isolate(), "Not initialized");
  const BIGNUM* number = get_field(diffie_hellman->dh_.get());
  if (number == nullptr) return ThrowError(env->isolate(), err_if_null);
  Local<Object> buffer;
  if (BignumToBuffer(env, number).ToLocal(&buffer)) args.GetReturnValue().Set(buffer);
}

void DiffieHellman::GetPrime(const FunctionCallbackInfo<Value>& args) {
  GetField(args, DH_get0_p, "p is null");
}

void DiffieHellman::GetGenerator(const FunctionCallbackInfo<Value>& args) {
  GetField(args, DH_get0_g, "g is null");
}

void DiffieHellman::GetPublicKey(const FunctionCallbackInfo<Value>& args) {
  GetField(args, DH_get0_pub_key, "No public key - did you forget to generate one?");
}

void DiffieHellman::GetPrivateKey(const FunctionCallbackInfo<Value>& args) {
  GetField(args, DH_get0_priv_key, "No private key - did you forget to generate one?");
}

// Shared body of the two setters; `what` begins the error texts. set_field must take ownership of
// the number, as nothing here frees it.
void DiffieHellman::SetKey(const FunctionCallbackInfo<Value>& args, int (*set_field)(DH*, BIGNUM*),
                           const char* what) {
  Environment* env = Environment::GetCurrent(args);
  v8::Isolate* isolate = env->isolate();
  DiffieHellman* diffie_hellman;
  ASSIGN_OR_RETURN_UNWRAP(&diffie_hellman, args.Holder());
  if (!diffie_hellman->has_params_) return ThrowError(isolate, "Not initialized");
  char message[64];
  if (args.Length() == 0) {
    snprintf(message, sizeof(message), "%s argument is mandatory", what);
    isolate->ThrowException(ERR_MISSING_ARGS(isolate, message));
    return;
  }
  if (!Buffer::HasInstance(args[0])) {
    snprintf(message, sizeof(message), "%s must be a buffer", what);
    isolate->ThrowException(ERR_INVALID_ARG_TYPE(isolate, message));
    return;
  }
  BIGNUM* number = BN_bin2bn(reinterpret_cast<const unsigned char*>(Buffer::Data(args[0])),
                             static_cast<int>(Buffer::Length(args[0])), nullptr);
  CHECK_NOT_NULL(number);
  CHECK_EQ(1, set_field(diffie_hellman->dh_.get(), number));
}

void DiffieHellman::SetPublicKey(const FunctionCallbackInfo<Value>& args) {
  SetKey(
      args, [](DH* dh, BIGNUM* number) { return DH_set0_key(dh, number, nullptr); }, "Public key");
}

// Changes only the private key: a public key that is already there stays until generateKeys or
// setPublicKey replaces it.
void DiffieHellman::SetPrivateKey(const FunctionCallbackInfo<Value>& args) {
  SetKey(
      args, [](DH* dh, BIGNUM* number) { return DH_set0_key(dh, nullptr, number); }, "Private key");
}

// Read by script as the verifyError property. Zero means DH_check had no complaint; otherwise
// several bits may be set at once.
void DiffieHellman::VerifyErrorGetter(Local<String> property,
                                      const PropertyCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  DiffieHellman* diffie_hellman;
  ASSIGN_OR_RETURN_UNWRAP(&diffie_hellman, args.Holder());
  if (!diffie_hellman->has_params_) {
    return ThrowCryptoError(env, ERR_get_error(), "Not initialized");
  }
  args.GetReturnValue().Set(diffie_hellman->check_flags_);
}

// The methods both constructors share and the verifyError accessor of their instances.
Local<FunctionTemplate> NewTemplate(Environment* env, v8::FunctionCallback constructor,
                                    bool with_setters) {
  Local<FunctionTemplate> t = env->NewFunctionTemplate(constructor);
  t->InstanceTemplate()->SetInternalFieldCount(1);
  env->SetProtoMethod(t, "generateKeys", DiffieHellman::GenerateKeys);
  env->SetProtoMethod(t, "computeSecret", DiffieHellman::ComputeSecret);
  env->SetProtoMethodNoSideEffect(t, "getPrime", DiffieHellman::GetPrime);
  env->SetProtoMethodNoSideEffect(t, "getGenerator", DiffieHellman::GetGenerator);
  env->SetProtoMethodNoSideEffect(t, "getPublicKey", DiffieHellman::GetPublicKey);
  env->SetProtoMethodNoSideEffect(t, "getPrivateKey", DiffieHellman::GetPrivateKey);
  if (with_setters) {
    env->SetProtoMethod(t, "setPublicKey", DiffieHellman::SetPublicKey);
    env->SetProtoMethod(t, "setPrivateKey", DiffieHellman::SetPrivateKey);
  }
  t->InstanceTemplate()->SetAccessor(
      Utf8Internalized(env->isolate(), "verifyError"), DiffieHellman::VerifyErrorGetter, nullptr,
      env->as_external(), AccessControl::DEFAULT,
      static_cast<PropertyAttribute>(v8::ReadOnly | v8::DontDelete),
      v8::Local<v8::AccessorSignature>(), SideEffectType::kHasNoSideEffect);
  return t;
}

}  // namespace

// Both names lead to the same C++ class. They differ in the constructor callback and in the
// setters: a group object has none, so its keys come from generateKeys alone.
void InitializeDiffieHellman(Environment* env, Local<Object> target) {
  InstallClass(env, target, "DiffieHellman", NewTemplate(env, DiffieHellman::New, true));
  InstallClass(env, target, "DiffieHellmanGroup", NewTemplate(env, DiffieHellman::NewGroup, false));
}

}  // namespace crypto
}  // namespace zelk
