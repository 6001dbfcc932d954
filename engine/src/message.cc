// Messages (V8's error reports: text, origin, position, source line, stack) and the errors
// Exception:: makes. A Message is an engine object with the report in reserved slots.
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/PropertyDescriptor.h>
#include <js/Proxy.h>
#include <js/Stack.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "api_internal.h"
#include "exceptions_state.h"
#include "saved_frames.h"
#include "utf8.h"
#include "zelk-engine-abort.h"

namespace v8 {

using internal::IsolateImpl;

namespace internal {

namespace {

enum MessageSlot {
  kText,
  kResourceName,
  kScriptId,
  kLine,
  kStartColumn,
  kEndColumn,
  kStartPosition,
  kEndPosition,
  kSourceLine,
  kStackTraceSlot,
  kErrorLevel,
  kLineOffset,
  kColumnOffset,
  kOptions,
  kSourceMapUrl,
  kMessageSlots
};

const JSClass kMessageClass = {
    "Message", JSCLASS_HAS_RESERVED_SLOTS(kMessageSlots), nullptr, nullptr, nullptr, nullptr};

int IntSlot(const void* message, int slot) {
  return JS::GetReservedSlot(ObjectOf(message), slot).toInt32();
}

const JS::Value& SlotValue(const void* message, int slot) {
  return JS::GetReservedSlot(ObjectOf(message), slot);
}

// V8's text of a thrown value, after "Uncaught ", as UTF-8.
std::string ThrownText(IsolateImpl* isolate, JS::HandleValue v) {
  std::u16string text = DetailText(isolate, v);
  std::string out(Utf8Length(text.data(), text.size()), '\0');
  size_t consumed = 0;
  if (!out.empty()) EncodeUtf8(text.data(), text.size(), &out[0], out.size(), &consumed);
  return out;
}

// Where an exception was thrown: file, 1-based line, 0-based column, and the source line when
// the engine kept one (syntax errors).
struct ThrowSite {
  std::string file;
  uint32_t line = 0;
  uint32_t column = 0;
  bool has_line_text = false;
  std::u16string line_text;
};

// The report's column counts characters; the site's, UTF-16 units.
void SiteFromReport(JSContext* cx, JSErrorReport* report, ThrowSite* site) {
  site->file = report->filename ? report->filename : "";
  site->line = report->lineno;
  std::u16string line;
  if (LookupSourceLine(cx, site->file, site->line, &line)) {
    // A script the layer compiled: its text has the whole line.
    site->column = static_cast<uint32_t>(CodePointsToUnits(line, report->column));
    return;
  }
  site->column = report->column;
  if (!report->linebuf()) return;
  // The engine's excerpt of the line around the error (eval code and the like): the column is
  // found from the excerpt's position of the error, taking what precedes the excerpt as it is.
  site->has_line_text = true;
  site->line_text.assign(report->linebuf(), report->linebufLength());
  size_t token = std::min(report->tokenOffset(), site->line_text.size());
  size_t characters = UnitsToCodePoints(site->line_text, token);
  if (report->column >= characters) {
    site->column = static_cast<uint32_t>(report->column - characters + token);
  }
  while (!site->line_text.empty() &&
         (site->line_text.back() == '\n' || site->line_text.back() == '\r')) {
    site->line_text.pop_back();
  }
}

bool IsIdentifierPart(char16_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c > 0x7f;
}

bool IsThrowKeyword(const std::u16string& text, size_t at) {
  static const char16_t kThrow[] = u"throw";
  if (at + 5 > text.size() || text.compare(at, 5, kThrow) != 0) return false;
  if (at > 0 && IsIdentifierPart(text[at - 1])) return false;
  return at + 5 == text.size() || !IsIdentifierPart(text[at + 5]);
}

// The 0-based column of the throw statement the engine places at 0-based `column` of the line
// (at the keyword, or at an operand such as `new Error()`), or -1 when there is none there.
int ThrowKeywordColumn(const std::u16string& text, uint32_t column) {
  size_t at = std::min<size_t>(column, text.size());
  if (IsThrowKeyword(text, at)) return static_cast<int>(at);
  while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t' || text[at - 1] == '(')) at--;
  return at >= 5 && IsThrowKeyword(text, at - 5) ? static_cast<int>(at - 5) : -1;
}

// Where a frame points, when it is no eval code. `*throw_column` is the column of a throw
// statement there, or -1.
bool SiteFromFrame(JSContext* cx, JS::HandleObject frame, ThrowSite* site, int* throw_column) {
  if (!frame) return false;
  FrameInfo info;
  ReadFrame(cx, frame, &info);
  if (info.is_eval) return false;
  site->file = info.file;
  site->line = info.line;
  site->column = info.column ? info.column - 1 : 0;
  std::u16string text;
  *throw_column = LookupSourceLine(cx, info.file, info.line, &text)
                      ? ThrowKeywordColumn(text, site->column)
                      : -1;
  return true;
}

// V8 reports an exception where a throw statement or the engine threw it, at the `throw`
// keyword, and keeps that place while the exception is rethrown by `finally` or unwinds. The
// engine records the last throw instead (every one: the layer's realms are trusted, see
// RealmPrincipals), and the rethrow that ends a finally block too, as a throw at the block's
// end. Embedders keep the place through their own cleanups by running script from a native
// call with a TryCatch that rethrows; for a finally block of script, an error whose last throw
// was no throw statement is reported where it was made, which for errors thrown where they were
// made (the common `throw new Error(...)` and every error the engine raises) is V8's place.
ThrowSite FindThrowSite(JSContext* cx, JS::HandleValue exception, JS::HandleObject stack) {
  ThrowSite site;
  JSErrorReport* report = nullptr;
  JS::RootedObject made_at(cx);
  if (exception.isObject()) {
    JS::RootedObject obj(cx, &exception.toObject());
    report = JS_ErrorFromException(cx, obj);
    made_at = FirstVisibleFrame(cx, JS::RootedObject(cx, JS::ExceptionStackOrNull(obj)));
  }
  // A syntax error points into the text that failed to compile, not at its caller.
  if (report && report->exnType == JSEXN_SYNTAXERR && report->linebuf()) {
    SiteFromReport(cx, report, &site);
    return site;
  }
  JS::RootedObject top(cx, FirstVisibleFrame(cx, stack));
  int throw_column = -1;
  bool found = SiteFromFrame(cx, top, &site, &throw_column);
  if (made_at && (!found || throw_column < 0)) {
    ThrowSite creation;
    int creation_throw = -1;
    if (SiteFromFrame(cx, made_at, &creation, &creation_throw)) {
      site = creation;
      throw_column = creation_throw;
      found = true;
    }
  }
  if (!found) {
    if (report) SiteFromReport(cx, report, &site);
    return site;
  }
  if (throw_column >= 0) site.column = static_cast<uint32_t>(throw_column);
  return site;
}

// Offset in `source` of the start of line `line` (1-based), or npos.
size_t LineStart(const std::u16string& source, uint32_t line) {
  size_t pos = 0;
  for (uint32_t l = 1; l < line; l++) {
    pos = source.find(u'\n', pos);
    if (pos == std::u16string::npos) return pos;
    pos++;
  }
  return pos;
}

std::u16string LineAt(const std::u16string& source, size_t start) {
  size_t end = source.find(u'\n', start);
  std::u16string text = source.substr(start, end == std::u16string::npos ? end : end - start);
  if (!text.empty() && text.back() == u'\r') text.pop_back();
  return text;
}

void SetInt(JSObject* obj, int slot, int value) {
  JS::SetReservedSlot(obj, slot, JS::Int32Value(value));
}

}  // namespace

JSObject* NewMessage(IsolateImpl* isolate, JS::HandleValue exception, JS::HandleObject stack) {
  JSContext* cx = isolate->cx;
  JS::RootedObject message(cx, JS_NewObject(cx, &kMessageClass));
  if (!message) return nullptr;
  std::string text = "Uncaught " + ThrownText(isolate, exception);
  ThrowSite site = FindThrowSite(cx, exception, stack);
  const ScriptRecord* script =
      site.file.empty() ? nullptr : FindScriptByName(isolate, site.file, site.line);

  JS::RootedValue v(cx);
  JS::RootedString str(cx, NewStringFromUtf8(cx, text));
  if (!str) return nullptr;
  JS::SetReservedSlot(message, kText, JS::StringValue(str));
  const std::string& name = script ? script->name : site.file;
  if (!script && name.empty()) {
    JS::SetReservedSlot(message, kResourceName, JS::UndefinedValue());
  } else {
    str = NewStringFromUtf8(cx, name);
    if (!str) return nullptr;
    JS::SetReservedSlot(message, kResourceName, JS::StringValue(str));
  }
  SetInt(message, kScriptId, script ? script->id : 0);
  SetInt(message, kLine, static_cast<int>(site.line));
  SetInt(message, kStartColumn, static_cast<int>(site.column));
  SetInt(message, kEndColumn, static_cast<int>(site.column) + 1);
  SetInt(message, kLineOffset, script ? script->line_offset : 0);
  SetInt(message, kColumnOffset, script ? script->column_offset : 0);
  SetInt(message, kOptions,
         script ? (script->is_shared_cross_origin ? 1 : 0) | (script->is_opaque ? 2 : 0) : 0);
  SetInt(message, kErrorLevel, Isolate::kMessageError);

  int position = -1;
  std::u16string line_text = site.line_text;
  bool has_line = site.has_line_text;
  if (script && site.line > static_cast<uint32_t>(script->line_offset)) {
    size_t start = LineStart(script->source(), site.line - script->line_offset);
    if (start != std::u16string::npos) {
      if (!has_line) line_text = LineAt(script->source(), start);
      has_line = true;
      size_t column = site.column;
      if (site.line == static_cast<uint32_t>(script->line_offset) + 1 &&
          column >= static_cast<size_t>(script->column_offset)) {
        column -= script->column_offset;
      }
      position = static_cast<int>(start + column);
    }
  }
  SetInt(message, kStartPosition, position < 0 ? 0 : position);
  SetInt(message, kEndPosition, position < 0 ? 0 : position + 1);
  if (has_line) {
    str = JS_NewUCStringCopyN(cx, line_text.data(), line_text.size());
    if (!str) return nullptr;
    JS::SetReservedSlot(message, kSourceLine, JS::StringValue(str));
  }
  if (script && !script->source_map_url.empty()) {
    str = NewStringFromUtf8(cx, script->source_map_url);
    if (!str) return nullptr;
    JS::SetReservedSlot(message, kSourceMapUrl, JS::StringValue(str));
  }

  if (isolate->capture_stack_for_uncaught) {
    // V8 reports the stack the error recorded when it was made, else the throw site's.
    JS::RootedObject frames(cx, stack);
    if (exception.isObject()) {
      JS::RootedObject obj(cx, &exception.toObject());
      if (JSObject* own = JS::ExceptionStackOrNull(obj)) frames = own;
    }
    JSObject* trace = NewStackTrace(isolate, frames, isolate->capture_stack_frame_limit);
    if (!trace) return nullptr;
    JS::SetReservedSlot(message, kStackTraceSlot, JS::ObjectValue(*trace));
  }
  return message;
}

// --abort-on-uncaught-exception: print what V8 prints and abort, unless the embedder declines.
void MaybeAbortOnUncaught(IsolateImpl* isolate, JS::HandleValue exception, JS::HandleObject stack) {
  if (!GetFlags().abort_on_uncaught_exception || ExceptionsOf(isolate)->rethrowing) return;
  if (isolate->abort_on_uncaught_exception != nullptr &&
      !isolate->abort_on_uncaught_exception(ToApi(isolate))) {
    return;
  }
  JSContext* cx = isolate->cx;
  std::string text = ThrownText(isolate, exception);
  fprintf(stderr, "Uncaught %s\n", text.c_str());
  JS::RootedObject frame(cx, FirstVisibleFrame(cx, stack));
  if (frame) fprintf(stderr, "\nFROM\n");
  for (int i = 0; frame && i < 64; i++) {
    FrameInfo info;
    ReadFrame(cx, frame, &info);
    fprintf(stderr, "%s\n", FormatFrame(info).c_str());
    frame = OlderFrame(cx, frame);
  }
  fflush(stderr);
  zelk_ext::Abort();
}

void ReportUncaught(IsolateImpl* isolate, JS::HandleValue exception, JS::HandleObject stack) {
  ExceptionsState* state = ExceptionsOf(isolate);
  UseV8CodeGenerationMessage(isolate, exception);
  MaybeAbortOnUncaught(isolate, exception, stack);
  if (state->reporting || isolate->message_listeners.empty()) return;
  state->reporting = true;
  {
    HandleScope scope(ToApi(isolate));
    AnyRealmScope realm(isolate);
    JSContext* cx = isolate->cx;
    JS::RootedObject message(cx, NewMessage(isolate, exception, stack));
    if (!message) {
      JS_ClearPendingException(cx);
    } else {
      Local<v8::Message> api_message = FromJS<v8::Message>(isolate, message);
      Local<Value> api_exception = FromJS(isolate, exception);
      // Listeners may add or remove listeners: iterate over a copy.
      std::vector<MessageListener> listeners = isolate->message_listeners;
      for (const MessageListener& l : listeners) {
        if (!(l.levels & Isolate::kMessageError)) continue;
        Local<Value> data = api_exception;
        if (l.data != nullptr) {
          JS::Value d;
          CopyFromGlobal(reinterpret_cast<internal::Slot*>(&d), l.data);
          if (!d.isUndefined()) data = FromJS(isolate, d);
        }
        l.callback(api_message, data);
        if (JS_IsExceptionPending(cx)) JS_ClearPendingException(cx);
      }
    }
  }
  state->reporting = false;
}

}  // namespace internal

using internal::IntSlot;
using internal::SlotValue;

Local<String> Message::Get() const {
  IsolateImpl* isolate = internal::CurrentIsolate();
  return internal::FromJS<String>(isolate, SlotValue(this, internal::kText));
}

MaybeLocal<String> Message::GetSourceLine(Local<Context> context) const {
  IsolateImpl* isolate = internal::CurrentIsolate();
  const JS::Value& v = SlotValue(this, internal::kSourceLine);
  if (!v.isString()) return internal::FromJS<String>(isolate, JS_GetEmptyStringValue(isolate->cx));
  return internal::FromJS<String>(isolate, v);
}

Local<Value> Message::GetScriptResourceName() const {
  return internal::FromJS(internal::CurrentIsolate(), SlotValue(this, internal::kResourceName));
}

ScriptOrigin Message::GetScriptOrigin() const {
  IsolateImpl* impl = internal::CurrentIsolate();
  Isolate* isolate = internal::ToApi(impl);
  int options = IntSlot(this, internal::kOptions);
  Local<Value> source_map_url;
  const JS::Value& url = SlotValue(this, internal::kSourceMapUrl);
  if (url.isString()) source_map_url = internal::FromJS(impl, url);
  return ScriptOrigin(GetScriptResourceName(),
                      Integer::New(isolate, IntSlot(this, internal::kLineOffset)),
                      Integer::New(isolate, IntSlot(this, internal::kColumnOffset)),
                      Boolean::New(isolate, (options & 1) != 0),
                      Integer::New(isolate, IntSlot(this, internal::kScriptId)), source_map_url,
                      Boolean::New(isolate, (options & 2) != 0));
}

Local<StackTrace> Message::GetStackTrace() const {
  const JS::Value& v = SlotValue(this, internal::kStackTraceSlot);
  if (!v.isObject()) return Local<StackTrace>();
  return internal::FromJS<StackTrace>(internal::CurrentIsolate(), v);
}

Maybe<int> Message::GetLineNumber(Local<Context>) const {
  return Just(GetLineNumber());
}

int Message::GetLineNumber() const {
  return IntSlot(this, internal::kLine);
}

int Message::GetStartPosition() const {
  return IntSlot(this, internal::kStartPosition);
}

int Message::GetEndPosition() const {
  return IntSlot(this, internal::kEndPosition);
}

int Message::ErrorLevel() const {
  return IntSlot(this, internal::kErrorLevel);
}

int Message::GetStartColumn() const {
  return IntSlot(this, internal::kStartColumn);
}

Maybe<int> Message::GetStartColumn(Local<Context>) const {
  return Just(GetStartColumn());
}

int Message::GetEndColumn() const {
  return IntSlot(this, internal::kEndColumn);
}

Maybe<int> Message::GetEndColumn(Local<Context>) const {
  return Just(GetEndColumn());
}

bool Message::IsSharedCrossOrigin() const {
  return (IntSlot(this, internal::kOptions) & 1) != 0;
}

bool Message::IsOpaque() const {
  return (IntSlot(this, internal::kOptions) & 2) != 0;
}

// ----- Exception -----

namespace {

Local<Value> NewError(JSExnType type, Local<String> message) {
  IsolateImpl* isolate = internal::CurrentIsolate();
  JSContext* cx = isolate->cx;
  internal::AnyRealmScope realm(isolate);
  JS::RootedString text(cx,
                        message.IsEmpty() ? JS_GetEmptyString(cx) : internal::StringOf(*message));
  // The stack of the script that called into native code, as V8 records for API errors.
  JS::RootedObject stack(cx);
  if (!JS::CaptureCurrentStack(cx, &stack)) JS_ClearPendingException(cx);
  JS::RootedString file(cx, JS_GetEmptyString(cx));
  uint32_t line = 0, column = 0;
  JS::AutoFilename filename;
  unsigned l = 0, c = 0;
  if (JS::DescribeScriptedCaller(cx, &filename, &l, &c)) {
    if (filename.get()) file = JS_NewStringCopyZ(cx, filename.get());
    line = l;
    column = c;
  }
  JS::RootedValue error(cx);
  if (!file || !JS::CreateError(cx, type, stack, file, line, column, nullptr, text,
                                JS::NothingHandleValue, &error)) {
    JS_ClearPendingException(cx);
    return Undefined(internal::ToApi(isolate));
  }
  return internal::FromJS(isolate, error);
}

}  // namespace

Local<Value> Exception::RangeError(Local<String> message) {
  return NewError(JSEXN_RANGEERR, message);
}
Local<Value> Exception::ReferenceError(Local<String> message) {
  return NewError(JSEXN_REFERENCEERR, message);
}
Local<Value> Exception::SyntaxError(Local<String> message) {
  return NewError(JSEXN_SYNTAXERR, message);
}
Local<Value> Exception::TypeError(Local<String> message) {
  return NewError(JSEXN_TYPEERR, message);
}
Local<Value> Exception::Error(Local<String> message) {
  return NewError(JSEXN_ERR, message);
}

Local<Message> Exception::CreateMessage(Isolate* isolate, Local<Value> exception) {
  IsolateImpl* impl = internal::Impl(isolate);
  JSContext* cx = impl->cx;
  internal::AnyRealmScope realm(impl);
  JS::RootedValue v(cx, internal::ToJS(exception));
  JS::RootedObject stack(cx);
  if (v.isObject()) {
    JS::RootedObject obj(cx, &v.toObject());
    stack = JS::ExceptionStackOrNull(obj);
  }
  if (!stack && !JS::CaptureCurrentStack(cx, &stack)) JS_ClearPendingException(cx);
  JSObject* message = internal::NewMessage(impl, v, stack);
  if (!message) {
    JS_ClearPendingException(cx);
    return Local<Message>();
  }
  return internal::FromJS<Message>(impl, message);
}

Local<StackTrace> Exception::GetStackTrace(Local<Value> exception) {
  IsolateImpl* impl = internal::CurrentIsolate();
  JS::Value v = internal::ToJS(exception);
  if (!v.isObject()) return Local<StackTrace>();
  JSContext* cx = impl->cx;
  internal::AnyRealmScope realm(impl);
  JS::RootedObject obj(cx, &v.toObject());
  JS::RootedObject stack(cx, JS::ExceptionStackOrNull(obj));
  if (!stack) return Local<StackTrace>();
  JSObject* trace = internal::NewStackTrace(impl, stack, impl->capture_stack_frame_limit);
  if (!trace) {
    JS_ClearPendingException(cx);
    return Local<StackTrace>();
  }
  return internal::FromJS<StackTrace>(impl, trace);
}

}  // namespace v8
