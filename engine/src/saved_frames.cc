// SavedFrame chains read and printed in V8's stack-frame text.
#include "saved-frames.h"

#include "api-internal.h"

#include <js/CharacterEncoding.h>
#include <js/Conversions.h>
#include <js/Exception.h>
#include <js/PropertyAndElement.h>
#include <js/SavedFrameAPI.h>
#include <js/String.h>

#include <atomic>
#include <cstring>

namespace v8 {
namespace internal {

namespace {

std::atomic<SourceLineLookup> g_source_line_lookup{nullptr};

constexpr JS::SavedFrameSelfHosted kSkipSelfHosted = JS::SavedFrameSelfHosted::Exclude;

// SpiderMonkey names code run by eval "<caller file> line <N> > eval" (and "> Function" for the
// Function constructor), nesting for eval inside eval.
bool SplitEvalSource(const std::string& source, std::string* outer, uint32_t* line) {
  for (const char* kind : {" > eval", " > Function"}) {
    size_t klen = strlen(kind);
    if (source.size() <= klen || source.compare(source.size() - klen, klen, kind) != 0) continue;
    std::string rest = source.substr(0, source.size() - klen);
    size_t at = rest.rfind(" line ");
    if (at == std::string::npos) return false;
    std::string digits = rest.substr(at + 6);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    *outer = rest.substr(0, at);
    *line = static_cast<uint32_t>(std::stoul(digits));
    return true;
  }
  return false;
}

bool IsIdentifierChar(char16_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c > 0x7f;
}

bool StartsWithKeyword(const std::u16string& text, size_t at, const char* word) {
  size_t n = strlen(word);
  if (at + n > text.size()) return false;
  for (size_t i = 0; i < n; i++) {
    if (text[at + i] != static_cast<char16_t>(word[i])) return false;
  }
  return at + n == text.size() || !IsIdentifierChar(text[at + n]);
}

struct RawFrame {
  std::string source;
  std::string function;
  uint32_t line = 0;
  uint32_t column = 0;
  uint32_t source_id = 0;
  bool has_function = false;
};

bool ReadRaw(JSContext* cx, JS::HandleObject frame, RawFrame* raw) {
  JS::RootedString str(cx);
  JS::GetSavedFrameSource(cx, nullptr, frame, &str, kSkipSelfHosted);
  if (str) raw->source = ToUtf8(cx, str);
  JS::GetSavedFrameLine(cx, nullptr, frame, &raw->line, kSkipSelfHosted);
  JS::GetSavedFrameColumn(cx, nullptr, frame, &raw->column, kSkipSelfHosted);
  JS::GetSavedFrameSourceId(cx, nullptr, frame, &raw->source_id, kSkipSelfHosted);
  str = nullptr;
  JS::GetSavedFrameFunctionDisplayName(cx, nullptr, frame, &str, kSkipSelfHosted);
  raw->has_function = str != nullptr;
  if (str) raw->function = ToUtf8(cx, str);
  return true;
}

// Whether `new` at text[at] constructs a named callee (`new Foo(`, `new a.b(`) rather than an
// expression (`new (class {})`, `new class {}`).
bool ConstructsByName(const std::u16string& text, size_t at) {
  at += 3;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) at++;
  return at < text.size() && IsIdentifierChar(text[at]) && !StartsWithKeyword(text, at, "class");
}

// The caller's frame points at the call expression; "new" or "super" there means the frame
// above it runs a constructor. Native frames are not recorded, so an anonymous function under
// `new Foo(` is a callback of a native constructor instead (the executor of `new Promise(...)`).
bool CalledAsConstructor(JSContext* cx, const RawFrame& caller, const std::string& function) {
  if (caller.line == 0 || caller.column == 0) return false;
  std::u16string text;
  if (!LookupSourceLine(cx, caller.source, caller.line, &text)) return false;
  size_t at = caller.column - 1;
  if (StartsWithKeyword(text, at, "super")) return true;
  if (!StartsWithKeyword(text, at, "new")) return false;
  return !function.empty() || !ConstructsByName(text, at);
}

std::string Location(const std::string& file, uint32_t line, uint32_t column) {
  std::string out = file.empty() ? "<anonymous>" : file;
  if (line) {
    out += ":" + std::to_string(line);
    if (column) out += ":" + std::to_string(column);
  }
  return out;
}

// "eval at fn (file:line:col)" for code that `outer` ran with eval at line `line`; the frame that
// called eval is looked for further down the stack to name the function and column.
std::string EvalOrigin(JSContext* cx, JS::HandleObject from, const std::string& outer,
                       uint32_t line) {
  std::string fn = "<anonymous>";
  uint32_t column = 0;
  JS::RootedObject f(cx, from);
  for (int guard = 0; f && guard < 256; guard++) {
    RawFrame raw;
    ReadRaw(cx, f, &raw);
    if (raw.source == outer && raw.line == line) {
      std::string method;
      std::string name = V8FunctionName(raw.function, &method);
      if (!name.empty()) fn = name;
      column = raw.column;
      break;
    }
    f = OlderFrame(cx, f);
  }
  std::string inner_outer;
  uint32_t inner_line;
  std::string where;
  if (SplitEvalSource(outer, &inner_outer, &inner_line)) {
    where = EvalOrigin(cx, f ? JS::HandleObject(f) : from, inner_outer, inner_line) + ", " +
            Location(std::string(), line, column);
  } else {
    where = Location(outer, line, column);
  }
  return "eval at " + fn + " (" + where + ")";
}

}  // namespace

void SetSourceLineLookup(SourceLineLookup lookup) {
  g_source_line_lookup = lookup;
}

bool LookupSourceLine(JSContext* cx, const std::string& file, uint32_t line, std::u16string* text) {
  SourceLineLookup lookup = g_source_line_lookup;
  return lookup && lookup(cx, file, line, text);
}

JSString* NewStringFromUtf8(JSContext* cx, const std::string& text) {
  return NewStringFromUtf8(cx, text.data(), text.size());
}

// The accessors skip self-hosted frames by themselves; a chain that holds nothing else from
// `frame` on reads as "access denied".
JSObject* FirstVisibleFrame(JSContext* cx, JS::HandleObject frame) {
  if (!frame) return nullptr;
  uint32_t line;
  if (JS::GetSavedFrameLine(cx, nullptr, frame, &line, kSkipSelfHosted) !=
      JS::SavedFrameResult::Ok) {
    return nullptr;
  }
  return frame;
}

JSObject* OlderFrame(JSContext* cx, JS::HandleObject frame) {
  if (!frame) return nullptr;
  JS::RootedObject parent(cx);
  JS::GetSavedFrameParent(cx, nullptr, frame, &parent, kSkipSelfHosted);
  return FirstVisibleFrame(cx, parent);
}

bool ReadFrame(JSContext* cx, JS::HandleObject frame, FrameInfo* info) {
  RawFrame raw;
  ReadRaw(cx, frame, &raw);
  *info = FrameInfo();
  info->line = raw.line;
  info->column = raw.column;
  info->source_id = raw.source_id;
  info->function = V8FunctionName(raw.function, &info->method);
  JS::RootedObject older(cx, OlderFrame(cx, frame));
  std::string outer;
  uint32_t eval_line = 0;
  if (SplitEvalSource(raw.source, &outer, &eval_line)) {
    info->is_eval = true;
    info->eval_origin = EvalOrigin(cx, older, outer, eval_line);
    if (!raw.has_function) info->function = "eval";
  } else {
    info->file = raw.source;
  }
  if (older) {
    RawFrame caller;
    ReadRaw(cx, older, &caller);
    info->is_constructor = CalledAsConstructor(cx, caller, info->function);
  }
  info->is_toplevel = !info->is_constructor;
  return true;
}

std::string FormatFrame(const FrameInfo& info) {
  std::string location =
      info.is_eval ? info.eval_origin + ", " + Location(std::string(), info.line, info.column)
                   : Location(info.file, info.line, info.column);
  if (info.is_constructor) {
    return "new " + (info.function.empty() ? std::string("<anonymous>") : info.function) + " (" +
           location + ")";
  }
  if (info.function.empty()) return location;
  // An accessor called through a property of another name (always so: "get x" is no "x").
  std::string alias = info.method.empty() ? std::string() : " [as " + info.method + "]";
  return info.function + alias + " (" + location + ")";
}

namespace {

// Reads a property as text; `fallback` when it is undefined. False when script threw.
bool PropertyText(JSContext* cx, JS::HandleObject obj, const char* name, const char* fallback,
                  std::string* out) {
  JS::RootedValue v(cx);
  if (!JS_GetProperty(cx, obj, name, &v)) return false;
  if (v.isUndefined()) {
    *out = fallback;
    return true;
  }
  JSString* s = JS::ToString(cx, v);
  if (!s) return false;
  *out = ToUtf8(cx, s);
  return true;
}

}  // namespace

std::string ErrorHeader(JSContext* cx, JS::HandleObject error) {
  std::string name, message;
  if (!PropertyText(cx, error, "name", "Error", &name) ||
      !PropertyText(cx, error, "message", "", &message)) {
    JS_ClearPendingException(cx);
    return "<error>";
  }
  if (name.empty()) return message;
  if (message.empty()) return name;
  return name + ": " + message;
}

std::string FormatStackText(JSContext* cx, JS::HandleObject error, JS::HandleObject top,
                            int32_t limit) {
  std::string text = ErrorHeader(cx, error);
  JS::RootedObject frame(cx, FirstVisibleFrame(cx, top));
  for (int32_t i = 0; frame && i < limit; i++) {
    FrameInfo info;
    ReadFrame(cx, frame, &info);
    text += "\n    at " + FormatFrame(info);
    frame = OlderFrame(cx, frame);
  }
  return text;
}

}  // namespace internal
}  // namespace v8
