// A resource of native code that is not a wrapper: it announces itself to the async hooks when
// made and gone, and enters script on its own behalf through its CallbackScope.
#ifndef SRC_CORE_ASYNC_RESOURCE_H_
#define SRC_CORE_ASYNC_RESOURCE_H_

#include "v8.h"
#include "zelk.h"

namespace zelk {

class AsyncResource {
 public:
  // Emits init with `name` as the type; a trigger id of -1 takes the default one. The
  // isolate's current context must belong to an Environment.
  AsyncResource(v8::Isolate* isolate, v8::Local<v8::Object> resource, const char* name,
                async_id trigger_async_id = -1)
      : isolate_(isolate), resource_(isolate, resource) {
    async_context_ = EmitAsyncInit(isolate, resource, name, trigger_async_id);
  }
  // Emits destroy.
  virtual ~AsyncResource() { EmitAsyncDestroy(isolate_, async_context_); }
  AsyncResource(const AsyncResource&) = delete;
  AsyncResource& operator=(const AsyncResource&) = delete;

  v8::Local<v8::Object> get_resource() { return resource_.Get(isolate_); }
  async_id get_async_id() const { return async_context_.async_id; }
  async_id get_trigger_async_id() const { return async_context_.trigger_async_id; }

  // Script run while it is open runs as this resource.
  class CallbackScope : public zelk::CallbackScope {
   public:
    explicit CallbackScope(AsyncResource* res)
        : zelk::CallbackScope(res->isolate_, res->get_resource(), res->async_context_) {}
  };

 private:
  v8::Isolate* isolate_;
  v8::Global<v8::Object> resource_;
  async_context async_context_;
};

}  // namespace zelk

#endif  // SRC_CORE_ASYNC_RESOURCE_H_
