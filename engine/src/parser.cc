// ParseSource: SpiderMonkey's Reflect.parse, run in a private realm that no script can reach,
// its tree handed over as JSON so the caller's context gets ordinary objects of its own.
#include "zelk-engine-parser.h"

#include <js/CompilationAndEvaluation.h>
#include <js/ErrorReport.h>
#include <js/JSON.h>
#include <js/SourceText.h>

#include <cstring>

#include "api_internal.h"
#include "exceptions_state.h"
#include "saved_frames.h"

namespace v8 {
namespace internal {
namespace {

// The trace hook is the one entry a global class must supply: the engine needs it to mark what the
// global's realm holds. The other hooks stay null because this global has no lazy properties or
// cleanup of its own.
const JSClassOps kParserGlobalOps = {nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, JS_GlobalObjectTraceHook};
const JSClass kParserGlobalClass = {
    "ParserGlobal", JSCLASS_GLOBAL_FLAGS, &kParserGlobalOps, nullptr, nullptr, nullptr};

// (parse, source, options) -> JSON of the tree with `range` added from the line starts. The
// engine counts columns in characters; columns and ranges are given in UTF-16 units, as V8's
// and the runtime's parsers count them. Literal values that JSON cannot carry (BigInts, regular
// expressions, infinite numbers) become marker objects.
const char kParseHelper[] =
    "(function (parse, source, options) {\n"
    "  var tree = parse(source, options);\n"
    "  var first = typeof options.line === 'number' ? options.line : 1;\n"
    "  var starts = [0], pairs = [];\n"
    "  for (var i = 0; i < source.length; i++) {\n"
    "    var c = source.charCodeAt(i);\n"
    "    if (c >= 0xD800 && c <= 0xDBFF) pairs[starts.length - 1] = true;\n"
    "    if (c === 10 || ((c === 13) && source.charCodeAt(i + 1) !== 10) ||\n"
    "        c === 0x2028 || c === 0x2029) starts.push(i + 1);\n"
    "  }\n"
    "  var done = new Set();\n"
    "  function offset(p) {\n"
    "    var line = p.line - first, start = starts[line] || 0;\n"
    "    if (pairs[line] && !done.has(p)) {\n"
    "      var at = start;\n"
    "      for (var n = 0; n < p.column; n++) {\n"
    "        var h = source.charCodeAt(at), l = source.charCodeAt(at + 1);\n"
    "        at += h >= 0xD800 && h <= 0xDBFF && l >= 0xDC00 && l <= 0xDFFF ? 2 : 1;\n"
    "      }\n"
    "      p.column = at - start;\n"
    "      done.add(p);\n"
    "    }\n"
    "    return start + p.column;\n"
    "  }\n"
    "  var stack = [tree];\n"
    "  while (stack.length) {\n"
    "    var node = stack.pop();\n"
    "    if (Array.isArray(node)) { for (var j = 0; j < node.length; j++) stack.push(node[j]); "
    "continue; }\n"
    "    if (node === null || typeof node !== 'object') continue;\n"
    "    if (node.loc && node.loc.start) node.range = [offset(node.loc.start), "
    "offset(node.loc.end)];\n"
    "    for (var k in node) if (k !== 'loc' && k !== 'range') stack.push(node[k]);\n"
    "  }\n"
    "  return JSON.stringify(tree, function (key, value) {\n"
    "    if (typeof value === 'bigint') return { zelkLiteral: 'bigint', digits: String(value) };\n"
    "    if (typeof value === 'number' && !isFinite(value))\n"
    "      return { zelkLiteral: 'number', number: String(value) };\n"
    "    if (value instanceof RegExp)\n"
    "      return { zelkLiteral: 'regexp', pattern: value.source, flags: value.flags };\n"
    "    return value;\n"
    "  });\n"
    "})";

}  // namespace

// The isolate's private realm, made on first use and released with the isolate.
struct ParserRealm {
  // Persistent roots keep the realm alive between calls and follow the objects if the collector
  // moves them, so the struct can live on the heap.
  JS::PersistentRootedObject global;
  JS::PersistentRootedObject helper;
  explicit ParserRealm(JSContext* cx) : global(cx), helper(cx) {}
};

// Deleting the struct unregisters both persistent roots. Null is accepted, as the realm may never
// have been made. The pointer kept in ExceptionsState is not reset here, so GetParserRealm must
// not run for that isolate afterwards.
void DisposeParserRealm(ParserRealm* parser) {
  delete parser;
}

namespace {

// Builds the realm in steps and caches it in the isolate's ExceptionsState. A failure at any step
// returns null with nothing cached, so the next call starts again from the beginning.
ParserRealm* GetParserRealm(IsolateImpl* isolate) {
  ExceptionsState* state = ExceptionsOf(isolate);
  if (state->parser != nullptr) return state->parser;
  JSContext* cx = isolate->cx;
  JS::RealmOptions options;
  // Realms of one compartment can refer to each other's objects without wrappers. ParseSource and
  // RethrowInCaller depend on this, since they use objects from both realms and never wrap them.
  options.creationOptions().setExistingCompartment(isolate->anchor_global.get());
  JS::RootedObject global(cx, JS_NewGlobalObject(cx, &kParserGlobalClass, RealmPrincipals(),
                                                 JS::DontFireOnNewGlobalHook, options));
  if (!global) return nullptr;
  // The realm must be entered before the standard classes are set up and the helper is evaluated,
  // so that the helper function and the built-ins it uses belong to it.
  JSAutoRealm realm(cx, global);
  if (!JS::InitRealmStandardClasses(cx) || !JS_InitReflectParse(cx, global)) return nullptr;
  JS::CompileOptions compile(cx);
  compile.setFileAndLine("parser", 1);
  JS::SourceText<mozilla::Utf8Unit> text;
  // Borrowed means the text is neither copied nor freed, which suits a constant with static
  // storage.
  if (!text.init(cx, kParseHelper, strlen(kParseHelper), JS::SourceOwnership::Borrowed)) {
    return nullptr;
  }
  JS::RootedValue helper(cx);
  if (!JS::Evaluate(cx, compile, text, &helper) || !helper.isObject()) return nullptr;
  auto* parser = new ParserRealm(cx);
  parser->global = global;
  parser->helper = &helper.toObject();
  // Stored last, so a cached realm is one whose global and helper are both set.
  state->parser = parser;
  return parser;
}

// Reading the property may run a getter on the caller's object, so false means an exception is
// pending. A missing or object-valued option counts as success and leaves `to` unchanged, so a
// default already set there survives.
bool CopyOption(JSContext* cx, JS::HandleObject from, JS::HandleObject to, const char* name) {
  JS::RootedValue v(cx);
  if (!JS_GetProperty(cx, from, name, &v)) return false;
  if (v.isUndefined()) return true;
  if (v.isObject()) return true;  // only primitives cross into the private realm
  return JS_SetProperty(cx, to, name, v);
}

// The UTF-16 column of character column `column` on line `line` (both 0-based) of `source`.
uint32_t UnitColumn(JSContext* cx, JS::HandleString source, uint32_t line, uint32_t column) {
  std::u16string text(JS::GetStringLength(source), u'\0');
  if (!text.empty() &&
      !JS_CopyStringChars(cx, mozilla::Range<char16_t>(&text[0], text.size()), source)) {
    // This runs while another error is being converted, so a failed copy must not leave its own
    // exception behind. The character column is the fallback.
    JS_ClearPendingException(cx);
    return column;
  }
  size_t start = 0;
  for (size_t i = 0; i < text.size() && line > 0; i++) {
    char16_t c = text[i];
    bool ends = c == u'\n' || (c == u'\r' && (i + 1 == text.size() || text[i + 1] != u'\n')) ||
                c == 0x2028 || c == 0x2029;
    if (ends) {
      start = i + 1;
      line--;
    }
  }
  // The source has fewer lines than asked for, so the column is returned unconverted.
  if (line > 0) return column;
  return static_cast<uint32_t>(CodePointsToUnits(text.substr(start), column));
}

// A SyntaxError of the caller's realm in place of the private realm's one, its column in UTF-16
// units of `source` (whose first line is numbered `first_line`).
void RethrowInCaller(JSContext* cx, JS::HandleObject caller_global, JS::HandleString source,
                     uint32_t first_line) {
  JS::ExceptionStack pending(cx);
  // With no exception pending there is nothing to convert, and the context is left as it was.
  if (!JS::StealPendingExceptionStack(cx, &pending)) return;
  // The new error is created in the caller's realm, so it inherits from that realm's SyntaxError
  // and `instanceof` works there.
  JSAutoRealm realm(cx, caller_global);
  JS::RootedValue error(cx, pending.exception());
  if (error.isObject()) {
    JS::RootedObject obj(cx, &error.toObject());
    // The report is null for objects that are not errors. Those, like thrown primitives, are
    // passed on unchanged.
    JSErrorReport* report = JS_ErrorFromException(cx, obj);
    JS::RootedValue line(cx), column(cx);
    if (report && JS_GetProperty(cx, obj, "lineNumber", &line) &&
        JS_GetProperty(cx, obj, "columnNumber", &column)) {
      const char* text = report->message().c_str();
      JS::RootedString message(cx, NewStringFromUtf8(cx, text, strlen(text)));
      JS::RootedString file(cx, JS_NewStringCopyZ(cx, report->filename ? report->filename : ""));
      JS::RootedValue fresh(cx);
      uint32_t at_line = line.isNumber() ? static_cast<uint32_t>(line.toNumber()) : 0;
      uint32_t at_column = column.isNumber() ? static_cast<uint32_t>(column.toNumber()) : 0;
      if (at_line >= first_line)
        at_column = UnitColumn(cx, source, at_line - first_line, at_column);
      if (message && file &&
          JS::CreateError(cx, static_cast<JSExnType>(report->exnType), nullptr, file, at_line,
                          at_column, nullptr, message, JS::NothingHandleValue, &fresh)) {
        error = fresh;
      }
    }
    // Drops whatever a failed step above left pending. `error` still holds the original exception
    // unless the replacement was made, so the caller gets one or the other.
    JS_ClearPendingException(cx);
  }
  JS_SetPendingException(cx, error);
}

}  // namespace
}  // namespace internal

namespace zelk_ext {

MaybeLocal<Value> ParseSource(Local<Context> context, Local<String> source, Local<Object> options) {
  internal::IsolateImpl* isolate = internal::CurrentIsolate();
  JSContext* cx = isolate->cx;
  // Makes the caller's realm current for the whole function. The private realm is entered only in
  // the inner block, so the JSON is parsed back in the caller's realm.
  internal::RealmScope caller(isolate, context);
  JS::RootedObject caller_global(cx, internal::GlobalOf(context));
  internal::ParserRealm* parser = internal::GetParserRealm(isolate);
  if (parser == nullptr) {
    internal::HandleApiFailure(isolate);
    return MaybeLocal<Value>();
  }
  JS::RootedValue json(cx);
  {
    JSAutoRealm realm(cx, parser->global);
    // Without a source name the engine reports syntax errors at its caller's position.
    JS::RootedObject parse_options(cx, JS_NewPlainObject(cx));
    JS::RootedString no_name(cx, JS_GetEmptyString(cx));
    // Set before the options are copied, so a primitive `source` from the caller replaces it. From
    // here on `ok` chains the steps: the first failure skips the rest and leaves its exception for
    // the block below.
    bool ok = parse_options != nullptr &&
              JS_DefineProperty(cx, parse_options, "source", no_name, JSPROP_ENUMERATE);
    if (ok && !options.IsEmpty()) {
      JS::RootedObject from(cx, internal::ObjectOf(options));
      ok = internal::CopyOption(cx, from, parse_options, "source") &&
           internal::CopyOption(cx, from, parse_options, "line") &&
           internal::CopyOption(cx, from, parse_options, "target");
    }
    JS::RootedValue first_line(cx);
    // Read from the copy, not from `options`, so a getter of the caller's is not run a second time
    // and the value is the one the parser sees.
    ok = ok && JS_GetProperty(cx, parse_options, "line", &first_line);
    JS::RootedValue parse(cx);
    JS::RootedObject reflect(cx);
    JS::RootedValue reflect_value(cx);
    ok = ok && JS_GetProperty(cx, parser->global, "Reflect", &reflect_value) &&
         reflect_value.isObject();
    if (ok) reflect = &reflect_value.toObject();
    ok = ok && JS_GetProperty(cx, reflect, "parse", &parse);
    if (ok) {
      JS::RootedValueArray<3> argv(cx);
      argv[0].set(parse);
      argv[1].set(internal::ToJS(source));
      argv[2].setObject(*parse_options);
      JS::RootedValue helper(cx, JS::ObjectValue(*parser->helper));
      ok = JS::Call(cx, JS::UndefinedHandleValue, helper, argv, &json) && json.isString();
    }
    if (!ok) {
      JS::RootedString source_text(cx, internal::StringOf(*source));
      // Falls back to 1 when no numeric line was given, the same default the helper uses, so both
      // number the lines alike.
      internal::RethrowInCaller(
          cx, caller_global, source_text,
          first_line.isNumber() ? static_cast<uint32_t>(first_line.toNumber()) : 1);
      internal::HandleApiFailure(isolate);
      return MaybeLocal<Value>();
    }
  }
  JS::RootedString text(cx, json.toString());
  JS::RootedValue tree(cx);
  // Parsing in the caller's realm gives the tree that realm's Object and Array prototypes. The
  // `zelkLiteral` markers arrive as plain objects and are not turned back into values here.
  if (!JS_ParseJSON(cx, text, &tree)) {
    internal::HandleApiFailure(isolate);
    return MaybeLocal<Value>();
  }
  return internal::FromJS(isolate, tree);
}

}  // namespace zelk_ext
}  // namespace v8
