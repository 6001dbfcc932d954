// Wrapper lifecycles: binding, weak deletion, handle close, request accounting and the
// destroy queue.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/async_wrap-inl.h"
#include "core/handle_wrap.h"
#include "core/req_wrap-inl.h"
#include "env_fixture.h"

namespace {

int g_deleted = 0;

v8::Local<v8::Object> NewWrapperObject(v8::Isolate* isolate, v8::Local<v8::Context> context) {
  v8::Local<v8::ObjectTemplate> t = v8::ObjectTemplate::New(isolate);
  t->SetInternalFieldCount(1);
  return t->NewInstance(context).ToLocalChecked();
}

class TestObject : public zelk::AsyncWrap {
 public:
  TestObject(zelk::Environment* env, v8::Local<v8::Object> object)
      : AsyncWrap(env, object, PROVIDER_TIMERWRAP) {}
  ~TestObject() override { g_deleted++; }
  void MemoryInfo(zelk::MemoryTracker* tracker) const override {}
};

class TestTimer : public zelk::HandleWrap {
 public:
  TestTimer(zelk::Environment* env, v8::Local<v8::Object> object)
      : HandleWrap(env, object, reinterpret_cast<uv_handle_t*>(&timer_), PROVIDER_TIMERWRAP) {
    uv_timer_init(env->event_loop(), &timer_);
  }
  ~TestTimer() override { g_deleted++; }
  void MemoryInfo(zelk::MemoryTracker* tracker) const override {}
  uv_timer_t* timer() { return &timer_; }

