// The three lists of built-in and linked bindings, the getters behind process.binding,
// process._linkedBinding and internalBinding, and process.dlopen.
#include "binding/binding.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/internals.h"
#include "core/util.h"
#include "uv.h"
#include "zapi/module.h"

namespace zelk {

using v8::Context;
using v8::Exception;
using v8::FunctionCallbackInfo;
using v8::Isolate;
using v8::Local;
using v8::NewStringType;
using v8::Object;
using v8::String;
using v8::Undefined;
using v8::Value;

namespace {

// Written during start-up on the main thread and read afterwards, so no lock.
zelk_module* modlist_builtin = nullptr;
// All three lists are threaded through the record's one zm_link field, so a record can sit on a
// single list at a time. zelk_module_register picks that list from zm_flags.
zelk_module* modlist_internal = nullptr;
zelk_module* modlist_linked = nullptr;

// The record an addon registers from its static constructors while dlopen runs; one slot
// per thread so that workers can load addons at the same time.
uv_once_t init_modpending_once = UV_ONCE_INIT;
uv_key_t thread_local_modpending;

void InitModpendingOnce() {
  CHECK_EQ(0, uv_key_create(&thread_local_modpending));
}

// The entry points an addon may export instead of registering a record (the Z-API one is in
// zapi/module.h).
typedef void (*versioned_entry_func)(Local<Object> exports, Local<Value> module,
                                     Local<Context> context);
constexpr const char kVersionedEntrySymbol[] = "zelk_register_module_v64";

void ThrowError(Isolate* isolate, const char* message) {
  isolate->ThrowException(Exception::Error(Latin1String(isolate, message)));
}

// "No such module: <name>" and the like, cut to fit 1024 bytes.
void ThrowNoSuchModule(Isolate* isolate, const char* format, const char* name) {
  char message[1024];
  snprintf(message, sizeof(message), format, name);
  ThrowError(isolate, message);
}

// Compares names in list order and stops at the first match. Registration links in front, so of
// two records with the same name the one registered last is found.
zelk_module* FindModule(zelk_module* list, const char* name, unsigned int flag) {
  for (zelk_module* mp = list; mp != nullptr; mp = mp->zm_link) {
    if (strcmp(mp->zm_modname, name) == 0) {
      CHECK_NE(mp->zm_flags & flag, 0u);
      return mp;
    }
  }
  return nullptr;
}

Local<Context> CurrentContext(const FunctionCallbackInfo<Value>& args) {
  return args.GetIsolate()->GetCurrentContext();
}

// Closes an addon's library when loading it failed; a loaded one stays open for good.
class LibraryHandle {
 public:
  explicit LibraryHandle(void* handle) : handle_(handle) {}
  ~LibraryHandle() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  LibraryHandle(const LibraryHandle&) = delete;
  LibraryHandle& operator=(const LibraryHandle&) = delete;

  void* get() const { return handle_; }
  // Clears the handle instead of setting a mark, so get() returns null from here on. DLOpen
  // therefore stores the handle in the record before it calls this.
  void Keep() { handle_ = nullptr; }

