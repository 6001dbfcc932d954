// JSON.parse's errors in V8's words. SpiderMonkey says what it expected and where, by line and
// column of the text ("JSON.parse: unexpected character at line 1 column 4 of the JSON data");
// V8 names the character found there and its offset ("Unexpected token } in JSON at position
// 3", "Unexpected end of JSON input"). Every context's JSON.parse is the engine's parser behind
// a native of ours that rewords the error from the text it was given.
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/JSON.h>
#include <js/PropertyAndElement.h>
#include <js/friend/ErrorMessages.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "api_internal.h"
#include "error_stack_api.h"

namespace v8 {
namespace internal {
namespace {

// The 1-based line and column at the end of the engine's text, or false.
bool ReadPlace(const char* message, uint32_t* line, uint32_t* column) {
  const char* at = nullptr;
  for (const char* p = strstr(message, " at line "); p; p = strstr(p + 1, " at line ")) at = p;
  return at != nullptr && sscanf(at, " at line %u column %u", line, column) == 2 && *line > 0 &&
         *column > 0;
}

// Offset of a line and column in `text`, counting lines as the engine's JSON parser does
// (LF, CR LF and a lone CR each end one).
size_t OffsetOf(JSLinearString* text, uint32_t line, uint32_t column) {
  size_t length = JS::GetLinearStringLength(text);
  size_t at = 0;
  for (uint32_t l = 1; l < line && at < length; at++) {
    char16_t c = JS::GetLinearStringCharAt(text, at);
    if (c == '\r' && at + 1 < length && JS::GetLinearStringCharAt(text, at + 1) == '\n') at++;
    if (c == '\n' || c == '\r') l++;
  }
  return at + column - 1;
}

std::u16string V8Text(JSLinearString* text, size_t offset) {
  if (offset >= JS::GetLinearStringLength(text)) return u"Unexpected end of JSON input";
  char16_t c = JS::GetLinearStringCharAt(text, offset);
  std::string position = " in JSON at position " + std::to_string(offset);
  std::u16string out;
  if (c == '"') {
    out = u"Unexpected string";
  } else if (c == '-' || (c >= '0' && c <= '9')) {
    out = u"Unexpected number";
  } else {
    out = u"Unexpected token ";
    out += c;
  }
  out.append(position.begin(), position.end());
  return out;
}

// Rewords the pending error of a failed parse of `text`, when it is the parser's own.
void UseV8Message(JSContext* cx, JS::HandleString text) {
  JS::ExceptionStack pending(cx);
  if (!JS::StealPendingExceptionStack(cx, &pending)) return;
  if (pending.exception().isObject()) {
    JS::RootedObject error(cx, &pending.exception().toObject());
    JSErrorReport* report = JS_ErrorFromException(cx, error);
    uint32_t line = 0, column = 0;
    JSLinearString* linear = nullptr;
    if (report != nullptr && report->errorNumber == JSMSG_JSON_BAD_PARSE &&
        ReadPlace(report->message().c_str(), &line, &column) &&
        (linear = JS::StringToLinearString(cx, text)) != nullptr) {
      std::u16string message = V8Text(linear, OffsetOf(linear, line, column));
      JS::RootedString str(cx, JS_NewUCStringCopyN(cx, message.data(), message.size()));
      if (!str || !JS_DefineProperty(cx, error, "message", str, 0)) JS_ClearPendingException(cx);
    }
  }
  JS::SetPendingExceptionStack(cx, pending);
}

bool JsonParse(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedString text(cx, JS::ToString(cx, args.get(0)));
  if (!text) return false;
  return ParseJson(cx, text, args.get(1), args.rval());
}

}  // namespace

bool ParseJson(JSContext* cx, JS::HandleString text, JS::HandleValue reviver,
               JS::MutableHandleValue out) {
  if (JS_ParseJSONWithReviver(cx, text, reviver, out)) return true;
  if (JS_IsExceptionPending(cx)) UseV8Message(cx, text);
  return false;
}

bool InstallJsonParse(JSContext* cx, JS::HandleObject global) {
  JS::RootedValue json(cx);
  if (!JS_GetProperty(cx, global, "JSON", &json)) return false;
  if (!json.isObject()) return true;
  JS::RootedObject object(cx, &json.toObject());
  return JS_DefineFunction(cx, object, "parse", JsonParse, 2, 0) != nullptr;
}

}  // namespace internal
}  // namespace v8
