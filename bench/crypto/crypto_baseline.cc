// SHA-256 and AES-256-GCM throughput of the runtime's crypto module beside `openssl speed`
// in the same run: `openssl speed -evp <algorithm> -bytes 16384 -elapsed` measures OpenSSL
// itself on 16 KiB blocks; the script side (bench/crypto/crypto.js, run through the test
// runtime) feeds createHash and createCipheriv 16 KiB Buffers. Both count MB/s of 10^6 bytes.
// Then signatures with a PEM key given on every call (createVerify with an RSA-2048 public
// key, createSign with a P-256 private key) beside `openssl speed rsa2048 ecdsap256`, which
// signs and verifies with a key decoded once.
//
//   bench_crypto [runtime [script]]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "../script_figures.h"

namespace {

// OpenSSL's figure for the algorithm in MB/s, from the last line of `openssl speed`
// ("<type> <n>k", in 1000s of bytes per second); negative when openssl did not run.
double OpenSSLSpeed(const char* algorithm) {
  const std::string command = std::string("openssl speed -evp ") + algorithm +
                              " -bytes 16384 -elapsed -seconds 3 2>/dev/null";
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return -1;
  char line[512];
  double kilobytes = -1;
  while (fgets(line, sizeof(line), out) != nullptr) {
    char type[128];
    double value;
    if (sscanf(line, "%127s %lfk", type, &value) == 2 && strcasecmp(type, algorithm) == 0) {
      kilobytes = value;
    }
  }
  if (pclose(out) != 0) return -1;
  return kilobytes < 0 ? -1 : kilobytes / 1000;
}

// OpenSSL's RSA-2048 verifications and P-256 ECDSA signatures per second, from the table
// rows of `openssl speed` ("rsa 2048 bits <s> <s> <sign/s> <verify/s>" and
// "256 bits ecdsa (nistp256) <s> <s> <sign/s> <verify/s>").
bool OpenSSLSignatures(double* rsa_verify, double* ecdsa_sign) {
  FILE* out = popen("openssl speed -seconds 3 rsa2048 ecdsap256 2>/dev/null", "r");
  if (out == nullptr) return false;
  char line[512];
  *rsa_verify = *ecdsa_sign = -1;
  while (fgets(line, sizeof(line), out) != nullptr) {
    double sign_time, verify_time, sign_rate, verify_rate;
    if (sscanf(line, "rsa 2048 bits %lfs %lfs %lf %lf", &sign_time, &verify_time, &sign_rate,
               &verify_rate) == 4) {
      *rsa_verify = verify_rate;
    } else if (sscanf(line, " 256 bits ecdsa (nistp256) %lfs %lfs %lf %lf", &sign_time,
                      &verify_time, &sign_rate, &verify_rate) == 4) {
      *ecdsa_sign = sign_rate;
    }
  }
  return pclose(out) == 0 && *rsa_verify > 0 && *ecdsa_sign > 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* runtime = argc > 1 ? argv[1] : ZELK_BENCH_RUNTIME;
  const char* script = argc > 2 ? argv[2] : ZELK_BENCH_SCRIPT;
  const double sha256 = OpenSSLSpeed("sha256");
  const double aes_gcm = OpenSSLSpeed("aes-256-gcm");
  if (sha256 < 0 || aes_gcm < 0) {
    printf("openssl speed did not run\n");
    return 1;
  }
  printf("openssl speed, 16 KiB blocks: sha256 %.1f MB/s, aes-256-gcm %.1f MB/s\n", sha256,
         aes_gcm);
  char dir_template[] = "/tmp/zelk-bench-crypto-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) return 1;
  const std::string dir = dir_template;
  // The keys the script signs and verifies with, made for this run.
  const std::string keys = "openssl genrsa -out '" + dir + "/rsa.pem' 2048 2>/dev/null && " +
                           "openssl rsa -in '" + dir + "/rsa.pem' -pubout -out '" + dir +
                           "/rsa.pub' 2>/dev/null && openssl ecparam -name prime256v1 -genkey " +
                           "-noout -out '" + dir + "/ec.pem'";
  if (std::system(keys.c_str()) != 0) {
    printf("openssl could not make the keys\n");
    return 1;
  }
  double rsa_verify = -1, ecdsa_sign = -1;
  if (!OpenSSLSignatures(&rsa_verify, &ecdsa_sign)) {
    printf("openssl speed rsa2048 ecdsap256 did not run\n");
    return 1;
  }
  printf("openssl speed: rsa2048 verify %.0f/s, ecdsap256 sign %.0f/s\n", rsa_verify, ecdsa_sign);
  const std::map<std::string, double> figures = bench::RunScript(
      std::string("'") + runtime + "' '" + script + "' run '" + dir + "'", dir + "/figures");
  std::system(("rm -rf '" + dir + "'").c_str());
  if (figures.empty()) {
    printf("the runtime did not run %s\n", script);
    return 1;
  }
  // Targets: 90% of OpenSSL for SHA-256, 75% for AES-256-GCM (which also allocates its output).
  bench::Compare(figures, "sha256", sha256, "openssl speed (target 90%)", "MB/s");
  bench::Compare(figures, "aes-256-gcm", aes_gcm, "openssl speed (target 75%)", "MB/s");
  // Targets: 50% of OpenSSL's rate with the key decoded once.
  bench::Compare(figures, "rsa2048 verify, PEM each call", rsa_verify, "openssl speed (target 50%)",
                 "verifications/s", 0);
  bench::Compare(figures, "ecdsap256 sign, PEM each call", ecdsa_sign, "openssl speed (target 50%)",
                 "signatures/s", 0);
  return 0;
}
