// Persistent and weak handles: strong ones keep objects alive across collections; weak ones
// empty themselves when the object dies and run their callback once, outside the collector.
#include "engine_fixture.h"

namespace {

using engine_test::EngineTest;

// Creates objects, drops the handles that hold them and forces collections, then checks what
// became of the persistent handles. A Tracker is the weak parameter in the callback tests:
// FirstPass counts, resets its handle and schedules SecondPass. Objects meant to die are created
// in an inner HandleScope, because a local handle still in scope would keep them alive. When a
// callback runs depends on how the collection began, so some tests look at the counters before and
// after a later collection or native call.
class Weak : public EngineTest {};

// Callbacks get a raw pointer to this, so a Tracker has to outlive its weak handle's registration.
// The tests keep it on the stack, and its Global releases the handle when it is destroyed.
struct Tracker {
  v8::Global<v8::Object> handle;
  int first_pass = 0;
  int second_pass = 0;
  void* fields[2] = {nullptr, nullptr};
};

void SecondPass(const v8::WeakCallbackInfo<Tracker>& info) {
  info.GetParameter()->second_pass++;
}

void FirstPass(const v8::WeakCallbackInfo<Tracker>& info) {
  Tracker* t = info.GetParameter();
  t->first_pass++;
  // V8 requires the first pass to reset the handle whose object died. Other API work belongs in
  // the second pass, which is why that is scheduled separately.
  t->handle.Reset();
  info.SetSecondPassCallback(SecondPass);
}

TEST_F(Weak, StrongHandleKeepsObjectAcrossCollections) {
  v8::Global<v8::Object> global;
  {
    v8::HandleScope inner(isolate_);
    v8::Local<v8::Object> obj = Eval("({tag: 'strong'})").As<v8::Object>();
    global.Reset(isolate_, obj);
  }
  // Both collectors run, so the handle has to survive a move out of the young generation as well
  // as a full collection.
  MinorGC();
  FullGC();
  v8::Local<v8::Object> obj = global.Get(isolate_);
  EXPECT_EQ(Utf8(obj->Get(context_, Str("tag")).ToLocalChecked()), "strong");
}

TEST_F(Weak, CallbackRunsOnceWhenObjectDies) {
  Tracker t;
  {
    v8::HandleScope inner(isolate_);
    t.handle.Reset(isolate_, v8::Object::New(isolate_));
    t.handle.SetWeak(&t, FirstPass, v8::WeakCallbackType::kParameter);
    EXPECT_TRUE(t.handle.IsWeak());
  }
  FullGC();
  // The second collection would show a callback that fires again for the same object.
  FullGC();
  EXPECT_EQ(t.first_pass, 1);
  EXPECT_EQ(t.second_pass, 1);
  EXPECT_TRUE(t.handle.IsEmpty());
}

void ReportFirstPasses(const v8::FunctionCallbackInfo<v8::Value>& info) {
  auto* t = static_cast<Tracker*>(info.Data().As<v8::External>()->Value());
  info.GetReturnValue().Set(t->first_pass);
}

// A collection script starts queues the callback; the next call from script into a native is a
// safe point that runs it before the native's own code.
TEST_F(Weak, CallbackRunsAtTheNextCallIntoANative) {
  Tracker t;
  // The flag is read when a context is created, so it is set just before and cleared right after;
  // only this context gets a gc function.
  v8::V8::SetFlagsFromString("--expose-gc");
  v8::Local<v8::Context> context = v8::Context::New(isolate_);
  v8::V8::SetFlagsFromString("--no-expose-gc");
  v8::Context::Scope scope(context);
  {
    v8::HandleScope inner(isolate_);
    t.handle.Reset(isolate_, v8::Object::New(isolate_));
    t.handle.SetWeak(&t, FirstPass, v8::WeakCallbackType::kParameter);
  }
  // The Tracker's address travels as the function's data, so probe can report first_pass to
  // script.
  v8::Local<v8::Function> probe =
      v8::FunctionTemplate::New(isolate_, ReportFirstPasses, v8::External::New(isolate_, &t))
          ->GetFunction(context)
          .ToLocalChecked();
  ASSERT_TRUE(context->Global()->Set(context, Str("probe"), probe).FromJust());
  v8::Local<v8::Script> script =
      v8::Script::Compile(context, Str("var before = probe(); gc(); [before, probe()].join()"))
          .ToLocalChecked();
  // The first probe() runs before the collection and reads 0. gc() queues the callback, and
  // entering the second probe() runs it before the counter is read, giving 1.
  EXPECT_EQ(Utf8(script->Run(context).ToLocalChecked()), "0,1");
  EXPECT_EQ(t.second_pass, 1);
  // Not at a HandleScope opened by native code (as in the destructor of the object itself).
  Tracker later;
  {
    v8::HandleScope inner(isolate_);
    later.handle.Reset(isolate_, v8::Object::New(isolate_));
    later.handle.SetWeak(&later, FirstPass, v8::WeakCallbackType::kParameter);
  }
  // Collected by a call from native code, so no script runs before the handle scope.
  v8::Local<v8::Function> gc =
      context->Global()->Get(context, Str("gc")).ToLocalChecked().As<v8::Function>();
  gc->Call(context, v8::Undefined(isolate_), 0, nullptr).ToLocalChecked();
  {
    // Opening this scope must not run the queued callback: native code doing so may be in the
    // middle of work that the callback would disturb.
    v8::HandleScope inner(isolate_);
    EXPECT_EQ(later.first_pass, 0);
  }
  v8::Script::Compile(context, Str("probe()")).ToLocalChecked()->Run(context).ToLocalChecked();
  EXPECT_EQ(later.first_pass, 1);
}

TEST_F(Weak, NoCallbackWhileObjectIsReachable) {
  Tracker t;
  v8::Local<v8::Object> kept = Eval("globalThis.kept = {}; kept").As<v8::Object>();
  t.handle.Reset(isolate_, kept);
  t.handle.SetWeak(&t, FirstPass, v8::WeakCallbackType::kParameter);
  // Several rounds of both collectors check that being weak alone never fires the callback while
  // script still refers to the object.
  for (int i = 0; i < 3; i++) {
    MinorGC();
    FullGC();
  }
  EXPECT_EQ(t.first_pass, 0);
  EXPECT_TRUE(t.handle.Get(isolate_) == Eval("kept"));
  // Reachable only from script now; dies once script lets go.
  context_->Global()->Delete(context_, Str("kept")).FromJust();
  kept.Clear();
  // Clearing kept empties that variable, but the scope's own slot still refers to the object.
  // Closing the scope drops the slot, and a new one is opened for the handles that follow.
  scope_.reset();
  scope_.emplace(isolate_);
  FullGC();
  EXPECT_EQ(t.first_pass, 1);
}

TEST_F(Weak, ResetBeforeCallbackCancelsIt) {
  Tracker t;
  {
    v8::HandleScope inner(isolate_);
    t.handle.Reset(isolate_, v8::Object::New(isolate_));
    t.handle.SetWeak(&t, FirstPass, v8::WeakCallbackType::kParameter);
  }
  // A collection forced by external memory runs no callbacks: this one stays queued.
  isolate_->AdjustAmountOfExternalAllocatedMemory(int64_t{256} << 20);
  // Takes back the 256 MiB reported above, so the isolate's count of external memory ends where it
  // began.
  isolate_->AdjustAmountOfExternalAllocatedMemory(-(int64_t{256} << 20));
  EXPECT_TRUE(t.handle.Get(isolate_).IsEmpty());  // died
  EXPECT_EQ(t.first_pass, 0);
  // Resetting while the callback is queued has to cancel it; the full collection below would
  // otherwise run it.
  t.handle.Reset();
  FullGC();
  EXPECT_EQ(t.first_pass, 0);
}

TEST_F(Weak, ClearWeakMakesHandleStrongAgain) {
  Tracker t;
  {
    v8::HandleScope inner(isolate_);
    t.handle.Reset(isolate_, v8::Object::New(isolate_));
    t.handle.SetWeak(&t, FirstPass, v8::WeakCallbackType::kParameter);
    // ClearWeak hands back the parameter given to SetWeak, so its owner can reclaim it. From here
    // the handle alone keeps the object alive.
    EXPECT_EQ(t.handle.ClearWeak<Tracker>(), &t);
  }
  FullGC();
  EXPECT_EQ(t.first_pass, 0);
  EXPECT_FALSE(t.handle.IsEmpty());
  EXPECT_TRUE(t.handle.Get(isolate_)->IsObject());
}

TEST_F(Weak, WeakHandleFollowsMovedObject) {
  v8::Global<v8::Object> weak;
  v8::Local<v8::Object> obj = Eval("globalThis.moving = {v: 1}; moving").As<v8::Object>();
  weak.Reset(isolate_, obj);
  // Without arguments the handle is weak but has no callback; it would just become empty if the
  // object died.
  weak.SetWeak();
  MinorGC();
  FullGC();
  // The global property keeps the object alive, so the weak handle must be updated to its new
  // address when a collection moves it.
  EXPECT_TRUE(weak.Get(isolate_) == Eval("moving"));
}

TEST_F(Weak, PersistentCopiesAreIndependent) {
  v8::Persistent<v8::Object, v8::CopyablePersistentTraits<v8::Object>> a(isolate_,
                                                                         v8::Object::New(isolate_));
  // Default persistent traits forbid copying; these allow it, and the copy gets its own storage
  // cell, so resetting a leaves b holding the object.
  v8::Persistent<v8::Object, v8::CopyablePersistentTraits<v8::Object>> b = a;
  EXPECT_TRUE(a == b);
  a.Reset();
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_FALSE(b.IsEmpty());
}

TEST_F(Weak, EternalLivesWithTheIsolate) {
  v8::Eternal<v8::String> eternal;
  {
    v8::HandleScope inner(isolate_);
    // An Eternal is set once and has no reset; it holds the string after the inner scope has
    // closed.
    eternal.Set(isolate_, Str("forever"));
  }
  FullGC();
  EXPECT_EQ(Utf8(eternal.Get(isolate_)), "forever");
}

TEST_F(Weak, WrapperClassIdIsKept) {
  v8::Global<v8::Object> g(isolate_, v8::Object::New(isolate_));
  // The id belongs to the handle, not to the object, so g must be non-empty before it is set.
  g.SetWrapperClassId(42);
  EXPECT_EQ(g.WrapperClassId(), 42);
}

}  // namespace
