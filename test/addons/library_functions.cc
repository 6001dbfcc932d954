// Uses functions of the libraries the runtime links that the runtime itself never calls:
// exports.sha256 is the SHA-256 of "abc" in hex (OpenSSL), exports.upper the upper case of
// 'a' as a number (ICU). The library functions come from the process that loads the addon.
#include <openssl/evp.h>
#include <unicode/uchar.h>

#include <cstdio>
#include <string>

#include "addon_util.h"

namespace {

void Initialize(v8::Local<v8::Object> exports, v8::Local<v8::Value> module, void* priv) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  size_t length = 0;
  std::string hex;
  if (EVP_Q_digest(nullptr, "SHA256", nullptr, "abc", 3, digest, &length) == 1) {
    for (size_t i = 0; i < length; i++) {
      char byte[3];
      snprintf(byte, sizeof byte, "%02x", digest[i]);
      hex += byte;
    }
  }
  addon_test::SetText(exports, "sha256", hex.c_str());
  addon_test::SetText(exports, "upper", std::to_string(u_toupper('a')).c_str());
}

}  // namespace

ZELK_MODULE(library_functions, Initialize)
