// Execution counts from the first script on (zelk_ext::CountCoverageFromStart): a debugger of
// its own that asks for counts and takes every new context as a debuggee before any of its
// script runs. The inspector back end's coverage then reads those counts.
// The optimising compiler's code counts nothing: while anybody counts, the engine leaves code at
// the tiers that do (HoldExactCounts).
#ifndef ZELK_ENGINE_DEBUGGER_COVERAGE_H_
#define ZELK_ENGINE_DEBUGGER_COVERAGE_H_

#include <jsapi.h>

namespace v8 {
namespace internal {
namespace debugger {

// Adds (on) or drops (off) a hold on exact counts; the optimising compiler is off while any
// hold of the process lasts (its switch is the process's).
void HoldExactCounts(JSContext* cx, bool on);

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
