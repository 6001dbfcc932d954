// SHA-256 and AES-256-GCM throughput of the runtime's crypto module beside `openssl speed`
// in the same run: `openssl speed -evp <algorithm> -bytes 16384 -elapsed` measures OpenSSL
// itself on 16 KiB blocks; the script side (bench/crypto/crypto.js, run through the test
// runtime) feeds createHash and createCipheriv 16 KiB Buffers. Both count MB/s of 10^6 bytes.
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
  const std::map<std::string, double> figures =
      bench::RunScript(std::string("'") + runtime + "' '" + script + "' run", dir + "/figures");
  rmdir(dir.c_str());
  if (figures.empty()) {
    printf("the runtime did not run %s\n", script);
    return 1;
  }
  // Targets: 90% of OpenSSL for SHA-256, 75% for AES-256-GCM (which also allocates its output).
  bench::Compare(figures, "sha256", sha256, "openssl speed (target 90%)", "MB/s");
  bench::Compare(figures, "aes-256-gcm", aes_gcm, "openssl speed (target 75%)", "MB/s");
  return 0;
}