 private:
  void* handle_;
};

}  // namespace

zelk_module* get_builtin_module(const char* name) {
  return FindModule(modlist_builtin, name, ZM_F_BUILTIN);
}
zelk_module* get_internal_module(const char* name) {
  return FindModule(modlist_internal, name, ZM_F_INTERNAL);
}
zelk_module* get_linked_module(const char* name) {
  return FindModule(modlist_linked, name, ZM_F_LINKED);
}

// Passes undefined where an addon would get its module object, so an initialiser can add to
// exports but has no module.exports to replace. Nothing is cached here: a second call for the same
// record runs the initialiser again on a new object.
Local<Object> InitModule(Local<Context> context, zelk_module* mod) {
  Isolate* isolate = context->GetIsolate();
  Local<Object> exports = Object::New(isolate);
  CHECK_NULL(mod->zm_register_func);
  CHECK_NOT_NULL(mod->zm_context_register_func);
  mod->zm_context_register_func(exports, Undefined(isolate), context, mod->zm_priv);
  return exports;
}

void GetBinding(const FunctionCallbackInfo<Value>& args) {
  Isolate* isolate = args.GetIsolate();
  Local<Context> context = CurrentContext(args);
  CHECK(args[0]->IsString());
  String::Utf8Value name(isolate, args[0]);

  zelk_module* mod = get_builtin_module(*name);
  if (mod == nullptr) return ThrowNoSuchModule(isolate, "No such module: %s", *name);
  args.GetReturnValue().Set(InitModule(context, mod));
}

void GetInternalBinding(const FunctionCallbackInfo<Value>& args) {
  Isolate* isolate = args.GetIsolate();
  Local<Context> context = CurrentContext(args);
  CHECK(args[0]->IsString());
  String::Utf8Value name(isolate, args[0]);

  zelk_module* mod = get_internal_module(*name);
  if (mod == nullptr) return ThrowNoSuchModule(isolate, "No such module: %s", *name);
  args.GetReturnValue().Set(InitModule(context, mod));
}

// Unlike InitModule, this builds a real module object with an exports property, because linked
// code may assign a new value to module.exports.
void GetLinkedBinding(const FunctionCallbackInfo<Value>& args) {
  Isolate* isolate = args.GetIsolate();
  Local<Context> context = CurrentContext(args);
  CHECK(args[0]->IsString());
  String::Utf8Value name(isolate, args[0]);

  zelk_module* mod = get_linked_module(*name);
  if (mod == nullptr) return ThrowNoSuchModule(isolate, "No such module was linked: %s", *name);

  Local<Object> module = Object::New(isolate);
  Local<Object> exports = Object::New(isolate);
  Local<String> exports_key = Latin1String(isolate, "exports");
  if (!module->Set(context, exports_key, exports).FromMaybe(false)) return;

  if (mod->zm_context_register_func != nullptr) {
    mod->zm_context_register_func(exports, module, context, mod->zm_priv);
  } else if (mod->zm_register_func != nullptr) {
    mod->zm_register_func(exports, module, mod->zm_priv);
  } else {
    return ThrowError(isolate, "Linked module has no declared entry point.");
  }

  Local<Value> result;
  // Read back rather than returning the local exports, which would miss a replacement made by the
  // initialiser. If the read throws, the return value stays unset and the exception goes to the
  // caller.
  if (module->Get(context, exports_key).ToLocal(&result)) args.GetReturnValue().Set(result);
}

namespace {
// Atomic because workers may load addons on their own threads. It goes from false to true and is
// not reset, even when the load that set it fails later.
std::atomic<bool> addons_loaded{false};
}  // namespace

bool AddonsLoaded() {
  return addons_loaded.load();
}

// Converts the arguments, opens the library, takes the record its constructors left in this
// thread's slot and then chooses an entry point. The conversions can run script, such as an
// exports getter, and come before dlopen, so a failure there leaves no library to close. The
// addon's result is whatever it leaves in module.exports.
void DLOpen(const FunctionCallbackInfo<Value>& args) {
  Isolate* isolate = args.GetIsolate();
  Local<Context> context = CurrentContext(args);

  uv_once(&init_modpending_once, InitModpendingOnce);
  // A record found after dlopen is taken to be this library's, which holds only if the slot was
  // empty before.
  CHECK_NULL(uv_key_get(&thread_local_modpending));

  if (args.Length() < 2) return ThrowError(isolate, "process.dlopen needs at least 2 arguments.");

  int32_t flags = RTLD_LAZY;
  if (args.Length() > 2) {
    bool converted;
    {
      // The conversion's own exception is replaced by ours.
      v8::TryCatch try_catch(isolate);
      // Follows script's number conversion: 2.7 becomes 2 and NaN becomes 0 without an error. The
      // failing case is a conversion that throws, as for a Symbol.
      converted = args[2]->Int32Value(context).To(&flags);
    }
    // Thrown after the inner block has ended, since try_catch would otherwise swallow this
    // exception too.
    if (!converted) {
      isolate->ThrowException(
          Exception::TypeError(Latin1String(isolate, "flag argument must be an integer.")));
      return;
    }
  }

  Local<Object> module;
  Local<Object> exports;
  Local<Value> exports_value;
  if (!args[0]->ToObject(context).ToLocal(&module) ||
      !module->Get(context, Latin1String(isolate, "exports")).ToLocal(&exports_value) ||
      !exports_value->ToObject(context).ToLocal(&exports)) {
    return;  // the conversion's exception is pending
  }

  String::Utf8Value filename(isolate, args[1]);
  if (*filename == nullptr) return;
  LibraryHandle library(dlopen(*filename, flags));
  if (library.get() != nullptr) addons_loaded = true;
  std::string error_text;
  if (library.get() == nullptr) {
    // Copied into error_text at once, because a later dl call may overwrite the text dlerror
    // returns.
    const char* text = dlerror();
    error_text = text != nullptr ? text : "";
  }

  // Taken whether or not the library opened, so the slot is empty for the next load.
  zelk_module* mp = static_cast<zelk_module*>(uv_key_get(&thread_local_modpending));
  uv_key_set(&thread_local_modpending, nullptr);

  if (library.get() == nullptr) return ThrowError(isolate, error_text.c_str());

  auto versioned_entry =
      reinterpret_cast<versioned_entry_func>(dlsym(library.get(), kVersionedEntrySymbol));

  // No record was left. This happens for a library that is already open, whose static constructors
  // do not run again, and for one that relies on exported symbols. The versioned entry is tried
  // before the Z-API one.
  if (mp == nullptr) {
    if (versioned_entry != nullptr) {
      // Kept before the call, not after it: once addon code has run, the engine may hold pointers
      // into the library, even if the entry throws.
      library.Keep();
      versioned_entry(exports, module, context);
      return;
    }
    auto zapi_entry =
        reinterpret_cast<zapi_addon_register_func>(dlsym(library.get(), ZAPI_REGISTER_SYMBOL));
    if (zapi_entry == nullptr) return ThrowError(isolate, "Module did not self-register.");
    library.Keep();
    zapi_module_register_by_symbol(exports, module, context, zapi_entry);
    return;
  }

  // A zm_version of -1 passes with any runtime version. On a mismatch the versioned entry point
  // can still load the addon, and the record is then ignored.
  if (mp->zm_version != ZELK_MODULE_VERSION && mp->zm_version != -1) {
    if (versioned_entry != nullptr) {
      library.Keep();
      versioned_entry(exports, module, context);
      return;
    }
    char message[1024];
    snprintf(message, sizeof(message),
             "The module '%s'\n"
             "was compiled against a different Zelk.js version using\n"
             "ZELK_MODULE_VERSION %d. This version of Zelk.js requires\n"
             "ZELK_MODULE_VERSION %d. Please try re-compiling or re-installing\n"
             "the module (for instance, using `kobu rebuild` or `kobu install`).",
             *filename, mp->zm_version, ZELK_MODULE_VERSION);
    // The record lives in the library, so nothing of it is read after this point.
    return ThrowError(isolate, message);
  }

  mp->zm_dso_handle = library.get();
  if (mp->zm_context_register_func != nullptr) {
    library.Keep();
    mp->zm_context_register_func(exports, module, context, mp->zm_priv);
  } else if (mp->zm_register_func != nullptr) {
    library.Keep();
    mp->zm_register_func(exports, module, mp->zm_priv);
  } else {
    // Keep() was not called, so the library is closed on return. The slot was cleared above, so it
    // holds no pointer to the record by then.
    return ThrowError(isolate, "Module has no declared entry point.");
  }
}

}  // namespace zelk

