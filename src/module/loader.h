// The default ES module resolution: an import specifier and the URL of the importing module
// become the file: URL of an existing file. Files are tested by opening them; package.json
// files are read once per path and kept on the Environment.
#ifndef SRC_MODULE_LOADER_H_
#define SRC_MODULE_LOADER_H_

#include <optional>
#include <string>

#include "module/package_config.h"
#include "url/url.h"
#include "uv.h"

namespace zelk {

class Environment;

namespace loader {

// Whether a directory's package.json "main" is consulted.
enum PackageMainCheck : bool { CheckMain = true, IgnoreMain = false };

enum CheckFileOptions { LEAVE_OPEN_AFTER_CHECK, CLOSE_AFTER_CHECK };

// The URL of the file `specifier` names from `base`, or nothing.
std::optional<url::URL> Resolve(Environment* env, const std::string& specifier,
                                const url::URL& base, PackageMainCheck check_main = CheckMain);
// The file named by the package.json "main" of the directory `dir`, or nothing.
std::optional<url::URL> ResolveMain(Environment* env, const url::URL& dir);
// The package.json at `path`, read on its first lookup.
const PackageConfig& GetPackageConfig(Environment* env, const std::string& path);
// A descriptor of the regular file (or other non-directory) at `path`, or nothing; with
// CLOSE_AFTER_CHECK the descriptor is closed again and only tells that the file exists.
std::optional<uv_file> CheckFile(const std::string& path,
                                 CheckFileOptions options = CLOSE_AFTER_CHECK);

}  // namespace loader
}  // namespace zelk

#endif  // SRC_MODULE_LOADER_H_
