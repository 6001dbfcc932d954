// A value's text that runs no script, as V8 makes it for Value::ToDetailString and for the
// "Uncaught ..." text of messages: primitives as ToString would give them, functions as their
// source (shortened), errors as "Name: message", objects as "#<Constructor>" or "[object Tag]".
// Properties are read only when they are data properties found before any proxy.
#include <js/CharacterEncoding.h>
#include <js/Proxy.h>
#include <js/Symbol.h>

#include <cstring>

#include "api_internal.h"

namespace v8 {
namespace internal {
namespace {

std::u16string CharsOf(JSContext* cx, JSString* str) {
  std::u16string chars(JS::GetStringLength(str), u'\0');
  if (!chars.empty() &&
      !JS_CopyStringChars(cx, mozilla::Range<char16_t>(&chars[0], chars.size()), str)) {
    JS_ClearPendingException(cx);
    return std::u16string();
  }
  return chars;
}

std::u16string Ascii(const char* text) {
  return std::u16string(text, text + strlen(text));
}

// A data property of `obj` or of a prototype, found without running script: undefined when the
// search meets an accessor or a proxy first.
JS::Value DataProperty(JSContext* cx, JS::HandleObject obj, JS::HandleId id) {
  JS::RootedObject holder(cx, obj);
  for (int depth = 0; holder && depth < 1000; depth++) {
    if (js::IsProxy(holder)) return JS::UndefinedValue();
    JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
    if (!JS_GetOwnPropertyDescriptorById(cx, holder, id, &desc)) {
      JS_ClearPendingException(cx);
      return JS::UndefinedValue();
    }
    if (desc.isSome()) return desc->isDataDescriptor() ? desc->value() : JS::UndefinedValue();
    if (!JS_GetPrototype(cx, holder, &holder)) {
      JS_ClearPendingException(cx);
      return JS::UndefinedValue();
    }
  }
  return JS::UndefinedValue();
}

JS::Value DataProperty(JSContext* cx, JS::HandleObject obj, const char* name) {
  JS::RootedId id(cx);
  JS::RootedString atom(cx, JS_AtomizeString(cx, name));
  if (!atom || !JS_StringToId(cx, atom, &id)) {
    JS_ClearPendingException(cx);
    return JS::UndefinedValue();
  }
  return DataProperty(cx, obj, id);
}

// Whether `fn` is the own `toString` of the current realm's `proto`.
bool IsRealmToString(JSContext* cx, const JS::Value& fn, JSObject* proto) {
  if (!fn.isObject() || proto == nullptr) return false;
  JS::RootedObject holder(cx, proto);
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
  if (!JS_GetOwnPropertyDescriptor(cx, holder, "toString", &desc)) {
    JS_ClearPendingException(cx);
    return false;
  }
  return desc.isSome() && desc->isDataDescriptor() && desc->value() == fn;
}

std::u16string FunctionName(IsolateImpl* isolate, JSContext* cx, JSObject* fn) {
  if (JSString* given = GivenFunctionName(isolate, fn)) return CharsOf(cx, given);
  JSString* id = JS_GetFunctionId(JS_GetObjectFunction(fn));
  return id ? CharsOf(cx, id) : std::u16string();
}

// V8 shows a function's source, a native one as "function name() { [native code] }", and
// elides the middle of what is longer than 128 characters.
std::u16string FunctionText(IsolateImpl* isolate, JSContext* cx, JS::HandleObject fn) {
  JS::RootedFunction fun(cx, JS_GetObjectFunction(fn));
  JSString* source = JS_DecompileFunction(cx, fun);
  if (source == nullptr) {
    JS_ClearPendingException(cx);
    return Ascii("function () { [native code] }");
  }
  std::u16string text = CharsOf(cx, source);
  static const std::u16string kNativeBody = u"{\n    [native code]\n}";
  if (text.size() >= kNativeBody.size() &&
      text.compare(text.size() - kNativeBody.size(), kNativeBody.size(), kNativeBody) == 0) {
    std::u16string name =
        JS_IsFunctionBound(fun) ? std::u16string() : FunctionName(isolate, cx, fn);
    return u"function " + name + u"() { [native code] }";
  }
  if (text.size() > 128)
    text = text.substr(0, 111) + u"...<omitted>..." + text.substr(text.size() - 2);
  return text;
}

std::u16string ErrorText(IsolateImpl* isolate, JSContext* cx, JS::HandleObject error) {
  JS::RootedValue name(cx, DataProperty(cx, error, "name"));
  JS::RootedValue message(cx, DataProperty(cx, error, "message"));
  std::u16string name_text = name.isUndefined() ? Ascii("Error") : DetailText(isolate, name);
  std::u16string message_text =
      message.isUndefined() ? std::u16string() : DetailText(isolate, message);
  if (name_text.empty()) return message_text;
  if (message_text.empty()) return name_text;
  return name_text + u": " + message_text;
}

// V8's class name of an object, for "[object Tag]".
std::u16string BuiltinTag(JSContext* cx, JS::HandleObject obj) {
  if (js::IsProxy(obj)) return Ascii(JS::IsCallable(obj) ? "Function" : "Object");
  js::ESClass cls;
  if (!JS::GetBuiltinClass(cx, obj, &cls)) {
    JS_ClearPendingException(cx);
    return Ascii("Object");
  }
  if (cls == js::ESClass::Error) return Ascii("Error");
  if (cls == js::ESClass::Function) return Ascii("Function");
  return Ascii(JS::GetClass(obj)->name);
}

std::u16string ObjectText(IsolateImpl* isolate, JSContext* cx, JS::HandleObject obj) {
  JS::RootedValue to_string(cx, DataProperty(cx, obj, "toString"));
  js::ESClass cls = js::ESClass::Other;
  if (!js::IsProxy(obj) && !JS::GetBuiltinClass(cx, obj, &cls)) JS_ClearPendingException(cx);
  if (cls == js::ESClass::Error || IsRealmToString(cx, to_string, JS::GetRealmErrorPrototype(cx)))
    return ErrorText(isolate, cx, obj);
  if (IsRealmToString(cx, to_string, JS::GetRealmObjectPrototype(cx))) {
    JS::Value ctor = DataProperty(cx, obj, "constructor");
    if (ctor.isObject() && JS_ObjectIsFunction(&ctor.toObject())) {
      std::u16string name = FunctionName(isolate, cx, &ctor.toObject());
      if (!name.empty()) return u"#<" + name + u">";
    }
  }
  JS::RootedId tag_key(
      cx, JS::PropertyKey::Symbol(JS::GetWellKnownSymbol(cx, JS::SymbolCode::toStringTag)));
  JS::Value tag = DataProperty(cx, obj, tag_key);
  return u"[object " + (tag.isString() ? CharsOf(cx, tag.toString()) : BuiltinTag(cx, obj)) + u"]";
}

}  // namespace

std::u16string DetailText(IsolateImpl* isolate, JS::HandleValue v) {
  JSContext* cx = isolate->cx;
  if (v.isString()) return CharsOf(cx, v.toString());
  if (v.isSymbol()) {
    JS::RootedSymbol symbol(cx, v.toSymbol());
    JSString* desc = JS::GetSymbolDescription(symbol);
    return u"Symbol(" + (desc ? CharsOf(cx, desc) : std::u16string()) + u")";
  }
  if (v.isObject()) {
    JS::RootedObject obj(cx, &v.toObject());
    if (JS_ObjectIsFunction(obj)) return FunctionText(isolate, cx, obj);
    return ObjectText(isolate, cx, obj);
  }
  // Numbers, BigInts, booleans, null and undefined convert without running script.
  JSString* str = JS::ToString(cx, v);
  if (str == nullptr) {
    JS_ClearPendingException(cx);
    return std::u16string();
  }
  return CharsOf(cx, str);
}

}  // namespace internal
}  // namespace v8