// Files a record by its flags first and by the start-up state second. Insertion is at the head:
// registering a and then b on one list gives b, a, null. The record is linked in place, not
// copied, so it must outlive its list.
extern "C" void zelk_module_register(void* m) {
  using zelk::zelk_module;
  zelk_module* mp = static_cast<zelk_module*>(m);
  if (mp->zm_flags & zelk::ZM_F_BUILTIN) {
    mp->zm_link = zelk::modlist_builtin;
    zelk::modlist_builtin = mp;
  } else if (mp->zm_flags & zelk::ZM_F_INTERNAL) {
    mp->zm_link = zelk::modlist_internal;
    zelk::modlist_internal = mp;
  } else if (zelk::zelk_is_initialized) {
    // An addon registering from its static constructors inside dlopen.
    uv_once(&zelk::init_modpending_once, zelk::InitModpendingOnce);
    // The slot has room for one pointer; if a library registers two records, DLOpen sees the
    // second.
    uv_key_set(&zelk::thread_local_modpending, mp);
  } else {
    // Linked into the executable by an embedder, before start-up finished.
    mp->zm_flags = zelk::ZM_F_LINKED;
    // The flags were overwritten rather than extended, so the check in FindModule holds for
    // get_linked_module whatever the record carried before.
    mp->zm_link = zelk::modlist_linked;
    zelk::modlist_linked = mp;
  }
}
