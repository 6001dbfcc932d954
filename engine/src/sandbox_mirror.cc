// Contexts whose global keeps the properties of a sandbox object (the runtime's vm contexts),
// so that their code reads and writes its globals as fast as the main context's.
//
// Why: a global cannot be a proxy. Running a context's code over an environment chain whose
// head is a proxy in front of the global (global_templates.cc) gives V8's interceptor order, but
// the engine's compiled code caches no name lookup through such a chain, nor through accessors
// on a global object: each free name then costs a call into the engine (some 200 ns, against
// 1 ns in the main context). The one lookup it caches is a data property of the global itself.
// So the global holds the values, and the sandbox reads and writes them through accessors.
//
// The objects: S, the sandbox; G, the context's real global; P, the global proxy (what script
// sees as the global: `this`, `globalThis`). The context's code runs as ordinary global code on
// G (not over P), so its free names, `var`s and functions are G's own properties.
//
// What a name n can be, recorded in the mirror's entries by EntryFlag:
//   kMirrored:  G.n is a data property holding the value; S.n is a mirror accessor (its getter
//               reads G.n, its setter writes it). Made from an own configurable data property of
//               S the first time the context looks n up, or, for a name the context declares or
//               assigns while S lacks it, when G gets it (then also kFromContext).
//   kForwarded: G.n is a forwarder accessor that reads and writes S.n by V8's interceptor rules
//               (the sandbox first, the getter called on the sandbox). For what cannot move to
//               G: S's accessors, its non-configurable properties, what it inherits, a property
//               whose value is the sandbox itself (seen from inside as P). Slow, as rare.
//   kOwn:       G.n is G's own business (a built-in, or what the context declared and the
//               sandbox no longer has), which a sandbox name of the same name takes the place
//               of. G's value is then kept in `displaced` and comes back when the name leaves
//               the sandbox.
//   none:       G lacks n (let/const live in G's lexical scope anyway).
//
// Invariants:
//   1. A mirror accessor on S names G and n (its reserved slots), and G.n exists while it does:
//      deleting G.n through script deletes S.n first (MirrorDeleteProperty) and fails with it.
//   2. Every entry describes G.n and S.n as they are, except where S changed behind the
//      context's back (script outside it defining or deleting S's properties): those are found
//      again before each run (MirrorSyncAll) and after each operation through P
//      (MirrorSyncName). Until then, G keeps the earlier value.
//   3. The mirror's own work on G is quiet (QuietGlobalHooks), and lookups during it bring in
//      nothing (`depth`), so that no hook re-enters the mirror.
//   4. Only string keys that are no index are mirrored: free names are never anything else.
//
// What V8 does differently: the sandbox's properties stay data properties there; here those
// the context used or declared read as accessors (their values are the same). A name deleted
// from S by code outside the context stays visible inside until the next run starts. And G's
// kOwn names are plain data properties of G, so a store to one by bare name (`Math = 1`) stays
// on G: V8's setter interceptor would copy it to the sandbox.
#include "sandbox_mirror.h"

#include <js/CallAndConstruct.h>
#include <js/Class.h>
#include <js/Proxy.h>
#include <js/friend/ErrorMessages.h>
#include <jsfriendapi.h>

#include "zelk-engine-contexts.h"

namespace v8 {
namespace internal {
namespace {

enum EntryFlag : int32_t { kMirrored = 1, kForwarded = 2, kFromContext = 4, kOwn = 8 };

// The reserved slots of mirror accessors and forwarders.
enum AccessorSlot { kGlobalSlot = 0, kNameSlot = 1 };

// `__proto__` is the sandbox's prototype, not a name of its own.
bool IsMirrorableId(JSContext* cx, JS::HandleId id) {
  if (!id.isString()) return false;
  bool proto = false;
  return JS_StringEqualsLiteral(cx, id.toString(), "__proto__", &proto) && !proto;
}

// The state of a nested piece of the mirror's work.
class MirrorWork {
 public:
  explicit MirrorWork(SandboxMirror* mirror) : mirror_(mirror) { mirror_->depth++; }
  ~MirrorWork() { mirror_->depth--; }
  MirrorWork(const MirrorWork&) = delete;
  void operator=(const MirrorWork&) = delete;

