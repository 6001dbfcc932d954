// Isolates: termination and interrupts from other threads, GC callbacks, heap numbers, slots.
#include <atomic>
#include <chrono>
#include <thread>

#include "engine_fixture.h"

namespace {

using engine_test::EngineTest;

// Checks isolate-wide behaviour from native code: stopping endless scripts, interrupts, GC
// callbacks, heap figures, data slots, lockers, current contexts and bans on script. The fixture's
// Run serves where a script may fail and its empty result is the thing checked, and Eval where a
// value is wanted. Tests that cross threads start a helper that sleeps and then acts on the
// isolate while the main thread loops in script, and they join it before reading the outcome.
// Native callbacks reach their counters through the data pointer given at registration.
class IsolateTest : public EngineTest {};

TEST_F(IsolateTest, TerminationFromAnotherThreadStopsScript) {
  // The sleep gives the main thread time to enter the loop, so the request meets running script.
  std::thread killer([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    isolate_->TerminateExecution();
  });
  EXPECT_TRUE(Run("for (;;) {}").IsEmpty());
  // A std::thread that is destroyed while still joinable ends the process, so the join must come
  // before the test returns.
  killer.join();
  // Back at the outermost level: termination is over and script runs again.
  EXPECT_FALSE(isolate_->IsExecutionTerminating());
  EXPECT_EQ(Utf8(Eval("'alive'")), "alive");
}

TEST_F(IsolateTest, TerminationIsNotCatchableByScript) {
  std::thread killer([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    isolate_->TerminateExecution();
  });
  // The loop sits inside try, so an ordinary exception would set caught to true. Setting it to
  // false first gives the later check a defined value to read.
  EXPECT_TRUE(
      Run("globalThis.caught = false; try { for (;;) {} } catch (e) { caught = true; }").IsEmpty());
  killer.join();
  EXPECT_TRUE(Eval("caught")->IsFalse());
}

TEST_F(IsolateTest, CancelledTerminationLetsScriptRun) {
  // No script is running yet, so the request stays pending until it is cancelled; the next line
  // sees it in that state.
  isolate_->TerminateExecution();
  EXPECT_TRUE(isolate_->IsExecutionTerminating());
  isolate_->CancelTerminateExecution();
  EXPECT_EQ(Eval("6 * 7")->Int32Value(context_).FromJust(), 42);
}

// Passed to OnInterrupt as its untyped data, so it has to outlive the request; the test keeps it
// on its stack until the thread is joined.
struct InterruptData {
  std::atomic<int> runs{0};
};

// Counts the call and then ends the script from inside. Without the termination the endless loop
// would resume after the interrupt and Run would not return.
void OnInterrupt(v8::Isolate* isolate, void* data) {
  static_cast<InterruptData*>(data)->runs++;
  isolate->TerminateExecution();
}

TEST_F(IsolateTest, RequestInterruptRunsOnTheIsolateThread) {
  InterruptData data;
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    isolate_->RequestInterrupt(OnInterrupt, &data);
  });
  EXPECT_TRUE(Run("for (;;) {}").IsEmpty());
  other.join();
  EXPECT_EQ(data.runs.load(), 1);
}

// Tallies for one registration: prologue counts each call, while major and minor split the calls
// by type. A collection of another type raises prologue alone, so major + minor can be less than
// prologue.
struct GCCounts {
  int prologue = 0, epilogue = 0, major = 0, minor = 0;
};

void Prologue(v8::Isolate*, v8::GCType type, v8::GCCallbackFlags, void* data) {
  auto* counts = static_cast<GCCounts*>(data);
  counts->prologue++;
  if (type == v8::kGCTypeMarkSweepCompact) counts->major++;
  if (type == v8::kGCTypeScavenge) counts->minor++;
}

void Epilogue(v8::Isolate*, v8::GCType, v8::GCCallbackFlags, void* data) {
  static_cast<GCCounts*>(data)->epilogue++;
}

TEST_F(IsolateTest, GCCallbacksSeeCollectionsOfTheirKinds) {
  GCCounts all, majors;
  isolate_->AddGCPrologueCallback(Prologue, &all);
  isolate_->AddGCEpilogueCallback(Epilogue, &all);
  // The same function is registered a second time with other data and a type filter. Function and
  // data together identify a registration, so each removal below names the same pair.
  isolate_->AddGCPrologueCallback(Prologue, &majors, v8::kGCTypeMarkSweepCompact);
  FullGC();
  MinorGC();
  // The engine may also collect on its own, so the counts are lower bounds rather than exact
  // numbers.
  EXPECT_GE(all.major, 1);
  EXPECT_GE(all.minor, 1);
  EXPECT_EQ(all.prologue, all.epilogue);
  EXPECT_GE(majors.major, 1);
  EXPECT_EQ(majors.minor, 0);
  isolate_->RemoveGCPrologueCallback(Prologue, &all);
  isolate_->RemoveGCEpilogueCallback(Epilogue, &all);
  // Only the registrations with `all` are gone here. The one with `majors` still fires in the next
  // collection and must be removed before that local goes out of scope.
  int before = all.prologue;
  FullGC();
  EXPECT_EQ(all.prologue, before);
  isolate_->RemoveGCPrologueCallback(Prologue, &majors);
}

