// Reading SpiderMonkey's SavedFrame chains and printing them the way V8 prints stack frames.
#ifndef ZELK_ENGINE_SAVED_FRAMES_H_
#define ZELK_ENGINE_SAVED_FRAMES_H_

#include <jsapi.h>

#include <cstdint>
#include <string>

namespace v8 {
namespace internal {

// One captured frame, as V8's CallSite and StackFrame describe it.
struct FrameInfo {
  std::string file;           // script name; empty for eval code
  std::string function;       // V8's name for the function; empty when it is anonymous
  std::string method;         // the property an accessor was called through, else empty
  std::string type;           // the receiver's type as V8 names it, when known (method calls)
  std::string eval_origin;    // "eval at f (file:3:5)" for code run by eval or Function
  std::string native_caller;  // V8's name of a built-in that called this frame ("Array.map")
  uint32_t line = 0;          // 1-based, 0 when unknown
  uint32_t column = 0;        // 1-based, 0 when unknown
  uint32_t source_id = 0;
  bool is_eval = false;
  bool is_constructor = false;
  bool is_toplevel = false;
};

// Looks up the text of one line of a script the layer compiled; false when unknown.
using SourceLineLookup = bool (*)(JSContext* cx, const std::string& file, uint32_t line,
                                  std::u16string* text);
void SetSourceLineLookup(SourceLineLookup lookup);
bool LookupSourceLine(JSContext* cx, const std::string& file, uint32_t line, std::u16string* text);

// The engine counts columns in characters, V8 in UTF-16 units. `column` (1-based, in characters)
// of a line of a script the layer compiled, as V8 counts it (engine/src/exceptions_hooks.cc);
// unchanged for other scripts.
uint32_t Utf16Column(JSContext* cx, const std::string& file, uint32_t line, uint32_t column);
// The UTF-16 units that the first `count` characters of `text` take (characters past its end
// count one each).
size_t CodePointsToUnits(const std::u16string& text, size_t count);
// The characters that the first `units` UTF-16 units of `text` hold.
size_t UnitsToCodePoints(const std::u16string& text, size_t units);

// The next older frame (self-hosted frames skipped), or null at the bottom of the stack.
JSObject* OlderFrame(JSContext* cx, JS::HandleObject frame);
// The frame itself when it is not self-hosted, else the next older one.
JSObject* FirstVisibleFrame(JSContext* cx, JS::HandleObject frame);

bool ReadFrame(JSContext* cx, JS::HandleObject frame, FrameInfo* info);

// V8's name for a function SpiderMonkey calls `name`; sets `method` for accessors.
std::string V8FunctionName(const std::string& name, std::string* method);

// V8's text for one frame, without the leading "    at ".
std::string FormatFrame(const FrameInfo& info);

// The first line of error.stack: "Name: message" (V8's error-to-string, which ignores
// user overrides of Error.prototype.toString).
std::string ErrorHeader(JSContext* cx, JS::HandleObject error);

// The whole V8-format stack text for `error` with frames starting at `top` (may be null).
std::string FormatStackText(JSContext* cx, JS::HandleObject error, JS::HandleObject top,
                            int32_t limit);

// A new engine string from UTF-8 text.
JSString* NewStringFromUtf8(JSContext* cx, const std::string& text);

}  // namespace internal
}  // namespace v8

#endif  // ZELK_ENGINE_SAVED_FRAMES_H_
