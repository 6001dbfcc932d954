// The engine's console object: each method reports what it was given to the sessions that
// enabled Runtime, as V8's console does, and does nothing else.
#include "debugger/console.h"

#include <js/PropertyAndElement.h>

#include <array>
#include <cstdio>
#include <string>
#include <utility>

#include "debugger/backend.h"
#include "debugger/sampler.h"

namespace v8 {
namespace internal {
namespace debugger {

namespace {

// How a method reports: all its arguments, those after a failed assertion, a counter's or a
// timer's message, or nothing.
enum class Kind { kArguments, kAssert, kCount, kCountReset, kTime, kTimeEnd, kNothing };

// One row of the console. `name` is the property script calls and `type` is what sessions are
// told, and the two can differ: a call of `warn` is reported as "warning", `groupEnd` as
// "endGroup".
struct Method {
  const char* name;
  const char* type;  // Runtime.consoleAPICalled's type
  Kind kind;
};

// A row's position is also the template argument of its native, so kNatives[i] serves kMethods[i].
// Adding or moving a row needs no other change, as the count and the natives are derived from the
// table. Rows of kNothing, kTime and kCountReset never send their type.
const Method kMethods[] = {
    {"debug", "debug", Kind::kArguments},
    {"error", "error", Kind::kArguments},
    {"info", "info", Kind::kArguments},
    {"log", "log", Kind::kArguments},
    {"warn", "warning", Kind::kArguments},
    {"dir", "dir", Kind::kArguments},
    {"dirxml", "dirxml", Kind::kArguments},
    {"table", "table", Kind::kArguments},
    {"trace", "trace", Kind::kArguments},
    {"group", "startGroup", Kind::kArguments},
    {"groupCollapsed", "startGroupCollapsed", Kind::kArguments},
    {"groupEnd", "endGroup", Kind::kArguments},
    {"clear", "clear", Kind::kArguments},
    {"count", "count", Kind::kCount},
    {"countReset", "count", Kind::kCountReset},
    {"assert", "assert", Kind::kAssert},
    {"markTimeline", "timeStamp", Kind::kNothing},
    {"profile", "profile", Kind::kNothing},
    {"profileEnd", "profileEnd", Kind::kNothing},
    {"timeline", "timeline", Kind::kNothing},
    {"timelineEnd", "timelineEnd", Kind::kNothing},
    {"time", "time", Kind::kTime},
    {"timeEnd", "timeEnd", Kind::kTimeEnd},
    {"timeStamp", "timeStamp", Kind::kArguments},
    {"context", "context", Kind::kNothing},
};

constexpr size_t kMethodCount = sizeof kMethods / sizeof kMethods[0];

// Null while no session asked for console reports, which makes every method return at once:
// counters do not advance and timers do not start in that time.
Backend* ReportingBackend(JSContext* cx) {
  IsolateImpl* isolate = static_cast<IsolateImpl*>(JS_GetContextPrivate(cx));
  Backend* backend = isolate->debugger ? isolate->debugger->backend : nullptr;
  return backend && backend->console_reporting() ? backend : nullptr;
}

// A missing or undefined label is "default", while null becomes "null". Converting an object can
// run its toString; if that throws, the exception is dropped and the label is "default", so the
// console call itself does not throw.
std::u16string Label(JSContext* cx, const JS::CallArgs& args) {
  if (args.length() == 0 || args[0].isUndefined()) return u"default";
  JS::RootedString text(cx, JS::ToString(cx, args[0]));
  if (!text) {
    JS_ClearPendingException(cx);
    return u"default";
  }
  return CopyChars(cx, text);
}

std::u16string FormatMillis(double ms) {
  char text[32];
  snprintf(text, sizeof text, "%.3fms", ms);
  return AsciiToU16(text);
}

bool ConsoleCall(JSContext* cx, const Method& method, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  // Set before any return, so each method gives undefined whichever way it ends.
  args.rval().setUndefined();
  Backend* backend = ReportingBackend(cx);
  if (backend == nullptr) return true;
  JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
  int context_id = backend->ContextIdOfGlobal(global);
  // Id 0 stands for a global that belongs to no reported context; there is nobody to tell.
  if (context_id == 0) return true;
  JS::RootedValueVector values(cx);
  switch (method.kind) {
    case Kind::kNothing:
      return true;
    case Kind::kArguments:
      if (!values.append(args.array(), args.length())) return false;
      break;
    case Kind::kAssert:
      // The condition itself is not reported: assert(false, "a", 1) sends "a" and 1, assert(true,
      // "a") sends nothing, and assert() without arguments counts as failed and sends an empty
      // list.
      if (args.length() > 0 && JS::ToBoolean(args[0])) return true;
      if (args.length() > 1 && !values.append(args.array() + 1, args.length() - 1)) return false;
      break;
    case Kind::kCount:
    case Kind::kCountReset: {
      std::u16string label = Label(cx, args);
      // The lookup makes a missing counter as 0, so the first count reports 1. count(), count(),
      // countReset(), count() give "default: 1", "default: 2", nothing, "default: 1".
      int& count = backend->console_counts()[{context_id, label}];
      if (method.kind == Kind::kCountReset) {
        count = 0;
        return true;
      }
      JSString* text = NewString16(cx, label + u": " + AsciiToU16(std::to_string(++count)));
      if (text == nullptr || !values.append(JS::StringValue(text))) return false;
      break;
    }
    case Kind::kTime:
      // Starting a label that is already running overwrites its start time.
      backend->console_timers()[{context_id, Label(cx, args)}] = MonotonicMicros();
      return true;
    case Kind::kTimeEnd: {
      std::u16string label = Label(cx, args);
      auto& timers = backend->console_timers();
      auto it = timers.find({context_id, label});
      if (it == timers.end()) return true;
      // Microseconds to milliseconds: 1500 elapsed become 1.5, written "1.500ms". The timer is
      // erased, so a second timeEnd of the label finds none and reports nothing.
      double ms = (MonotonicMicros() - it->second) / 1000.0;
      timers.erase(it);
      JSString* text = NewString16(cx, label + u": " + FormatMillis(ms));
      if (text == nullptr || !values.append(JS::StringValue(text))) return false;
      break;
    }
  }
  backend->ConsoleCalled(global, method.type, values);
  return true;
}

// One native per method, each knowing its entry.
template <size_t I>
bool ConsoleMethod(JSContext* cx, unsigned argc, JS::Value* vp) {
  return ConsoleCall(cx, kMethods[I], argc, vp);
}

// A JSNative is a bare function pointer with no room for a row number, so the index pack makes a
// separate function for each row at compile time.
template <size_t... I>
constexpr std::array<JSNative, sizeof...(I)> MakeNatives(std::index_sequence<I...>) {
  return {{&ConsoleMethod<I>...}};
}

constexpr std::array<JSNative, kMethodCount> kNatives =
    MakeNatives(std::make_index_sequence<kMethodCount>());

}  // namespace

bool InstallEngineConsole(JSContext* cx, JS::HandleObject global) {
  // An empty object of its own sits between console and Object.prototype, as the console standard
  // asks.
  JS::RootedObject proto(cx, JS_NewPlainObject(cx));
  if (!proto) return false;
  JS::RootedObject console(cx, JS_NewObjectWithGivenProto(cx, nullptr, proto));
  if (!console) return false;
  for (size_t i = 0; i < kMethodCount; i++) {
    if (!JS_DefineFunction(cx, console, kMethods[i].name, kNatives[i], 0, JSPROP_ENUMERATE)) {
      return false;
    }
  }
  // Attributes 0 leave `console` writable and configurable but not enumerable on the global; its
  // methods are enumerable.
  return JS_DefineProperty(cx, global, "console", console, 0);
}

}  // namespace debugger
}  // namespace internal
}  // namespace v8
