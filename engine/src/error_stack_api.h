// V8's script-visible error machinery, emulated on every context: error.stack in V8's text,
// Error.captureStackTrace, Error.stackTraceLimit, Error.prepareStackTrace with CallSite objects,
// plus the engine's own console object, Atomics.wake and JSON.parse's texts.
#ifndef ZELK_ENGINE_ERROR_STACK_API_H_
#define ZELK_ENGINE_ERROR_STACK_API_H_

#include <jsapi.h>

namespace v8 {
namespace internal {

// Installs everything above on `global` (the current realm's global).
bool InstallErrorStackApi(JSContext* cx, JS::HandleObject global);

// Error.stackTraceLimit of the current realm, clamped to [0, 10000]; -1 when it is not a
// number (V8 then captures no stack at all).
int CurrentStackTraceLimit(JSContext* cx);

// JSON.parse with V8's texts for malformed input (engine/src/json_parse.cc): the function as
// ParseJson, installed on `global`'s JSON object.
bool ParseJson(JSContext* cx, JS::HandleString text, JS::HandleValue reviver,
               JS::MutableHandleValue out);
bool InstallJsonParse(JSContext* cx, JS::HandleObject global);

}  // namespace internal
}  // namespace v8

#endif  // ZELK_ENGINE_ERROR_STACK_API_H_
