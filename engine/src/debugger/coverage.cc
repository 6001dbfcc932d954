/*
 * Turns on execution counting for an isolate, and keeps the Ion compiler off for the whole process
 * while holds on exact counts last. CountCoverageFromStart makes one keeper per isolate; its Start
 * runs a small script in a debugger global, roots that global and only then adds a hold. A keeper
 * that fails to start is deleted and leaves no hold behind.
 */
#include "debugger/coverage.h"

#include <js/CompilationAndEvaluation.h>
#include <js/SourceText.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "debugger/backend.h"

namespace v8 {
namespace internal {
namespace debugger {

namespace {

const char kKeeperSource[] =
    "const keeper = new Debugger();\n"
    "keeper.collectCoverageInfo = true;\n"
    "keeper.onNewGlobalObject = (global) => {\n"
    "  try {\n"
    "    keeper.addDebuggee(global);\n"
    "  } catch (e) {\n"
    "    // a context made while script of another one runs: counted from its next script\n"
    "  }\n"
    "};\n";

std::mutex holds_mutex;
int holds = 0;  // guarded by holds_mutex

}  // namespace

void HoldExactCounts(JSContext* cx, bool on) {
  std::lock_guard<std::mutex> lock(holds_mutex);
  const int before = holds;
  holds = std::max(0, holds + (on ? 1 : -1));
  // Only a step between zero and some holds touches the switch: 1 to 2 changes nothing, 1 to 0
  // turns Ion on again.
  if ((before == 0) != (holds == 0))
    JS_SetGlobalJitCompilerOption(cx, JSJITCOMPILER_ION_ENABLE, holds == 0 ? 1 : 0);
}

bool CoverageKeeper::Start(JSContext* cx) {
  JS::RootedObject global(cx, NewDebuggerGlobal(cx));
  if (!global) return false;
  JSAutoRealm realm(cx, global);
  JS::CompileOptions options(cx);
  options.setFileAndLine("zelk:inspector/coverage", 1);
  JS::SourceText<mozilla::Utf8Unit> text;
  JS::RootedValue result(cx);
  if (!text.init(cx, kKeeperSource, strlen(kKeeperSource), JS::SourceOwnership::Borrowed) ||
      !JS::Evaluate(cx, options, text, &result)) {
    return false;
  }
  // Rooting the global keeps the Debugger and its hook alive after the script has run.
  global_ = global;
  HoldExactCounts(cx, true);
  return true;
}

}  // namespace debugger
}  // namespace internal

namespace zelk_ext {

void CountCoverageFromStart(Isolate* isolate) {
  internal::IsolateImpl* impl = internal::Impl(isolate);
  internal::debugger::DebuggerState* state = internal::debugger::StateOf(impl);
  if (state->coverage != nullptr) return;
  auto* keeper = new internal::debugger::CoverageKeeper(impl->cx);
  if (!keeper->Start(impl->cx)) {
    JS_ClearPendingException(impl->cx);
    delete keeper;
    return;
  }
  state->coverage = keeper;
}

}  // namespace zelk_ext
}  // namespace v8