 private:
  SandboxMirror* mirror_;
};

// A failed step that leaves the name as it was: the exception goes, the run goes on.
bool Skip(JSContext* cx) {
  if (JS_IsExceptionPending(cx)) JS_ClearPendingException(cx);
  return true;
}

// Deletes a name from the table of displaced values, whose properties always go.
bool ForgetDisplaced(JSContext* cx, SandboxMirror* mirror, JS::HandleId id) {
  JS::RootedObject displaced(cx, mirror->displaced);
  JS::ObjectOpResult ignored;
  return JS_DeletePropertyById(cx, displaced, id, ignored);
}

int32_t FlagsOf(SandboxMirror* mirror, JS::HandleId id) {
  auto it = mirror->entries.find(id.get().asRawBits());
  return it == mirror->entries.end() ? 0 : it->second.flags;
}

void SetFlags(SandboxMirror* mirror, JS::HandleId id, int32_t flags) {
  auto it = mirror->entries.find(id.get().asRawBits());
  int32_t before = it == mirror->entries.end() ? 0 : it->second.flags;
  if ((before & kOwn) != (flags & kOwn)) {
    if (flags & kOwn) {
      mirror->own_entries++;
    } else {
      mirror->own_entries--;
    }
  }
  if (flags == 0) {
    if (it != mirror->entries.end()) mirror->entries.erase(it);
    return;
  }
  MirrorEntry& entry = mirror->entries[id.get().asRawBits()];
  entry.id = id.get();
  entry.flags = flags;
}

// The global and the name an accessor of the mirror was made for. Read before rval() is
// written: the callee shares its slot.
bool AccessorTarget(JSContext* cx, const JS::CallArgs& args, JS::MutableHandleObject global,
                    JS::MutableHandleId id) {
  JSObject* callee = &args.callee();
  global.set(&js::GetFunctionNativeReserved(callee, kGlobalSlot).toObject());
  JS::RootedString name(cx, js::GetFunctionNativeReserved(callee, kNameSlot).toString());
  return JS_StringToId(cx, name, id);
}

bool IsSandbox(SandboxMirror* mirror, const JS::Value& value) {
  return value.isObject() && &value.toObject() == mirror->sandbox.get();
}

// ----- Mirror accessors (on the sandbox) -----

bool Forward(JSContext* cx, SandboxMirror* mirror, JS::HandleObject global, JS::HandleId id,
             int32_t keep);

bool MirrorGet(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedObject global(cx);
  JS::RootedId id(cx);
  if (!AccessorTarget(cx, args, &global, &id)) return false;
  QuietGlobalHooks quiet(GetContextData(global));
  return JS_GetPropertyById(cx, global, id, args.rval());
}

bool MirrorSet(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedObject global(cx);
  JS::RootedId id(cx);
  if (!AccessorTarget(cx, args, &global, &id)) return false;
  JS::RootedValue value(cx, args.get(0));
  args.rval().setUndefined();
  SandboxMirror* mirror = MirrorOf(global);
  if (mirror != nullptr && IsSandbox(mirror, value)) {
    // The sandbox itself is a value the context must see as its global proxy: S keeps it.
    MirrorWork work(mirror);
    JS::RootedObject sandbox(cx, mirror->sandbox);
    if (!JS_DefinePropertyById(cx, sandbox, id, value, JSPROP_ENUMERATE)) return false;
    return Forward(cx, mirror, global, id, FlagsOf(mirror, id) & kFromContext);
  }
  QuietGlobalHooks quiet(GetContextData(global));
  // A read-only global keeps its value, as a read-only sandbox property would.
  JS::ObjectOpResult ignored;
  JS::RootedValue receiver(cx, JS::ObjectValue(*global));
  return JS_ForwardSetPropertyTo(cx, global, id, value, receiver, ignored);
}

// ----- Forwarders (on the global) -----

bool Displaced(JSContext* cx, SandboxMirror* mirror, JS::HandleId id,
               JS::MutableHandle<mozilla::Maybe<JS::PropertyDescriptor>> desc) {
  JS::RootedObject displaced(cx, mirror->displaced);
  return JS_GetOwnPropertyDescriptorById(cx, displaced, id, desc);
}

bool SetDisplaced(JSContext* cx, SandboxMirror* mirror, JS::HandleId id, JS::HandleValue value) {
  JS::RootedObject displaced(cx, mirror->displaced);
  return JS_DefinePropertyById(cx, displaced, id, value, JSPROP_ENUMERATE);
}

bool ReportNotDefined(JSContext* cx, JS::HandleId id) {
  JS::RootedString name(cx, id.toString());
  JS::UniqueChars text = JS_EncodeStringToUTF8(cx, name);
  if (!text) return false;
  JS_ReportErrorNumberUTF8(cx, js::GetErrorMessage, nullptr, JSMSG_NOT_DEFINED, text.get());
  return false;
}

// V8's getter interceptor for a free name: the sandbox (its getters called on it), then what
// the global itself kept. Through the proxy (quiet), only the latter: the proxy asked the
// sandbox already.
bool ForwardGet(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedObject global(cx);
  JS::RootedId id(cx);
  if (!AccessorTarget(cx, args, &global, &id)) return false;
  ContextData* data = GetContextData(global);
  SandboxMirror* mirror = data->mirror;
  bool quiet = data->global_hooks_quiet > 0;
  if (!quiet) {
    JS::RootedObject sandbox(cx, mirror->sandbox);
    bool found;
    if (!JS_HasPropertyById(cx, sandbox, id, &found)) return false;
    if (found) {
      if (!JS_GetPropertyById(cx, sandbox, id, args.rval())) return false;
      if (IsSandbox(mirror, args.rval())) args.rval().setObject(*data->global_proxy);
      return true;
    }
  }
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> kept(cx);
  if (!Displaced(cx, mirror, id, &kept)) return false;
  if (kept.isSome()) {
    args.rval().set(kept->value());
    return true;
  }
  if (quiet) {
    args.rval().setUndefined();
    return true;
  }
  return ReportNotDefined(cx, id);
}

// V8's setter interceptor for a store to a free name: the sandbox gets it unless it holds the
// name read-only, in which case the global keeps it.
bool ForwardSet(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedObject global(cx);
  JS::RootedId id(cx);
  if (!AccessorTarget(cx, args, &global, &id)) return false;
  JS::RootedValue value(cx, args.get(0));
  args.rval().setUndefined();
  ContextData* data = GetContextData(global);
  SandboxMirror* mirror = data->mirror;
  if (data->global_hooks_quiet == 0) {
    JS::RootedObject sandbox(cx, mirror->sandbox);
    JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
    JS::RootedObject holder(cx);
    if (!JS_GetPropertyDescriptorById(cx, sandbox, id, &desc, &holder)) return false;
    bool read_only =
        desc.isSome() && (desc->isAccessorDescriptor() ? !desc->setter() : !desc->writable());
    if (!read_only) {
      JS::ObjectOpResult ignored;
      JS::RootedValue receiver(cx, JS::ObjectValue(*sandbox));
      return JS_ForwardSetPropertyTo(cx, sandbox, id, value, receiver, ignored);
    }
  }
  return SetDisplaced(cx, mirror, id, value);
}

JSObject* NewAccessor(JSContext* cx, JSNative native, unsigned nargs, JS::HandleObject global,
                      JS::HandleId id) {
  JSFunction* fun = js::NewFunctionWithReserved(cx, native, nargs, 0, nullptr);
  if (fun == nullptr) return nullptr;
  JSObject* obj = JS_GetFunctionObject(fun);
  js::SetFunctionNativeReserved(obj, kGlobalSlot, JS::ObjectValue(*global));
  js::SetFunctionNativeReserved(obj, kNameSlot, JS::StringValue(id.toString()));
  return obj;
}

bool IsAccessorOf(JSObject* fun, JSNative native, JSObject* global) {
  return fun != nullptr && JS_IsNativeFunction(fun, native) &&
         &js::GetFunctionNativeReserved(fun, kGlobalSlot).toObject() == global;
}

bool IsMirrorAccessor(const JS::PropertyDescriptor& desc, JSObject* global) {
  return desc.isAccessorDescriptor() && IsAccessorOf(desc.getter(), MirrorGet, global);
}

bool IsForwarder(const JS::PropertyDescriptor& desc, JSObject* global) {
  return desc.isAccessorDescriptor() && IsAccessorOf(desc.getter(), ForwardGet, global);
}

// ----- Moving names -----

bool GlobalOwn(JSContext* cx, JS::HandleObject global, JS::HandleId id,
               JS::MutableHandle<mozilla::Maybe<JS::PropertyDescriptor>> desc) {
  QuietGlobalHooks quiet(GetContextData(global));
  return JS_GetOwnPropertyDescriptorById(cx, global, id, desc);
}

// G.n becomes a forwarder. `keep`: the kFromContext bit.
bool Forward(JSContext* cx, SandboxMirror* mirror, JS::HandleObject global, JS::HandleId id,
             int32_t keep) {
  JSAutoRealm ar(cx, global);
  QuietGlobalHooks quiet(GetContextData(global));
  JS::RootedObject getter(cx, NewAccessor(cx, ForwardGet, 0, global, id));
  JS::RootedObject setter(cx, NewAccessor(cx, ForwardSet, 1, global, id));
  if (!getter || !setter) return false;
  if (!JS_DefinePropertyById(cx, global, id, getter, setter, 0)) return Skip(cx);
  SetFlags(mirror, id, kForwarded | keep);
  return true;
}

// S.n's value moves to G.n, S.n becomes a mirror accessor. `sdesc`: S's own data descriptor.
bool Invert(JSContext* cx, SandboxMirror* mirror, JS::HandleObject global, JS::HandleId id,
            JS::Handle<JS::PropertyDescriptor> sdesc, int32_t keep) {
  JSAutoRealm ar(cx, global);
  JS::RootedValue value(cx, sdesc.value());
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> gdesc(cx);
  if (!GlobalOwn(cx, global, id, &gdesc)) return false;
  {
    QuietGlobalHooks quiet(GetContextData(global));
    if (gdesc.isSome() && !gdesc->configurable()) {
      // A declaration of the context's own: G keeps its attributes, takes the value.
      if (!gdesc->isDataDescriptor() || !gdesc->writable()) return true;
      JS::ObjectOpResult ignored;
      JS::RootedValue receiver(cx, JS::ObjectValue(*global));
      if (!JS_ForwardSetPropertyTo(cx, global, id, value, receiver, ignored)) return Skip(cx);
    } else {
      unsigned attrs = sdesc.enumerable() ? JSPROP_ENUMERATE : 0;
      if (!JS_DefinePropertyById(cx, global, id, value, attrs)) return Skip(cx);
    }
  }
  JS::RootedObject getter(cx, NewAccessor(cx, MirrorGet, 0, global, id));
  JS::RootedObject setter(cx, NewAccessor(cx, MirrorSet, 1, global, id));
  if (!getter || !setter) return false;
  JS::RootedObject sandbox(cx, mirror->sandbox);
  unsigned attrs = sdesc.enumerable() ? JSPROP_ENUMERATE : 0;
  if (!JS_DefinePropertyById(cx, sandbox, id, getter, setter, attrs)) return Skip(cx);
  SetFlags(mirror, id, kMirrored | keep);
  return true;
}

// S.n (its own `sdesc`) moves to G as far as it can.
bool BringIn(JSContext* cx, SandboxMirror* mirror, JS::HandleObject global, JS::HandleId id,
             JS::Handle<JS::PropertyDescriptor> sdesc, int32_t keep) {
  // A read-only property stays where a failed store reports to the code that made it.
  if (sdesc.isDataDescriptor() && sdesc.configurable() && sdesc.writable() &&
      !IsSandbox(mirror, sdesc.value())) {
    return Invert(cx, mirror, global, id, sdesc, keep);
  }
  return Forward(cx, mirror, global, id, keep);
}

// G.n goes back to what G kept before a sandbox name took its place, or goes.
bool Restore(JSContext* cx, SandboxMirror* mirror, JS::HandleObject global, JS::HandleId id) {
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> kept(cx);
  if (!Displaced(cx, mirror, id, &kept)) return false;
  QuietGlobalHooks quiet(GetContextData(global));
  if (kept.isSome()) {
    JS::RootedValue value(cx, kept->value());
    // Built-ins are writable, configurable and not enumerable.
    if (!JS_DefinePropertyById(cx, global, id, value, 0)) return Skip(cx);
    SetFlags(mirror, id, kOwn);
    return ForgetDisplaced(cx, mirror, id);
  }
  JS::ObjectOpResult deleted;
  if (!JS_DeletePropertyById(cx, global, id, deleted)) return Skip(cx);
  // What the context declared as a function stays, as a name of the global's own.
  SetFlags(mirror, id, deleted.ok() ? 0 : kOwn);
  return true;
}

bool SyncNameInWork(JSContext* cx, SandboxMirror* mirror, JS::HandleObject global,
                    JS::HandleId id) {
  JS::RootedObject sandbox(cx, mirror->sandbox);
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> sdesc(cx);
  if (!JS_GetOwnPropertyDescriptorById(cx, sandbox, id, &sdesc)) return false;
  int32_t flags = FlagsOf(mirror, id);
  bool moved = (flags & (kMirrored | kForwarded)) != 0;
  if (sdesc.isSome()) {
    if (IsMirrorAccessor(*sdesc, global)) return true;
    JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> gdesc(cx);
    if (!GlobalOwn(cx, global, id, &gdesc)) return false;
    if (gdesc.isSome() && !moved && gdesc->isDataDescriptor()) {
      // A value of G's own that the sandbox's name now hides.
      JS::RootedValue value(cx, gdesc->value());
      if (!SetDisplaced(cx, mirror, id, value)) return false;
    }
    JS::Rooted<JS::PropertyDescriptor> own(cx, *sdesc);
    return BringIn(cx, mirror, global, id, own, flags & kFromContext);
  }
  // The sandbox has no own property of the name (any more).
  if (!moved) return true;
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> gdesc(cx);
  if (!GlobalOwn(cx, global, id, &gdesc)) return false;
  if (gdesc.isNothing()) {
    // Deleted through the global proxy, from both: nothing to come back.
    SetFlags(mirror, id, 0);
    return ForgetDisplaced(cx, mirror, id);
  }
  if (flags & kMirrored) {
    // What the context declared or assigned stays on its global, as V8's global keeps it.
    if (!(flags & kFromContext)) return Restore(cx, mirror, global, id);
    SetFlags(mirror, id, kOwn);
    return true;
  }
  bool inherited;
  if (!JS_HasPropertyById(cx, sandbox, id, &inherited)) return false;
  return inherited || Restore(cx, mirror, global, id);
}

}  // namespace

void TraceSandboxMirror(JSTracer* trc, SandboxMirror* mirror) {
  JS::TraceEdge(trc, &mirror->sandbox, "mirrored sandbox");
  for (auto& entry : mirror->entries) JS::TraceEdge(trc, &entry.second.id, "mirror entry");
  JS::TraceEdge(trc, &mirror->displaced, "mirror displaced values");
}

bool MirrorResolve(JSContext* cx, JS::HandleObject global, JS::HandleId id, bool* resolved) {
  *resolved = false;
  SandboxMirror* mirror = MirrorOf(global);
  if (mirror->depth > 0 || !IsMirrorableId(cx, id)) return true;
  MirrorWork work(mirror);
  JS::RootedObject sandbox(cx, mirror->sandbox);
  bool found;
  if (!JS_HasPropertyById(cx, sandbox, id, &found)) return false;
  if (!found) return true;
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> sdesc(cx);
  if (!JS_GetOwnPropertyDescriptorById(cx, sandbox, id, &sdesc)) return false;
  bool ok;
  if (sdesc.isSome()) {
    JS::Rooted<JS::PropertyDescriptor> own(cx, *sdesc);
    ok = BringIn(cx, mirror, global, id, own, 0);
  } else {
    ok = Forward(cx, mirror, global, id, 0);
  }
  if (!ok || !GlobalOwn(cx, global, id, &sdesc)) return false;
  *resolved = sdesc.isSome();
  return true;
}

bool MirrorAddProperty(JSContext* cx, JS::HandleObject global, JS::HandleId id) {
  SandboxMirror* mirror = MirrorOf(global);
  if (mirror->depth > 0 || !IsMirrorableId(cx, id)) return true;
  MirrorWork work(mirror);
  JS::RootedObject sandbox(cx, mirror->sandbox);
  bool own;
  if (!JS_HasOwnPropertyById(cx, sandbox, id, &own)) return false;
  if (own) return true;
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> gdesc(cx);
  if (!GlobalOwn(cx, global, id, &gdesc)) return false;
  if (gdesc.isNothing()) return true;
  // V8 defines a declaration on the sandbox as the global has it: a var or function for good.
  JSAutoRealm ar(cx, global);
  JS::RootedObject getter(cx, NewAccessor(cx, MirrorGet, 0, global, id));
  JS::RootedObject setter(cx, NewAccessor(cx, MirrorSet, 1, global, id));
  if (!getter || !setter) return false;
  unsigned attrs = JSPROP_ENUMERATE | (gdesc->configurable() ? 0 : JSPROP_PERMANENT);
  if (!JS_DefinePropertyById(cx, sandbox, id, getter, setter, attrs)) {
    // A sandbox that takes no new properties leaves the name to the global.
    SetFlags(mirror, id, kOwn);
    return Skip(cx);
  }
  SetFlags(mirror, id, kMirrored | kFromContext);
  return true;
}

bool MirrorDeleteProperty(JSContext* cx, JS::HandleObject global, JS::HandleId id,
                          JS::ObjectOpResult& result) {
  SandboxMirror* mirror = MirrorOf(global);
  if (mirror->depth > 0 || !IsMirrorableId(cx, id)) return result.succeed();
  MirrorWork work(mirror);
  // V8's deleter: the sandbox's property goes first, and where it stays, the global's does.
  JS::RootedObject sandbox(cx, mirror->sandbox);
  JS::ObjectOpResult deleted;
  if (!JS_DeletePropertyById(cx, sandbox, id, deleted)) return false;
  if (!deleted.ok()) return result.failCantDelete();
  SetFlags(mirror, id, 0);
  return ForgetDisplaced(cx, mirror, id) && result.succeed();
}

bool MirrorSyncName(JSContext* cx, JS::HandleObject global, JS::HandleId id) {
  SandboxMirror* mirror = MirrorOf(global);
  if (mirror == nullptr || mirror->depth > 0 || !IsMirrorableId(cx, id)) return true;
  MirrorWork work(mirror);
  return SyncNameInWork(cx, mirror, global, id);
}

bool MirrorSyncAll(JSContext* cx, JS::HandleObject global) {
  SandboxMirror* mirror = MirrorOf(global);
  if (mirror == nullptr || mirror->depth > 0) return true;
  MirrorWork work(mirror);
  JS::RootedObject sandbox(cx, mirror->sandbox);
  JS::RootedIdVector changed(cx);
  JS::RootedIdVector own(cx);
  JS::RootedId id(cx);
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
  // Names the sandbox may have lost or redefined.
  for (auto& [bits, entry] : mirror->entries) {
    id = entry.id.get();
    if (entry.flags & kMirrored) {
      if (!JS_GetOwnPropertyDescriptorById(cx, sandbox, id, &desc)) return false;
      if (desc.isSome() && IsMirrorAccessor(*desc, global)) continue;
      if (!changed.append(id)) return false;
    } else if (entry.flags & kForwarded) {
      if (!changed.append(id)) return false;
    } else if ((entry.flags & kOwn) && mirror->own_entries <= mirror->sandbox_keys) {
      bool has;
      if (!JS_HasOwnPropertyById(cx, sandbox, id, &has)) return false;
      if (has && !changed.append(id)) return false;
    }
  }
  // Names of the global's own the sandbox may have gained, found from the sandbox's side when
  // it has fewer keys than there are such names.
  if (mirror->own_entries > mirror->sandbox_keys) {
    if (!js::GetPropertyKeys(cx, sandbox, JSITER_OWNONLY | JSITER_HIDDEN, &own)) return false;
    mirror->sandbox_keys = own.length();
    for (size_t i = 0; i < own.length(); i++) {
      id = own[i];
      if ((FlagsOf(mirror, id) & kOwn) && !changed.append(id)) return false;
    }
  }
  for (size_t i = 0; i < changed.length(); i++) {
    id = changed[i];
    if (!IsMirrorableId(cx, id)) continue;
    if (!SyncNameInWork(cx, mirror, global, id)) return false;
  }
  return true;
}

bool MirrorOwnDescriptor(JSContext* cx, JS::HandleObject global, JS::HandleId id,
                         JS::MutableHandle<mozilla::Maybe<JS::PropertyDescriptor>> desc) {
  if (!GlobalOwn(cx, global, id, desc)) return false;
  SandboxMirror* mirror = MirrorOf(global);
  if (mirror == nullptr || desc.isNothing() || !IsForwarder(*desc, global)) return true;
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> kept(cx);
  if (!Displaced(cx, mirror, id, &kept)) return false;
  if (kept.isNothing()) {
    desc.set(mozilla::Nothing());
    return true;
  }
  JS::RootedValue value(cx, kept->value());
  desc.set(mozilla::Some(JS::PropertyDescriptor::Data(
      value, {JS::PropertyAttribute::Writable, JS::PropertyAttribute::Configurable})));
  return true;
}

bool MirrorShownDescriptor(JSContext* cx, JS::HandleObject global, JS::HandleId id,
                           JS::MutableHandle<JS::PropertyDescriptor> desc) {
  if (MirrorOf(global) == nullptr || !IsMirrorAccessor(desc, global)) return true;
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> gdesc(cx);
  if (!GlobalOwn(cx, global, id, &gdesc)) return false;
  if (gdesc.isNothing() || !gdesc->isDataDescriptor()) return true;
  JS::PropertyAttributes attrs;
  if (desc.enumerable()) attrs += JS::PropertyAttribute::Enumerable;
  if (desc.configurable()) attrs += JS::PropertyAttribute::Configurable;
  if (gdesc->writable()) attrs += JS::PropertyAttribute::Writable;
  JS::RootedValue value(cx, gdesc->value());
  desc.set(JS::PropertyDescriptor::Data(value, attrs));
  return true;
}

bool MirrorFilterOwnKeys(JSContext* cx, JS::HandleObject global, JS::MutableHandleIdVector props) {
  if (MirrorOf(global) == nullptr) return true;
  JS::RootedIdVector kept(cx);
  JS::RootedId id(cx);
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
  for (size_t i = 0; i < props.length(); i++) {
    id = props[i];
    if (id.isString()) {
      if (!MirrorOwnDescriptor(cx, global, id, &desc)) return false;
      if (desc.isNothing()) continue;
    }
    if (!kept.append(id)) return false;
  }
  props.clear();
  return props.appendAll(kept);
}

}  // namespace internal

bool zelk_ext::MirrorSandbox(Local<Context> context, Local<Object> sandbox) {
  internal::IsolateImpl* isolate = internal::CurrentIsolate();
  JSContext* cx = isolate->cx;
  JS::RootedObject global(cx, internal::GlobalOf(context));
  internal::ContextData* data = internal::GetContextData(global);
  JS::RootedObject object(cx, internal::ObjectOf(sandbox));
  if (data == nullptr || data->global_proxy.get() == nullptr || data->mirror != nullptr)
    return false;
  // Only an ordinary extensible object: the accessors must stick, and reading its properties
  // must run no script the mirror does not expect (a proxy's traps, another global's hooks).
  js::ESClass cls;
  bool extensible;
  if (js::IsProxy(object) || JS_IsGlobalObject(object) || !JS::GetBuiltinClass(cx, object, &cls) ||
      cls != js::ESClass::Object || !JS_IsExtensible(cx, object, &extensible) || !extensible) {
    JS_ClearPendingException(cx);
    return false;
  }
  JSAutoRealm ar(cx, global);
  JS::RootedObject displaced(cx, JS_NewObjectWithGivenProto(cx, nullptr, nullptr));
  JS::RootedIdVector names(cx);
  if (!displaced || !js::GetPropertyKeys(cx, global, JSITER_OWNONLY | JSITER_HIDDEN, &names)) {
    internal::HandleApiFailure(isolate);
    return false;
  }
  auto* mirror = new internal::SandboxMirror;
  mirror->sandbox = object;
  mirror->displaced = displaced;
  data->mirror = mirror;
  // The global's own names, which a sandbox name takes the place of, at once for those the
  // sandbox has already.
  internal::MirrorWork work(mirror);
  JS::RootedId id(cx);
  for (size_t i = 0; i < names.length(); i++) {
    id = names[i];
    if (!internal::IsMirrorableId(cx, id)) continue;
    internal::SetFlags(mirror, id, internal::kOwn);
    bool has;
    if (!JS_HasOwnPropertyById(cx, object, id, &has) ||
        (has && !internal::SyncNameInWork(cx, mirror, global, id))) {
      internal::HandleApiFailure(isolate);
      return false;
    }
  }
  return true;
}

bool zelk_ext::IsSandboxMirrorGetter(Local<Value> getter) {
  JS::Value value = internal::ToJS(getter);
  return value.isObject() && JS_IsNativeFunction(&value.toObject(), internal::MirrorGet);
}

}  // namespace v8
