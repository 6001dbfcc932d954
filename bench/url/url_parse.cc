// URLs parsed per second: a fixed mix of 10,000 real-looking URLs (web pages with paths,
// queries and fragments, credentials and ports, IP addresses, international names, file and
// mailto URLs, and relative references against a base) through the native parser, and then
// through `new URL` in the runtime (bench/url/url.js, given the same list in a file) beside
// it. The runtime also runs bench/url/bench-querystring.js, which prints querystring.parse of
// a long query beside its own baseline. Script figures are "name: value unit" lines.
//
//   bench_url [seconds [runtime]]

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "../script_figures.h"
#include "url/url.h"

namespace {

using zelk::url::URL;
using zelk::url::url_data;

struct Input {
  std::string text;
  bool relative;
};

class Random {
 public:
  uint32_t Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state_ >> 33);
  }
  template <size_t N>
  const char* Pick(const char* const (&list)[N]) {
    return list[Next() % N];
  }

 private:
  uint64_t state_ = 0x2545F4914F6CDD1DULL;
};

const char* const kHosts[] = {
    "www.example.com",    "api.example.org", "cdn.static-assets.net", "news.ycombinator.com",
    "en.wikipedia.org",   "github.com",      "mail.google.com",       "EXAMPLE.COM",
    "shop.example.co.uk", "localhost",       "sub.domain.example.io", "docs.python.org",
};
const char* const kIdnHosts[] = {"mañana.example", "bücher.de", "日本語.jp", "пример.рф"};
const char* const kWords[] = {"index", "users", "api",     "v2",  "search",  "products",
                              "blog",  "2018",  "assets",  "img", "article", "view",
                              "edit",  "a b",   "%7Euser", "..",  ".",       "caf\xc3\xa9"};
const char* const kKeys[] = {"q", "id", "page", "sort", "utm_source", "lang", "ref", "s"};
const char* const kValues[] = {"1",  "hello+world", "desc", "newsletter",       "en-US",
                               "42", "a%20b",       "x'y",  "\xc3\xa9t\xc3\xa9"};
const char* const kExtensions[] = {"", ".html", ".php", ".json", ".png", "/"};

std::string MakePath(Random* r) {
  std::string path;
  int depth = 1 + r->Next() % 4;
  for (int i = 0; i < depth; i++) {
    path += "/";
    path += r->Pick(kWords);
  }
  path += r->Pick(kExtensions);
  return path;
}

std::string MakeQuery(Random* r) {
  std::string query;
  int pairs = r->Next() % 4;
  for (int i = 0; i < pairs; i++) {
    query += i == 0 ? "?" : "&";
    query += r->Pick(kKeys);
    query += "=";
    query += r->Pick(kValues);
  }
  return query;
}

Input MakeInput(Random* r) {
  uint32_t kind = r->Next() % 100;
  std::string s;
  if (kind < 55) {
    s = (r->Next() % 3 == 0 ? "http://" : "https://");
    s += r->Pick(kHosts);
    s += MakePath(r) + MakeQuery(r);
    if (r->Next() % 5 == 0) s += "#section-" + std::to_string(r->Next() % 20);
  } else if (kind < 62) {
    s = "https://user:p%40ss@" + std::string(r->Pick(kHosts)) + ":" +
        std::to_string(1024 + r->Next() % 60000) + MakePath(r);
  } else if (kind < 68) {
    s = "http://" + std::to_string(r->Next() % 256) + "." + std::to_string(r->Next() % 256) +
        ".0." + std::to_string(1 + r->Next() % 254) + ":8080" + MakePath(r);
  } else if (kind < 71) {
    s = "http://[2001:db8::" + std::to_string(r->Next() % 9999) + "]/" + r->Pick(kWords);
  } else if (kind < 75) {
    s = "https://" + std::string(r->Pick(kIdnHosts)) + MakePath(r);
  } else if (kind < 81) {
    s = "file:///home/user" + MakePath(r);
  } else if (kind < 84) {
    s = "mailto:someone@" + std::string(r->Pick(kHosts)) + "?subject=Hello%20there";
  } else if (kind < 87) {
    s = "ws://" + std::string(r->Pick(kHosts)) + "/socket" + MakeQuery(r);
  } else {
    // Relative references, resolved against the base.
    switch (r->Next() % 4) {
      case 0:
        s = MakePath(r).substr(1);
        break;
      case 1:
        s = MakePath(r) + MakeQuery(r);
        break;
      case 2:
        s = "../" + std::string(r->Pick(kWords)) + "?" + r->Pick(kKeys) + "=1";
        break;
      default:
        s = "//" + std::string(r->Pick(kHosts)) + MakePath(r);
    }
    return {s, true};
  }
  return {s, false};
}

