// Array buffers, views and shared buffers: ownership, contents and stable data pointers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "zelk-engine-memory.h"

namespace {

using engine_test::EngineTest;

using v8::ArrayBuffer;
using v8::Local;
using v8::Value;

// Counts what passes through it and fills fresh blocks with a pattern, so that zero-filling
// (or its absence) can be seen.
class CountingAllocator : public ArrayBuffer::Allocator {
 public:
  void* Allocate(size_t length) override {
    allocated++;
    return calloc(length ? length : 1, 1);
  }
  void* AllocateUninitialized(size_t length) override {
    uninitialized++;
    void* p = malloc(length ? length : 1);
    memset(p, 0xab, length);
    return p;
  }
  void Free(void* data, size_t length) override {
    freed++;
    freed_bytes += length;
    free(data);
  }
  // Buffers may be freed on the engine's helper threads.
  std::atomic<int> allocated{0}, uninitialized{0}, freed{0};
  std::atomic<size_t> freed_bytes{0};
};

class ArrayBufferTest : public EngineTest {
 protected:
  std::string Text(const char* source) { return Utf8(Eval(source)); }
};

// On a thread of its own: one engine context per thread, and the fixture's is taken.
TEST_F(ArrayBufferTest, RuntimeBuffersComeFromTheIsolateAllocator) {
  CountingAllocator counting;
  std::thread([&counting] {
    v8::Isolate::CreateParams params;
    params.array_buffer_allocator = &counting;
    v8::Isolate* isolate = v8::Isolate::New(params);
    {
      v8::Isolate::Scope isolate_scope(isolate);
      v8::HandleScope scope(isolate);
      Local<v8::Context> context = v8::Context::New(isolate);
      v8::Context::Scope context_scope(context);
      {
        v8::HandleScope inner(isolate);
        Local<ArrayBuffer> ab = ArrayBuffer::New(isolate, 100);
        EXPECT_EQ(1, counting.allocated);
        ArrayBuffer::Contents c = ab->GetContents();
        EXPECT_EQ(100u, c.ByteLength());
        EXPECT_EQ(0, static_cast<uint8_t*>(c.Data())[99]);
        EXPECT_FALSE(ab->IsExternal());
      }
      isolate->RequestGarbageCollectionForTesting(v8::Isolate::kFullGarbageCollection);
    }
    isolate->Dispose();
  }).join();
  EXPECT_EQ(1, counting.freed);
  EXPECT_EQ(100u, counting.freed_bytes);
}

TEST_F(ArrayBufferTest, ExternalAndInternalizedMemory) {
  static uint8_t external[16] = {1, 2, 3};
  Local<ArrayBuffer> ext = ArrayBuffer::New(isolate_, external, sizeof external);
  EXPECT_TRUE(ext->IsExternal());
  EXPECT_EQ(external, ext->GetContents().Data());
  EXPECT_EQ(external, ext->Data());
  ASSERT_TRUE(context_->Global()->Set(context_, Str("ext"), ext).FromJust());
  EXPECT_EQ("3 16", Text("var u = new Uint8Array(ext); u[3] = 9; u[2] + ' ' + ext.byteLength"));
  EXPECT_EQ(9, external[3]);

  // Internalized memory belongs to the buffer from now on and is released through the allocator.
  void* data = allocator_.Allocate(32);
  Local<ArrayBuffer> owned =
      ArrayBuffer::New(isolate_, data, 32, v8::ArrayBufferCreationMode::kInternalized);
  EXPECT_FALSE(owned->IsExternal());
  ArrayBuffer::Contents c = owned->GetContents();
  EXPECT_EQ(data, c.Data());
  EXPECT_EQ(data, owned->Data());
  EXPECT_EQ(data, c.AllocationBase());
  EXPECT_EQ(32u, c.AllocationLength());
  EXPECT_EQ(ArrayBuffer::Allocator::AllocationMode::kNormal, c.AllocationMode());

  // Externalize hands the memory to the caller; the buffer keeps working over it.
  ArrayBuffer::Contents taken = owned->Externalize();
  EXPECT_TRUE(owned->IsExternal());
  EXPECT_EQ(data, taken.Data());
  allocator_.Free(taken.Data(), taken.ByteLength());
  // (the buffer must not be used after its memory is gone; detach it first in real code)
}

// Memory the engine owns counts as external memory, as in V8: a fast run of large buffers that
// die at once brings on collections, so it does not pile up; given back, it stops counting.
TEST_F(ArrayBufferTest, OwnedMemoryCountsAsExternalMemory) {
  const int64_t before = isolate_->AdjustAmountOfExternalAllocatedMemory(0);
  constexpr size_t kBuffer = 1 << 20;
  for (int i = 0; i < 512; i++) {
    v8::HandleScope scope(isolate_);
    ArrayBuffer::New(isolate_, kBuffer);
  }
  const int64_t live = isolate_->AdjustAmountOfExternalAllocatedMemory(0) - before;
  EXPECT_LT(live, int64_t{256} << 20) << "512 MiB made, all but the last few dead";
  isolate_->LowMemoryNotification();
  // Dead buffers may be finalized on a helper thread after the collection returns.
  // The total also holds the engine's own memory outside its heap, which moves a little by
  // itself: the buffers are told apart from it by their size.
  constexpr int64_t kDrift = kBuffer / 4;
  auto near_before = [&](int64_t extra) {
    return std::llabs(isolate_->AdjustAmountOfExternalAllocatedMemory(0) - before - extra) < kDrift;
  };
  for (int wait = 0; wait < 200 && !near_before(0); wait++)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(near_before(0));

  v8::HandleScope scope(isolate_);
  Local<ArrayBuffer> owned = ArrayBuffer::New(isolate_, kBuffer);
  EXPECT_TRUE(near_before(int64_t{kBuffer}));
  ArrayBuffer::Contents taken = owned->Externalize();
  EXPECT_TRUE(near_before(0));
  owned->Neuter();
  allocator_.Free(taken.Data(), taken.ByteLength());
}

TEST_F(ArrayBufferTest, NeuterDetachesBufferAndViews) {
  Local<ArrayBuffer> ab =
      Eval("var ab = new ArrayBuffer(8); var v = new Uint8Array(ab, 2); ab").As<ArrayBuffer>();
  EXPECT_TRUE(ab->IsNeuterable());
  EXPECT_NE(nullptr, ab->Data());
  ab->Neuter();
  EXPECT_EQ(0u, ab->ByteLength());
  EXPECT_EQ(nullptr, ab->Data());
  EXPECT_EQ("0 0", Text("ab.byteLength + ' ' + v.length"));
}

TEST_F(ArrayBufferTest, ViewsOverOneBuffer) {
  Local<ArrayBuffer> ab = ArrayBuffer::New(isolate_, 64);
  struct Case {
    Local<v8::TypedArray> view;
    const char* type;
    size_t element;
  };
  Case cases[] = {
      {v8::Uint8Array::New(ab, 8, 4), "Uint8Array", 1},
      {v8::Int8Array::New(ab, 8, 4), "Int8Array", 1},
      {v8::Uint8ClampedArray::New(ab, 8, 4), "Uint8ClampedArray", 1},
      {v8::Uint16Array::New(ab, 8, 4), "Uint16Array", 2},
      {v8::Int16Array::New(ab, 8, 4), "Int16Array", 2},
      {v8::Uint32Array::New(ab, 8, 4), "Uint32Array", 4},
      {v8::Int32Array::New(ab, 8, 4), "Int32Array", 4},
      {v8::Float32Array::New(ab, 8, 4), "Float32Array", 4},
      {v8::Float64Array::New(ab, 8, 4), "Float64Array", 8},
      {v8::BigInt64Array::New(ab, 8, 4), "BigInt64Array", 8},
      {v8::BigUint64Array::New(ab, 8, 4), "BigUint64Array", 8},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.view.IsEmpty()) << c.type;
    EXPECT_EQ(4u, c.view->Length()) << c.type;
    EXPECT_EQ(8u, c.view->ByteOffset()) << c.type;
    EXPECT_EQ(4 * c.element, c.view->ByteLength()) << c.type;
    EXPECT_TRUE(c.view->Buffer()->StrictEquals(ab)) << c.type;
    EXPECT_TRUE(c.view->HasBuffer()) << c.type;
    ASSERT_TRUE(context_->Global()->Set(context_, Str("view"), c.view).FromJust());
    EXPECT_EQ(c.type, Text("view.constructor.name")) << c.type;
  }
  EXPECT_TRUE(cases[0].view->IsUint8Array());
  EXPECT_TRUE(cases[10].view->IsBigUint64Array());
  Local<v8::DataView> dv = v8::DataView::New(ab, 4, 12);
  EXPECT_TRUE(dv->IsDataView());
  EXPECT_EQ(12u, dv->ByteLength());
  EXPECT_EQ(4u, dv->ByteOffset());
}

