// The engine's own error texts in V8's words.
//
// SpiderMonkey words its errors from one table of format strings, read through
// js::GetErrorMessage whenever an error is raised. At start-up, once the table in the loaded
// library is confirmed to be exactly the one its public header describes (every entry's name,
// text, argument count and type), the formats below replace the engine's. The library expands
// a format into a buffer sized for the original use of its arguments: each of the first `args`
// arguments must appear exactly once (an argument left out would leave its placeholder's three
// characters uncounted, and a short argument overrun the buffer), so a new format may only
// drop trailing ones, by lowering the count. Where V8 leaves out an argument that SpiderMonkey
// passes before others, it follows V8's text in parentheses. What a format cannot say is out of
// reach here: SpiderMonkey passes property keys in double quotes and some texts without the
// names V8 gives (the class of a class constructor called without new); one error number serves
// texts V8 tells apart (BigInt conversions, the precision of toFixed, toPrecision and
// toExponential), and takes the wording of the commoner.
//
// Syntax errors of the scripts the layer compiles are worded once more (V8SyntaxErrorText):
// SpiderMonkey names the unexpected token by its kind ("identifier", "';'"), V8 by its text.
#include <js/ErrorReport.h>
#include <js/friend/ErrorMessages.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "api_internal.h"

namespace v8 {
namespace internal {
namespace {

constexpr int16_t kSameType = -1;

struct V8Text {
  JSErrNum number;
  uint16_t args;  // arguments the text uses: {0} to {args - 1}, each once
  const char* format;
  int16_t type = kSameType;
};

const V8Text kV8Texts[] = {
    // Property access and assignment.
    {JSMSG_PROPERTY_FAIL, 2, "Cannot read property {0} of {1}"},
    {JSMSG_PROPERTY_FAIL_EXPR, 3, "Cannot read property {0} of {2} ({1})"},
    {JSMSG_SET_NON_OBJECT_RECEIVER, 2, "Cannot create property {1} on {0}"},
    {JSMSG_READ_ONLY, 1, "Cannot assign to read only property {0} of object '#<Object>'"},
    {JSMSG_GETTER_ONLY, 1, "Cannot set property {0} of object which has only a getter"},
    {JSMSG_CANT_DELETE, 1, "Cannot delete property {0} of object"},
    {JSMSG_CANT_DEFINE_PROP_OBJECT_NOT_EXTENSIBLE, 2,
     "Cannot add property {1}, {0} is not extensible"},
    {JSMSG_CANT_REDEFINE_PROP, 1, "Cannot redefine property: {0}"},
    {JSMSG_OBJECT_REQUIRED_PROP_DESC, 1, "Property description must be an object: {0}"},
    {JSMSG_CANT_SET_PROTO_CYCLE, 0, "Cyclic __proto__ value"},
    {JSMSG_IN_STRING, 2, "Cannot use 'in' operator to search for {0} in {1}"},
    {JSMSG_BAD_INSTANCEOF_RHS, 0, "Right-hand side of 'instanceof' is not an object"},
    // Bindings and classes.
    {JSMSG_UNDECLARED_VAR, 1, "{0} is not defined"},
    {JSMSG_UNINITIALIZED_LEXICAL, 1, "Cannot access '{0}' before initialization"},
    {JSMSG_BAD_CONST_ASSIGN, 0, "Assignment to constant variable."},
    {JSMSG_CANT_CALL_CLASS_CONSTRUCTOR, 0, "Class constructor cannot be invoked without 'new'"},
    {JSMSG_UNINITIALIZED_THIS, 0,
     "Must call super constructor in derived class before accessing 'this' or returning from "
     "derived constructor"},
    {JSMSG_BAD_DERIVED_RETURN, 0, "Derived constructors may only return object or undefined"},
    {JSMSG_BAD_HERITAGE, 1, "Class extends value {0} is not a constructor or null"},
    {JSMSG_BUILTIN_CTOR_NO_NEW, 1, "Constructor {0} requires 'new'"},
    {JSMSG_INCOMPATIBLE_PROTO, 3, "Method {0}.prototype.{1} called on incompatible receiver {2}"},
    // Conversions.
    {JSMSG_CANT_CONVERT_TO, 2, "Cannot convert {0} to {1}"},
    {JSMSG_SYMBOL_TO_STRING, 0, "Cannot convert a Symbol value to a string"},
    {JSMSG_SYMBOL_TO_NUMBER, 0, "Cannot convert a Symbol value to a number"},
    {JSMSG_BIGINT_TO_NUMBER, 0, "Cannot mix BigInt and other types, use explicit conversions"},
    {JSMSG_BIGINT_DIVISION_BY_ZERO, 0, "Division by zero"},
    {JSMSG_JSON_CYCLIC_VALUE, 0, "Converting circular structure to JSON"},
    // Limits and ranges.
    {JSMSG_OVER_RECURSED, 0, "Maximum call stack size exceeded", JSEXN_RANGEERR},
    {JSMSG_ALLOC_OVERFLOW, 0, "Invalid string length", JSEXN_RANGEERR},
    {JSMSG_RESULTING_STRING_TOO_LARGE, 0, "Invalid string length"},
    {JSMSG_BAD_ARRAY_LENGTH, 0, "Invalid array length"},
    {JSMSG_NEGATIVE_REPETITION_COUNT, 0, "Invalid count value"},
    {JSMSG_NOT_A_CODEPOINT, 1, "Invalid code point {0}"},
    {JSMSG_BAD_RADIX, 0, "toString() radix must be between 2 and 36"},
    {JSMSG_PRECISION_RANGE, 0, "toFixed() digits argument must be between 0 and 100"},
    {JSMSG_INVALID_DATE, 0, "Invalid time value"},
    {JSMSG_OFFSET_OUT_OF_DATAVIEW, 0, "Offset is outside the bounds of the DataView"},
    {JSMSG_BAD_URI, 0, "URI malformed"},
    // Built-ins.
    {JSMSG_EMPTY_ARRAY_REDUCE, 0, "Reduce of empty array with no initial value"},
    {JSMSG_NESTING_GENERATOR, 0, "Generator is already running"},
    {JSMSG_OBJECT_REQUIRED_WEAKMAP_KEY, 0, "Invalid value used as weak map key"},
    {JSMSG_OBJECT_REQUIRED_WEAKSET_VAL, 0, "Invalid value used in weak set"},
    {JSMSG_CANNOT_RESOLVE_PROMISE_WITH_ITSELF, 0, "Chaining cycle detected for promise #<Promise>"},
    {JSMSG_CSP_BLOCKED_EVAL, 0, "Code generation from strings disallowed for this context"},
    {JSMSG_CSP_BLOCKED_FUNCTION, 0, "Code generation from strings disallowed for this context"},
    // Syntax.
    {JSMSG_UNEXPECTED_TOKEN, 2, "Unexpected token {1} (expected {0})"},
    {JSMSG_UNEXPECTED_TOKEN_NO_EXPECT, 1, "Unexpected token {0}"},
    {JSMSG_ILLEGAL_CHARACTER, 0, "Invalid or unexpected token"},
    {JSMSG_IDSTART_AFTER_NUMBER, 0, "Invalid or unexpected token"},
    {JSMSG_EOF_BEFORE_END_OF_LITERAL, 1, "Unterminated {0} literal"},
    {JSMSG_LEXICAL_DECL_DEFINES_LET, 0, "let is disallowed as a lexically bound name"},
    {JSMSG_EOL_BEFORE_END_OF_STRING, 0, "Invalid or unexpected token"},
    {JSMSG_UNTERMINATED_COMMENT, 0, "Invalid or unexpected token"},
    {JSMSG_UNTERMINATED_REGEXP, 0, "Invalid regular expression: missing /"},
    {JSMSG_REDECLARED_VAR, 2, "Identifier '{1}' has already been declared ({0})"},
    {JSMSG_BAD_LEFTSIDE_OF_ASS, 0, "Invalid left-hand side in assignment"},
    {JSMSG_BAD_CONST_DECL, 0, "Missing initializer in const declaration"},
    {JSMSG_BAD_DESTRUCT_DECL, 0, "Missing initializer in destructuring declaration"},
    {JSMSG_BAD_RETURN_OR_YIELD, 1, "Illegal {0} statement"},
    {JSMSG_TOUGH_BREAK, 0, "Illegal break statement"},
    {JSMSG_BAD_CONTINUE, 0, "Illegal continue statement: no surrounding iteration statement"},
    {JSMSG_CATCH_OR_FINALLY, 0, "Missing catch or finally after try"},
    {JSMSG_TOO_MANY_DEFAULTS, 0, "More than one default clause in switch statement"},
    {JSMSG_LINE_BREAK_AFTER_THROW, 0, "Illegal newline after throw"},
    {JSMSG_AWAIT_OUTSIDE_ASYNC_OR_MODULE, 0, "await is only valid in async function"},
    {JSMSG_BAD_ARROW_ARGS, 0, "Malformed arrow function parameter list"},
    {JSMSG_PARAMETER_AFTER_REST, 0, "Rest parameter must be last formal parameter"},
    {JSMSG_BAD_DUP_ARGS, 0, "Duplicate parameter name not allowed in this context"},
    {JSMSG_BAD_SUPER, 0, "'super' keyword unexpected here"},
    {JSMSG_BAD_SUPERPROP, 0, "'super' keyword unexpected here"},
    {JSMSG_BAD_SUPERCALL, 0, "'super' keyword unexpected here"},
    {JSMSG_STRICT_CODE_WITH, 0, "Strict mode code may not include a with statement"},
    {JSMSG_BAD_STRICT_ASSIGN, 0, "Unexpected eval or arguments in strict mode"},
    {JSMSG_DEPRECATED_OCTAL_LITERAL, 0, "Octal literals are not allowed in strict mode."},
    {JSMSG_DEPRECATED_DELETE_OPERAND, 0, "Delete of an unqualified identifier in strict mode."},
};

// The library's table as its public header describes it.
struct HeaderEntry {
  const char* name;
  const char* format;
  uint16_t args;
  int16_t type;
};

const HeaderEntry kHeaderTable[] = {
#define MSG_DEF(name, count, exception, format) {#name, format, count, exception},
#include <js/friend/ErrorNumbers.msg>
#undef MSG_DEF
};
static_assert(sizeof(kHeaderTable) / sizeof(kHeaderTable[0]) == JSErr_Limit,
              "one header entry per error number");

bool SameEntry(const JSErrorFormatString* entry, const HeaderEntry& expected) {
  return entry->name != nullptr && entry->format != nullptr &&
         strcmp(entry->name, expected.name) == 0 && strcmp(entry->format, expected.format) == 0 &&
         entry->argCount == expected.args && entry->exnType == expected.type;
}

// The library's entries, in one array, each as its header says; null otherwise.
JSErrorFormatString* FindTable() {
  const JSErrorFormatString* first = js::GetErrorMessage(nullptr, 1);
  if (first == nullptr) return nullptr;
  const JSErrorFormatString* table = first - 1;
  for (unsigned i = 1; i < JSErr_Limit; i++) {
    const JSErrorFormatString* entry = js::GetErrorMessage(nullptr, i);
    if (entry != table + i || !SameEntry(entry, kHeaderTable[i])) return nullptr;
  }
  return const_cast<JSErrorFormatString*>(table);
}

// Whether `format` uses each of {0} .. {args - 1} exactly once and nothing else in braces.
bool UsesEachArgumentOnce(const char* format, uint16_t args) {
  unsigned seen = 0;
  for (const char* p = format; *p; p++) {
    if (*p != '{') continue;
    unsigned digit = static_cast<unsigned>(p[1] - '0');
    if (digit >= args || p[2] != '}' || (seen & (1u << digit))) return false;
    seen |= 1u << digit;
    p += 2;
  }
  return seen == (1u << args) - 1;
}

// The protection of the mapping holding [begin, end), or -1 when one mapping does not hold it.
int MappingProtection(uintptr_t begin, uintptr_t end) {
  std::unique_ptr<FILE, int (*)(FILE*)> maps(fopen("/proc/self/maps", "r"), fclose);
  if (!maps) return -1;
  char line[512];
  while (fgets(line, sizeof line, maps.get())) {
    uintptr_t from, to;
    char perms[5] = {};
    if (sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s", &from, &to, perms) != 3) continue;
    if (begin < from || begin >= to) continue;
    if (end > to) return -1;
    return (perms[0] == 'r' ? PROT_READ : 0) | (perms[1] == 'w' ? PROT_WRITE : 0) |
           (perms[2] == 'x' ? PROT_EXEC : 0);
  }
  return -1;
}

bool Replace(JSErrorFormatString* table) {
  for (const V8Text& text : kV8Texts) {
    if (text.args > table[text.number].argCount || !UsesEachArgumentOnce(text.format, text.args)) {
      return false;
    }
  }
  uintptr_t begin = UINTPTR_MAX, end = 0;
  for (const V8Text& text : kV8Texts) {
    uintptr_t at = reinterpret_cast<uintptr_t>(&table[text.number]);
    begin = std::min(begin, at);
    end = std::max(end, at + sizeof(JSErrorFormatString));
  }
  int protection = MappingProtection(begin, end);
  if (protection < 0) return false;
  uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  void* first_page = reinterpret_cast<void*>(begin & ~(page - 1));
  size_t length = end - (begin & ~(page - 1));
  if (mprotect(first_page, length, protection | PROT_WRITE) != 0) return false;
  for (const V8Text& text : kV8Texts) {
    JSErrorFormatString& entry = table[text.number];
    entry.format = text.format;
    entry.argCount = text.args;
    if (text.type != kSameType) entry.exnType = text.type;
  }
  mprotect(first_page, length, protection);
  return true;
}

}  // namespace

bool UseV8ErrorTexts() {
  JSErrorFormatString* table = FindTable();
  return table != nullptr && Replace(table);
}

namespace {

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, strlen(prefix), prefix) == 0;
}

}  // namespace

std::string V8SyntaxErrorText(const std::string& text) {
  static const char kToken[] = "Unexpected token ";
  if (StartsWith(text, kToken)) {
    // The token as SpiderMonkey describes it: by kind, or quoted ("';'", "keyword 'if'"), and
    // what it expected instead, which V8 does not say.
    std::string token = text.substr(sizeof(kToken) - 1);
    size_t expected = token.find(" (expected ");
    if (expected != std::string::npos && token.back() == ')') token.resize(expected);
    static const char* const kKinds[][2] = {
        {"identifier", "Unexpected identifier"},
        {"string literal", "Unexpected string"},
        {"numeric literal", "Unexpected number"},
        {"template literal", "Unexpected template string"},
        {"end of script", "Unexpected end of input"},
    };
    for (const auto& kind : kKinds) {
      if (token == kind[0]) return kind[1];
    }
    size_t open = token.find('\'');
    if (open != std::string::npos && token.size() >= open + 2 && token.back() == '\'') {
      return kToken + token.substr(open + 1, token.size() - open - 2);
    }
    return kToken + token;
  }
  // A literal left open at the end (its quotes in the text): V8 says so of a template literal
  // only; other literals are tokens it could not read.
  if (text == "Unterminated `` literal") return "Unterminated template literal";
  if (text == "Unterminated '' literal" || text == "Unterminated \"\" literal") {
    return "Invalid or unexpected token";
  }
  return text;
}

namespace {

// Whether a syntax error at `line` and `column` (as the engine counts them: code points, the
// origin's offsets included) lies at the end of `script`: at the end of its last line, or past
// it, where the engine ends a function body.
bool AtEndOfSource(const ScriptRecord& script, unsigned line, unsigned column) {
  const std::vector<uint32_t>& starts = LineStarts(script);
  unsigned last = static_cast<unsigned>(script.line_offset) + starts.size();
  if (line != last) return line > last;
  const std::u16string& text = script.source();
  size_t length = starts.size() == 1 ? static_cast<size_t>(script.column_offset) : 0;
  for (size_t i = starts.back(); i < text.size(); i++) {
    if (text[i] < 0xDC00 || text[i] > 0xDFFF) length++;
  }
  return column >= length;
}

}  // namespace

void WordPendingSyntaxError(JSContext* cx, const ScriptRecord& script) {
  if (!JS_IsExceptionPending(cx)) return;
  JS::ExceptionStack pending(cx);
  if (!JS::StealPendingExceptionStack(cx, &pending)) return;
  if (pending.exception().isObject()) {
    JS::RootedObject error(cx, &pending.exception().toObject());
    JSErrorReport* report = JS_ErrorFromException(cx, error);
    JS::RootedValue message(cx);
    if (report != nullptr && report->exnType == JSEXN_SYNTAXERR &&
        JS_GetProperty(cx, error, "message", &message) && message.isString()) {
      JS::RootedString str(cx, message.toString());
      std::string text = ToUtf8(cx, str);
      // Input that ends inside a block, a list or parentheses; V8 too says what an argument
      // list misses.
      bool at_end = StartsWith(text, "missing ") && text != "missing ) after argument list" &&
                    AtEndOfSource(script, report->lineno, report->column);
      std::string worded = at_end ? "Unexpected end of input" : V8SyntaxErrorText(text);
      JS::RootedString replacement(cx);
      if (worded != text &&
          (replacement = NewStringFromUtf8(cx, worded.data(), worded.size())) != nullptr) {
        JS::RootedValue value(cx, JS::StringValue(replacement));
        JS_DefineProperty(cx, error, "message", value, 0);
      }
    }
    JS_ClearPendingException(cx);
  }
  JS::SetPendingExceptionStack(cx, pending);
}

}  // namespace internal
}  // namespace v8
