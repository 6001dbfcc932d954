// Objects through the API: property access, descriptors, keys, privates, previews, calls.
#include "engine_fixture.h"

namespace {

using engine_test::EngineTest;

// Drives the object, function and private-symbol API from C++ and checks it against what script
// sees. Tests build their subjects from script source through the fixture's Eval, or directly with
// calls such as v8::Object::New, then act on them through API calls and compare values, attributes
// or joined text. Globals that a script creates stay in the fixture's context_, so a later Eval in
// the same test can inspect an object that C++ has just changed. FromJust and ToLocalChecked abort
// on an empty result, so expected failures are tested with IsEmpty or IsNothing instead.
class Objects : public EngineTest {
 protected:
  v8::Local<v8::Object> Obj(const char* source) { return Eval(source).As<v8::Object>(); }
  // Flattens a key array to comma-joined text so that order, filtering and key type can be checked
  // with one string comparison. An empty MaybeLocal aborts here.
  std::string Keys(v8::MaybeLocal<v8::Array> keys) {
    v8::Local<v8::Array> array = keys.ToLocalChecked();
    std::string out;
    for (uint32_t i = 0; i < array->Length(); i++) {
      if (i) out += ",";
      v8::Local<v8::Value> k = array->Get(context_, i).ToLocalChecked();
      // Converting a symbol to a string throws in JavaScript, so its description stands in for it:
      // Symbol('s') is listed as "s".
      if (k->IsSymbol()) k = k.As<v8::Symbol>()->Name();
      // The '#' marks a key that arrived as a number. Index 2 gives "#2" when numbers are kept and
      // "2" when the API converted it to a string.
      out += k->IsNumber() ? "#" + Utf8(k) : Utf8(k);
    }
    return out;
  }
};

TEST_F(Objects, GetSetHasDeleteFollowScriptSemantics) {
  v8::Local<v8::Object> obj =
      Obj("({ get g() { return 'getter'; }, set s(v) { this.seen = v; } })");
  EXPECT_EQ(Utf8(obj->Get(context_, Str("g")).ToLocalChecked()), "getter");
  // The setter runs with obj as its receiver, so this.seen lands on obj itself, where the next
  // line reads it.
  EXPECT_TRUE(obj->Set(context_, Str("s"), Str("via setter")).FromJust());
  EXPECT_EQ(Utf8(obj->Get(context_, Str("seen")).ToLocalChecked()), "via setter");
  EXPECT_TRUE(obj->Set(context_, 3, v8::Integer::New(isolate_, 9)).FromJust());
  EXPECT_TRUE(obj->Has(context_, 3).FromJust());
  EXPECT_TRUE(obj->Has(context_, Str("toString")).FromJust());  // inherited
  EXPECT_FALSE(obj->HasOwnProperty(context_, Str("toString")).FromJust());
  EXPECT_TRUE(obj->Delete(context_, Str("seen")).FromJust());
  EXPECT_FALSE(obj->Has(context_, Str("seen")).FromJust());
  v8::Local<v8::Object> frozen = Obj("Object.freeze({x: 1})");
  // A refused delete is reported as Just(false), not as an exception, so FromJust is still valid
  // on it.
  EXPECT_FALSE(frozen->Delete(context_, Str("x")).FromJust());
}

TEST_F(Objects, ThrowingAccessorYieldsNothing) {
  v8::Local<v8::Object> obj = Obj("({ get boom() { throw new Error('no'); } })");
  // The exception thrown by the getter surfaces as an empty handle, which is distinct from a
  // property whose value is undefined.
  EXPECT_TRUE(obj->Get(context_, Str("boom")).IsEmpty());
}

TEST_F(Objects, DefinitionsAndAttributes) {
  v8::Local<v8::Object> obj = v8::Object::New(isolate_);
  // The attributes are bit flags. Combining two of them with | yields an int in C++, hence the
  // cast back to the enum.
  ASSERT_TRUE(
      obj->DefineOwnProperty(context_, Str("ro"), v8::Integer::New(isolate_, 1),
                             static_cast<v8::PropertyAttribute>(v8::ReadOnly | v8::DontEnum))
          .FromJust());
  EXPECT_EQ(obj->GetPropertyAttributes(context_, Str("ro")).FromJust(),
            v8::ReadOnly | v8::DontEnum);
  EXPECT_TRUE(obj->CreateDataProperty(context_, Str("plain"), Str("v")).FromJust());
  EXPECT_EQ(obj->GetPropertyAttributes(context_, Str("plain")).FromJust(), v8::None);
  // The second constructor argument is writable. Attributes are the negatives of the descriptor's
  // flags: writable false becomes ReadOnly, configurable false becomes DontDelete, and enumerable
  // true leaves DontEnum unset.
  v8::PropertyDescriptor desc(v8::Integer::New(isolate_, 5), false);
  desc.set_enumerable(true);
  desc.set_configurable(false);
  EXPECT_TRUE(obj->DefineProperty(context_, Str("d"), desc).FromJust());
  EXPECT_EQ(obj->GetPropertyAttributes(context_, Str("d")).FromJust(),
            v8::ReadOnly | v8::DontDelete);
  context_->Global()->Set(context_, Str("o"), obj).FromJust();
  EXPECT_EQ(Utf8(Eval("JSON.stringify(Object.getOwnPropertyDescriptor(o, 'd'))")),
            "{\"value\":5,\"writable\":false,\"enumerable\":true,\"configurable\":false}");
  v8::Local<v8::Value> got = obj->GetOwnPropertyDescriptor(context_, Str("ro")).ToLocalChecked();
  EXPECT_FALSE(
      got.As<v8::Object>()->Get(context_, Str("enumerable")).ToLocalChecked()->BooleanValue());
  // A missing property gives a successful undefined, as Object.getOwnPropertyDescriptor does in
  // script, so ToLocalChecked does not abort.
  EXPECT_TRUE(
      obj->GetOwnPropertyDescriptor(context_, Str("missing")).ToLocalChecked()->IsUndefined());
}

TEST_F(Objects, KeyCollections) {
  v8::Local<v8::Object> obj =
      Obj("var p = {inherited: 1}; var o = Object.create(p); o.b = 1; o[2] = 1; o[Symbol('s')] = 1;"
          "Object.defineProperty(o, 'hidden', {value: 1, enumerable: false}); o");
  // The defaults leave out symbols and non-enumerable keys and turn indices into strings. Integer
  // indices come before names, so 2 precedes b although b was added first.
  EXPECT_EQ(Keys(obj->GetOwnPropertyNames(context_)), "2,b");
  // Without an own-only mode the walk goes on to the prototype, which adds "inherited" after the
  // own keys.
  EXPECT_EQ(Keys(obj->GetPropertyNames(context_)), "2,b,inherited");
  // ALL_PROPERTIES lets in both the non-enumerable "hidden" and the symbol, while kSkipIndices
  // drops 2. Symbols come after the string keys.
  EXPECT_EQ(Keys(obj->GetPropertyNames(context_, v8::KeyCollectionMode::kOwnOnly,
                                       v8::ALL_PROPERTIES, v8::IndexFilter::kSkipIndices)),
            "b,hidden,s");
  // ONLY_ENUMERABLE on its own does not exclude symbols, so s appears here though it is absent
  // from the default listing above.
  EXPECT_EQ(Keys(obj->GetOwnPropertyNames(context_, v8::ONLY_ENUMERABLE,
                                          v8::KeyConversionMode::kKeepNumbers)),
            "#2,b,s");
}

TEST_F(Objects, PrototypeAndConstructorName) {
  v8::Local<v8::Object> obj = Obj("class Widget {}; new Widget()");
  EXPECT_EQ(Utf8(obj->GetConstructorName()), "Widget");
  EXPECT_EQ(Utf8(v8::Object::New(isolate_)->GetConstructorName()), "Object");
  // Comparing two handles with == tests whether they refer to the same object, not whether the
  // contents are equal.
  EXPECT_TRUE(obj->GetPrototype() == Eval("Widget.prototype"));
  v8::Local<v8::Object> other = v8::Object::New(isolate_);
  EXPECT_TRUE(other->SetPrototype(context_, obj).FromJust());
  // The plain object has no constructor property of its own any more than obj does; the name now
  // comes through the chain other, obj, Widget.prototype.
  EXPECT_EQ(Utf8(other->GetConstructorName()), "Widget");
  EXPECT_EQ(Utf8(obj->ObjectProtoToString(context_).ToLocalChecked()), "[object Object]");
  EXPECT_EQ(Utf8(Obj("[]")->ObjectProtoToString(context_).ToLocalChecked()), "[object Array]");
  EXPECT_EQ(Utf8(obj->ToDetailString(context_).ToLocalChecked()), "#<Widget>");
}

TEST_F(Objects, RealPropertiesSkipGettersOnlyWhenAsked) {
  v8::Local<v8::Object> obj =
      Obj("var base = {fromProto: 'p'}; var o = Object.create(base); o.own = 'o'; o");
  // HasRealNamedProperty looks at the object alone, whereas GetRealNamedProperty also follows the
  // prototypes. That is why fromProto is "not there" for the first and still readable through the
  // second.
  EXPECT_TRUE(obj->HasRealNamedProperty(context_, Str("own")).FromJust());
  EXPECT_FALSE(obj->HasRealNamedProperty(context_, Str("fromProto")).FromJust());
  EXPECT_EQ(Utf8(obj->GetRealNamedProperty(context_, Str("fromProto")).ToLocalChecked()), "p");
  EXPECT_EQ(
      Utf8(obj->GetRealNamedPropertyInPrototypeChain(context_, Str("fromProto")).ToLocalChecked()),
      "p");
  // This lookup starts at the prototype, so a property held only by the object itself is not
  // found.
  EXPECT_TRUE(obj->GetRealNamedPropertyInPrototypeChain(context_, Str("own")).IsEmpty());
  EXPECT_TRUE(obj->GetRealNamedProperty(context_, Str("none")).IsEmpty());
  EXPECT_TRUE(obj->GetRealNamedPropertyAttributes(context_, Str("none")).IsNothing());
  // A script proxy on the way answers the rest of the lookup through its traps.
  v8::Local<v8::Object> behind = Obj(
      "Object.create(new Proxy(Object.defineProperty({}, 'fixed', { value: 1, enumerable: true }),"
      "  { get: (t, k) => k === 'fixed' ? t[k] : 'trap' }))");
  // The proxy is the prototype of behind, so the lookup reaches its get trap, which answers 'trap'
  // for names other than 'fixed'.
  EXPECT_EQ(Utf8(behind->GetRealNamedProperty(context_, Str("any")).ToLocalChecked()), "trap");
  // The proxy's target has no 'any' and therefore no descriptor to take attributes from, yet the
  // result is None, not Nothing.
  EXPECT_EQ(behind->GetRealNamedPropertyAttributes(context_, Str("any")).FromJust(), v8::None);
  // defineProperty leaves writable and configurable false when they are not given, which yields
  // these two flags. The get trap has to return the target's real value for 'fixed', because a
  // proxy may not report a different value for a read-only, non-configurable property.
  EXPECT_EQ(behind->GetRealNamedPropertyAttributes(context_, Str("fixed")).FromJust(),
            v8::ReadOnly | v8::DontDelete);
  EXPECT_FALSE(behind->HasRealNamedProperty(context_, Str("any")).FromJust());
}

TEST_F(Objects, PrivatesAreInvisibleToScript) {
  // New makes a distinct key on each call and the name only describes it; ForApi, used in the next
  // test, instead finds a key by its name.
  v8::Local<v8::Private> key = v8::Private::New(isolate_, Str("secret"));
  v8::Local<v8::Object> obj = Obj("globalThis.target = {visible: 1}; target");
  EXPECT_FALSE(obj->HasPrivate(context_, key).FromJust());
  EXPECT_TRUE(obj->SetPrivate(context_, key, Str("hidden value")).FromJust());
  EXPECT_TRUE(obj->HasPrivate(context_, key).FromJust());
  EXPECT_EQ(Utf8(obj->GetPrivate(context_, key).ToLocalChecked()), "hidden value");
  EXPECT_EQ(
      Utf8(Eval(
          "JSON.stringify([Reflect.ownKeys(target), Object.getOwnPropertySymbols(target).length,"
          " Object.getOwnPropertyNames(target)])")),
      "[[\"visible\"],0,[\"visible\"]]");
  // A proxy's traps never see it either.
  v8::Local<v8::Object> proxy = Obj(
      "globalThis.trapped = []; new Proxy({}, { ownKeys(t) { trapped.push('ownKeys'); return []; },"
      " get(t, k) { trapped.push(String(k)); }, set(t, k) { trapped.push(String(k)); return true; "
      "},"
      " defineProperty(t, k) { trapped.push(String(k)); return true; } })");
  // The set and defineProperty traps would log the key and claim success, so a store routed
  // through them would show up in trapped and leave nothing for GetPrivate to read.
  EXPECT_TRUE(proxy->SetPrivate(context_, key, v8::Integer::New(isolate_, 3)).FromJust());
  EXPECT_EQ(proxy->GetPrivate(context_, key).ToLocalChecked()->Int32Value(context_).FromJust(), 3);
  EXPECT_EQ(Utf8(Eval("trapped.join()")), "");
  EXPECT_EQ(Utf8(key->Name()), "secret");
  // Undefined is a value, distinct from absence; deletion removes it.
  EXPECT_TRUE(obj->SetPrivate(context_, key, v8::Undefined(isolate_)).FromJust());
  EXPECT_TRUE(obj->HasPrivate(context_, key).FromJust());
  EXPECT_TRUE(obj->GetPrivate(context_, key).ToLocalChecked()->IsUndefined());
  EXPECT_TRUE(obj->DeletePrivate(context_, key).FromJust());
  EXPECT_FALSE(obj->HasPrivate(context_, key).FromJust());
}

TEST_F(Objects, PrivateForApiIsSharedByName) {
  v8::Local<v8::Private> a = v8::Private::ForApi(isolate_, Str("shared"));
  v8::Local<v8::Private> b = v8::Private::ForApi(isolate_, Str("shared"));
  v8::Local<v8::Object> obj = v8::Object::New(isolate_);
  obj->SetPrivate(context_, a, v8::True(isolate_)).FromJust();
  EXPECT_TRUE(obj->GetPrivate(context_, b).ToLocalChecked()->IsTrue());
  FullGC();
  // Fetches the key by name again after the collection: the name must still lead to the same key,
  // or the value stored under it could not be found.
  EXPECT_TRUE(obj->GetPrivate(context_, v8::Private::ForApi(isolate_, Str("shared")))
                  .ToLocalChecked()
                  ->IsTrue());
}

TEST_F(Objects, PreviewEntriesOfCollectionsAndIterators) {
  struct Case {
    // The script's final value is what gets previewed; iterator cases call next() first, so only
    // the entries still to come are expected.
    const char* source;
    bool key_value;
    // Entries are flattened into one array: pairs alternate key and value, so the map {1: a, 2: b}
    // reads "1,a,2,b". An exhausted iterator gives an empty array.
    const char* entries;
  } cases[] = {
      {"new Map([[1, 'a'], [2, 'b']])", true, "1,a,2,b"},
      {"new Set(['x', 'y'])", false, "x,y"},
      {"var it = new Map([[1, 'a'], [2, 'b'], [3, 'c']]).entries(); it.next(); it", true,
       "2,b,3,c"},
      {"var it = new Map([[1, 'a'], [2, 'b']]).keys(); it.next(); it", false, "2"},
      {"var it = new Map([[1, 'a'], [2, 'b']]).values(); it", false, "a,b"},
      {"var it = new Set([1, 2, 3]).values(); it.next(); it.next(); it", false, "3"},
      {"var it = new Set([1]).values(); it.next(); it.next(); it", false, ""},
  };
  for (const Case& c : cases) {
    // Starts the out parameter at the opposite of the expected value, so a call that fails to
    // write it cannot pass by accident.
    bool key_value = !c.key_value;
    v8::Local<v8::Array> entries = Obj(c.source)->PreviewEntries(&key_value).ToLocalChecked();
    EXPECT_EQ(key_value, c.key_value) << c.source;
    EXPECT_EQ(Utf8(entries->ToString(context_).ToLocalChecked()), c.entries) << c.source;
  }
  // Previewing does not advance the iterator.
  Eval("globalThis.iter = new Set(['p', 'q']).values(); iter.next();");
  bool key_value = false;
  Obj("iter")->PreviewEntries(&key_value).ToLocalChecked();
  // 'p' was consumed before the preview, so 'q' must still be next; had the preview moved the
  // iterator, this would be undefined.
  EXPECT_EQ(Utf8(Eval("iter.next().value")), "q");
  v8::Local<v8::Array> weak = Obj("globalThis.k = {}; var w = new WeakMap([[k, 'v']]); w")
                                  ->PreviewEntries(&key_value)
                                  .ToLocalChecked();
  EXPECT_TRUE(key_value);
  // One weak entry flattens to two elements, key then value. The global k keeps the key alive, so
  // a collection cannot remove the entry.
  EXPECT_EQ(weak->Length(), 2u);
  EXPECT_TRUE(v8::Object::New(isolate_)->PreviewEntries(&key_value).IsEmpty());
}

TEST_F(Objects, CallsAndConstruction) {
  v8::Local<v8::Function> fn =
      Eval("(function add(a, b) { return this.base + a + b; })").As<v8::Function>();
  v8::Local<v8::Object> recv = Obj("({base: 100})");
  v8::Local<v8::Value> args[] = {v8::Integer::New(isolate_, 1), v8::Integer::New(isolate_, 2)};
  EXPECT_EQ(fn->Call(context_, recv, 2, args).ToLocalChecked()->Int32Value(context_).FromJust(),
            103);
  v8::Local<v8::Function> ctor =
      Eval("(class Point { constructor(x) { this.x = x; } })").As<v8::Function>();
  // The count limits what is passed: with 1, only args[0] reaches the constructor and the second
  // element of the shared array is ignored.
  v8::Local<v8::Object> p = ctor->NewInstance(context_, 1, args).ToLocalChecked();
  EXPECT_EQ(p->Get(context_, Str("x")).ToLocalChecked()->Int32Value(context_).FromJust(), 1);
  EXPECT_TRUE(ctor->IsConstructor());
  // With no arguments a and b are undefined, and 100 + undefined is NaN, which still counts as a
  // number.
  EXPECT_TRUE(fn->Call(context_, recv, 0, nullptr).ToLocalChecked()->IsNumber());  // NaN
  EXPECT_TRUE(ctor->Call(context_, recv, 0, nullptr).IsEmpty());  // class called without new
  EXPECT_FALSE(Obj("({})")->IsCallable());
  EXPECT_EQ(Obj("(x => x * 2)")
                ->CallAsFunction(context_, recv, 1, args)
                .ToLocalChecked()
                ->Int32Value(context_)
                .FromJust(),
            2);
}

// Around the stack capacity for arguments and past it, calls and construction see every one.
TEST_F(Objects, CallsWithManyArguments) {
  v8::Local<v8::Function> sum = Eval("(function(...a) { return a.join(); })").As<v8::Function>();
  v8::Local<v8::Function> ctor =
      Eval("(class { constructor(...a) { this.all = a.join(); } })").As<v8::Function>();
  for (int argc : {9, 16, 17, 40}) {
    // Releases each round's argument handles before the next count is tried.
    v8::HandleScope scope(isolate_);
    std::vector<v8::Local<v8::Value>> args;
    std::string expected;
    for (int i = 0; i < argc; i++) {
      // Multiples of 7 make each argument distinct, so one that is lost, repeated or swapped
      // changes the joined text. Nine arguments give "0,7,14,21,28,35,42,49,56".
      args.push_back(Str(std::to_string(i * 7).c_str()));
      expected += (i ? "," : "") + std::to_string(i * 7);
    }
    EXPECT_EQ(
        Utf8(sum->Call(context_, v8::Undefined(isolate_), argc, args.data()).ToLocalChecked()),
        expected);
    v8::Local<v8::Object> made = ctor->NewInstance(context_, argc, args.data()).ToLocalChecked();
    EXPECT_EQ(Utf8(made->Get(context_, Str("all")).ToLocalChecked()), expected) << argc;
  }
}

TEST_F(Objects, FunctionNamesAndPositions) {
  Run("\n  function named() {}\nvar anon = {m: function() {}};\nvar bound = named.bind(null);\n"
      "function Outer() {}\nOuter.prototype.method = function () {};\n"
      "var pair = [(a) => a, function* gen(x = (1)) {}, async b => b];",
      "funcs.js");
  v8::Local<v8::Function> named = Eval("named").As<v8::Function>();
  EXPECT_EQ(Utf8(named->GetName()), "named");
  EXPECT_EQ(named->GetScriptLineNumber(), 1);
  EXPECT_GT(named->ScriptId(), 0);
  EXPECT_EQ(Utf8(named->GetScriptOrigin().ResourceName()), "funcs.js");
  v8::Local<v8::Function> anon = Eval("anon.m").As<v8::Function>();
  // Accepts either outcome for a function in an object literal: the debug name is the real name
  // when there is one and the inferred name otherwise.
  EXPECT_EQ(Utf8(anon->GetDebugName()),
            Utf8(anon->GetName()).empty() ? Utf8(anon->GetInferredName()) : Utf8(anon->GetName()));
  v8::Local<v8::Function> method = Eval("Outer.prototype.method").As<v8::Function>();
  // Assigning to a member expression gives a function no name in JavaScript, so only the inferred
  // name identifies it, and that leaves out "prototype".
  EXPECT_EQ(Utf8(method->GetName()), "");
  EXPECT_EQ(Utf8(method->GetInferredName()), "Outer.method");
  EXPECT_EQ(Utf8(method->GetDebugName()), "Outer.method");
  EXPECT_TRUE(Eval("bound").As<v8::Function>()->GetBoundFunction() == named);
  EXPECT_TRUE(named->GetBoundFunction()->IsUndefined());
  EXPECT_EQ(Utf8(named->FunctionProtoToString(context_).ToLocalChecked()), "function named() {}");
  // Built-ins have no script source, so line and column both return the not-found constant.
  EXPECT_EQ(Eval("Math.max").As<v8::Function>()->GetScriptLineNumber(),
            v8::Function::kLineOffsetNotFound);
  EXPECT_EQ(Eval("Math.max").As<v8::Function>()->GetScriptColumnNumber(),
            v8::Function::kLineOffsetNotFound);
  // Columns are V8's: where the parameter list starts.
  struct {
    const char* function;
    int line;
    // Columns count from zero. In "  function named() {}" two spaces and the 14 characters of
    // "function named" put the parenthesis at 16. For gen it is the outer list at 35, not the
    // "(1)" inside it, and for the unparenthesised async arrow it is the parameter b at 55.
    int column;
  } positions[] = {{"named", 1, 16},
                   {"Outer.prototype.method", 5, 34},
                   {"pair[0]", 6, 12},
                   {"pair[1]", 6, 35},
                   {"pair[2]", 6, 55}};
  for (const auto& p : positions) {
    v8::Local<v8::Function> fn = Eval(p.function).As<v8::Function>();
    EXPECT_EQ(fn->GetScriptLineNumber(), p.line) << p.function;
    EXPECT_EQ(fn->GetScriptColumnNumber(), p.column) << p.function;
  }
}

// SetName renames the function for the API as V8 does, not only its name property; natives too.
TEST_F(Objects, SetNameRenamesTheFunction) {
  v8::Local<v8::Function> named = Eval("function named() {}; named").As<v8::Function>();
  v8::Local<v8::Function> native =
      v8::FunctionTemplate::New(isolate_)->GetFunction(context_).ToLocalChecked();
  for (v8::Local<v8::Function> fn : {named, native}) {
    fn->SetName(Str("renamed"));
    EXPECT_EQ(Utf8(fn->GetName()), "renamed");
    EXPECT_EQ(Utf8(fn->GetDebugName()), "renamed");
    // Publishes the function as a global so that the script below can read its own name
    // descriptor.
    ASSERT_TRUE(context_->Global()->Set(context_, Str("fn"), fn).FromJust());
    // The property keeps the standard attributes of a function's name: not writable, not
    // enumerable, but configurable.
    EXPECT_EQ(Utf8(Eval("var d = Object.getOwnPropertyDescriptor(fn, 'name');\n"
                        "[d.value, d.writable, d.enumerable, d.configurable].join()")),
              "renamed,false,false,true");
  }
  FullGC();
  EXPECT_EQ(Utf8(native->GetName()), "renamed");
}

TEST_F(Objects, IdentityHashIsStableAcrossCompaction) {
  v8::Local<v8::Object> obj = v8::Object::New(isolate_);
  int hash = obj->GetIdentityHash();
  EXPECT_NE(hash, 0);
  FullGC();
  // A full collection may move the object, so the hash has to stay with it and cannot depend on
  // its address.
  EXPECT_EQ(obj->GetIdentityHash(), hash);
}

TEST_F(Objects, CloneCopiesOwnProperties) {
  v8::Local<v8::Object> original = Obj("({a: 1, nested: {}})");
  v8::Local<v8::Object> copy = original->Clone();
  EXPECT_FALSE(copy == original);
  EXPECT_EQ(copy->Get(context_, Str("a")).ToLocalChecked()->Int32Value(context_).FromJust(), 1);
  // The copy is shallow: both objects refer to the same nested object.
  EXPECT_TRUE(copy->Get(context_, Str("nested")).ToLocalChecked() ==
              original->Get(context_, Str("nested")).ToLocalChecked());
}

TEST_F(Objects, IntegrityLevels) {
  v8::Local<v8::Object> obj = Obj("globalThis.sealed = {a: 1}; sealed");
  EXPECT_TRUE(obj->SetIntegrityLevel(context_, v8::IntegrityLevel::kSealed).FromJust());
  // The writable property a is what separates the two levels here; a sealed object with no
  // properties would also count as frozen.
  EXPECT_TRUE(Eval("Object.isSealed(sealed) && !Object.isFrozen(sealed)")->IsTrue());
  EXPECT_TRUE(obj->SetIntegrityLevel(context_, v8::IntegrityLevel::kFrozen).FromJust());
  EXPECT_TRUE(Eval("Object.isFrozen(sealed)")->IsTrue());
}

TEST_F(Objects, CreationContextOfEachContext) {
  v8::Local<v8::Context> other = v8::Context::New(isolate_);
  v8::Local<v8::Object> made;
  {
    // The literal is created in the context where its script runs. This scope is not a handle
    // scope, so made stays valid after the block.
    v8::Context::Scope scope(other);
    made = v8::Script::Compile(other, Str("({})"))
               .ToLocalChecked()
               ->Run(other)
               .ToLocalChecked()
               .As<v8::Object>();
  }
  EXPECT_TRUE(made->CreationContext() == other);
  // The inner scope has ended, so context_ is current again and a new object belongs to it.
  EXPECT_TRUE(v8::Object::New(isolate_)->CreationContext() == context_);
}

}  // namespace