TEST_F(ArrayBufferTest, CopyContentsClampsToTheView) {
  Local<v8::Uint8Array> u = Eval("new Uint8Array([5, 6, 7, 8]).subarray(1)").As<v8::Uint8Array>();
  uint8_t out[8] = {0};
  EXPECT_EQ(3u, u->CopyContents(out, sizeof out));
  EXPECT_EQ(6, out[0]);
  EXPECT_EQ(8, out[2]);
  EXPECT_EQ(2u, u->CopyContents(out, 2));
}

// Copies made for script keep their bytes and prototype through moving collections; the short
// ones get no ArrayBuffer until one is asked for, and then keep their bytes too.
TEST_F(ArrayBufferTest, CopiedViewsKeepTheirBytesAndPrototype) {
  const size_t inline_max = v8::zelk_ext::MaxInlineViewBytes();
  Local<v8::Object> proto =
      Eval("globalThis.proto = { __proto__: Uint8Array.prototype }").As<v8::Object>();
  for (size_t length : {size_t{0}, size_t{5}, inline_max, inline_max + 1, size_t{70000}}) {
    std::vector<char> bytes(length);
    for (size_t i = 0; i < length; i++) bytes[i] = static_cast<char>(i * 7 + 3);
    Local<v8::Uint8Array> view;
    ASSERT_TRUE(
        v8::zelk_ext::NewUint8ArrayCopy(isolate_, proto, bytes.data(), length).ToLocal(&view));
    ASSERT_TRUE(context_->Global()->Set(context_, Str("view"), view).FromJust());
    bytes.assign(length, 0);  // The view holds a copy.
    EXPECT_EQ(length <= inline_max, !view->HasBuffer()) << length;
    MinorGC();
    FullGC();
    const char* check =
        "Object.getPrototypeOf(view) === proto &&"
        "view.every((b, i) => b === ((i * 7 + 3) & 255)) && view.length";
    EXPECT_EQ(std::to_string(length), Text(check)) << length;
    EXPECT_EQ(length, view->Buffer()->ByteLength()) << length;
    MinorGC();
    EXPECT_EQ(std::to_string(length), Text(check)) << length;
  }
}

