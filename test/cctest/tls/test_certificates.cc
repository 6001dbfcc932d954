// The built-in roots (every certificate of the bundle they were made from, in one store that
// threads share) and certificate objects of certificates a peer could send but OpenSSL's
// printers choke on or that name hosts in unusual ways.
#include <dirent.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>
#include <thread>
#include <vector>

#include "core/env_fixture.h"
#include "crypto/root_store.h"
#include "crypto/x509_object.h"

namespace {

size_t BundleSize() {
  DIR* dir = opendir("/usr/share/ca-certificates/mozilla");
  if (dir == nullptr) return 0;
  size_t count = 0;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".crt") == 0) count++;
  }
  closedir(dir);
  return count;
}

TEST(RootStore, HoldsEveryCertificateOfTheBundle) {
  const size_t expected = BundleSize();
  ASSERT_GT(expected, 100u);
  EXPECT_EQ(zelk::crypto::RootCertCount(), expected);
  X509_STORE* store = zelk::crypto::NewRootCertStore();
  EXPECT_EQ(static_cast<size_t>(sk_X509_OBJECT_num(X509_STORE_get0_objects(store))), expected);
  EXPECT_FALSE(zelk::crypto::IsSharedRootCertStore(store));
  X509_STORE_free(store);
}

TEST(RootStore, ThreadsThatStartAtOnceShareOneStore) {
  constexpr int kThreads = 8;
  std::vector<X509_STORE*> stores(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) {
    threads.emplace_back(
        [&stores, i] { stores[i] = zelk::crypto::AcquireSharedRootCertStore(nullptr); });
  }
  for (std::thread& t : threads) t.join();
  for (X509_STORE* store : stores) {
    EXPECT_EQ(store, stores[0]);
    EXPECT_TRUE(zelk::crypto::IsSharedRootCertStore(store));
  }
  // Each caller holds a reference of its own.
  for (X509_STORE* store : stores) X509_STORE_free(store);
}

class CertificateObjectTest : public EnvironmentTest {
 protected:
  // A self-signed EC certificate for /CN=odd.test with one extension of this kind and
  // content (DER bytes).
  X509* Make(int nid, const std::string& der) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("odd.test"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(data, reinterpret_cast<const unsigned char*>(der.data()),
                          static_cast<int>(der.size()));
    X509_EXTENSION* ext = X509_EXTENSION_create_by_NID(nullptr, nid, 0, data);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    ASN1_OCTET_STRING_free(data);
    X509_sign(cert, key, EVP_sha256());
    EVP_PKEY_free(key);
    return cert;
  }

  // The property of the certificate's object, "undefined" when it is absent.
  std::string Property(X509* cert, const char* name) {
    v8::Local<v8::Object> object = zelk::crypto::X509ToObject(env_, cert).ToLocalChecked();
    v8::Local<v8::Value> value =
        object->Get(context(), zelk::Utf8String(isolate_, name)).ToLocalChecked();
    return zelk::Utf8Value(isolate_, value).ToString();
  }
};

TEST_F(CertificateObjectTest, AnUndecodableAlternativeNameExtensionStillGivesAnObject) {
  X509* cert = Make(NID_subject_alt_name, std::string("\x01\x02\xff", 3));
  EXPECT_EQ(Property(cert, "subject"), "CN=odd.test");
  EXPECT_NE(Property(cert, "fingerprint"), "undefined");
  X509_free(cert);
  cert = Make(NID_info_access, std::string("\x30\x03\x01\x01\x00", 5));
  EXPECT_EQ(Property(cert, "subject"), "CN=odd.test");
  X509_free(cert);
}

TEST_F(CertificateObjectTest, NamesWithControlCharactersAreQuotedWithEscapes) {
  // GeneralNames: a DNS name "a\nb" and an email address with a comma.
  const std::string der(
      "\x30\x0a\x82\x03"
      "a\nb"
      "\x81\x03"
      "x,y",
      12);
  X509* cert = Make(NID_subject_alt_name, der);
  EXPECT_EQ(Property(cert, "subjectaltname"), "DNS:\"a\\u000ab\", email:\"x,y\"");
  X509_free(cert);
}

TEST(Fingerprint, DigestsOfEveryLengthBecomeHexPairs) {
  char text[zelk::crypto::kFingerprintSize];
  zelk::crypto::AddFingerprintDigest(nullptr, 0, &text);
  EXPECT_STREQ(text, "");
  const unsigned char one[] = {0xab};
  zelk::crypto::AddFingerprintDigest(one, 1, &text);
  EXPECT_STREQ(text, "AB");
  std::vector<unsigned char> largest(64, 0x0f);
  zelk::crypto::AddFingerprintDigest(largest.data(), 64, &text);
  EXPECT_EQ(std::string(text).size(), 191u);
}

}  // namespace
