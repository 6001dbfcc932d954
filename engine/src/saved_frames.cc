// SavedFrame chains read and printed in V8's stack-frame text.
#include "saved_frames.h"

#include "api_internal.h"
#include "function_index.h"

#include <js/CharacterEncoding.h>
#include <js/Conversions.h>
#include <js/Exception.h>
#include <js/PropertyAndElement.h>
#include <js/SavedFrameAPI.h>
#include <js/String.h>
#include <js/Wrapper.h>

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

// Whether frames hidden from the reader (the inspector back end's) called the frame `frame`
// reads as: what the line of the caller shown calls is then not that frame, which the back
// end called as it calls top-level code.
bool CallerHidden(JSContext* cx, JS::HandleObject frame) {
  if (js::IsWrapper(frame)) return false;
  JS::RootedObject shown(cx, js::GetFirstSubsumedSavedFrame(cx, nullptr, frame, kSkipSelfHosted));
  if (!shown) return false;
  // The caller with every frame seen, past the built-ins' own (self-hosted) frames.
  JS::RootedObject parent(cx);
  JS::GetSavedFrameParent(cx, BackendPrincipals(), shown, &parent, kSkipSelfHosted);
  if (!parent || js::IsWrapper(parent)) return false;
  JS::RootedObject caller(
      cx, js::GetFirstSubsumedSavedFrame(cx, BackendPrincipals(), parent, kSkipSelfHosted));
  return caller && js::GetFirstSubsumedSavedFrame(cx, nullptr, caller, kSkipSelfHosted) != caller;
}

struct RawFrame {
  std::string source;
  std::string function;
  uint32_t line = 0;
  uint32_t column = 0;         // in UTF-16 units
  uint32_t engine_column = 0;  // in characters
  uint32_t source_id = 0;
  bool has_function = false;
};

bool ReadRaw(JSContext* cx, JS::HandleObject frame, RawFrame* raw) {
  JS::RootedString str(cx);
  JS::GetSavedFrameSource(cx, nullptr, frame, &str, kSkipSelfHosted);
  if (str) raw->source = ToUtf8(cx, str);
  JS::GetSavedFrameLine(cx, nullptr, frame, &raw->line, kSkipSelfHosted);
  JS::GetSavedFrameColumn(cx, nullptr, frame, &raw->engine_column, kSkipSelfHosted);
  raw->column = Utf16Column(cx, raw->source, raw->line, raw->engine_column);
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

// What the call expression in the caller's frame says of the frame above it: whether it runs a
// constructor and what its receiver is. The engine places a call at the callee's name (`f(`,
// `a.f(`), at the argument list for computed and optional calls (`a[k](`, `a?.f(`), and a
// construction at `new`. Native frames are not recorded: when the callee named there is not the
// frame's function, a native (or a bound function) called it, and the receiver is not known.
enum class Receiver { kUnknown, kNone, kObject };
struct CallShape {
  bool constructs = false;
  Receiver receiver = Receiver::kUnknown;
  std::string alias;   // the property a method was called through, when not its own name
  std::string native;  // V8's name of a native frame between caller and callee ("Array.map")
  std::string object;  // the identifier a method was called on (`a` of `a.f(`), when one
};

bool IsSpace(char16_t c) {
  return c == ' ' || c == '\t';
}

// The index of the last non-space character before `at`, or npos.
size_t PreviousChar(const std::u16string& text, size_t at) {
  while (at > 0 && IsSpace(text[at - 1])) at--;
  return at == 0 ? std::u16string::npos : at - 1;
}

std::string AsciiText(const std::u16string& text, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; i++) out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  return out;
}

// The text of argument `n` of the argument list opening at `open`, or "?" when the line ends
// first.
std::string ArgumentText(const std::u16string& text, size_t open, int n) {
  int depth = 0, argument = 0;
  size_t start = open + 1;
  for (size_t i = open + 1; i < text.size(); i++) {
    char16_t c = text[i];
    if (c == '(' || c == '[' || c == '{') depth++;
    if ((c == ')' || c == ']' || c == '}') && depth > 0) {
      depth--;
      continue;
    }
    if (depth == 0 && (c == ',' || c == ')')) {
      if (argument == n) {
        size_t from = start, to = i;
        while (from < to && IsSpace(text[from])) from++;
        while (to > from && IsSpace(text[to - 1])) to--;
        return AsciiText(text, from, to);
      }
      if (c == ')') return std::string();
      argument++;
      start = i + 1;
    }
  }
  return "?";
}

bool NameMatches(const std::string& function, const std::string& property) {
  if (function.empty() || property.empty()) return false;
  if (function == property || function == "get " + property || function == "set " + property) {
    return true;
  }
  return function.size() > property.size() &&
         function.compare(function.size() - property.size(), property.size(), property) == 0 &&
         function[function.size() - property.size() - 1] == '.';
}