TEST_F(ArrayBufferTest, CopyIntoViewClampsToTheViewAndGivesItNoBuffer) {
  Local<v8::Uint8Array> view = Eval("globalThis.small = new Uint8Array(4)").As<v8::Uint8Array>();
  const char bytes[] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(4u, v8::zelk_ext::CopyIntoView(view, bytes, sizeof bytes));
  EXPECT_FALSE(view->HasBuffer());
  EXPECT_EQ("1,2,3,4", Text("small.join()"));
  EXPECT_EQ(2u, v8::zelk_ext::CopyIntoView(view, bytes + 4, 2));
  EXPECT_EQ("5,6,3,4", Text("small.join()"));
  Local<v8::Uint8Array> detached = Eval("new Uint8Array(new ArrayBuffer(8))").As<v8::Uint8Array>();
  detached->Buffer()->Neuter();
  EXPECT_EQ(0u, v8::zelk_ext::CopyIntoView(detached, bytes, sizeof bytes));
}

TEST_F(ArrayBufferTest, SharedArrayBuffers) {
  Local<v8::SharedArrayBuffer> sab = v8::SharedArrayBuffer::New(isolate_, 16);
  EXPECT_TRUE(sab->IsSharedArrayBuffer());
  EXPECT_EQ(16u, sab->GetContents().ByteLength());
  ASSERT_TRUE(context_->Global()->Set(context_, Str("sab"), sab).FromJust());
  EXPECT_EQ("7", Text("var ia = new Int32Array(sab); Atomics.store(ia, 1, 7); String(ia[1])"));
  EXPECT_EQ(7, static_cast<int32_t*>(sab->GetContents().Data())[1]);
  EXPECT_FALSE(sab->IsExternal());
  Local<v8::SharedArrayBuffer> script =
      Eval("new SharedArrayBuffer(4)").As<v8::SharedArrayBuffer>();
  EXPECT_EQ(4u, script->GetContents().ByteLength());
}

