// Isolates on threads of their own, as worker threads use them: SharedArrayBuffer memory shared
// between isolates and released through its contents' deleter, Atomics.wait on any thread,
// small (inline) ArrayBuffers handed from one isolate to another, termination of a thread
// blocked in Atomics.wait, and the stack limit of a thread with a stack of its own.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "engine_fixture.h"

namespace {

using engine_test::EngineTest;
using engine_test::MallocAllocator;

using v8::Local;
using v8::Value;

// An isolate with an entered context on the calling thread, for the length of a scope.
class ThreadIsolate {
 public:
  ThreadIsolate() {
    v8::Isolate::CreateParams params;
    params.array_buffer_allocator = &allocator_;
    isolate_ = v8::Isolate::New(params);
    isolate_->Enter();
    scope_.emplace(isolate_);
    context_ = v8::Context::New(isolate_);
    context_->Enter();
  }
  ~ThreadIsolate() {
    context_->Exit();
    context_.Clear();
    scope_.reset();
    isolate_->Exit();
    isolate_->Dispose();
  }

  v8::Isolate* isolate() const { return isolate_; }
  Local<v8::Context> context() const { return context_; }

  v8::MaybeLocal<Value> Run(const std::string& source) {
    Local<v8::String> text =
        v8::String::NewFromUtf8(isolate_, source.c_str(), v8::NewStringType::kNormal)
            .ToLocalChecked();
    Local<v8::Script> script;
    if (!v8::Script::Compile(context_, text).ToLocal(&script)) return v8::MaybeLocal<Value>();
    return script->Run(context_);
  }

  std::string Text(const std::string& source) {
    Local<Value> value;
    if (!Run(source).ToLocal(&value)) return "<threw>";
    v8::String::Utf8Value text(isolate_, value);
    return *text;
  }

  void Set(const char* name, Local<Value> value) {
    Local<v8::String> key =
        v8::String::NewFromUtf8(isolate_, name, v8::NewStringType::kNormal).ToLocalChecked();
    ASSERT_TRUE(context_->Global()->Set(context_, key, value).FromJust());
  }

