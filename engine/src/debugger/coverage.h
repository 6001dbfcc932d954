// Execution counts from the first script on (zelk_ext::CountCoverageFromStart): a debugger of
// its own that asks for counts and takes every new context as a debuggee before any of its
// script runs. The inspector back end's coverage then reads those counts.
#ifndef ZELK_ENGINE_DEBUGGER_COVERAGE_H_
#define ZELK_ENGINE_DEBUGGER_COVERAGE_H_

#include <jsapi.h>

namespace v8 {
namespace internal {
namespace debugger {

class CoverageKeeper {
 public:
  explicit CoverageKeeper(JSContext* cx) : global_(cx) {}
  bool Start(JSContext* cx);

 private:
  JS::PersistentRootedObject global_;
};

}  // namespace debugger
}  // namespace internal
}  // namespace v8

#endif  // ZELK_ENGINE_DEBUGGER_COVERAGE_H_
