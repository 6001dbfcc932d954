// What the files of the built-in object kinds share.
#ifndef ZELK_ENGINE_BUILTINS_INTERNAL_H_
#define ZELK_ENGINE_BUILTINS_INTERNAL_H_

#include "api_internal.h"

namespace v8 {
namespace internal {

// Runs `body` in the current realm or the isolate's anchor realm; failures go to the API's
// exception handling and yield an empty handle.
template <class T, class F>
MaybeLocal<T> InRealm(Local<Context> context, F body) {
  IsolateImpl* isolate = CurrentIsolate();
  mozilla::Maybe<RealmScope> realm;
  mozilla::Maybe<AnyRealmScope> any_realm;
  if (context.IsEmpty())
    any_realm.emplace(isolate);
  else
    realm.emplace(isolate, context);
  JS::RootedValue out(isolate->cx);
  if (!body(isolate->cx, &out)) {
    HandleApiFailure(isolate);
    return MaybeLocal<T>();
  }
  return FromJS<T>(isolate, out.get());
}

}  // namespace internal
}  // namespace v8

#endif  // ZELK_ENGINE_BUILTINS_INTERNAL_H_