// The receiver that argument `n` of the argument list after `name_end` passes on.
Receiver ArgumentReceiver(const std::u16string& text, size_t name_end, int n) {
  size_t open = name_end;
  while (open < text.size() && IsSpace(text[open])) open++;
  if (open >= text.size() || text[open] != '(') return Receiver::kUnknown;
  std::string receiver = ArgumentText(text, open, n);
  if (receiver == "?") return Receiver::kUnknown;
  if (receiver.empty() || receiver == "undefined" || receiver == "null" || receiver == "void 0") {
    return Receiver::kNone;
  }
  return Receiver::kObject;
}

// The receiver of `f.call(r)`, `f.apply(r)` and `Reflect.apply(f, r)` at `at` (the method name).
Receiver ForwardedReceiver(const std::u16string& text, size_t at, size_t dot, size_t name_end) {
  size_t object_end = dot;
  while (object_end > 0 && IsSpace(text[object_end - 1])) object_end--;
  bool reflect = object_end >= 7 && AsciiText(text, object_end - 7, object_end) == "Reflect" &&
                 (object_end == 7 || !IsIdentifierChar(text[object_end - 8]));
  bool apply = AsciiText(text, at, name_end) == "apply";
  return ArgumentReceiver(text, name_end, reflect && apply ? 1 : 0);
}

// Built-in methods that call back into script, by the name a call site uses for them, with
// V8's name of their frame; `object` requires the name of the object before the dot. Their
// callbacks get no receiver unless `holder` (JSON.parse's reviver gets the object it revives).
struct NativeCaller {
  const char* object;
  const char* name;
  const char* frame;
  bool holder;
};
const NativeCaller kNativeCallers[] = {
    {nullptr, "map", "Array.map", false},
    {nullptr, "forEach", "Array.forEach", false},
    {nullptr, "filter", "Array.filter", false},
    {nullptr, "reduce", "Array.reduce", false},
    {nullptr, "reduceRight", "Array.reduceRight", false},
    {nullptr, "some", "Array.some", false},
    {nullptr, "every", "Array.every", false},
    {nullptr, "find", "Array.find", false},
    {nullptr, "findIndex", "Array.findIndex", false},
    {nullptr, "flatMap", "Array.flatMap", false},
    {nullptr, "sort", "Array.sort", false},
    {nullptr, "replace", "String.replace", false},
    {"JSON", "parse", "JSON.parse", true},
    {"JSON", "stringify", "JSON.stringify", true},
    {"Array", "from", "Function.from", false},
};

// The identifier that ends just before `dot` (the object of `a.name`), or "".
std::string ObjectName(const std::u16string& text, size_t dot) {
  size_t end = dot;
  while (end > 0 && IsSpace(text[end - 1])) end--;
  size_t start = end;
  while (start > 0 && IsIdentifierChar(text[start - 1])) start--;
  return AsciiText(text, start, end);
}

// A call of `name` (text[from, to)) as a method, `a.name(`, or as a plain function, `name(`.
void NamedCall(const std::u16string& text, size_t from, size_t to, const std::string& function,
               CallShape* shape) {
  std::string name = AsciiText(text, from, to);
  size_t dot = PreviousChar(text, from);
  bool member = dot != std::u16string::npos && text[dot] == '.';
  if (member && (name == "call" || name == "apply")) {
    shape->receiver = ForwardedReceiver(text, from, dot, to);
    return;
  }
  // The runtime's call with a cleanup, callThenCleanup(fn, receiver, ...), through which its
  // modules run application code: a native, so the frame above is the callee's.
  if (!member && name == "callThenCleanup") {
    shape->receiver = ArgumentReceiver(text, to, 1);
    return;
  }
  if (NameMatches(function, name)) {
    shape->receiver = member ? Receiver::kObject : Receiver::kNone;
    if (member) shape->object = ObjectName(text, dot);
    return;
  }
  if (!member) {
    // A plain call of an anonymous function passes no receiver.
    if (function.empty()) shape->receiver = Receiver::kNone;
    return;
  }
  // A method of another name: a built-in that called back, or this function stored under a
  // second name (V8 shows "Type.fn [as name]").
  std::string object = ObjectName(text, dot);
  for (const NativeCaller& native : kNativeCallers) {
    if (name != native.name || (native.object != nullptr && object != native.object)) continue;
    shape->native = native.frame;
    shape->receiver = native.holder ? Receiver::kUnknown : Receiver::kNone;
    return;
  }
  shape->alias = name;
  shape->receiver = Receiver::kObject;
  shape->object = object;
}

bool IsAccessorName(const std::string& function) {
  return function.compare(0, 4, "get ") == 0 || function.compare(0, 4, "set ") == 0;
}

