// What the ES module loader keeps for each Environment, for the Environment's lifetime: the
// module wrappers by their module's identity hash, and the package.json files the resolver
// has read, by path.
#ifndef SRC_MODULE_MODULE_STATE_H_
#define SRC_MODULE_MODULE_STATE_H_

#include <string>
#include <unordered_map>

#include "core/binding_state.h"
#include "module/package_config.h"

namespace zelk {
namespace loader {

class ModuleWrap;

class ModuleState : public BindingState<ModuleState, Environment::BindingSlot::kModule> {
 public:
  std::unordered_multimap<int, ModuleWrap*> hash_to_module_map;
  std::unordered_map<std::string, PackageConfig> package_json_cache;
};

}  // namespace loader
}  // namespace zelk

#endif  // SRC_MODULE_MODULE_STATE_H_
