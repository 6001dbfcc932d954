// Function and object templates: calls, constructors, receivers, accessors and internal fields.
#include <gtest/gtest.h>

#include <string>

#include "engine_fixture.h"

namespace {

using engine_test::EngineTest;

// The tests here build function and object templates in C++, install the resulting functions on a
// context's global object, and let script exercise them and report back as one string. Native
// callbacks such as Describe, Construct and GetField get what they need from the call info:
// arguments, receiver, holder, data and the objects' internal fields. A template is configured
// fully before GetFunction turns it into a function, and later scripts of a test see the globals
// left by earlier ones. Callbacks have no fixture, so they use this two-argument Str, while test
// bodies use the fixture's one-argument form.
v8::Local<v8::String> Str(v8::Isolate* isolate, const char* text) {
  return v8::String::NewFromUtf8(isolate, text, v8::NewStringType::kNormal).ToLocalChecked();
}

using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::Local;
using v8::ObjectTemplate;
using v8::Value;

// Script-visible summary of a call: "argc,this-is-global,data".
void Describe(const FunctionCallbackInfo<Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  Local<v8::Context> context = isolate->GetCurrentContext();
  std::string out = std::to_string(info.Length());
  // The comparison is between the objects, not between the two handles. A plain call from script
  // shows "global", a method call such as ({m: describe}).m() shows "other".
  out += info.This() == context->Global() ? ",global" : ",other";
  v8::String::Utf8Value data(isolate, info.Data());
  out += ",";
  out += *data;
  // The loop ends at Length, so a missing argument adds no text while an explicit undefined does:
  // describe(1, 'x', undefined) yields "3,global,d,1,x,undefined".
  for (int i = 0; i < info.Length(); i++) {
    v8::String::Utf8Value arg(isolate, info[i]);
    out += ",";
    out += *arg;
  }
  info.GetReturnValue().Set(
      v8::String::NewFromUtf8(isolate, out.c_str(), v8::NewStringType::kNormal).ToLocalChecked());
}

class TemplateTest : public EngineTest {
 protected:
  std::string Text(const char* source) { return Utf8(Eval(source)); }
  // Instantiates the template in the fixture's context and makes the function a global variable,
  // so whatever is set on the template has to be set before this call. A failed ASSERT leaves only
  // this helper; the calling test goes on.
  void Install(const char* name, Local<FunctionTemplate> tmpl) {
    Local<v8::Function> fn = tmpl->GetFunction(context_).ToLocalChecked();
    ASSERT_TRUE(context_->Global()->Set(context_, Str(name), fn).FromJust());
  }
};

TEST_F(TemplateTest, CallSeesArgumentsReceiverAndData) {
  Install("describe", FunctionTemplate::New(isolate_, Describe, Str("d")));
  EXPECT_EQ("0,global,d", Text("describe()"));
  EXPECT_EQ("3,global,d,1,x,undefined", Text("describe(1, 'x', undefined)"));
  // The object literal becomes the receiver, which is the one difference from the plain call
  // above, so only the middle part of the summary changes.
  EXPECT_EQ("0,other,d", Text("({m: describe}).m()"));
  // Out-of-range arguments read as undefined.
  EXPECT_EQ("undefined", Text("String(describe.call(null).split(',')[5])"));
}

// Each case sets the return value one way; the script sees its type and value.
void ReturnKind(const FunctionCallbackInfo<Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::ReturnValue<Value> rv = info.GetReturnValue();
  // The first argument picks the case. ReturnValueKinds runs the selectors 0 to 10, and 10 has no
  // case of its own, so it lands in default.
  switch (info[0]->Int32Value(isolate->GetCurrentContext()).FromJust()) {
    case 0:
      rv.Set(true);
      break;
    case 1:
      rv.Set(1.5);
      break;
    case 2:
      rv.Set(static_cast<int32_t>(-7));
      break;
    case 3:
      // 4000000000 is above the int32 maximum of 2147483647, so the unsigned overload is needed;
      // read as an int32 the same bits would be -294967296.
      rv.Set(static_cast<uint32_t>(4000000000u));
      break;
    case 4:
      rv.SetNull();
      break;
    case 5:
      rv.SetUndefined();
      break;
    case 6:
      rv.SetEmptyString();
      break;
    case 7:
      rv.Set(v8::Object::New(isolate));
      break;
    case 8:
      rv.Set(7);
      // Get reads back the value set one line above, so 7 becomes 8 and the second Set replaces
      // the first.
      rv.Set(rv.Get()->Int32Value(isolate->GetCurrentContext()).FromJust() + 1);
      break;
    case 9:
      rv.Set(Local<Value>());
      break;  // an empty handle leaves undefined
    default:
      break;  // nothing set
  }
}

TEST_F(TemplateTest, ReturnValueKinds) {
  Install("ret", FunctionTemplate::New(isolate_, ReturnKind));
  // The position in this array is the selector passed to ret, so the order must match the cases in
  // ReturnKind. typeof null is "object", hence "object null", and the empty string leaves "string
  // " with its trailing space.
  const char* expected[] = {"boolean true",
                            "number 1.5",
                            "number -7",
                            "number 4000000000",
                            "object null",
                            "undefined undefined",
                            "string ",
                            "object [object Object]",
                            "number 8",
                            "undefined undefined",
                            "undefined undefined"};
  for (int i = 0; i < 11; i++) {
    std::string src = "var r = ret(" + std::to_string(i) + "); typeof r + ' ' + String(r)";
    EXPECT_EQ(expected[i], Text(src.c_str())) << "case " << i;
  }
}

// Runs for calls with and without new. With new, the receiver is the fresh instance, whose two
// internal fields come from the instance template in PointTemplate.
void Construct(const FunctionCallbackInfo<Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  if (!info.IsConstructCall()) {
    // ThrowException only makes the exception pending and C++ execution carries on, so the return
    // is needed to keep the code below from treating a plain receiver as an instance.
    isolate->ThrowException(v8::Exception::TypeError(Str(isolate, "needs new")));
    return;
  }
  Local<v8::Object> self = info.This();
  EXPECT_EQ(2, self->InternalFieldCount());
  // An aligned pointer must have its lowest bit clear, which the alignment of an int ensures.
  // Being static, the marker also outlives the objects that point to it.
  static int marker;
  self->SetAlignedPointerInInternalField(0, &marker);
  // Field 1 keeps the first constructor argument, or null without one, and GetField returns it.
  // The cast gives both branches of the conditional the same handle type.
  self->SetInternalField(1, info.Length() > 0 ? info[0] : Local<Value>::Cast(v8::Null(isolate)));
  // Stores whether new.target is a function. That also holds when a script subclass is constructed
  // through super.
  self->Set(isolate->GetCurrentContext(), Str(isolate, "newTargetIsCallee"),
            v8::Boolean::New(isolate, info.NewTarget()->IsFunction()))
      .FromJust();
}

// Reads field 1 without checking the field count. The signature put on this function in
// PointTemplate does the filtering: a receiver not made from that template is rejected before this
// body runs.
void GetField(const FunctionCallbackInfo<Value>& info) {
  info.GetReturnValue().Set(info.Holder()->GetInternalField(1));
}

// Builds a new template on each call, so two results are unrelated: objects of one are not
// instances of the other. The signature is made from t itself, which ties the prototype's method
// to objects created by t.
Local<FunctionTemplate> PointTemplate(v8::Isolate* isolate) {
  Local<FunctionTemplate> t = FunctionTemplate::New(isolate, Construct);
  t->SetClassName(Str(isolate, "Point"));
  // The count has to be set before the first instance is made, since an object's internal fields
  // are reserved when it is created. Construct expects exactly two.
  t->InstanceTemplate()->SetInternalFieldCount(2);
  t->PrototypeTemplate()->Set(
      Str(isolate, "field"),
      FunctionTemplate::New(isolate, GetField, Local<Value>(), v8::Signature::New(isolate, t)));
  return t;
}

TEST_F(TemplateTest, ConstructorMakesInstancesWithInternalFields) {
  Local<FunctionTemplate> point = PointTemplate(isolate_);
  Install("Point", point);
  // The class name set on the template shows up twice, as Point.name and as the tag from
  // Object.prototype.toString. The 5 travels from the constructor argument through internal field
  // 1 to field().
  EXPECT_EQ("5 true true Point [object Point]",
            Text("var p = new Point(5); [p.field(), p instanceof Point, p.newTargetIsCallee, "
                 "Point.name, Object.prototype.toString.call(p)].join(' ')"));
  EXPECT_EQ("TypeError: needs new", Text("try { Point(1) } catch (e) { String(e) }"));
  // The var p of the earlier script is a property of the context's global, so a later script can
  // hand the same object to C++.
  Local<v8::Object> p = Eval("p").As<v8::Object>();
  EXPECT_TRUE(point->HasInstance(p));
  EXPECT_EQ(5, p->GetInternalField(1)->Int32Value(context_).FromJust());
  EXPECT_NE(nullptr, p->GetAlignedPointerFromInternalField(0));
  EXPECT_FALSE(point->HasInstance(v8::Object::New(isolate_)));
  EXPECT_EQ(0, v8::Object::New(isolate_)->InternalFieldCount());
}

TEST_F(TemplateTest, ScriptClassExtendsNativeConstructor) {
  Local<FunctionTemplate> point = PointTemplate(isolate_);
  Install("Point", point);
  // super(9) runs Construct with P3 as new.target. The object therefore gets P3.prototype as its
  // prototype and still has the native instance's two fields, so field() accepts it and returns 9.
  EXPECT_EQ("9 true true 3 true",
            Text("class P3 extends Point { constructor() { super(9); this.z = 3; } }"
                 "var q = new P3(); [q.field(), q instanceof P3, q instanceof Point, q.z, "
                 "Object.getPrototypeOf(P3.prototype) === Point.prototype].join(' ')"));
  EXPECT_TRUE(point->HasInstance(Eval("q")));
  EXPECT_EQ(2, Eval("q").As<v8::Object>()->InternalFieldCount());
}

TEST_F(TemplateTest, SignatureMismatchIsIllegalInvocation) {
  Install("Point", PointTemplate(isolate_));
  EXPECT_EQ("TypeError: Illegal invocation",
            Text("try { Point.prototype.field.call({}) } catch (e) { String(e) }"));
  // Point.prototype carries the method but was not itself made as an instance, so it fails the
  // signature just as a plain object does.
  EXPECT_EQ("TypeError: Illegal invocation",
            Text("try { Point.prototype.field() } catch (e) { String(e) }"));
  EXPECT_EQ("1", Text("String(Point.prototype.field.call(new Point(1)))"));
}

TEST_F(TemplateTest, HasInstanceFollowsInheritChain) {
  Local<FunctionTemplate> base = FunctionTemplate::New(isolate_);
  Local<FunctionTemplate> derived = FunctionTemplate::New(isolate_);
  Local<FunctionTemplate> other = FunctionTemplate::New(isolate_);
  // The link must exist before Install makes the functions, because the prototype chain from
  // Derived to Base is set up from it.
  derived->Inherit(base);
  base->PrototypeTemplate()->Set(Str("kind"), Str("base"));
  Install("Base", base);
  Install("Derived", derived);
  Install("Other", other);
  Local<Value> d = Eval("new Derived()");
  Local<Value> b = Eval("new Base()");
  EXPECT_TRUE(derived->HasInstance(d));
  EXPECT_TRUE(base->HasInstance(d));
  // Inheritance counts in one direction only: an instance of the derived template is also one of
  // base, but an instance of base is not one of derived.
  EXPECT_FALSE(derived->HasInstance(b));
  EXPECT_FALSE(other->HasInstance(d));
  EXPECT_EQ("base true", Text("var d = new Derived(); d.kind + ' ' + (d instanceof Base)"));
}

TEST_F(TemplateTest, SignatureAcceptsInstancesOfDerivedTemplates) {
  Local<FunctionTemplate> base = FunctionTemplate::New(isolate_);
  base->PrototypeTemplate()->Set(
      Str("who"),
      FunctionTemplate::New(isolate_, Describe, Str("w"), v8::Signature::New(isolate_, base)));
  Local<FunctionTemplate> derived = FunctionTemplate::New(isolate_);
  derived->Inherit(base);
  Install("Base", base);
  Install("Derived", derived);
  // The receiver was made by derived, whose parent is the signature's template, so the call goes
  // through. Describe then reports no arguments, a receiver that is not the global, and the
  // method's own data "w".
  EXPECT_EQ("0,other,w", Text("new Derived().who()"));
  // This object has the right prototype chain but was created by Object.create, not by a template.
  // The rejection shows that the signature looks at how an object was made and not at what it
  // inherits from.
  EXPECT_EQ("TypeError: Illegal invocation",
            Text("try { Base.prototype.who.call(Object.create(Derived.prototype)) } "
                 "catch (e) { String(e) }"));
}

TEST_F(TemplateTest, TemplatesStayWhileWhatTheyMadeLives) {
  {
    // Only the function made from `t` refers to its templates once this scope is gone.
    v8::HandleScope inner(isolate_);
    Local<FunctionTemplate> t = FunctionTemplate::New(isolate_, Describe, Str("t"));
    t->InstanceTemplate()->SetInternalFieldCount(1);
    t->PrototypeTemplate()->Set(
        Str("method"),
        FunctionTemplate::New(isolate_, Describe, Str("m"), v8::Signature::New(isolate_, t)));
    // Once the inner scope closes, base is reachable only through t, and t only through the
    // installed function T.
    Local<FunctionTemplate> base = FunctionTemplate::New(isolate_);
    base->PrototypeTemplate()->Set(Str("kind"), Str("base"));
    t->Inherit(base);
    Install("T", t);
    // Made and dropped, never used.
    FunctionTemplate::New(isolate_, Describe)->InstanceTemplate()->Set(Str("v"), Str("dropped"));
  }
  for (int i = 0; i < 3; i++) {
    FullGC();
    Eval("0");
  }
  // The first instance is made only after the collections, so this needs the instance template,
  // the method, its signature and the parent to have survived. Describe also serves as constructor
  // here; the string it returns is not an object, so new T() still yields the instance.
  EXPECT_EQ("0,other,m base", Text("var t = new T(); t.method() + ' ' + t.kind"));
  EXPECT_EQ("TypeError: Illegal invocation",
            Text("try { T.prototype.method.call({}) } catch (e) { String(e) }"));
}

TEST_F(TemplateTest, OneFunctionPerContext) {
  Local<FunctionTemplate> t = FunctionTemplate::New(isolate_, Describe);
  Local<v8::Function> a = t->GetFunction(context_).ToLocalChecked();
  // A second GetFunction in the same context returns the same function object, so properties set
  // on it are seen wherever the template is used in that context.
  EXPECT_TRUE(a->StrictEquals(t->GetFunction(context_).ToLocalChecked()));
  Local<v8::Context> other = v8::Context::New(isolate_);
  Local<v8::Function> b = t->GetFunction(other).ToLocalChecked();
  EXPECT_FALSE(a->StrictEquals(b));
  EXPECT_TRUE(b->StrictEquals(t->GetFunction(other).ToLocalChecked()));
  // The function of the other context has that context's built-ins.
  Local<v8::Context> creation = b->CreationContext();
  EXPECT_TRUE(creation->Global()->StrictEquals(other->Global()));
}

// Yields "data:name:stored", for example "dd:prop:v0". It reads field 0 of the holder, so the
// instance template must reserve at least one internal field.
void GetWithData(Local<v8::String> name, const v8::PropertyCallbackInfo<Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  Local<v8::Context> context = isolate->GetCurrentContext();
  Local<Value> stored = info.Holder()->GetInternalField(0);
  // The Utf8Value is a temporary that owns its characters, so the text is copied into out before
  // the statement ends.
  std::string out = *v8::String::Utf8Value(isolate, info.Data());
  out += ":" + std::string(*v8::String::Utf8Value(isolate, name)) + ":" +
         std::string(*v8::String::Utf8Value(isolate, stored));
  (void)context;
  info.GetReturnValue().Set(Str(isolate, out.c_str()));
}

void SetWithData(Local<v8::String> name, Local<Value> value,
                 const v8::PropertyCallbackInfo<void>& info) {
  info.Holder()->SetInternalField(0, value);
}

TEST_F(TemplateTest, AccessorsCarryDataAndCheckTheirReceiver) {
  Local<FunctionTemplate> t = FunctionTemplate::New(isolate_);
  Local<ObjectTemplate> inst = t->InstanceTemplate();
  inst->SetInternalFieldCount(1);
  // The accessor signature is built from t, so the getter and setter run only for objects made
  // from that template and can rely on field 0 being there.
  inst->SetAccessor(Str("prop"), GetWithData, SetWithData, Str("dd"), v8::DEFAULT, v8::None,
                    v8::AccessorSignature::New(isolate_, t));
  Install("Acc", t);
  Local<v8::Object> o =
      t->GetFunction(context_).ToLocalChecked()->NewInstance(context_).ToLocalChecked();
  // Writes the field directly from C++ without passing through SetWithData, so the first read in
  // script shows the getter alone.
  o->SetInternalField(0, Str("v0"));
  ASSERT_TRUE(context_->Global()->Set(context_, Str("o"), o).FromJust());
  EXPECT_EQ("dd:prop:v0", Text("o.prop"));
  EXPECT_EQ("dd:prop:v1", Text("o.prop = 'v1'; o.prop"));
  // A field nobody has written reads as undefined, and the value stored in o does not leak into a
  // second instance.
  EXPECT_EQ("dd:prop:undefined", Text("var a2 = new Acc(); a2.prop"));
  // A receiver that only inherits from an instance fails the accessor's signature.
  EXPECT_EQ("TypeError: Illegal invocation",
            Text("try { Object.create(o).prop } catch (e) { String(e) }"));
}

TEST_F(TemplateTest, TemplateSetValuesNestedTemplatesAndAttributes) {
  Local<FunctionTemplate> t = FunctionTemplate::New(isolate_);
  // Combining two enumerators with | gives an int, so the result must be cast back to
  // PropertyAttribute.
  t->Set(Str("CONST"), v8::Integer::New(isolate_, 3),
         static_cast<v8::PropertyAttribute>(v8::ReadOnly | v8::DontDelete));
  t->Set(Str("hidden"), v8::True(isolate_), v8::DontEnum);
  t->Set(Str("helper"), FunctionTemplate::New(isolate_, Describe, Str("h")));
  Local<ObjectTemplate> nested = ObjectTemplate::New(isolate_);
  nested->Set(Str("x"), v8::Integer::New(isolate_, 1));
  t->PrototypeTemplate()->Set(Str("nested"), nested);
  Install("T", t);
  // In sloppy mode a write to a read-only property is ignored without an error, and deleting a
  // DontDelete property evaluates to false.
  EXPECT_EQ("3 false", Text("T.CONST = 4; [T.CONST, delete T.CONST].join(' ')"));
  // The sorted keys are CONST and helper, reversed here to "helper,CONST". The DontEnum property
  // is missing from the list yet can still be read.
  EXPECT_EQ("true helper,CONST", Text("T.hidden + ' ' + Object.keys(T).sort().reverse()"));
  EXPECT_EQ("0,global,h", Text("T.helper.call(this)"));
  // The nested template belongs to the prototype, so it is instantiated once there and both
  // instances see the same object.
  EXPECT_EQ("1 true",
            Text("var t1 = new T(), t2 = new T(); t1.nested.x + ' ' + (t1.nested === t2.nested)"));
}

void Getter(const FunctionCallbackInfo<Value>& info) {
  info.GetReturnValue().Set(42);
}
// Keeps the assigned value as an ordinary property _v on the receiver, while Getter ignores it.
// After a.answer = 7 the accessor therefore still reads 42 and a._v is 7.
void Setter(const FunctionCallbackInfo<Value>& info) {
  info.This()
      ->Set(info.GetIsolate()->GetCurrentContext(), Str(info.GetIsolate(), "_v"), info[0])
      .FromJust();
}

TEST_F(TemplateTest, AccessorPropertyFromFunctionTemplates) {
  Local<FunctionTemplate> t = FunctionTemplate::New(isolate_);
  t->PrototypeTemplate()->SetAccessorProperty(Str("answer"),
                                              FunctionTemplate::New(isolate_, Getter),
                                              FunctionTemplate::New(isolate_, Setter));
  Install("A", t);
  EXPECT_EQ("42 7 function",
            Text("var a = new A(); a.answer = 7; [a.answer, a._v, typeof "
                 "Object.getOwnPropertyDescriptor(A.prototype, 'answer').get].join(' ')"));
}

TEST_F(TemplateTest, PrototypeAndConstructorBehaviour) {
  Local<FunctionTemplate> ro = FunctionTemplate::New(isolate_);
  ro->ReadOnlyPrototype();
  Install("RO", ro);
  // The assignment to a read-only prototype is ignored in sloppy mode, so the object saved in p0
  // is still in place afterwards.
  EXPECT_EQ("true", Text("var p0 = RO.prototype; RO.prototype = {}; String(RO.prototype === p0)"));
  Local<FunctionTemplate> np = FunctionTemplate::New(isolate_, Describe);
  np->RemovePrototype();
  Install("NP", np);
  // Without a prototype the function is no constructor either: the property is absent and new
  // throws before Describe gets to run.
  EXPECT_EQ("false TypeError", Text("var r = ['prototype' in NP]; try { new NP() } catch (e) "
                                    "{ r.push(e.name) } r.join(' ')"));
  Install("NC", FunctionTemplate::New(isolate_, Describe, Local<Value>(), Local<v8::Signature>(), 2,
                                      v8::ConstructorBehavior::kThrow));
  EXPECT_EQ("2 TypeError", Text("var r = [NC.length]; try { new NC() } catch (e) "
                                "{ r.push(e.name) } r.join(' ')"));
  Local<FunctionTemplate> late = FunctionTemplate::New(isolate_);
  // A template made without a callback can receive its handler, data and length later, as long as
  // this happens before Install instantiates it.
  late->SetCallHandler(Describe, Str("late"));
  late->SetLength(3);
  Install("Late", late);
  EXPECT_EQ("3 0,global,late", Text("Late.length + ' ' + Late()"));
}

int lazy_calls = 0;

// Hands back the data given at registration and counts its runs, which lets the test tell a stored
// result from a repeated computation.
void LazyValue(Local<v8::Name>, const v8::PropertyCallbackInfo<Value>& info) {
  lazy_calls++;
  info.GetReturnValue().Set(info.Data());
}

void NameGetter(Local<v8::Name> name, const v8::PropertyCallbackInfo<Value>& info) {
  std::string out = *v8::String::Utf8Value(info.GetIsolate(), name);
  out += "=" + std::string(*v8::String::Utf8Value(info.GetIsolate(), info.Data()));
  info.GetReturnValue().Set(Str(info.GetIsolate(), out.c_str()));
}

// Leaves the assigned value under "seen" on the receiver, as the only trace of the write.
// NameGetter does not consult it, so o.acc still reads "acc=d" after o.acc = 5.
void NameSetter(Local<v8::Name>, Local<Value> value, const v8::PropertyCallbackInfo<void>& info) {
  info.This()
      ->Set(info.GetIsolate()->GetCurrentContext(), Str(info.GetIsolate(), "seen"), value)
      .FromJust();
}

TEST_F(TemplateTest, AccessorsOnOneObject) {
  Local<v8::Object> o = v8::Object::New(isolate_);
  ASSERT_TRUE(o->SetAccessor(context_, Str("acc"), NameGetter, NameSetter, Str("d")).FromJust());
  ASSERT_TRUE(
      o->SetLazyDataProperty(context_, Str("lazy"), LazyValue, v8::Integer::New(isolate_, 7))
          .FromJust());
  ASSERT_TRUE(context_->Global()->Set(context_, Str("o"), o).FromJust());
  EXPECT_EQ("acc=d 5", Text("o.acc = 5; o.acc + ' ' + o.seen"));
  lazy_calls = 0;
  // Computed once, then an ordinary data property.
  EXPECT_EQ("7 7 true",
            Text("[o.lazy, o.lazy, 'value' in Object.getOwnPropertyDescriptor(o, 'lazy')]"
                 ".join(' ')"));
  EXPECT_EQ(1, lazy_calls);
}

// Makes info[0] handles, calls info[1] when given, and returns its own function: the callee
// handle outlives both the handles it made and the return value it sets.
void MakeHandles(const FunctionCallbackInfo<Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  Local<v8::Context> context = isolate->GetCurrentContext();
  int n = info[0]->Int32Value(context).FromJust();
  // The handles are not used; they only fill the handle scope that is open during this call.
  for (int i = 0; i < n; i++) v8::Integer::New(isolate, i);
  info.GetReturnValue().Set(n);
  // The nested call runs while this call's handles are still alive. Its result is dropped, and a
  // missing second argument reads as undefined and skips the call.
  if (info[1]->IsFunction()) info[1].As<v8::Function>()->Call(context, info.This(), 0, nullptr);
  info.GetReturnValue().Set(info.Callee());
}

void CountHandles(const FunctionCallbackInfo<Value>& info) {
  info.GetReturnValue().Set(v8::HandleScope::NumberOfHandles(info.GetIsolate()));
}

TEST_F(TemplateTest, CallsGiveBackTheHandlesTheyMake) {
  Install("make", FunctionTemplate::New(isolate_, MakeHandles));
  Install("count", FunctionTemplate::New(isolate_, CountHandles));
  // Thousands of handles fill several of the arena's blocks, also in a nested call.
  EXPECT_EQ("true,true,true",
            Text("var before = count(), same = [];\n"
                 "for (var i = 0; i < 3; i++) {\n"
                 "  same.push(make(3000) === make && make(1, () => make(5000)) === make &&\n"
                 "            count() === before);\n"
                 "}\n"
                 "same.join()"));
}

void ReturnThis(const FunctionCallbackInfo<Value>& info) {
  info.GetReturnValue().Set(info.This());
}

// The function is made in the fixture's context but called by a script of another one. For an
// undefined or null receiver, the global of the function's own context is used, not the caller's.
TEST_F(TemplateTest, PlainCallReceiverIsTheFunctionsOwnGlobal) {
  Local<v8::Function> fn =
      FunctionTemplate::New(isolate_, ReturnThis)->GetFunction(context_).ToLocalChecked();
  Local<v8::Context> other = v8::Context::New(isolate_);
  v8::Context::Scope scope(other);
  ASSERT_TRUE(other->Global()->Set(other, Str("f"), fn).FromJust());
  // f.call(7) passes a primitive receiver, which is wrapped in a Number object, so typeof gives
  // "object" and not "number".
  Local<v8::Script> script =
      v8::Script::Compile(other, Str("[f(), f.call(null), typeof f.call(7)]")).ToLocalChecked();
  Local<v8::Object> seen = script->Run(other).ToLocalChecked().As<v8::Object>();
  EXPECT_TRUE(seen->Get(other, 0).ToLocalChecked()->StrictEquals(context_->Global()));
  EXPECT_TRUE(seen->Get(other, 1).ToLocalChecked()->StrictEquals(context_->Global()));
  EXPECT_EQ(Utf8(seen->Get(other, 2).ToLocalChecked()), "object");
}

void Thrower(const FunctionCallbackInfo<Value>& info) {
  info.GetIsolate()->ThrowException(v8::Exception::RangeError(Str(info.GetIsolate(), "bad")));
  info.GetReturnValue().Set(1);  // ignored: the exception wins
}

TEST_F(TemplateTest, ExceptionFromCallbackReachesScript) {
  Install("thrower", FunctionTemplate::New(isolate_, Thrower));
  EXPECT_EQ("RangeError: bad", Text("try { thrower() } catch (e) { String(e) }"));
}

void FromData(const FunctionCallbackInfo<Value>& info) {
  info.GetReturnValue().Set(info.Data());
}

TEST_F(TemplateTest, FunctionNewCarriesData) {
  // Makes a function directly in a context with no template of the test's own. The 1 becomes its
  // length, and kThrow makes new f() a TypeError.
  Local<v8::Function> f =
      v8::Function::New(context_, FromData, Str("payload"), 1, v8::ConstructorBehavior::kThrow)
          .ToLocalChecked();
  ASSERT_TRUE(context_->Global()->Set(context_, Str("f"), f).FromJust());
  EXPECT_EQ("payload 1", Text("f() + ' ' + f.length"));
  EXPECT_EQ("TypeError", Text("try { new f() } catch (e) { e.name }"));
}

}  // namespace
