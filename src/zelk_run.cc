// The main isolate on the event loop.
#include "util.h"
#include "zelk_internals.h"

namespace zelk {

using v8::Context;
using v8::HandleScope;
using v8::Isolate;
using v8::Local;
using v8::Locker;

int StartOnLoop(uv_loop_t* event_loop, const std::vector<std::string>& args,
                const std::vector<std::string>& exec_args) {
  ArrayBufferAllocator allocator;
  Isolate::CreateParams params;
  params.array_buffer_allocator = &allocator;
  Isolate* const isolate = Isolate::New(params);
  // No isolate: start-up fails.
  if (isolate == nullptr) return 12;

  {
    // These scopes sit in a block of their own so that the isolate is exited and unlocked before
    // Dispose, which must not run on an entered isolate. The allocator is declared outside and
    // outlives the isolate that uses it.
    Locker locker(isolate);
    Isolate::Scope isolate_scope(isolate);
    HandleScope handle_scope(isolate);
    Local<Context> context = Context::New(isolate);
    Context::Scope context_scope(context);
    while (uv_run(event_loop, UV_RUN_DEFAULT) != 0 || uv_loop_alive(event_loop)) {
    }
  }
  isolate->Dispose();
  return 0;
}

void* ArrayBufferAllocator::Allocate(size_t size) {
  // A zero size still asks for one byte, because calloc may return null for 0, which would look
  // like a failed allocation.
  if (zero_fill_field_ || zero_fill_all_buffers) return calloc(size > 0 ? size : 1, 1);
  return UncheckedMalloc<char>(size);
}

void* ArrayBufferAllocator::AllocateUninitialized(size_t size) {
  return UncheckedMalloc<char>(size);
}

void ArrayBufferAllocator::Free(void* data, size_t length) {
  free(data);
}

}  // namespace zelk
