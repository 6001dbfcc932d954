// The "v8" binding: the engine's code-cache version tag, its heap statistics overall and per
// heap space, and its run-time flags. The statistics travel through two arrays of doubles the
// Environment owns and script reads in place, so an update builds no objects.
#include "binding/binding.h"
#include "core/env-inl.h"
#include "core/util.h"

namespace zelk {
namespace heap {

using v8::Array;
using v8::ArrayBuffer;
using v8::Context;
using v8::FunctionCallbackInfo;
using v8::HeapSpaceStatistics;
using v8::HeapStatistics;
using v8::Isolate;
using v8::Local;
using v8::Object;
using v8::String;
using v8::Uint32;
using v8::Value;

namespace {

// The overall statistics, in the order of the script's array.
#define HEAP_STATISTICS_PROPERTIES(V)                             \
  V(0, total_heap_size, kTotalHeapSizeIndex)                      \
  V(1, total_heap_size_executable, kTotalHeapSizeExecutableIndex) \
  V(2, total_physical_size, kTotalPhysicalSizeIndex)              \
  V(3, total_available_size, kTotalAvailableSize)                 \
  V(4, used_heap_size, kUsedHeapSizeIndex)                        \
  V(5, heap_size_limit, kHeapSizeLimitIndex)                      \
  V(6, malloced_memory, kMallocedMemoryIndex)                     \
  V(7, peak_malloced_memory, kPeakMallocedMemoryIndex)            \
  V(8, does_zap_garbage, kDoesZapGarbageIndex)

#define V(a, b, c) +1
// Each row expands to +1, so nine rows make 9. The indices in the rows must stay consecutive from
// 0, or an update would write past the end of the buffer sized by this count.
constexpr size_t kHeapStatisticsPropertiesCount = HEAP_STATISTICS_PROPERTIES(V);
#undef V

// Each heap space's statistics, in the order of its record.
#define HEAP_SPACE_STATISTICS_PROPERTIES(V)            \
  V(0, space_size, kSpaceSizeIndex)                    \
  V(1, space_used_size, kSpaceUsedSizeIndex)           \
  V(2, space_available_size, kSpaceAvailableSizeIndex) \
  V(3, physical_space_size, kPhysicalSpaceSizeIndex)

#define V(a, b, c) +1
// Four rows, hence 4; this is also the distance in doubles between the records of two neighbouring
// spaces.
constexpr size_t kHeapSpaceStatisticsPropertiesCount = HEAP_SPACE_STATISTICS_PROPERTIES(V);
#undef V

// V8 derives the tag from its version and flags, so a change through setFlagsFromString() can
// alter it.
void CachedDataVersionTag(const FunctionCallbackInfo<Value>& args) {
  args.GetReturnValue().Set(v8::ScriptCompiler::CachedDataVersionTag());
}

// Overwrites the array that script already holds and returns nothing. The figures are a snapshot
// that stays put until the next call.
void UpdateHeapStatisticsArrayBuffer(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  HeapStatistics s;
  env->isolate()->GetHeapStatistics(&s);
  double* const buffer = env->heap_statistics_buffer();
// Each row becomes an assignment from the getter of that name. A double holds whole numbers
// exactly up to 2^53.
#define V(index, name, _) buffer[index] = static_cast<double>(s.name());
  HEAP_STATISTICS_PROPERTIES(V)
#undef V
}

void UpdateHeapSpaceStatisticsArrayBuffer(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  Isolate* isolate = env->isolate();
  double* const buffer = env->heap_space_statistics_buffer();
  // Must equal the number Initialize() saw, because the buffer was sized with it.
  const size_t spaces = isolate->NumberOfHeapSpaces();
  for (size_t i = 0; i < spaces; i++) {
    HeapSpaceStatistics s;
    isolate->GetHeapSpaceStatistics(&s, i);
    // Records lie end to end: with four doubles each, the used size of space 2 sits at 2 * 4 + 1 =
    // 9.
    double* const record = buffer + i * kHeapSpaceStatisticsPropertiesCount;
#define V(index, name, _) record[index] = static_cast<double>(s.name());
    HEAP_SPACE_STATISTICS_PROPERTIES(V)
#undef V
  }
}

void SetFlagsFromString(const FunctionCallbackInfo<Value>& args) {
  // A non-string fails the check and raises no script error, so callers have to validate the
  // argument first.
  CHECK(args[0]->IsString());
  String::Utf8Value flags(args.GetIsolate(), args[0]);
  // V8 flags belong to the whole process, so the change is not confined to this isolate.
  v8::V8::SetFlagsFromString(*flags, flags.length());
}

void SetIndex(Local<Context> context, Local<Object> target, const char* name, size_t index) {
  target
      ->Set(context, Latin1Internalized(context->GetIsolate(), name),
            Uint32::NewFromUnsigned(context->GetIsolate(), static_cast<uint32_t>(index)))
      .Check();
}

void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context, void* priv) {
  Environment* env = Environment::GetCurrent(context);
  Isolate* isolate = env->isolate();

  // Marked as free of side effects because it merely reads; the update functions are not, as they
  // write to the shared arrays.
  env->SetMethodNoSideEffect(target, "cachedDataVersionTag", CachedDataVersionTag);
  env->SetMethod(target, "updateHeapStatisticsArrayBuffer", UpdateHeapStatisticsArrayBuffer);

  // Made once per Environment, which frees them; the engine never owns this memory.
  env->set_heap_statistics_buffer(new double[kHeapStatisticsPropertiesCount]());
  // Wraps the Environment's memory without a copy: 9 doubles, 72 bytes. The allocation zeroed it,
  // so script reads zeros until the first update.
  target
      ->Set(context, Latin1Internalized(isolate, "heapStatisticsArrayBuffer"),
            ArrayBuffer::New(isolate, env->heap_statistics_buffer(),
                             kHeapStatisticsPropertiesCount * sizeof(double)))
      .Check();
// Exports each index under its constant's name, such as kUsedHeapSizeIndex = 4, so script and the
// update function take positions from one list.
#define V(index, _, constant) SetIndex(context, target, #constant, index);
  HEAP_STATISTICS_PROPERTIES(V)
#undef V

  SetIndex(context, target, "kHeapSpaceStatisticsPropertiesCount",
           kHeapSpaceStatisticsPropertiesCount);
  const size_t spaces = isolate->NumberOfHeapSpaces();
  Local<Array> names = Array::New(isolate, static_cast<int>(spaces));
  // Uses the same index order as the update function, so name i describes record i.
  for (size_t i = 0; i < spaces; i++) {
    HeapSpaceStatistics s;
    isolate->GetHeapSpaceStatistics(&s, i);
    names->Set(context, static_cast<uint32_t>(i), Latin1Internalized(isolate, s.space_name()))
        .Check();
  }
  target->Set(context, Latin1Internalized(isolate, "kHeapSpaces"), names).Check();

  env->SetMethod(target, "updateHeapSpaceStatisticsArrayBuffer",
                 UpdateHeapSpaceStatisticsArrayBuffer);
  const size_t space_doubles = spaces * kHeapSpaceStatisticsPropertiesCount;
  env->set_heap_space_statistics_buffer(new double[space_doubles]());
  target
      ->Set(context, Latin1Internalized(isolate, "heapSpaceStatisticsArrayBuffer"),
            ArrayBuffer::New(isolate, env->heap_space_statistics_buffer(),
                             space_doubles * sizeof(double)))
      .Check();
// These positions count from the start of a record; script must add the space's index times
// kHeapSpaceStatisticsPropertiesCount.
#define V(index, _, constant) SetIndex(context, target, #constant, index);
  HEAP_SPACE_STATISTICS_PROPERTIES(V)
#undef V

  env->SetMethod(target, "setFlagsFromString", SetFlagsFromString);
}

}  // namespace
}  // namespace heap

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(v8, heap::Initialize)

}  // namespace zelk
