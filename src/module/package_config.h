// What the ES module resolver keeps of one package.json file.
#ifndef SRC_MODULE_PACKAGE_CONFIG_H_
#define SRC_MODULE_PACKAGE_CONFIG_H_

#include <string>

namespace zelk {
namespace loader {

struct PackageConfig {
  enum class Exists { Yes, No };
  enum class IsValid { Yes, No };
  enum class HasMain { Yes, No };

  Exists exists;
  IsValid is_valid;
  HasMain has_main;
  std::string main;
};

}  // namespace loader
}  // namespace zelk

#endif  // SRC_MODULE_PACKAGE_CONFIG_H_
