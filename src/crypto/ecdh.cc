// Elliptic-curve Diffie-Hellman with OpenSSL's EVP_PKEY keys: key pairs are generated as EC
// keys, checked with OpenSSL's key checks and agreed with EVP_PKEY_derive; points are
// encoded and decoded with EC_POINT on the curve's EC_GROUP.
#include "crypto/ecdh.h"

#include <openssl/core_names.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>

#include "buffer/buffer.h"
#include "core/base_object-inl.h"
#include "crypto/crypto-inl.h"
#include "errors/errors.h"

namespace zelk {
namespace crypto {

using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::Local;
using v8::MaybeLocal;
using v8::Object;
using v8::Value;

namespace {

using ParamBuilderPointer = DeleteFnPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using ParamsPointer = DeleteFnPtr<OSSL_PARAM, OSSL_PARAM_free>;

// Turns the group's curve number back into its OpenSSL short name, the form in which GenerateKeys
// and ToKey name the curve. The string belongs to OpenSSL's object table and is not freed.
const char* CurveName(const EC_GROUP* group) {
  return OBJ_nid2sn(EC_GROUP_get_curve_name(group));
}

// The point in `form` as a new Buffer; throws when OpenSSL cannot encode it.
MaybeLocal<Object> PointToBuffer(Environment* env, const EC_GROUP* group, const EC_POINT* point,
                                 unsigned int form) {
  const auto conversion = static_cast<point_conversion_form_t>(form);
  // A first call without an output buffer only asks for the size. For a point on a 256-bit curve
  // that is 65 bytes uncompressed (one tag byte and two 32-byte coordinates) and 33 compressed; a
  // form OpenSSL does not know gives 0.
  const size_t length = EC_POINT_point2oct(group, point, conversion, nullptr, 0, nullptr);
  if (length == 0) {
    ThrowError(env->isolate(), "Failed to get public key length");
    return MaybeLocal<Object>();
  }
  MallocedBuffer<unsigned char> out(length);
  if (EC_POINT_point2oct(group, point, conversion, out.data, length, nullptr) != length) {
    ThrowError(env->isolate(), "Failed to get public key");
    return MaybeLocal<Object>();
  }
  return BufferFromMalloced(env, reinterpret_cast<char*>(out.release()), length);
}

}  // namespace

// The group must not be null. New creates the object only once it has the group, so the methods
// use group_ without testing it.
ECDH::ECDH(Environment* env, Local<Object> wrap, ECGroupPointer group)
    : BaseObject(env, wrap), group_(std::move(group)) {
  MakeWeak();
  CHECK(group_);
}

void ECDH::Initialize(Environment* env, Local<Object> target) {
  Local<FunctionTemplate> t = env->NewFunctionTemplate(New);
  t->InstanceTemplate()->SetInternalFieldCount(1);
  env->SetProtoMethod(t, "generateKeys", GenerateKeys);
  env->SetProtoMethod(t, "computeSecret", ComputeSecret);
  env->SetProtoMethodNoSideEffect(t, "getPublicKey", GetPublicKey);
  env->SetProtoMethodNoSideEffect(t, "getPrivateKey", GetPrivateKey);
  env->SetProtoMethod(t, "setPublicKey", SetPublicKey);
  env->SetProtoMethod(t, "setPrivateKey", SetPrivateKey);
  InstallClass(env, target, "ECDH", t);
}

// Decodes a point in whichever form its first byte announces. The two failures differ: a failed
// allocation throws here, whereas bytes that are not a point of this curve give null without an
// exception, leaving the caller to choose the error. ComputeSecret relies on that to return a
// marker instead of throwing.
ECPointPointer ECDH::BufferToPoint(Environment* env, const EC_GROUP* group, const char* data,
                                   size_t length) {
  ECPointPointer point(EC_POINT_new(group));
  if (!point) {
    ThrowError(env->isolate(), "Failed to allocate EC_POINT for a public key");
    return point;
  }
  if (!EC_POINT_oct2point(group, point.get(), reinterpret_cast<const unsigned char*>(data), length,
                          nullptr)) {
    point.reset();
  }
  return point;
}

// Packs the object's curve and the given halves of a key into an EVP_PKEY, the type that OpenSSL's
// check and derive functions work on. A null private_key leaves that half out, as for the peer's
// key in ComputeSecret. Failure gives a null key and throws nothing.
EVPKeyPointer ECDH::ToKey(const BIGNUM* private_key, const EC_POINT* public_key) const {
  ParamBuilderPointer builder(OSSL_PARAM_BLD_new());
  if (!builder || !OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME,
                                                   CurveName(group_.get()), 0)) {
    return EVPKeyPointer();
  }
  // Declared outside the block because the builder keeps only a pointer to the pushed bytes: they
  // must live until OSSL_PARAM_BLD_to_param copies them.
  MallocedBuffer<unsigned char> encoded;
  if (public_key != nullptr) {
    const size_t length = EC_POINT_point2oct(group_.get(), public_key,
                                             POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, nullptr);
    if (length == 0) return EVPKeyPointer();
    encoded = MallocedBuffer<unsigned char>(length);
    if (EC_POINT_point2oct(group_.get(), public_key, POINT_CONVERSION_UNCOMPRESSED, encoded.data,
                           length, nullptr) != length ||
        !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded.data,
                                          length)) {
      return EVPKeyPointer();
    }
  }
  if (private_key != nullptr &&
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, private_key)) {
    return EVPKeyPointer();
  }
  ParamsPointer params(OSSL_PARAM_BLD_to_param(builder.get()));
  EVPKeyCtxPointer ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* pkey = nullptr;
  // Without a scalar, only the curve and the public point are imported.
  const int selection = private_key != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &pkey, selection, params.get()) <= 0) {
    EVP_PKEY_free(pkey);
    return EVPKeyPointer();
  }
  return EVPKeyPointer(pkey);
}

