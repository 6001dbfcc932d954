// The engine's own `console` object on every context: its calls go to the inspector sessions
// that enabled Runtime (Runtime.consoleAPICalled) and nowhere else.
#ifndef ZELK_ENGINE_DEBUGGER_CONSOLE_H_
#define ZELK_ENGINE_DEBUGGER_CONSOLE_H_

#include <jsapi.h>

namespace v8 {
namespace internal {
namespace debugger {

bool InstallEngineConsole(JSContext* cx, JS::HandleObject global);

}  // namespace debugger
}  // namespace internal
}  // namespace v8

#endif  // ZELK_ENGINE_DEBUGGER_CONSOLE_H_
