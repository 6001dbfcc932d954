// The counted reference behind every tie between native memory and a script object: wraps,
// externals, finalizers added to objects and the addon's own references.
#ifndef SRC_ZAPI_REFERENCE_H_
#define SRC_ZAPI_REFERENCE_H_

#include "zapi/environment.h"

namespace zelk {
namespace zapi {

// Holds its value strongly while the count is above 0 and weakly at 0. When a weakly held
// value is collected the handle empties and the finalizer, if any, is queued for the next
// loop turn; a self-deleting reference then goes after its finalizer ran. At environment
// teardown a value still held weakly counts as collected: its finalizer runs, and a
// self-deleting reference goes (the addon deletes the others, as after a collection).
class Reference : public DeferredFinalizer, public EnvTie {
 public:
  static Reference* New(zapi_env env, v8::Local<v8::Value> value, uint32_t initial_count,
                        bool delete_self, zapi_finalize finalize_cb = nullptr,
                        void* finalize_data = nullptr, void* finalize_hint = nullptr);
  // Releases the handle; a queued finalizer is cancelled.
  static void Delete(Reference* reference) { delete reference; }

  // The new count. Going from 0 to 1 holds a live value strongly again.
  uint32_t Ref();
  // The new count; reaching 0 holds the value weakly again. The count must be above 0.
  uint32_t Unref();
  uint32_t count() const { return count_; }
  // The value, or an empty handle once it was collected.
  v8::Local<v8::Value> Get();
  void* finalize_data() const { return finalize_data_; }

  void RunFinalizer() override;
  void ReleaseAtTeardown() override;

 private:
  Reference(zapi_env env, v8::Local<v8::Value> value, uint32_t initial_count, bool delete_self,
            zapi_finalize finalize_cb, void* finalize_data, void* finalize_hint);
  ~Reference() override = default;

  void MakeWeak();
  static void OnCollected(const v8::WeakCallbackInfo<Reference>& info);

  zapi_env const env_;
  zapi_finalize const finalize_cb_;
  void* const finalize_data_;
  void* const finalize_hint_;
  v8::Global<v8::Value> handle_;
  uint32_t count_;
  bool const delete_self_;
};

// Where a wrap lives. Instances of classes made by zapi_define_class keep their wrap's
// reference in an internal field, which reads far faster than the private key every other
// object uses (the engine keeps private keys in a weak map). Field 0 holds the address of
// kWrapFieldTag, so that objects of other templates with internal fields are told apart.
constexpr int kWrapFieldCount = 2;
constexpr int kWrapTagField = 0;
constexpr int kWrapField = 1;
extern const uint64_t kWrapFieldTag;

inline bool HasWrapField(v8::Local<v8::Object> object) {
  return object->InternalFieldCount() == kWrapFieldCount &&
         object->GetAlignedPointerFromInternalField(kWrapTagField) == &kWrapFieldTag;
}

inline zapi_ref ToRef(Reference* reference) {
  return reinterpret_cast<zapi_ref>(reference);
}
inline Reference* FromRef(zapi_ref ref) {
  return reinterpret_cast<Reference*>(ref);
}

}  // namespace zapi
}  // namespace zelk

#endif  // SRC_ZAPI_REFERENCE_H_