 private:
  MallocAllocator allocator_;
  v8::Isolate* isolate_;
  std::optional<v8::HandleScope> scope_;
  Local<v8::Context> context_;
};

// Runs `body` on a new thread with a stack of `stack_size` bytes and waits for it.
void OnThread(size_t stack_size, const std::function<void()>& body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stack_size), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

constexpr size_t kThreadStack = 4 * 1024 * 1024;

class WorkerThreadsTest : public EngineTest {};

struct Released {
  std::atomic<int> calls{0};
};

TEST_F(WorkerThreadsTest, SharedMemoryPassesBetweenIsolatesUntilItsDeleterRuns) {
  Local<v8::SharedArrayBuffer> sab =
      Eval("var shared = new SharedArrayBuffer(16); new Int32Array(shared)[0] = 7; shared")
          .As<v8::SharedArrayBuffer>();
  EXPECT_FALSE(sab->IsExternal());
  v8::SharedArrayBuffer::Contents contents = sab->Externalize();
  EXPECT_TRUE(sab->IsExternal());
  ASSERT_NE(contents.Deleter(), nullptr);

  // Another isolate on another thread gets a buffer over the same memory and adds to it.
  OnThread(kThreadStack, [&] {
    ThreadIsolate other;
    Local<v8::SharedArrayBuffer> there =
        v8::SharedArrayBuffer::New(other.isolate(), contents.Data(), contents.ByteLength());
    other.Set("shared", there);
    EXPECT_EQ(other.Text("var a = new Int32Array(shared); Atomics.add(a, 0, 35); a[0] + ' ' + "
                         "shared.byteLength"),
              "42 16");
    other.isolate()->RequestGarbageCollectionForTesting(v8::Isolate::kFullGarbageCollection);
  });
  // The other isolate is gone; this one still sees the memory.
  EXPECT_EQ(Utf8(Eval("new Int32Array(shared)[0]")), "42");
  contents.Deleter()(contents.Data(), contents.ByteLength(), contents.DeleterData());
  FullGC();
  EXPECT_EQ(Utf8(Eval("Atomics.add(new Int32Array(shared), 0, 1)")), "42");
}

TEST_F(WorkerThreadsTest, AtomicsWaitWorksOnEveryThread) {
  EXPECT_EQ(Utf8(Eval("Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 0)")),
            "timed-out");
  OnThread(kThreadStack, [] {
    ThreadIsolate other;
    EXPECT_EQ(other.Text("Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 1)"),
              "timed-out");
  });
}

TEST_F(WorkerThreadsTest, InlineArrayBufferContentsMoveToAnotherIsolate) {
  // Small enough for the engine to keep the bytes inside the buffer object.
  Local<v8::ArrayBuffer> small =
      Eval("var small = new ArrayBuffer(16); new Uint8Array(small).set([1, 2, 3, 250]); small")
          .As<v8::ArrayBuffer>();
  v8::ArrayBuffer::Contents contents = small->Externalize();
  small->Neuter();
  EXPECT_EQ(Utf8(Eval("small.byteLength")), "0");
  // The bytes were copied out of the object: collections cannot move them now.
  FullGC();
  ASSERT_EQ(contents.ByteLength(), 16u);
  const uint8_t* bytes = static_cast<const uint8_t*>(contents.Data());
  EXPECT_EQ(bytes[3], 250);

  OnThread(kThreadStack, [&] {
    ThreadIsolate other;
    other.Set("moved", v8::ArrayBuffer::New(other.isolate(), contents.Data(), contents.ByteLength(),
                                            v8::ArrayBufferCreationMode::kInternalized));
    EXPECT_EQ(other.Text("Array.from(new Uint8Array(moved).slice(0, 4)).join()"), "1,2,3,250");
    // The receiving isolate frees the memory with the buffer.
    other.Run("moved = null");
    other.isolate()->RequestGarbageCollectionForTesting(v8::Isolate::kFullGarbageCollection);
  });
}

TEST_F(WorkerThreadsTest, TerminationWakesAThreadBlockedInAtomicsWait) {
  // Guards `waiting`, so that the isolate is never terminated once it is being disposed.
  std::mutex mutex;
  v8::Isolate* waiting = nullptr;
  std::atomic<bool> started{false};
  std::thread thread([&] {
    ThreadIsolate other;
    {
      std::lock_guard<std::mutex> lock(mutex);
      waiting = other.isolate();
    }
    started = true;
    // Without the wake-up this waits for a minute.
    v8::TryCatch try_catch(other.isolate());
    EXPECT_TRUE(
        other.Run("Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 60000)").IsEmpty());
    EXPECT_TRUE(try_catch.HasTerminated());
    std::lock_guard<std::mutex> lock(mutex);
    waiting = nullptr;
  });
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto start = std::chrono::steady_clock::now();
  // Repeated: the first request may come before the thread blocks.
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (waiting == nullptr) break;
      waiting->TerminateExecution();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  thread.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// How deep script recursion gets before the engine refuses it.
int RecursionDepth(ThreadIsolate* isolate) {
  return std::stoi(isolate->Text(
      "var depth = 0; function down() { depth++; down(); }"
      "try { down(); } catch (e) { if (!(e instanceof RangeError)) throw e; } depth"));
}

TEST_F(WorkerThreadsTest, AThreadsOwnStackLimitBoundsRecursion) {
  int default_depth = 0;
  int own_depth = 0;
  OnThread(kThreadStack, [&] {
    ThreadIsolate other;
    default_depth = RecursionDepth(&other);
  });
  // The default limit does not grow with the thread's stack; the own limit takes nearly all of
  // a larger one.
  constexpr size_t kLargerStack = 4 * kThreadStack;
  OnThread(kLargerStack, [&] {
    ThreadIsolate other;
    uintptr_t here = reinterpret_cast<uintptr_t>(&here);
    other.isolate()->SetStackLimit(here - (kLargerStack - 256 * 1024));
    // Runs out of room with a RangeError, not a crash, deeper than the default allows.
    own_depth = RecursionDepth(&other);
  });
  EXPECT_GT(default_depth, 1000);
  // The own limit leaves about six times the default's room, but a frame's size depends on
  // which tier runs it when the limit is met (load, and the stress mode's collections, which
  // drop compiled code, change it by half or more): ask for clearly deeper only.
  EXPECT_GT(own_depth, default_depth + default_depth / 4);
}

}  // namespace
