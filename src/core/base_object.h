// The base of every native object that script can hold: bound one-to-one to a script object
// through its internal field 0.
#ifndef SRC_CORE_BASE_OBJECT_H_
#define SRC_CORE_BASE_OBJECT_H_

#include "core/memory_tracker.h"
#include "v8.h"

namespace zelk {

class Environment;

class BaseObject : public MemoryRetainer {
 public:
  // Binds to `object`, which must have an internal field; the wrapper is deleted with the
  // Environment's cleanup unless its owner deletes it first.
  inline BaseObject(Environment* env, v8::Local<v8::Object> object);
  inline ~BaseObject() override;
  BaseObject(const BaseObject&) = delete;
  BaseObject& operator=(const BaseObject&) = delete;

  inline v8::Local<v8::Object> object() const;
  inline v8::Global<v8::Object>& persistent() { return persistent_handle_; }
  inline Environment* env() const { return env_; }

  // The native object bound to `object`; null once unbound.
  inline static BaseObject* FromJSObject(v8::Local<v8::Object> object);
  template <typename T>
  inline static T* FromJSObject(v8::Local<v8::Object> object) {
    return static_cast<T*>(FromJSObject(object));
  }

  // The wrapper is deleted when its script object is collected.
  inline void MakeWeak();

  v8::Local<v8::Object> WrappedObject() const override;
  bool IsRootNode() const override;

  // The cleanup hook of every wrapper.
  static void DeleteMe(void* data);

  // A template for script-made objects whose native part is attached later.
  static inline v8::Local<v8::FunctionTemplate> MakeLazilyInitializedJSTemplate(Environment* env);

 private:
  friend struct PostmortemOffsets;  // diagnostics/postmortem.cc
  v8::Global<v8::Object> persistent_handle_;
  Environment* env_;
};

// Unwraps `obj` into `ptr`, or returns `retval` from the calling function when the native
// part is gone.
#define ASSIGN_OR_RETURN_UNWRAP(ptr, obj, ...)                                \
  do {                                                                        \
    *ptr = static_cast<typename std::remove_reference<decltype(*ptr)>::type>( \
        BaseObject::FromJSObject(obj));                                       \
    if (*ptr == nullptr) return __VA_ARGS__;                                  \
  } while (0)

}  // namespace zelk

#endif  // SRC_CORE_BASE_OBJECT_H_