// Answers true for a valid public key alone, too; a caller that needs the private half has to test
// for it, as ComputeSecret does. Errors queued by the checks are dropped when the function
// returns.
bool ECDH::IsKeyPairValid() const {
  MarkPopErrorOnReturn mark_pop_error_on_return;
  if (!public_key_) return false;
  EVPKeyPointer pkey = ToKey(private_key_.get(), public_key_.get());
  if (!pkey) return false;
  EVPKeyCtxPointer ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
  if (!ctx || EVP_PKEY_public_check(ctx.get()) != 1) return false;
  // A private key must lie in range and match the public point.
  return !private_key_ ||
         (EVP_PKEY_private_check(ctx.get()) == 1 && EVP_PKEY_pairwise_check(ctx.get()) == 1);
}

// With a group of order 7, the scalars 1 to 6 would pass, while 0 and 7 would be turned down.
bool ECDH::IsKeyValidForCurve(const BIGNUM* private_key) const {
  // The scalar must be at least 1 and below the order of the curve's group.
  const BIGNUM* order = EC_GROUP_get0_order(group_.get());
  return order != nullptr && BN_cmp(private_key, BN_value_one()) >= 0 &&
         BN_cmp(private_key, order) < 0;
}

void ECDH::New(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  v8::Isolate* isolate = env->isolate();
  MarkPopErrorOnReturn mark_pop_error_on_return;
  if (!args[0]->IsString()) {
    isolate->ThrowException(ERR_INVALID_ARG_TYPE(isolate, "ECDH curve name must be a string"));
    return;
  }
  const Utf8Value curve(isolate, args[0]);
  // The lookup covers the short names of OpenSSL's objects in general, not just curves: "SHA256"
  // gets past this test and is stopped below, when no group can be made from it.
  const int nid = OBJ_sn2nid(*curve);
  if (nid == NID_undef) {
    isolate->ThrowException(
        ERR_INVALID_ARG_VALUE(isolate, "First argument should be a valid curve name"));
    return;
  }
  ECGroupPointer group(EC_GROUP_new_by_curve_name(nid));
  if (!group) return ThrowError(isolate, "Failed to create EC_KEY using curve name");
  new ECDH(env, args.This(), std::move(group));
}

