// Local handles and handle scopes: slots the collector traces and updates, in minor and
// compacting collections.
#include "engine_fixture.h"

namespace {

using engine_test::EngineTest;

class Handles : public EngineTest {};

TEST_F(Handles, LocalsSurviveMinorAndCompactingCollections) {
  v8::Local<v8::Object> obj = Eval("({answer: 42, nested: {text: 'kept'}})").As<v8::Object>();
  v8::Local<v8::String> str = Str("a string made through the API");
  // The locals are made before these collections and read only after them, so each read below goes
  // through a slot that must have followed its object wherever it was moved.
  MinorGC();
  FullGC();
  MinorGC();
  EXPECT_EQ(Utf8(Eval("1 + 1")), "2");
  EXPECT_EQ(obj->Get(context_, Str("answer")).ToLocalChecked()->Int32Value(context_).FromJust(),
            42);
  v8::Local<v8::Object> nested =
      obj->Get(context_, Str("nested")).ToLocalChecked().As<v8::Object>();
  EXPECT_EQ(Utf8(nested->Get(context_, Str("text")).ToLocalChecked()), "kept");
  EXPECT_EQ(Utf8(str), "a string made through the API");
}

TEST_F(Handles, ScopeReleasesItsHandles) {
  // Handles may already exist here, so the checks compare with this count rather than with zero.
  int before = v8::HandleScope::NumberOfHandles(isolate_);
  {
    v8::HandleScope inner(isolate_);
    for (int i = 0; i < 5000; i++) v8::Integer::New(isolate_, i);
    EXPECT_GE(v8::HandleScope::NumberOfHandles(isolate_), before + 5000);
  }
  EXPECT_EQ(v8::HandleScope::NumberOfHandles(isolate_), before);
}

TEST_F(Handles, EscapedHandleOutlivesInnerScope) {
  v8::Local<v8::Object> escaped;
  {
    v8::EscapableHandleScope inner(isolate_);
    v8::Local<v8::Object> obj = v8::Object::New(isolate_);
    ASSERT_TRUE(obj->Set(context_, Str("x"), v8::Integer::New(isolate_, 7)).FromJust());
    for (int i = 0; i < 3000; i++) v8::Object::New(isolate_);  // crosses arena blocks
    // The value is copied to a slot of the enclosing scope; obj itself ends with inner.
    escaped = inner.Escape(obj);
  }
  // These handles can take over the space inner gave back. Had escaped still pointed there, x
  // would no longer read 7.
  for (int i = 0; i < 3000; i++) v8::Object::New(isolate_);
  FullGC();
  EXPECT_EQ(escaped->Get(context_, Str("x")).ToLocalChecked()->Int32Value(context_).FromJust(), 7);
}

TEST_F(Handles, SameValueComparesByIdentity) {
  v8::Local<v8::Value> a = Eval("globalThis.o = {}; o");
  v8::Local<v8::Value> b = Eval("o");
  v8::Local<v8::Value> c = Eval("({})");
  // Equality looks at the object and not at the handle: a and b come from separate evaluations.
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == c);
}

TEST_F(Handles, SealedScopeAllowsNestedScopes) {
  v8::SealHandleScope seal(isolate_);
  v8::HandleScope inner(isolate_);
  EXPECT_TRUE(v8::Integer::New(isolate_, 1)->IsInt32());
}

using HandlesDeathTest = Handles;

TEST_F(HandlesDeathTest, CreatingHandleInSealedScopeIsFatal) {
  // The block runs in a child process, so the fatal error ends that process alone, and its error
  // output must contain the given text.
  EXPECT_DEATH(
      {
        v8::SealHandleScope seal(isolate_);
        v8::Object::New(isolate_);
      },
      "SealHandleScope");
}

}  // namespace
