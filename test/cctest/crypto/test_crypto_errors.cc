// OpenSSL's error queue as script errors: which line becomes the message, the order of the
// stack, lines cut to their buffer; the entropy source; and the binding leaving the queue
// empty after every call, whether it failed or not.
#include <openssl/err.h>

#include <string>

#include "buffer/binding_fixture.h"
#include "crypto/crypto.h"

namespace {

class CryptoErrorsTest : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    ERR_clear_error();
  }

  // The error's property as text ("undefined" when absent).
  std::string Property(v8::Local<v8::Value> error, const char* name) {
    v8::Local<v8::Value> value = error.As<v8::Object>()->Get(context(), Str(name)).ToLocalChecked();
    return zelk::Utf8Value(isolate_, value).ToString();
  }

  // Queues an error of this library with the reason code.
  static void Raise(int reason) { ERR_raise(ERR_LIB_EVP, reason); }

  static std::string Line(int reason) {
    char line[256];
    ERR_error_string_n(ERR_PACK(ERR_LIB_EVP, 0, reason), line, sizeof(line));
    return line;
  }
};

TEST_F(CryptoErrorsTest, WithoutMessageTheOldestLineIsTheMessageAndTheStackNewestFirst) {
  Raise(EVP_R_BAD_DECRYPT);
  Raise(EVP_R_UNSUPPORTED_CIPHER);
  Raise(EVP_R_INVALID_KEY_LENGTH);
  zelk::crypto::CryptoErrorVector errors;
  errors.Capture();
  EXPECT_EQ(ERR_peek_error(), 0u);
  v8::Local<v8::Value> error = errors.ToException(env_).ToLocalChecked();
  EXPECT_EQ(Property(error, "message"), Line(EVP_R_BAD_DECRYPT));
  context()->Global()->Set(context(), Str("error"), error).FromJust();
  EXPECT_EQ(Eval("error.opensslErrorStack.length"), "2");
  EXPECT_EQ(Eval("error.opensslErrorStack[0]"), Line(EVP_R_INVALID_KEY_LENGTH));
  EXPECT_EQ(Eval("error.opensslErrorStack[1]"), Line(EVP_R_UNSUPPORTED_CIPHER));
  EXPECT_EQ(Eval("error instanceof Error && !(error instanceof TypeError)"), "true");
}

TEST_F(CryptoErrorsTest, AnEmptyCaptureWithoutMessageIsNoError) {
  zelk::crypto::CryptoErrorVector errors;
  errors.Capture();
  v8::Local<v8::Value> error = errors.ToException(env_).ToLocalChecked();
  EXPECT_EQ(Property(error, "message"), "no error");
  EXPECT_EQ(Property(error, "opensslErrorStack"), "undefined");
}

