// Named-property interceptors on ordinary objects, as process.env uses them.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine_fixture.h"

namespace {

using engine_test::EngineTest;

// The callbacks below are free functions without a fixture, so they pass the isolate themselves.
v8::Local<v8::String> Str(v8::Isolate* isolate, const char* text) {
  return v8::String::NewFromUtf8(isolate, text, v8::NewStringType::kNormal).ToLocalChecked();
}

using v8::Local;
using v8::Name;
using v8::PropertyCallbackInfo;
using v8::Value;

// A string map standing in for the C environment. Keys starting with "real" are left to the
// object's own properties, so that the fall-through paths can be seen.
struct Vars {
  // Ordered by key, which is why enumeration gives HOME before PATH without sorting.
  std::map<std::string, std::string> map;
  int calls = 0;
};

// The External carries a bare pointer to the fixture's vars_; nothing here owns or frees it.
Vars* VarsOf(Local<Value> data) {
  return static_cast<Vars*>(data.As<v8::External>()->Value());
}

std::string Key(v8::Isolate* isolate, Local<Name> name) {
  return *v8::String::Utf8Value(isolate, name);
}

bool Handled(const std::string& key) {
  return key.compare(0, 4, "real") != 0;
}

// Returning without a value means "not intercepted": the lookup goes on to own properties and the
// prototype, which is how toString is found. Symbols are answered with undefined instead, and that
// ends their lookup here.
void VarGet(Local<Name> name, const PropertyCallbackInfo<Value>& info) {
  Vars* vars = VarsOf(info.Data());
  vars->calls++;
  if (name->IsSymbol()) return info.GetReturnValue().SetUndefined();
  auto it = vars->map.find(Key(info.GetIsolate(), name));
  if (it == vars->map.end()) return;
  info.GetReturnValue().Set(Str(info.GetIsolate(), it->second.c_str()));
}

// Setting a return value is what marks the store as done; without one the engine defines an
// ordinary property.
void VarSet(Local<Name> name, Local<Value> value, const PropertyCallbackInfo<Value>& info) {
  if (name->IsSymbol()) return;
  std::string key = Key(info.GetIsolate(), name);
  if (!Handled(key)) return;
  if (key == "throws") {
    info.GetIsolate()->ThrowException(v8::Exception::Error(Str(info.GetIsolate(), "no")));
    // No return value is set: the pending exception is the outcome, and the script's assignment
    // throws it.
    return;
  }
  Local<v8::String> text;
  // ToString can run script and throw. The result is then empty, and the exception is left for the
  // caller.
  if (!value->ToString(info.GetIsolate()->GetCurrentContext()).ToLocal(&text)) return;
  VarsOf(info.Data())->map[key] = *v8::String::Utf8Value(info.GetIsolate(), text);
  info.GetReturnValue().Set(value);
}

// Reports attributes, not the value. None means writable, enumerable and configurable; an unset
// result leaves the question to the ordinary lookup.
void VarQuery(Local<Name> name, const PropertyCallbackInfo<v8::Integer>& info) {
  if (name->IsSymbol()) return;
  if (VarsOf(info.Data())->map.count(Key(info.GetIsolate(), name)))
    info.GetReturnValue().Set(static_cast<int32_t>(v8::None));
}

void VarDelete(Local<Name> name, const PropertyCallbackInfo<v8::Boolean>& info) {
  if (name->IsSymbol()) return;
  std::string key = Key(info.GetIsolate(), name);
  if (!Handled(key)) return;
  // Erasing a missing key does nothing and still reports true, as delete does in JavaScript for a
  // property that isn't there.
  VarsOf(info.Data())->map.erase(key);
  info.GetReturnValue().Set(true);
}

// Lists only the names in the map; the engine adds the object's ordinary own properties to them.
void VarEnumerate(const PropertyCallbackInfo<v8::Array>& info) {
  Vars* vars = VarsOf(info.Data());
  v8::Isolate* isolate = info.GetIsolate();
  Local<v8::Context> context = isolate->GetCurrentContext();
  Local<v8::Array> names = v8::Array::New(isolate, static_cast<int>(vars->map.size()));
  uint32_t i = 0;
  for (auto& entry : vars->map)
    names->Set(context, i++, Str(isolate, entry.first.c_str())).FromJust();
  info.GetReturnValue().Set(names);
}

class InterceptorTest : public EngineTest {
 protected:
  std::string Text(const char* source) { return Utf8(Eval(source)); }
  void SetUp() override {
    EngineTest::SetUp();
    vars_.map = {{"HOME", "/home/z"}, {"PATH", "/bin"}};
    Local<v8::ObjectTemplate> t = v8::ObjectTemplate::New(isolate_);
    t->SetInternalFieldCount(1);
    // The template's data points at vars_, so the fixture member has to outlive every use of env.
    t->SetHandler(v8::NamedPropertyHandlerConfiguration(
        VarGet, VarSet, VarQuery, VarDelete, VarEnumerate, v8::External::New(isolate_, &vars_)));
    env_ = t->NewInstance(context_).ToLocalChecked();
    ASSERT_TRUE(context_->Global()->Set(context_, Str("env"), env_).FromJust());
  }
  Vars vars_;
  Local<v8::Object> env_;
};

TEST_F(InterceptorTest, GetFallsThroughWhenNotIntercepted) {
  EXPECT_EQ("/home/z undefined function",
            Text("[env.HOME, String(env.NOPE), typeof env.toString].join(' ')"));
  EXPECT_EQ("undefined", Text("typeof env[Symbol.iterator]"));
  // The interceptor sits on the prototype here, yet it answers both reads and in checks made
  // through the plain object c.
  EXPECT_EQ("/bin true", Text("var c = Object.create(env); c.PATH + ' ' + ('PATH' in c)"));
}

TEST_F(InterceptorTest, SetStoresOrDefinesOrdinaryProperty) {
  // The number comes back as a string, because the getter reads the text that the setter stored in
  // the map.
  EXPECT_EQ("42 string", Text("env.FOO = 42; env.FOO + ' ' + typeof env.FOO"));
  EXPECT_EQ("42", vars_.map["FOO"]);
  // Not intercepted: an ordinary own property appears, and stays out of the map.
  EXPECT_EQ("1 true", Text("env.realOne = 1; env.realOne + ' ' + env.hasOwnProperty('realOne')"));
  EXPECT_EQ(0u, vars_.map.count("realOne"));
  EXPECT_EQ("Error: no", Text("try { env.throws = 1; 'set' } catch (e) { String(e) }"));
}

TEST_F(InterceptorTest, QueryDrivesInAndOwnDescriptors) {
  // toString isn't in the map, so the query leaves it open and the prototype supplies it.
  EXPECT_EQ("true false true", Text("['HOME' in env, 'NOPE' in env, 'toString' in env].join(' ')"));
  EXPECT_EQ("true true /bin",
            Text("var d = Object.getOwnPropertyDescriptor(env, 'PATH');"
                 "[d.enumerable, env.hasOwnProperty('PATH'), d.value].join(' ')"));
}

TEST_F(InterceptorTest, DeleteRemovesVariables) {
  EXPECT_EQ("true undefined false",
            Text("var r = delete env.HOME; [r, String(env.HOME), 'HOME' in env].join(' ')"));
  EXPECT_EQ(0u, vars_.map.count("HOME"));
  // VarDelete declines keys that start with "real", so this removes the ordinary property.
  EXPECT_EQ("true undefined",
            Text("env.realX = 1; [delete env.realX, String(env.realX)].join(' ')"));
}

TEST_F(InterceptorTest, EnumerationListsInterceptedAndOwnNames) {
  EXPECT_EQ("HOME,PATH", Text("Object.keys(env).join()"));
  // Sorted first, so the test doesn't fix whether intercepted or own names come first.
  EXPECT_EQ("HOME,PATH,realA", Text("env.realA = 0; Object.keys(env).sort().join()"));
  EXPECT_EQ("HOME,PATH,realA", Text("var k = []; for (var n in env) k.push(n); k.sort().join()"));
  // The array passed to stringify sets the order of the keys. realA prints as the number 0 and not
  // as a string, since it bypassed the map and its conversion to text.
  EXPECT_EQ("{\"HOME\":\"/home/z\",\"PATH\":\"/bin\",\"realA\":0}",
            Text("JSON.stringify(env, Object.keys(env).sort())"));
  EXPECT_EQ("/bin", Text("Object.assign({}, env).PATH"));
}

TEST_F(InterceptorTest, LooksLikeAnOrdinaryObject) {
  EXPECT_FALSE(env_->IsProxy());
  EXPECT_TRUE(env_->IsObject());
  EXPECT_EQ(1, env_->InternalFieldCount());
  // An aligned pointer must have its lowest bit clear, which the address of a Vars does.
  env_->SetAlignedPointerInInternalField(0, &vars_);
  EXPECT_EQ(&vars_, env_->GetAlignedPointerFromInternalField(0));
  EXPECT_EQ("[object Object] true false",
            Text("[Object.prototype.toString.call(env), Object.getPrototypeOf(env) === "
                 "Object.prototype, Array.isArray(env)].join(' ')"));
  // Native access goes through the interceptor too.
  Local<Value> home = env_->Get(context_, Str("HOME")).ToLocalChecked();
  EXPECT_EQ("/home/z", std::string(*v8::String::Utf8Value(isolate_, home)));
}

}  // namespace