constexpr char kBase[] = "https://www.example.com/dir/sub/page.html?x=1#top";

// The list for the script: the base on the first line ("B <base>"), then one URL a line,
// "A <url>" or, for one to resolve against the base, "R <url>". No URL holds a newline.
bool WriteList(const std::vector<Input>& inputs, const std::string& path) {
  FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) return false;
  std::fprintf(out, "B %s\n", kBase);
  for (const Input& in : inputs)
    std::fprintf(out, "%c %s\n", in.relative ? 'R' : 'A', in.text.c_str());
  return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  const std::string runtime = argc > 2 ? argv[2] : ZELK_BENCH_RUNTIME;
  Random random;
  std::vector<Input> inputs;
  inputs.reserve(10000);
  for (int i = 0; i < 10000; i++) inputs.push_back(MakeInput(&random));
  const URL base(kBase);

  size_t bytes = 0;
  for (const Input& in : inputs) bytes += in.text.size();

  using Clock = std::chrono::steady_clock;
  uint64_t parsed = 0;
  uint64_t failed = 0;
  size_t checksum = 0;
  // Processor time too: on a busy machine wall time counts other processes' turns.
  const std::clock_t cpu_start = std::clock();
  auto start = Clock::now();
  double elapsed = 0;
  do {
    for (const Input& in : inputs) {
      URL url(in.text.data(), in.text.size(), in.relative ? &base : nullptr);
      if (url.flags() & zelk::url::URL_FLAGS_FAILED) failed++;
      checksum += url.host().size() + url.context().path.size();
    }
    parsed += inputs.size();
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds);

  const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  const double native_rate = parsed / cpu;
  std::printf(
      "url parse: %.0f URLs/s per CPU second, %.0f URLs/s (%.1f MB/s) wall, %llu parsed, "
      "%llu failed per pass of %zu, checksum %zu\n",
      native_rate, parsed / elapsed, bytes * (parsed / inputs.size()) / elapsed / 1e6,
      static_cast<unsigned long long>(parsed),
      static_cast<unsigned long long>(failed / (parsed / inputs.size())), inputs.size(), checksum);

  char dir_template[] = "/tmp/zelk-bench-url-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) return 1;
  const std::string dir = dir_template;
  const std::string list = dir + "/urls";
  const std::string output = dir + "/figures";
  const std::string time_arg = " '" + std::to_string(seconds) + "'";
  auto script = [&runtime](const char* path) { return "'" + runtime + "' '" + path + "'"; };
  int status = 1;
  if (WriteList(inputs, list)) {
    // A relative input costs the script two parses: new URL(input, base) parses its base too.
    const std::map<std::string, double> url_figures =
        bench::RunScript(script(ZELK_BENCH_URL_SCRIPT) + " '" + list + "'" + time_arg, output);
    bench::Compare(url_figures, "new URL", native_rate, "the native parser",
                   "URLs/s per CPU second", 0);
    const std::map<std::string, double> qs_figures =
        bench::RunScript(script(ZELK_BENCH_QS_SCRIPT) + time_arg, output);
    auto baseline = qs_figures.find("split and decodeURIComponent");
    if (baseline != qs_figures.end()) {
      bench::Compare(qs_figures, "querystring.parse", baseline->second,
                     "split and decodeURIComponent", "parses/s per CPU second", 0);
    }
    if (!url_figures.empty() && !qs_figures.empty()) status = 0;
  }
  unlink(list.c_str());
  rmdir(dir.c_str());
  return status;
}