 private:
  uv_timer_t timer_;
};

class TestStat : public zelk::ReqWrap<uv_fs_t> {
 public:
  TestStat(zelk::Environment* env, v8::Local<v8::Object> object)
      : ReqWrap(env, object, PROVIDER_FSREQWRAP) {}
  ~TestStat() override { uv_fs_req_cleanup(req()); }
  void MemoryInfo(zelk::MemoryTracker* tracker) const override {}
  int result = 1;
};

using WrapperTest = EnvironmentTest;

TEST_F(WrapperTest, BindsToFieldZeroAndUnbindsOnDelete) {
  g_deleted = 0;
  v8::Local<v8::Object> object = NewWrapperObject(isolate_, context());
  TestObject* wrap = new TestObject(env_, object);
  EXPECT_EQ(zelk::BaseObject::FromJSObject(object), wrap);
  EXPECT_EQ(wrap->get_async_id(), 2);
  EXPECT_EQ(wrap->provider_type(), zelk::AsyncWrap::PROVIDER_TIMERWRAP);
  EXPECT_EQ(wrap->diagnostic_name(), "TIMERWRAP (0:2)");
  EXPECT_EQ(env_->cleanup_hook_count(), 1u);
  delete wrap;
  EXPECT_EQ(zelk::BaseObject::FromJSObject(object), nullptr);
  EXPECT_EQ(env_->cleanup_hook_count(), 0u);
  EXPECT_EQ(g_deleted, 1);
}

TEST_F(WrapperTest, CleanupDeletesLiveWrappers) {
  g_deleted = 0;
  new TestObject(env_, NewWrapperObject(isolate_, context()));
  new TestObject(env_, NewWrapperObject(isolate_, context()));
  env_->RunCleanup();
  EXPECT_EQ(g_deleted, 2);
}

TEST_F(WrapperTest, WeakWrapperIsDeletedWhenCollected) {
  g_deleted = 0;
  {
    v8::HandleScope scope(isolate_);
    TestObject* wrap = new TestObject(env_, NewWrapperObject(isolate_, context()));
    wrap->MakeWeak();
    EXPECT_FALSE(wrap->IsRootNode());
  }
  for (int i = 0; i < 3 && g_deleted == 0; i++) {
    isolate_->RequestGarbageCollectionForTesting(v8::Isolate::kFullGarbageCollection);
    uv_run(&loop_, UV_RUN_NOWAIT);
  }
  EXPECT_EQ(g_deleted, 1);
}

// Many weak wrappers, a tenth of them kept reachable from script: collections (constant ones
// under ZELK_GC_STRESS, which also move the young objects) delete exactly the others, and every
// kept object still finds its own wrapper.
TEST_F(WrapperTest, WeakWrappersLiveAsLongAsTheirObjects) {
  g_deleted = 0;
  static int scavenges = 0;
  scavenges = 0;
  auto count_scavenge = [](v8::Isolate*, v8::GCType, v8::GCCallbackFlags, void*) { scavenges++; };
  isolate_->AddGCPrologueCallback(count_scavenge, nullptr, v8::kGCTypeScavenge);
  constexpr int kCount = 2000;
  v8::Local<v8::Array> kept = v8::Array::New(isolate_);
  std::vector<TestObject*> kept_wraps;
  for (int i = 0; i < kCount; i++) {
    v8::HandleScope scope(isolate_);
    v8::Local<v8::Object> object = NewWrapperObject(isolate_, context());
    TestObject* wrap = new TestObject(env_, object);
    wrap->MakeWeak();
    if (i % 10 == 0) {
      ASSERT_TRUE(
          kept->Set(context(), static_cast<uint32_t>(kept_wraps.size()), object).FromJust());
      kept_wraps.push_back(wrap);
    }
  }
  for (int i = 0; i < 3 && g_deleted < kCount - static_cast<int>(kept_wraps.size()); i++) {
    isolate_->RequestGarbageCollectionForTesting(v8::Isolate::kFullGarbageCollection);
    uv_run(&loop_, UV_RUN_NOWAIT);
  }
  EXPECT_EQ(g_deleted, kCount - static_cast<int>(kept_wraps.size()));
  for (uint32_t i = 0; i < kept_wraps.size(); i++) {
    v8::Local<v8::Object> object = kept->Get(context(), i).ToLocalChecked().As<v8::Object>();
    EXPECT_EQ(zelk::BaseObject::FromJSObject(object), kept_wraps[i]) << i;
  }
  EXPECT_EQ(env_->cleanup_hook_count(), kept_wraps.size());
  isolate_->RemoveGCPrologueCallback(count_scavenge, nullptr);
  const char* stress = getenv("ZELK_GC_STRESS");
  if (stress != nullptr && strcmp(stress, "1") == 0) {
    EXPECT_GT(scavenges, 20);
  }
}

// A wrapper's debug lines: its diagnostic name first; printed only while the category of its
// provider is on; a line without arguments is not a format.
TEST_F(WrapperTest, DebugLinesFollowTheProviderCategory) {
  TestObject* wrap = new TestObject(env_, NewWrapperObject(isolate_, context()));
  const std::string name = wrap->diagnostic_name();
  ::testing::internal::CaptureStderr();
  zelk::UnconditionalAsyncWrapDebug(wrap, "off %d", 1);
  env_->set_debug_enabled(zelk::DebugCategory::TIMERWRAP, true);
  zelk::UnconditionalAsyncWrapDebug(wrap, "read %d bytes of %s", 5, "x");
  zelk::UnconditionalAsyncWrapDebug(wrap, "100% done");
  env_->set_debug_enabled(zelk::DebugCategory::TIMERWRAP, false);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            name + " read 5 bytes of x\n" + name + " 100% done\n");
  delete wrap;
}

TEST_F(WrapperTest, ProviderNoneIsAnAssertion) {
  class NoneWrap : public zelk::AsyncWrap {
   public:
    NoneWrap(zelk::Environment* env, v8::Local<v8::Object> object)
        : AsyncWrap(env, object, PROVIDER_NONE) {}
    void MemoryInfo(zelk::MemoryTracker* tracker) const override {}
  };
  EXPECT_DEATH(new NoneWrap(env_, NewWrapperObject(isolate_, context())),
               "Assertion `\\(provider\\) != \\(PROVIDER_NONE\\)' failed");
}