// Native code keeps data pointers of script-made buffers and views (small ones included, whose
// bytes the engine keeps inside movable objects) across compacting GCs and calls into script.
// The kept views are spread thinly over the heap, so that compaction would move them.
void CheckPointersSurvive(v8::Isolate* isolate, Local<v8::Context> context) {
  auto run = [&](const char* source) {
    Local<v8::String> text =
        v8::String::NewFromUtf8(isolate, source, v8::NewStringType::kNormal).ToLocalChecked();
    return v8::Script::Compile(context, text).ToLocalChecked()->Run(context).ToLocalChecked();
  };
  Local<v8::Array> views = run("var views = [];"
                               "for (var i = 0; i < 24000; i++) {"
                               "  var n = [1, 8, 40, 96, 97, 200, 1024, 1500][i % 8];"
                               "  var v = i % 3 == 0 ? new Uint8Array(n) : i % 3 == 1 ? new "
                               "Uint8Array(new ArrayBuffer(n + 4), 4)"
                               "                     : new ArrayBuffer(n);"
                               "  if (i % 40 == 0) views.push(v);"
                               "}"
                               "views.forEach(function (v, i) { new Uint8Array(v.buffer || v, "
                               "v.byteOffset || 0, v.byteLength).fill(i & 255); });"
                               "views")
                               .As<v8::Array>();
  std::vector<uint8_t*> data;
  std::vector<size_t> lengths;
  uint32_t count = views->Length();
  for (uint32_t i = 0; i < count; i++) {
    Local<Value> v = views->Get(context, i).ToLocalChecked();
    if (v->IsArrayBuffer()) {
      ArrayBuffer::Contents c = v.As<ArrayBuffer>()->GetContents();
      data.push_back(static_cast<uint8_t*>(c.Data()));
      lengths.push_back(c.ByteLength());
    } else {
      Local<v8::ArrayBufferView> view = v.As<v8::ArrayBufferView>();
      data.push_back(static_cast<uint8_t*>(view->Buffer()->GetContents().Data()) +
                     view->ByteOffset());
      lengths.push_back(view->ByteLength());
    }
  }
  for (int round = 0; round < 3; round++) {
    run("var junk = []; for (var j = 0; j < 20000; j++) junk.push(new Uint8Array(j % 64)); junk = "
        "null");
    isolate->LowMemoryNotification();
    for (size_t i = 0; i < data.size(); i++) {
      for (size_t k = 0; k < lengths[i]; k++) {
        ASSERT_EQ(i & 255, data[i][k]) << "view " << i << " byte " << k << " round " << round;
      }
      data[i][0] = static_cast<uint8_t>(255 - (i & 255));  // native writes land in the view
    }
    run("views.forEach(function (v, i) { var u = new Uint8Array(v.buffer || v, v.byteOffset || 0);"
        "  if (u[0] !== 255 - (i & 255)) throw new Error('lost ' + i); u[0] = i & 255; })");
  }
}

// With the layer's GC-stress mode (a shrinking GC every few safe points) on a fresh isolate.
TEST_F(ArrayBufferTest, DataPointersOfScriptBuffersSurviveGC) {
  CheckPointersSurvive(isolate_, context_);
  std::thread([this] {
    setenv("ZELK_GC_STRESS", "1", 1);
    v8::Isolate::CreateParams params;
    params.array_buffer_allocator = &allocator_;
    v8::Isolate* isolate = v8::Isolate::New(params);
    unsetenv("ZELK_GC_STRESS");
    {
      v8::Isolate::Scope isolate_scope(isolate);
      v8::HandleScope scope(isolate);
      Local<v8::Context> context = v8::Context::New(isolate);
      v8::Context::Scope context_scope(context);
      CheckPointersSurvive(isolate, context);
    }
    isolate->Dispose();
  }).join();
}

}  // namespace