TEST_F(IsolateTest, HeapStatisticsAreConsistent) {
  v8::HeapStatistics stats;
  isolate_->GetHeapStatistics(&stats);
  EXPECT_GT(stats.used_heap_size(), 0u);
  EXPECT_LE(stats.used_heap_size(), stats.total_heap_size());
  EXPECT_GT(stats.heap_size_limit(), stats.used_heap_size());
  EXPECT_GE(stats.number_of_native_contexts(), 1u);
  size_t used_before = stats.used_heap_size();
  // The global array keeps 100000 objects reachable, so the growth measured after the full
  // collection is live data and not garbage.
  Eval("globalThis.keep = []; for (let i = 0; i < 100000; i++) keep.push({i});");
  FullGC();
  isolate_->GetHeapStatistics(&stats);
  EXPECT_GT(stats.used_heap_size(), used_before);
  ASSERT_EQ(isolate_->NumberOfHeapSpaces(), 5u);
  v8::HeapSpaceStatistics space;
  // With 5 spaces the valid indexes run from 0 to 4, so 5 is the first one that must be refused.
  ASSERT_TRUE(isolate_->GetHeapSpaceStatistics(&space, 1));
  EXPECT_STREQ(space.space_name(), "old_space");
  EXPECT_GT(space.space_used_size(), 0u);
  EXPECT_FALSE(isolate_->GetHeapSpaceStatistics(&space, 5));
}

TEST_F(IsolateTest, ExternalMemoryReturnsTheNewTotal) {
  // A change of 0 reads the total without altering it. From there +1000 gives base + 1000, and
  // -400 then gives base + 600.
  int64_t base = isolate_->AdjustAmountOfExternalAllocatedMemory(0);
  EXPECT_EQ(isolate_->AdjustAmountOfExternalAllocatedMemory(1000), base + 1000);
  EXPECT_EQ(isolate_->AdjustAmountOfExternalAllocatedMemory(-400), base + 600);
}

TEST_F(IsolateTest, DataSlotsAndCurrentIsolate) {
  int marker = 0;
  isolate_->SetData(3, &marker);
  EXPECT_EQ(isolate_->GetData(3), &marker);
  EXPECT_EQ(isolate_->GetData(0), nullptr);
  EXPECT_EQ(v8::Isolate::GetCurrent(), isolate_);
}

// Lockers record which isolates this thread holds, per isolate and nested; an Unlocker
// suspends them.
TEST_F(IsolateTest, LockersTrackTheirIsolate) {
  EXPECT_FALSE(v8::Locker::IsLocked(isolate_));
  {
    v8::Locker outer(isolate_);
    EXPECT_TRUE(v8::Locker::IsActive());
    EXPECT_TRUE(v8::Locker::IsLocked(isolate_));
    {
      v8::Locker inner(isolate_);
      // Gives up both levels held by outer and inner at once, so the isolate counts as unlocked
      // although two Lockers are alive. It is destroyed before inner, which restores the hold.
      v8::Unlocker unlocker(isolate_);
      EXPECT_FALSE(v8::Locker::IsLocked(isolate_));
      {
        v8::Locker again(isolate_);
        EXPECT_TRUE(v8::Locker::IsLocked(isolate_));
      }
      EXPECT_FALSE(v8::Locker::IsLocked(isolate_));
    }
    EXPECT_TRUE(v8::Locker::IsLocked(isolate_));
    // Another thread (one isolate per thread) holds its own isolate, not this one.
    bool mine = false, this_one = true;
    // Both flags start at the opposite of what is expected, so they pass only if the thread wrote
    // them. The join in the same statement keeps the captured locals alive while it runs.
    std::thread([&] {
      v8::Isolate::CreateParams params;
      params.array_buffer_allocator = &allocator_;
      v8::Isolate* own = v8::Isolate::New(params);
      {
        // The inner block releases the lock before the isolate is disposed of.
        v8::Locker locker(own);
        mine = v8::Locker::IsLocked(own);
        this_one = v8::Locker::IsLocked(isolate_);
      }
      own->Dispose();
    }).join();
    EXPECT_TRUE(mine);
    EXPECT_FALSE(this_one);
  }
  EXPECT_FALSE(v8::Locker::IsLocked(isolate_));
}