CallShape ShapeOfCall(JSContext* cx, const RawFrame& caller, const std::string& function) {
  CallShape shape;
  if (caller.line == 0 || caller.column == 0) return shape;
  std::u16string text;
  if (!LookupSourceLine(cx, caller.source, caller.line, &text)) return shape;
  size_t at = caller.column - 1;
  if (at >= text.size()) return shape;
  // An accessor runs for a property read or write, never as a constructor, whatever expression
  // the caller's position begins (`new S().g` is placed at `new`).
  if (IsAccessorName(function)) {
    shape.receiver = Receiver::kObject;
    return shape;
  }
  if (StartsWithKeyword(text, at, "super")) {
    shape.constructs = true;
    return shape;
  }
  if (StartsWithKeyword(text, at, "new")) {
    // An anonymous function under `new Foo(` is a callback of a native constructor (the
    // executor of `new Promise(...)`), called without a receiver.
    shape.constructs = !function.empty() || !ConstructsByName(text, at);
    if (!shape.constructs) shape.receiver = Receiver::kNone;
    return shape;
  }
  char16_t c = text[at];
  if (IsIdentifierChar(c)) {
    size_t end = at;
    while (end < text.size() && IsIdentifierChar(text[end])) end++;
    NamedCall(text, at, end, function, &shape);
  } else if (c == '(') {
    size_t prev = PreviousChar(text, at);
    if (prev == std::u16string::npos) return shape;
    if (text[prev] == ']') {
      shape.receiver = Receiver::kObject;
    } else if (IsIdentifierChar(text[prev])) {
      size_t start = prev;
      while (start > 0 && IsIdentifierChar(text[start - 1])) start--;
      NamedCall(text, start, prev + 1, function, &shape);
    }
  } else if (c == '\'' || c == '"' || c == '`') {
    size_t prev = PreviousChar(text, at);
    if (prev != std::u16string::npos && text[prev] == '[') shape.receiver = Receiver::kObject;
  }
  return shape;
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

namespace {

bool PairAt(const std::u16string& text, size_t at) {
  return at + 1 < text.size() && text[at] >= 0xD800 && text[at] <= 0xDBFF &&
         text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF;
}

}  // namespace

size_t CodePointsToUnits(const std::u16string& text, size_t count) {
  size_t at = 0;
  for (; count > 0 && at < text.size(); count--) at += PairAt(text, at) ? 2 : 1;
  return at + count;
}

size_t UnitsToCodePoints(const std::u16string& text, size_t units) {
  size_t characters = 0;
  for (size_t at = 0; at < units; characters++) at += PairAt(text, at) && at + 1 < units ? 2 : 1;
  return characters;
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
  CallShape shape;
  // Top-level code (a module's body, a script run by a native) is called by no expression of
  // the caller's line, whatever that line reads like.
  if (!raw.has_function && !info->is_eval &&
      IsTopLevelCode(cx, raw.source, raw.line, raw.engine_column)) {
    shape.receiver = Receiver::kNone;
  } else if (older && CallerHidden(cx, frame)) {
    shape.receiver = Receiver::kNone;
  } else if (older) {
    RawFrame caller;
    ReadRaw(cx, older, &caller);
    shape = ShapeOfCall(cx, caller, info->function);
  }
  info->is_constructor = shape.constructs;
  if (info->method.empty()) info->method = shape.alias;
  info->native_caller = shape.native;
  if (!shape.constructs && shape.receiver != Receiver::kNone && !info->is_eval) {
    info->type = DefinedReceiverType(cx, raw.source, raw.line, raw.engine_column);
    // Called on an object of a type the definition does not tell: V8 would name the object's
    // constructor, most often Object.
    if (info->type.empty() && shape.receiver == Receiver::kObject) info->type = "Object";
    // The process object is the one plain object whose constructor V8 names otherwise.
    if (shape.object == "process" && (info->type.empty() || info->type == "Object")) {
      info->type = "process";
    }
  }
  info->is_toplevel =
      !info->is_constructor && info->type.empty() && shape.receiver != Receiver::kObject;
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
  // An accessor called through a property of another name (always so: "get x" is no "x").
  std::string alias = info.method.empty() ? std::string() : " [as " + info.method + "]";
  if (!info.type.empty()) {
    // A method call: "Type.name", where the name does not already start with the type; an
    // anonymous function goes by the property it was called through.
    if (info.function.empty()) {
      return info.type + "." + (info.method.empty() ? "<anonymous>" : info.method) + " (" +
             location + ")";
    }
    const std::string& name = info.function;
    bool named_by_type = name.size() > info.type.size() &&
                         name.compare(0, info.type.size(), info.type) == 0 &&
                         name[info.type.size()] == '.';
    return (named_by_type ? name : info.type + "." + name) + alias + " (" + location + ")";
  }
  if (info.function.empty()) return location;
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
    // The engine records no native frames; V8 shows the built-ins that called back.
    if (!info.native_caller.empty() && ++i < limit) {
      text += "\n    at " + info.native_caller + " (<anonymous>)";
    }
    frame = OlderFrame(cx, frame);
  }
  return text;
}

}  // namespace internal
}  // namespace v8
