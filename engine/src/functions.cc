// Functions made by script: calls, construction, names and where they come from.
#include <js/CallAndConstruct.h>
#include <js/WeakMap.h>

#include "api_internal.h"
#include "saved_frames.h"

namespace v8 {
namespace internal {

bool CopyArguments(JSContext* cx, int argc, Local<Value> argv[], JS::RootedVector<JS::Value>* out);
// Function::Call and Function::NewInstance below only pass themselves on as the callee; this
// function and ConstructValue do the work for them.
MaybeLocal<Value> CallValue(Local<Context> context, JS::HandleValue callee, Local<Value> recv,
                            int argc, Local<Value> argv[]);
MaybeLocal<Object> ConstructValue(Local<Context> context, JS::HandleValue callee, int argc,
                                  Local<Value> argv[]);

namespace {

// Where a function's parameter list begins in its source text: the first parenthesis outside
// brackets, strings and comments (`function f(`, `async m(`, `get [k]() {`, `(a) =>`), the
// parameter of an arrow function without one (`a => a`, `async a => a`), or the start of a class.
size_t ParameterListOffset(const std::u16string& text) {
  if (text.compare(0, 5, u"class") == 0) return 0;
  int depth = 0;
  for (size_t i = 0; i < text.size(); i++) {
    char16_t c = text[i];
    if (c == u'"' || c == u'\'' || c == u'`') {
      // Skips to the closing quote of the same kind. A backslash steps over the character after
      // it, so the escaped quote in 'a\'(' does not end the string and expose its parenthesis.
      for (i++; i < text.size() && text[i] != c; i++) {
        if (text[i] == u'\\') i++;
      }
    } else if (c == u'/' && i + 1 < text.size() && text[i + 1] == u'*') {
      size_t end = text.find(u"*/", i + 2);
      if (end == std::u16string::npos) return 0;
      // Leaves `i` on the closing slash, and the loop's own increment then moves past it.
      i = end + 1;
    } else if (c == u'/' && i + 1 < text.size() && text[i + 1] == u'/') {
      i = text.find(u'\n', i);
      if (i == std::u16string::npos) return 0;
    } else if (c == u'[') {
      // A computed name may hold calls of its own: in `[k()](a) {` the parenthesis after `k` is at
      // depth 1 and is passed over, so the one before `a` is returned.
      depth++;
    } else if (c == u']') {
      depth--;
    } else if (c == u'(' && depth == 0) {
      return i;
    } else if (c == u'=' && i + 1 < text.size() && text[i + 1] == u'>') {
      // Reaching an arrow before any parenthesis means a single bare parameter, which starts the
      // text unless `async` comes first.
      if (text.compare(0, 5, u"async") != 0) return 0;
      size_t param = text.find_first_not_of(u" \t\n", 5);
      // For `async a => a` the first non-blank from index 5 is at 6, the parameter. A result of
      // exactly 5 means no blank follows, as in `asyncData => 1`, where the word is itself the
      // parameter and starts at 0.
      return param == std::u16string::npos || param == 5 ? 0 : param;
    }
  }
  return 0;
}

// The JSFunction behind `self`, or null for other callables (proxies, classes of templates).
JSFunction* FunctionOf(const void* self) {
  JSObject* obj = ObjectOf(self);
  return JS_ObjectIsFunction(obj) ? JS_GetObjectFunction(obj) : nullptr;
}

// Turns a missing name into the empty string, so the name getters below hand out a string either
// way.
Local<Value> StringOrEmpty(IsolateImpl* isolate, JSString* str) {
  if (str == nullptr) return String::Empty(ToApi(isolate));
  return FromJS(isolate, JS::StringValue(str));
}

// The script a function was compiled in (null for natives).
JSScript* ScriptOf(IsolateImpl* isolate, const void* self) {
  JSFunction* fun = FunctionOf(self);
  if (fun == nullptr) return nullptr;
  JSContext* cx = isolate->cx;
  JS::RootedObject obj(cx, ObjectOf(self));
  // The lookup happens in the function's own realm, which need not be the one the caller is in.
  RealmScope realm(cx, JS::GetNonCCWObjectGlobal(obj));
  JS::RootedFunction rooted(cx, fun);
  JSScript* script = JS_GetFunctionScript(cx, rooted);
  // A lookup that fails is treated like a native function: callers see null, and no exception is
  // left pending for unrelated code to trip over.
  if (script == nullptr) JS_ClearPendingException(cx);
  return script;
}

}  // namespace
}  // namespace internal

using internal::CurrentIsolate;
using internal::IsolateImpl;

const int Function::kLineOffsetNotFound = -1;

MaybeLocal<Value> Function::Call(Local<Context> context, Local<Value> recv, int argc,
                                 Local<Value> argv[]) {
  return internal::CallValue(context, internal::HandleOf(this), recv, argc, argv);
}

MaybeLocal<Object> Function::NewInstance(Local<Context> context, int argc,
                                         Local<Value> argv[]) const {
  return internal::ConstructValue(context, internal::HandleOf(this), argc, argv);
}

// V8 renames the function itself: its name, debug name and `name` property. The engine cannot
// rename a function, so the names given here are kept beside it.
void Function::SetName(Local<String> name) {
  // The name goes into a weak map keyed by the function, so the entry does not keep the function
  // alive. GetName and GetDebugName consult that map before the engine's own name.
  IsolateImpl* isolate = CurrentIsolate();
  JSContext* cx = isolate->cx;
  JS::RootedObject obj(cx, internal::ObjectOf(this));
  internal::RealmScope realm(cx, JS::GetNonCCWObjectGlobal(obj));
  JS::RootedValue value(cx, internal::ToJS(name));
  // The map is made on the first rename and shared by the whole isolate; until then
  // GivenFunctionName returns at once.
  if (!isolate->function_names) isolate->function_names = JS::NewWeakMapObject(cx);
  JS::RootedObject names(cx, isolate->function_names);
  // The map entry is written before the property, so if defining `name` fails the getters still
  // report the new name. Read-only without the enumerable or permanent flags gives the attributes
  // that `name` has on ordinary functions. There is no way to report failure, so the exception is
  // dropped.
  if (!names || !JS::SetWeakMapEntry(cx, names, obj, value) ||
      !JS_DefineProperty(cx, obj, "name", value, JSPROP_READONLY)) {
    JS_ClearPendingException(cx);
  }
}

namespace internal {

JSString* GivenFunctionName(IsolateImpl* isolate, JSObject* fn) {
  if (!isolate->function_names) return nullptr;
  JSContext* cx = isolate->cx;
  JS::RootedObject names(cx, isolate->function_names);
  JS::RootedObject key(cx, fn);
  JS::RootedValue name(cx);
  AnyRealmScope realm(isolate);
  if (!JS::GetWeakMapEntry(cx, names, key, &name)) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  // A function without an entry reads as undefined and gives null. An empty string set by SetName
  // is not null, so it still counts as given and hides the function's own name.
  return name.isString() ? name.toString() : nullptr;
}

namespace {

// The name V8 infers for a function without one of its own, from the engine's guess.
Local<Value> InferredName(IsolateImpl* isolate, JSFunction* fun) {
  // The display id is the engine's guess from where the function was defined; V8FunctionName
  // rewrites it to V8's form, and the method part it also reports is not used here.
  JSString* guess = JS_GetFunctionDisplayId(fun);
  if (guess == nullptr) return String::Empty(ToApi(isolate));
  std::string method;
  std::string name = V8FunctionName(ToUtf8(isolate->cx, guess), &method);
  AnyRealmScope realm(isolate);
  return StringOrEmpty(isolate, NewStringFromUtf8(isolate->cx, name));
}

}  // namespace
}  // namespace internal

// An anonymous function gives the empty string here; the inferred name is left to GetInferredName
// and GetDebugName.
Local<Value> Function::GetName() const {
  IsolateImpl* isolate = CurrentIsolate();
  if (JSString* given = internal::GivenFunctionName(isolate, internal::ObjectOf(this)))
    return internal::FromJS(isolate, given);
  JSFunction* fun = internal::FunctionOf(this);
  return internal::StringOrEmpty(isolate, fun ? JS_GetFunctionId(fun) : nullptr);
}

Local<Value> Function::GetInferredName() const {
  IsolateImpl* isolate = CurrentIsolate();
  JSFunction* fun = internal::FunctionOf(this);
  // A function with a name of its own has no inferred one, so the result is empty.
  if (fun == nullptr || JS_GetFunctionId(fun) != nullptr)
    return String::Empty(internal::ToApi(isolate));
  return internal::InferredName(isolate, fun);
}

// Tries the name from SetName, then the function's own name, then the inferred one. An own name of
// zero length counts as none.
Local<Value> Function::GetDebugName() const {
  IsolateImpl* isolate = CurrentIsolate();
  if (JSString* given = internal::GivenFunctionName(isolate, internal::ObjectOf(this)))
    return internal::FromJS(isolate, given);
  JSFunction* fun = internal::FunctionOf(this);
  if (fun == nullptr) return String::Empty(internal::ToApi(isolate));
  JSString* name = JS_GetFunctionId(fun);
  if (name == nullptr || JS::GetStringLength(name) == 0)
    return internal::InferredName(isolate, fun);
  return internal::StringOrEmpty(isolate, name);
}

Local<Value> Function::GetDisplayName() const {
  return Undefined(internal::ToApi(CurrentIsolate()));
}

int Function::GetScriptLineNumber() const {
  IsolateImpl* isolate = CurrentIsolate();
  JSScript* script = internal::ScriptOf(isolate, this);
  if (script == nullptr) return kLineOffsetNotFound;
  return static_cast<int>(JS_GetScriptBaseLineNumber(isolate->cx, script)) - 1;
}

int Function::GetScriptColumnNumber() const {
  IsolateImpl* isolate = CurrentIsolate();
  JSScript* script = internal::ScriptOf(isolate, this);
  if (script == nullptr) return kLineOffsetNotFound;
  const internal::ScriptRecord* record =
      internal::FindScript(isolate, internal::ScriptIdOf(script));
  // The function has a script but its source is not on record, so the column is 0, not
  // kLineOffsetNotFound.
  if (record == nullptr) return 0;
  // The engine gives the function's first line and its exact text, not its column: the text is
  // found from the start of that line (only two identical functions there are told apart wrong).
  JSContext* cx = isolate->cx;
  JS::RootedFunction fun(cx, internal::FunctionOf(this));
  JSString* text = JS_DecompileFunction(cx, fun);
  if (text == nullptr) {
    JS_ClearPendingException(cx);
    return 0;
  }
  std::u16string body(JS::GetStringLength(text), u'\0');
  if (!body.empty()) JS_CopyStringChars(cx, mozilla::Range<char16_t>(&body[0], body.size()), text);
  int line = GetScriptLineNumber() - record->line_offset;
  size_t start = 0;
  for (int l = 0; l < line && start != std::u16string::npos; l++) {
    start = record->source().find(u'\n', start);
    if (start != std::u16string::npos) start++;
  }
  if (start == std::u16string::npos) return 0;
  // For a line `  function f(a) {}` the text is found 2 characters in and its parameter list 10
  // further, giving 12. The script's column offset is added on its first line only, since later
  // lines start at column 0.
  size_t at = record->source().find(body, start);
  if (at == std::u16string::npos) return 0;
  // V8 places a function at its parameter list.
  return static_cast<int>(at - start + internal::ParameterListOffset(body)) +
         (line == 0 ? record->column_offset : 0);
}

int Function::ScriptId() const {
  JSScript* script = internal::ScriptOf(CurrentIsolate(), this);
  return script == nullptr ? UnboundScript::kNoScriptId : internal::ScriptIdOf(script);
}

ScriptOrigin Function::GetScriptOrigin() const {
  IsolateImpl* isolate = CurrentIsolate();
  Isolate* api = internal::ToApi(isolate);
  // Without a record the origin carries only an undefined name.
  const internal::ScriptRecord* record = internal::FindScript(isolate, ScriptId());
  if (record == nullptr) return ScriptOrigin(Undefined(api));
  Local<String> name =
      String::NewFromUtf8(api, record->name.c_str(), NewStringType::kNormal).ToLocalChecked();
  return ScriptOrigin(
      name, Integer::New(api, record->line_offset), Integer::New(api, record->column_offset),
      Boolean::New(api, record->is_shared_cross_origin), Integer::New(api, record->id),
      Local<Value>(), Boolean::New(api, record->is_opaque));
}

Local<Value> Function::GetBoundFunction() const {
  IsolateImpl* isolate = CurrentIsolate();
  JSFunction* fun = internal::FunctionOf(this);
  JSObject* target = fun ? JS_GetBoundFunctionTarget(fun) : nullptr;
  // A function that is not bound, or a callable with no JSFunction behind it, gives undefined.
  return internal::FromJS(isolate, target ? JS::ObjectValue(*target) : JS::UndefinedValue());
}

MaybeLocal<String> Function::FunctionProtoToString(Local<Context> context) {
  IsolateImpl* isolate = CurrentIsolate();
  JSContext* cx = isolate->cx;
  internal::RealmScope realm(isolate, context);
  // Taking `toString` from the realm's Function.prototype and calling it on this function bypasses
  // a `toString` property set on the function itself.
  JS::RootedObject proto(cx, JS::GetRealmFunctionPrototype(cx));
  JS::RootedValue to_string(cx), result(cx);
  if (!proto || !JS_GetProperty(cx, proto, "toString", &to_string) ||
      !JS::Call(cx, internal::HandleOf(this), to_string, JS::HandleValueArray::empty(), &result)) {
    // Both the property lookup and the call can throw; the failure is handed over before the empty
    // result is returned.
    internal::HandleApiFailure(isolate);
    return MaybeLocal<String>();
  }
  return internal::FromJS<String>(isolate, result.get());
}

}  // namespace v8