void ECDH::GenerateKeys(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  ECDH* ecdh;
  ASSIGN_OR_RETURN_UNWRAP(&ecdh, args.Holder());
  MarkPopErrorOnReturn mark_pop_error_on_return;
  EVPKeyPointer pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", CurveName(ecdh->group_.get())));
  BIGNUM* private_key = nullptr;
  // Large enough for an uncompressed point: a 521-bit curve needs 1 + 66 + 66 = 133 bytes.
  unsigned char public_key[256];
  size_t public_key_length = 0;
  if (!pkey || !EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_PRIV_KEY, &private_key) ||
      !EVP_PKEY_get_octet_string_param(pkey.get(), OSSL_PKEY_PARAM_PUB_KEY, public_key,
                                       sizeof(public_key), &public_key_length)) {
    // The scalar may already have been extracted when reading the public key fails, so it is wiped
    // and freed by hand here; null is accepted.
    BN_clear_free(private_key);
    return ThrowError(env->isolate(), "Failed to generate EC_KEY");
  }
  BignumPointer scalar(private_key);
  ECPointPointer point = BufferToPoint(
      env, ecdh->group_.get(), reinterpret_cast<const char*>(public_key), public_key_length);
  if (!point) return ThrowError(env->isolate(), "Failed to generate EC_KEY");
  // Both halves are replaced only after everything has succeeded, so a failure leaves the former
  // pair in place.
  ecdh->private_key_ = std::move(scalar);
  ecdh->public_key_ = std::move(point);
}

// Checks the object's own keys, decodes the peer's point on the same curve and lets
// EVP_PKEY_derive compute the secret, which is the x coordinate of the shared point.
void ECDH::ComputeSecret(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  v8::Isolate* isolate = env->isolate();
  if (!Buffer::HasInstance(args[0])) {
    isolate->ThrowException(ERR_INVALID_ARG_TYPE(isolate, "Data must be a buffer"));
    return;
  }
  ECDH* ecdh;
  ASSIGN_OR_RETURN_UNWRAP(&ecdh, args.Holder());
  MarkPopErrorOnReturn mark_pop_error_on_return;
  if (!ecdh->IsKeyPairValid()) return ThrowError(isolate, "Invalid key pair");

  ECPointPointer peer_point =
      BufferToPoint(env, ecdh->group_.get(), Buffer::Data(args[0]), Buffer::Length(args[0]));
  if (!peer_point) {
    // The script layer turns this marker into its coded error.
    args.GetReturnValue().Set(Utf8Internalized(isolate, "ERR_CRYPTO_ECDH_INVALID_PUBLIC_KEY"));
    return;
  }

  // The bytes of one field element, rounded up: a 521-bit field gives (521 + 7) / 8 = 66, a
  // 256-bit one 32.
  size_t length = (EC_GROUP_get_degree(ecdh->group_.get()) + 7) / 8;
  MallocedBuffer<unsigned char> secret(length);
  EVPKeyPointer own = ecdh->ToKey(ecdh->private_key_.get(), ecdh->public_key_.get());
  EVPKeyPointer peer = ecdh->ToKey(nullptr, peer_point.get());
  EVPKeyCtxPointer ctx(own ? EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr) : nullptr);
  // A missing private key is caught only here, since the pair check and ToKey both accept it. The
  // calls must run as init, peer, derive; length enters the last as the capacity of secret and
  // leaves as the number of bytes written.
  if (!ecdh->private_key_ || !peer || !ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) <= 0 ||
      EVP_PKEY_derive(ctx.get(), secret.data, &length) <= 0) {
    return ThrowError(isolate, "Failed to compute ECDH key");
  }
  secret.Truncate(length);
  Local<Object> buffer;
  if (BufferFromMalloced(env, reinterpret_cast<char*>(secret.release()), length).ToLocal(&buffer)) {
    args.GetReturnValue().Set(buffer);
  }
}

// The single argument is the encoding form, handed on to PointToBuffer. A wrong count or type is
// stopped by a CHECK, not by an exception, so the script layer has to get it right.
void ECDH::GetPublicKey(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  ECDH* ecdh;
  ASSIGN_OR_RETURN_UNWRAP(&ecdh, args.Holder());
  CHECK_EQ(args.Length(), 1);
  CHECK(args[0]->IsUint32());
  if (!ecdh->public_key_) return ThrowError(env->isolate(), "Failed to get ECDH public key");
  MarkPopErrorOnReturn mark_pop_error_on_return;
  Local<Object> buffer;
  if (PointToBuffer(env, ecdh->group_.get(), ecdh->public_key_.get(),
                    args[0].As<v8::Uint32>()->Value())
          .ToLocal(&buffer)) {
    args.GetReturnValue().Set(buffer);
  }
}

void ECDH::GetPrivateKey(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  ECDH* ecdh;
  ASSIGN_OR_RETURN_UNWRAP(&ecdh, args.Holder());
  if (!ecdh->private_key_) return ThrowError(env->isolate(), "Failed to get ECDH private key");
  Local<Object> buffer;
  if (BignumToBuffer(env, ecdh->private_key_.get()).ToLocal(&buffer)) {
    args.GetReturnValue().Set(buffer);
  }
}

