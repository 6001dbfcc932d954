// Contexts: separate built-ins over one heap, embedder data, code generation from strings.
#include "engine_fixture.h"

namespace {

using engine_test::EngineTest;

// Runs scripts in the fixture's context and in further contexts of the same isolate, then compares
// what each one sees. Values pass between contexts as plain handles, set on a global by the C++
// side, so identity checks in script show whether an object arrived unwrapped. RunIn serves the
// second context, while the fixture's Eval and Run serve the first. Settings such as embedder
// slots, the security token and the eval switch live on the context, so a test that changes one
// reads it back from there.
class Contexts : public EngineTest {
 protected:
  v8::Local<v8::Value> RunIn(v8::Local<v8::Context> context, const char* source) {
    v8::Context::Scope scope(context);
    // A source that does not compile aborts here through ToLocalChecked, whereas one that throws
    // while running gives back an empty handle.
    v8::Local<v8::Script> script = v8::Script::Compile(context, Str(source)).ToLocalChecked();
    v8::Local<v8::Value> result;
    return script->Run(context).ToLocal(&result) ? result : v8::Local<v8::Value>();
  }
};

TEST_F(Contexts, EachHasItsOwnBuiltinsAndObjectsPassDirectly) {
  v8::Local<v8::Context> other = v8::Context::New(isolate_);
  v8::Local<v8::Value> array = RunIn(other, "globalThis.made = [1, 2]; made");
  context_->Global()->Set(context_, Str("foreign"), array).FromJust();
  context_->Global()->Set(context_, Str("otherGlobal"), other->Global()).FromJust();
  // The array's prototype is the other context's Array.prototype, so instanceof fails against this
  // context's Array and succeeds against the other's. Array.isArray looks at the kind of object
  // instead and accepts both.
  EXPECT_TRUE(Eval("foreign instanceof Array")->IsFalse());
  EXPECT_TRUE(Eval("Array.isArray(foreign)")->IsTrue());
  EXPECT_TRUE(Eval("foreign instanceof otherGlobal.Array")->IsTrue());
  EXPECT_TRUE(Eval("otherGlobal.made === foreign")->IsTrue());  // no wrappers
  EXPECT_TRUE(RunIn(other, "made")->IsArray());
}

TEST_F(Contexts, EmbedderDataKeepsValuesAndPointers) {
  EXPECT_GE(context_->GetNumberOfEmbedderDataFields(), 36u);
  int marker = 0;
  // An aligned pointer must have its lowest bit clear, which the address of an int has.
  context_->SetAlignedPointerInEmbedderData(32, &marker);
  context_->SetEmbedderData(35, Eval("({kept: 'yes'})"));
  FullGC();
  EXPECT_EQ(context_->GetAlignedPointerFromEmbedderData(32), &marker);
  v8::Local<v8::Object> kept = context_->GetEmbedderData(35).As<v8::Object>();
  EXPECT_EQ(Utf8(kept->Get(context_, Str("kept")).ToLocalChecked()), "yes");
  // Slot 34 was not written, so undefined here shows that storing into its neighbour 35 did not
  // spill over.
  EXPECT_TRUE(context_->GetEmbedderData(34)->IsUndefined());
}

TEST_F(Contexts, SecurityTokenIsStored) {
  v8::Local<v8::Value> token = Str("token");
  context_->SetSecurityToken(token);
  EXPECT_TRUE(context_->GetSecurityToken() == token);
  context_->UseDefaultSecurityToken();
  EXPECT_TRUE(context_->GetSecurityToken()->IsUndefined());
}

TEST_F(Contexts, CodeGenerationFromStringsCanBeForbidden) {
  EXPECT_TRUE(context_->IsCodeGenerationFromStringsAllowed());
  EXPECT_EQ(Eval("eval('1 + 1')")->Int32Value(context_).FromJust(), 2);
  context_->AllowCodeGenerationFromStrings(false);
  EXPECT_FALSE(context_->IsCodeGenerationFromStringsAllowed());
  // Inside script only the error's class is checked; its text is checked below, where the
  // exception reaches a TryCatch.
  EXPECT_TRUE(Eval("try { eval('1'); false } catch (e) { e instanceof EvalError }")->IsTrue());
  EXPECT_TRUE(Eval("try { new Function('return 1'); false } catch (e) { e instanceof EvalError }")
                  ->IsTrue());
  // Where the error reaches the API it carries V8's text, or the context's own.
  for (const char* source :
       {"eval('1')", "new Function('return 1')", "(async () => 1).constructor('')"}) {
    v8::TryCatch tc(isolate_);
    EXPECT_TRUE(Run(source).IsEmpty());
    EXPECT_EQ(Utf8(tc.Exception()),
              "EvalError: Code generation from strings disallowed for this context")
        << source;
    EXPECT_EQ(Utf8(tc.Message()->Get()),
              "Uncaught EvalError: Code generation from strings disallowed for this context");
  }
  context_->SetErrorMessageForCodeGenerationFromStrings(Str("no eval here"));
  {
    v8::TryCatch tc(isolate_);
    EXPECT_TRUE(Run("eval('1')").IsEmpty());
    EXPECT_EQ(Utf8(tc.Exception()), "EvalError: no eval here");
  }
  // The custom message set above stays in place, so the last throw checks that a script's own
  // EvalError is not rewritten with it.
  context_->AllowCodeGenerationFromStrings(true);
  EXPECT_EQ(Eval("eval('3')")->Int32Value(context_).FromJust(), 3);
  // Other EvalErrors keep their text.
  v8::TryCatch tc(isolate_);
  EXPECT_TRUE(Run("throw new EvalError('call to eval() blocked by CSP')").IsEmpty());
  EXPECT_EQ(Utf8(tc.Exception()), "EvalError: call to eval() blocked by CSP");
}

TEST_F(Contexts, ExtrasBindingObjectIsStable) {
  EXPECT_TRUE(context_->GetExtrasBindingObject() == context_->GetExtrasBindingObject());
}

TEST_F(Contexts, SharedMemoryAndWeakRefsAreOn) {
  EXPECT_TRUE(
      Eval("typeof SharedArrayBuffer === 'function' && typeof Atomics === 'object'")->IsTrue());
  EXPECT_TRUE(Eval("typeof WeakRef === 'function' && typeof FinalizationRegistry === 'function'")
                  ->IsTrue());
}

TEST_F(Contexts, UnreachableContextsAreCollected) {
  v8::HeapStatistics stats;
  isolate_->GetHeapStatistics(&stats);
  size_t before = stats.number_of_native_contexts();
  {
    // The inner scope has to close before the collections, since its handles would keep the five
    // contexts alive. The starting count already includes the fixture's context, hence the
    // comparison with before and not with zero.
    v8::HandleScope inner(isolate_);
    for (int i = 0; i < 5; i++) v8::Context::New(isolate_);
  }
  FullGC();
  FullGC();
  isolate_->GetHeapStatistics(&stats);
  EXPECT_EQ(stats.number_of_native_contexts(), before);
}

}  // namespace
