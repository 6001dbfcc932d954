// ScriptCompiler: scripts compiled with code caches (functions: script_functions.cc).
#include <js/CompilationAndEvaluation.h>
#include <js/ScriptPrivate.h>
#include <js/SourceText.h>
#include <js/experimental/JSStencil.h>

#include <cstring>

#include "api_internal.h"
#include "code_cache.h"
#include "script_internal.h"

namespace v8 {

using internal::IsolateImpl;

namespace internal {

// The CachedData gets its own heap array, so `bytes` may die as soon as this returns. BufferOwned
// makes the CachedData free that array with delete[], so it has to come from new[].
ScriptCompiler::CachedData* NewCachedData(const std::vector<uint8_t>& bytes) {
  uint8_t* copy = new uint8_t[bytes.size()];
  memcpy(copy, bytes.data(), bytes.size());
  return new ScriptCompiler::CachedData(copy, static_cast<int>(bytes.size()),
                                        ScriptCompiler::CachedData::BufferOwned);
}

namespace {

// Compiles (or takes from the cache) the registered script `id` into an unbound holder.
JSObject* CompileUnbound(IsolateImpl* isolate, int id, ScriptCompiler::CachedData* cache,
                         ScriptCompiler::CompileOptions options) {
  JSContext* cx = isolate->cx;
  // The record is dereferenced without a check, so `id` must already be registered;
  // CompileUnboundScript registers it just before calling.
  const ScriptRecord* record = FindScript(isolate, id);
  bool scoped = CurrentRealmIsScoped(cx);
  RefPtr<JS::Stencil> stencil;
  if (options == ScriptCompiler::kConsumeCodeCache && cache != nullptr) {
    JS::CompileOptions compile(cx);
    FillCompileOptions(*record, &compile);
    // A negative length is passed as 0, so -1 reads as an empty cache. `scoped` goes by address
    // because a decoded stencil brings its own lookup form, which is stored with it below.
    stencil = DecodeCodeCache(cx, compile, cache->data, cache->length < 0 ? 0 : cache->length,
                              record->source(), &scoped);
    // Set only when a cache was offered for consumption; otherwise the embedder's flag is left as
    // it was. A rejected cache is no error, since the source is compiled instead.
    cache->rejected = !stencil;
  }
  if (!stencil) {
    // The decode attempt had `scoped` by address, so the realm is asked again before a fresh
    // compile.
    scoped = CurrentRealmIsScoped(cx);
    stencil = CompileStencil(cx, *record, scoped);
    if (!stencil) return nullptr;
  }
  // The constructor retains the script record. NewScriptHolder takes `data` over even when it
  // fails, so nothing is deleted here.
  ScriptData* data = new ScriptData(isolate, id);
  data->stencil = stencil;
  data->scoped = scoped;
  return NewScriptHolder(cx, data);
}

}  // namespace

}  // namespace internal

MaybeLocal<UnboundScript> ScriptCompiler::CompileUnboundScript(Isolate* isolate, Source* source,
                                                               CompileOptions options,
                                                               NoCacheReason) {
  IsolateImpl* impl = internal::Impl(isolate);
  JSContext* cx = impl->cx;
  internal::AnyRealmScope realm(impl);
  // Registering comes first because both the cache and the compile path look the source up by this
  // id.
  int id = internal::RegisterScript(impl, internal::CompilerAccess::Record(cx, *source));
  JSObject* holder =
      internal::CompileUnbound(impl, id, internal::CompilerAccess::Cache(source), options);
  if (holder == nullptr) {
    internal::HandleApiFailure(impl);
    return MaybeLocal<UnboundScript>();
  }
  return internal::FromJS<UnboundScript>(impl, holder);
}

MaybeLocal<Script> ScriptCompiler::Compile(Local<Context> context, Source* source,
                                           CompileOptions options, NoCacheReason reason) {
  IsolateImpl* impl = internal::CurrentIsolate();
  internal::RealmScope realm(impl, context);
  Local<UnboundScript> unbound;
  if (!CompileUnboundScript(internal::ToApi(impl), source, options, reason).ToLocal(&unbound)) {
    // CompileUnboundScript has already passed its failure to HandleApiFailure; only a failed Bind
    // is handled here.
    return MaybeLocal<Script>();
  }
  JSObject* bound = internal::Bind(impl, internal::ObjectOf(unbound));
  if (bound == nullptr) {
    internal::HandleApiFailure(impl);
    return MaybeLocal<Script>();
  }
  return internal::FromJS<Script>(impl, bound);
}

uint32_t ScriptCompiler::CachedDataVersionTag() {
  return internal::CodeCacheVersionTag();
}

// Gives null when the record is gone, the holder has no stencil or encoding fails. The cache is
// tied to the source text, the same key CompileUnbound hands to the decoder.
ScriptCompiler::CachedData* ScriptCompiler::CreateCodeCache(Local<UnboundScript> unbound_script) {
  IsolateImpl* impl = internal::CurrentIsolate();
  JSContext* cx = impl->cx;
  internal::AnyRealmScope realm(impl);
  internal::ScriptData* data = internal::ScriptDataOf(internal::ObjectOf(unbound_script));
  const internal::ScriptRecord* record = internal::FindScript(impl, data->id);
  std::vector<uint8_t> bytes;
  if (record == nullptr || !data->stencil ||
      !internal::EncodeCodeCache(cx, data->stencil, record->source(), data->scoped, &bytes)) {
    return nullptr;
  }
  return internal::NewCachedData(bytes);
}

}  // namespace v8