TEST_F(CryptoErrorsTest, ThrowCryptoErrorPrefersTheCodeOverTheDefaultText) {
  struct Case {
    unsigned long code;
    const char* message;
    std::string expected;
  } cases[] = {
      {0, "the default text", "the default text"},
      {ERR_PACK(ERR_LIB_EVP, 0, EVP_R_BAD_DECRYPT), "the default text", Line(EVP_R_BAD_DECRYPT)},
      {0, nullptr, "error:00000000:lib(0)::reason(0)"},
  };
  for (const Case& c : cases) {
    Raise(EVP_R_UNSUPPORTED_CIPHER);
    v8::TryCatch try_catch(isolate_);
    zelk::crypto::ThrowCryptoError(env_, c.code, c.message);
    ASSERT_TRUE(try_catch.HasCaught());
    EXPECT_EQ(Property(try_catch.Exception(), "message"), c.expected);
    // The rest of the queue goes with the error.
    context()->Global()->Set(context(), Str("error"), try_catch.Exception()).FromJust();
    EXPECT_EQ(Eval("error.opensslErrorStack.join()"), Line(EVP_R_UNSUPPORTED_CIPHER));
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
  v8::TryCatch try_catch(isolate_);
  zelk::crypto::ThrowCryptoError(env_, 0, "alone");
  EXPECT_EQ(Property(try_catch.Exception(), "opensslErrorStack"), "undefined");
}

// OpenSSL 3.0 renders a line that does not fit its buffer in a short form of the numbers alone.
TEST_F(CryptoErrorsTest, ALineLongerThanTheBufferComesInOpenSSLsShortForm) {
  static const std::string long_reason(400, 'r');
  static ERR_STRING_DATA reasons[] = {{0, long_reason.c_str()}, {0, nullptr}};
  const int library = ERR_get_next_error_library();
  reasons[0].error = ERR_PACK(library, 0, 1);
  ERR_load_strings(library, reasons);
  ERR_raise(library, 1);
  zelk::crypto::CryptoErrorVector errors;
  errors.Capture();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_LT(errors[0].size(), 255u);
  EXPECT_EQ(errors[0].rfind("err:", 0), 0u) << errors[0];
}

TEST_F(CryptoErrorsTest, EntropySourceFillsTheBuffer) {
  unsigned char a[32] = {0};
  unsigned char b[32] = {0};
  ASSERT_TRUE(zelk::crypto::EntropySource(a, sizeof(a)));
  ASSERT_TRUE(zelk::crypto::EntropySource(b, sizeof(b)));
  EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
}

// Calls that succeed and calls that fail at each OpenSSL step; after each the queue is empty.
TEST_F(CryptoErrorsTest, BindingCallsLeaveTheQueueEmpty) {
  Load("crypto", "b");
  // No Buffer module here: views of ASCII text and of zeros stand in.
  Eval(
      "function text(s) { return new Uint8Array([...s].map((c) => c.charCodeAt(0))); }"
      "var Buffer = { alloc: (n) => new Uint8Array(n), from: (a) => new Uint8Array(a) };"
      "var junk = text('-----BEGIN PUBLIC KEY-----\\nAAAA\\n-----END PUBLIC KEY-----\\n');"
      "var cert = text('-----BEGIN CERTIFICATE-----\\nMIIB\\n-----END CERTIFICATE-----\\n');"
      "var priv = text('-----BEGIN PRIVATE KEY-----\\nMIIB\\n-----END PRIVATE KEY-----\\n');");
  const char* calls[] = {
      "new b.Hash('no-such-digest')",
      "var h = new b.Hash('sha256'); h.update('abc'); h.digest(); h.digest()",
      "new b.Hmac().init('sha256', Buffer.alloc(0))",
      "var s = new b.Sign(); s.init('sha256'); s.update(text('x')); s.sign(priv, null, 1, -2)",
      "var s = new b.Sign(); s.init('sha256'); s.sign(junk, 'pass', 1, -2)",
      "var v = new b.Verify(); v.init('sha256'); v.verify(junk, Buffer.alloc(8), 1, -2)",
      "var v = new b.Verify(); v.init('sha256'); v.verify(cert, Buffer.alloc(8), 1, -2)",
      "b.publicEncrypt(junk, Buffer.alloc(8), 4, null)",
      "b.privateDecrypt(priv, Buffer.alloc(8), 4, 'pass')",
      "var c = new b.CipherBase(true); c.initiv('aes-128-cbc', Buffer.alloc(15), Buffer.alloc(16), "
      "-1)",
      "var c = new b.CipherBase(true); c.initiv('aes-128-gcm', Buffer.alloc(16), Buffer.alloc(12), "
      "3)",
      "var c = new b.CipherBase(false); c.initiv('aes-128-cbc', Buffer.alloc(16), "
      "Buffer.alloc(16), -1);"
      "c.update(Buffer.alloc(7)); c.final()",
      "var c = new b.CipherBase(false); c.initiv('aes-128-gcm', Buffer.alloc(16), "
      "Buffer.alloc(12), -1);"
      "c.setAuthTag(Buffer.alloc(16)); c.update(Buffer.alloc(7)); c.final()",
      "var d = new b.DiffieHellmanGroup('modp1'); d.generateKeys(); "
      "d.computeSecret(Buffer.from([1]))",
      "new b.DiffieHellman(Buffer.from([4]), 2)",
      "var e = new b.ECDH('prime256v1'); e.generateKeys(); e.computeSecret(Buffer.from([4, 1, 2]))",
      "var e = new b.ECDH('prime256v1'); e.setPublicKey(Buffer.from([4, 1, 2]))",
      "b.ECDHConvertKey(Buffer.from([2, 1]), 'prime256v1', 4)",
      "b.scrypt(Buffer.alloc(8), Buffer.alloc(1), Buffer.alloc(1), 3, 8, 1, 32 << 20)",
      "b.scrypt(Buffer.alloc(8), Buffer.alloc(1), Buffer.alloc(1), 16384, 8, 1, 1 << 20)",
      "b.pbkdf2(Buffer.alloc(8), Buffer.alloc(1), Buffer.alloc(1), 0, 'sha1')",
      "b.setEngine('no-such-engine', 0xffff)",
      "b.certVerifySpkac(text('AAAA')); b.certExportPublicKey(text('AAAA'));"
      "b.certExportChallenge(text('AAAA'))",
      "b.getCiphers(); b.getHashes(); b.getCurves(); b.getSSLCiphers()",
  };
  for (const char* call : calls) {
    // The call reaches the binding: the script itself is sound.
    EXPECT_EQ(Eval(call).find("is not defined"), std::string::npos) << call;
    EXPECT_EQ(ERR_peek_error(), 0u) << call;
    ERR_clear_error();
  }
}

}  // namespace