TEST_F(IsolateTest, CurrentAndEnteredContexts) {
  EXPECT_TRUE(isolate_->InContext());
  EXPECT_TRUE(isolate_->GetCurrentContext() == context_);
  v8::Local<v8::Context> other = v8::Context::New(isolate_);
  {
    v8::Context::Scope scope(other);
    EXPECT_TRUE(isolate_->GetCurrentContext() == other);
    EXPECT_TRUE(isolate_->GetEnteredContext() == other);
  }
  EXPECT_TRUE(isolate_->GetCurrentContext() == context_);
}

TEST_F(IsolateTest, DisallowedScriptIsFatal) {
  // The statement runs in a child process, so the crash does not end the test run; the pattern has
  // to match what the child wrote to stderr.
  EXPECT_DEATH(
      {
        v8::Isolate::DisallowJavascriptExecutionScope no_js(
            isolate_, v8::Isolate::DisallowJavascriptExecutionScope::CRASH_ON_FAILURE);
        Run("1");
      },
      "DisallowJavascriptExecutionScope");
}

TEST_F(IsolateTest, DisallowedScriptCanThrowInstead) {
  {
    v8::Isolate::DisallowJavascriptExecutionScope no_js(
        isolate_, v8::Isolate::DisallowJavascriptExecutionScope::THROW_ON_FAILURE);
    EXPECT_TRUE(Run("globalThis.ran = true").IsEmpty());
    // Lifts the ban while it lives, nested inside the scope that set it.
    v8::Isolate::AllowJavascriptExecutionScope allow(isolate_);
    EXPECT_EQ(Eval("1 + 2")->Int32Value(context_).FromJust(), 3);
  }
  // The refused script must not have run even in part, so its global does not exist.
  EXPECT_TRUE(Eval("typeof ran")->StrictEquals(Str("undefined")));
}

TEST(IsolateLifecycle, ManyIsolatesCanBeCreatedAndDisposed) {
  ASSERT_TRUE(v8::V8::Initialize());
  engine_test::MallocAllocator allocator;
  v8::Isolate::CreateParams params;
  params.array_buffer_allocator = &allocator;
  for (int i = 0; i < 3; i++) {
    v8::Isolate* isolate = v8::Isolate::New(params);
    ASSERT_NE(isolate, nullptr);
    {
      // The scopes close in reverse order before Dispose, since an isolate must not be disposed of
      // while it is still entered.
      v8::Isolate::Scope isolate_scope(isolate);
      v8::HandleScope scope(isolate);
      v8::Local<v8::Context> context = v8::Context::New(isolate);
      v8::Context::Scope context_scope(context);
      v8::Global<v8::Object> leftover(isolate,
                                      v8::Object::New(isolate));  // disposed with the isolate
      // Empty forgets the handle without releasing it, so the destructor does nothing and the
      // reference is left for Dispose to clean up.
      leftover.Empty();
    }
    isolate->Dispose();
  }
}

}  // namespace

namespace {

// A native that runs script of its own, as a vm run does: a termination that it did not
// request passes through it to the script that called it.
void RunNested(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::TryCatch try_catch(isolate);
  v8::Local<v8::String> source = info[0].As<v8::String>();
  v8::Local<v8::Value> result;
  if (v8::Script::Compile(context, source).ToLocalChecked()->Run(context).ToLocal(&result)) {
    info.GetReturnValue().Set(result);
    return;
  }
  // Leaves a mark on the global object, so that script run after the termination can tell that
  // this TryCatch saw it.
  if (try_catch.HasTerminated()) {
    context->Global()
        ->Set(context,
              v8::String::NewFromUtf8(isolate, "innerSawTermination", v8::NewStringType::kNormal)
                  .ToLocalChecked(),
              v8::True(isolate))
        .Check();
  }
  try_catch.ReThrow();
}

TEST_F(IsolateTest, TerminationPassesThroughNestedRuns) {
  context_->Global()
      ->Set(context_, Str("runNested"), v8::Function::New(context_, RunNested).ToLocalChecked())
      .Check();
  std::thread killer([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    isolate_->TerminateExecution();
  });
  v8::TryCatch outer(isolate_);
  EXPECT_TRUE(Run("globalThis.after = false; runNested('for (;;) {}'); after = true;").IsEmpty());
  killer.join();
  EXPECT_TRUE(outer.HasTerminated());
  // The first half shows that the nested level saw the termination, the second that the calling
  // script did not go on after runNested.
  EXPECT_TRUE(Eval("innerSawTermination === true && after === false")->IsTrue());
  EXPECT_FALSE(isolate_->IsExecutionTerminating());
}

}  // namespace