// Replaces only the public half. A private key already present stays, and the pair check in
// ComputeSecret then refuses the two if they do not match.
void ECDH::SetPublicKey(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  v8::Isolate* isolate = env->isolate();
  ECDH* ecdh;
  ASSIGN_OR_RETURN_UNWRAP(&ecdh, args.Holder());
  if (!Buffer::HasInstance(args[0])) {
    isolate->ThrowException(ERR_INVALID_ARG_TYPE(isolate, "Public key must be a buffer"));
    return;
  }
  MarkPopErrorOnReturn mark_pop_error_on_return;
  ECPointPointer point =
      BufferToPoint(env, ecdh->group_.get(), Buffer::Data(args[0]), Buffer::Length(args[0]));
  if (!point) return ThrowError(isolate, "Failed to convert Buffer to EC_POINT");
  ecdh->public_key_ = std::move(point);
}

// Stores the scalar and derives the matching public point from it, so setPrivateKey alone is
// enough to make a usable pair.
void ECDH::SetPrivateKey(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  v8::Isolate* isolate = env->isolate();
  ECDH* ecdh;
  ASSIGN_OR_RETURN_UNWRAP(&ecdh, args.Holder());
  if (!Buffer::HasInstance(args[0])) {
    isolate->ThrowException(ERR_INVALID_ARG_TYPE(isolate, "Private key must be a buffer"));
    return;
  }
  MarkPopErrorOnReturn mark_pop_error_on_return;
  BignumPointer scalar(BN_bin2bn(reinterpret_cast<const unsigned char*>(Buffer::Data(args[0])),
                                 static_cast<int>(Buffer::Length(args[0])), nullptr));
  if (!scalar) return ThrowError(isolate, "Failed to convert Buffer to BN");
  // Tested before anything is stored, so a refused scalar leaves the old pair intact. An empty
  // buffer reads as zero and is refused here.
  if (!ecdh->IsKeyValidForCurve(scalar.get())) {
    return ThrowError(isolate, "Private key is not valid for specified curve.");
  }

  // No public key is left that does not match the private one, whatever fails below.
  ecdh->public_key_.reset();
  ecdh->private_key_ = std::move(scalar);
  ECPointPointer point(EC_POINT_new(ecdh->group_.get()));
  // With the last point and factor null, this computes the scalar times the curve's generator. If
  // it fails, the new private key remains without a public key, and IsKeyPairValid answers false.
  if (!point || !EC_POINT_mul(ecdh->group_.get(), point.get(), ecdh->private_key_.get(), nullptr,
                              nullptr, nullptr)) {
    return ThrowError(isolate, "Failed to generate ECDH public key");
  }
  ecdh->public_key_ = std::move(point);
}

// Re-encodes a public key without an ECDH object: find the curve by name, decode the point, encode
// it in the wanted form. On a 256-bit curve a 33-byte compressed key can become the 65-byte
// uncompressed one, since decoding recovers the y coordinate.
void ECDHConvertKey(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  v8::Isolate* isolate = env->isolate();
  CHECK_EQ(args.Length(), 3);
  CHECK(args[0]->IsArrayBufferView());
  CHECK(args[2]->IsUint32());
  const size_t length = Buffer::Length(args[0]);
  // An empty key gives an empty string before the curve name is even looked at.
  if (length == 0) return args.GetReturnValue().SetEmptyString();

  MarkPopErrorOnReturn mark_pop_error_on_return;
  const Utf8Value curve(isolate, args[1]);
  const int nid = OBJ_sn2nid(*curve);
  if (nid == NID_undef) return ThrowTypeError(isolate, "Invalid ECDH curve name");
  ECGroupPointer group(EC_GROUP_new_by_curve_name(nid));
  if (!group) return ThrowError(isolate, "Failed to get EC_GROUP");
  ECPointPointer point = ECDH::BufferToPoint(env, group.get(), Buffer::Data(args[0]), length);
  if (!point) return ThrowError(isolate, "Failed to convert Buffer to EC_POINT");
  Local<Object> buffer;
  if (PointToBuffer(env, group.get(), point.get(), args[2].As<v8::Uint32>()->Value())
          .ToLocal(&buffer)) {
    args.GetReturnValue().Set(buffer);
  }
}

}  // namespace crypto
}  // namespace zelk
