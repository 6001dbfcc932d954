#ifndef BENCH_SCRIPT_FIGURES_H_
#define BENCH_SCRIPT_FIGURES_H_

// For native benchmarks that run a script benchmark in the runtime and set its figures beside
// their own baselines. The script prints one "name: value unit" line per figure.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace bench {

// Runs `command` (a shell command line) with its output going to the file `output`, shows that
// output indented and returns the figures in it by name; empty when the command failed.
inline std::map<std::string, double> RunScript(const std::string& command,
                                               const std::string& output) {
  std::map<std::string, double> figures;
  const int status = std::system((command + " >'" + output + "' 2>&1").c_str());
  FILE* out = std::fopen(output.c_str(), "r");
  if (out == nullptr) return figures;
  char line[512];
  while (std::fgets(line, sizeof(line), out) != nullptr) {
    std::fputs("   ", stdout);
    std::fputs(line, stdout);
    char name[128];
    double value;
    if (std::sscanf(line, "%127[^:]: %lf", name, &value) == 2) figures[name] = value;
  }
  std::fclose(out);
  unlink(output.c_str());
  if (status != 0) figures.clear();
  return figures;
}

// Prints the figure `name` beside its baseline and their ratio.
inline void Compare(const std::map<std::string, double>& figures, const char* name, double baseline,
                    const char* baseline_name, const char* unit, int decimals = 1) {
  auto it = figures.find(name);
  if (it == figures.end()) {
    std::printf("%s: no figure from the runtime\n", name);
    return;
  }
  std::printf("%s: %.*f %s beside %s %.*f %s: %.0f%%\n", name, decimals, it->second, unit,
              baseline_name, decimals, baseline, unit, 100 * it->second / baseline);
}

}  // namespace bench

#endif  // BENCH_SCRIPT_FIGURES_H_