TEST_F(WrapperTest, HandleWrapClosesOnceAndDeletesItself) {
  g_deleted = 0;
  v8::Local<v8::Object> object = NewWrapperObject(isolate_, context());
  TestTimer* timer = new TestTimer(env_, object);
  EXPECT_TRUE(zelk::HandleWrap::HasRef(timer));
  uv_unref(timer->GetHandle());
  EXPECT_FALSE(zelk::HandleWrap::HasRef(timer));
  uv_ref(timer->GetHandle());

  Run("globalThis.closed = 0;");
  v8::Local<v8::Value> callback = Run("(function() { closed++; })");
  timer->Close(callback);
  timer->Close(callback);  // the second close does nothing
  EXPECT_TRUE(zelk::HandleWrap::IsAlive(timer));
  uv_run(&loop_, UV_RUN_DEFAULT);
  EXPECT_EQ(g_deleted, 1);
  EXPECT_TRUE(Run("closed === 1")->IsTrue());
  EXPECT_EQ(zelk::BaseObject::FromJSObject(object), nullptr);
}

TEST_F(WrapperTest, CleanupClosesOpenHandles) {
  g_deleted = 0;
  TestTimer* timer = new TestTimer(env_, NewWrapperObject(isolate_, context()));
  uv_timer_start(
      timer->timer(), [](uv_timer_t*) {}, 100000, 0);
  env_->RunCleanup();
  EXPECT_EQ(g_deleted, 1);
  EXPECT_TRUE(env_->handle_wrap_queue()->IsEmpty());
}

TEST_F(WrapperTest, DispatchedRequestsAreCountedUntilTheyComplete) {
  TestStat* stat = new TestStat(env_, NewWrapperObject(isolate_, context()));
  const int err = stat->Dispatch(
      uv_fs_stat, "/", +[](uv_fs_t* req) {
        TestStat* wrap = static_cast<TestStat*>(zelk::ReqWrap<uv_fs_t>::from_req(req));
        wrap->result = static_cast<int>(req->result);
      });
  ASSERT_EQ(err, 0);
  EXPECT_FALSE(env_->req_wrap_queue()->IsEmpty());
  uv_run(&loop_, UV_RUN_DEFAULT);
  EXPECT_EQ(stat->result, 0);
  delete stat;
  EXPECT_TRUE(env_->req_wrap_queue()->IsEmpty());
}

TEST_F(WrapperTest, DestroyIdsAreBatchedInOrder) {
  zelk::Environment::AsyncHooks* hooks = env_->async_hooks();
  Run("globalThis.destroyed = [];");
  env_->set_async_hooks_destroy_function(
      Run("(function(id) { destroyed.push(id); })").As<v8::Function>());
  // With no destroy hook enabled nothing is queued.
  delete new TestObject(env_, NewWrapperObject(isolate_, context()));
  EXPECT_TRUE(env_->destroy_async_id_list()->empty());

  hooks->fields()[zelk::Environment::AsyncHooks::kDestroy] = 1;
  TestObject* a = new TestObject(env_, NewWrapperObject(isolate_, context()));
  TestObject* b = new TestObject(env_, NewWrapperObject(isolate_, context()));
  const double id_a = a->get_async_id();
  const double id_b = b->get_async_id();
  delete b;
  delete a;
  EXPECT_EQ(env_->destroy_async_id_list()->size(), 2u);
  EXPECT_EQ(env_->immediate_info()->count(), 1u);
  RunOnce();
  v8::Local<v8::Value> order = Run("destroyed.join()");
  EXPECT_EQ(zelk::Utf8Value(isolate_, order).ToString(),
            std::to_string(static_cast<int>(id_b)) + "," + std::to_string(static_cast<int>(id_a)));
  hooks->fields()[zelk::Environment::AsyncHooks::kDestroy] = 0;
}

}  // namespace
