// The binding registry: the three getters, the lists they serve and process.dlopen.
#include <string>

#include "binding/binding.h"
#include "core/internals.h"
#include "engine/engine_fixture.h"

namespace {

using v8::Local;
using v8::Value;

// Registers native module records, then checks from script and from C++ which record each lookup
// finds and what its initialisation yields. The records are registered once per process, while the
// getters and the dlopen callback become globals of each test's context. Two records that share
// the name test_counter, together with a count of entry-point runs, show which record wins and how
// often it is initialised. The linked records must be registered before zelk_is_initialized is
// set. Records and counter outlive a single test, so tests compare counter differences, not
// totals.
int counter_initialised = 0;

// Entry point shared by both counter records. It copies the int behind the record's private
// pointer into `which`, so script sees 1 for counter_old and 2 for counter_new. A record that uses
// it must carry a non-null pointer to an int.
void InitCounter(Local<v8::Object> exports, Local<Value> module, Local<v8::Context> context,
                 void* priv) {
  ++counter_initialised;
  exports
      ->Set(context,
            v8::String::NewFromUtf8(context->GetIsolate(), "which", v8::NewStringType::kNormal)
                .ToLocalChecked(),
            v8::Integer::New(context->GetIsolate(), *static_cast<int*>(priv)))
      .Check();
}

// Puts 42 in place of the module's `exports` property and leaves the object it was handed
// untouched. A getter therefore has to read the property back from the module after the call to
// return 42. This form of entry point gets no context, so it asks the isolate for the current one.
void InitLinkedReplacing(Local<v8::Object> exports, Local<Value> module, void* priv) {
  v8::Isolate* isolate = v8::Isolate::GetCurrent();
  module.As<v8::Object>()
      ->Set(
          isolate->GetCurrentContext(),
          v8::String::NewFromUtf8(isolate, "exports", v8::NewStringType::kNormal).ToLocalChecked(),
          v8::Integer::New(isolate, 42))
      .Check();
}

// The records keep the addresses of these two ints, so they need static storage, and their values
// must differ for `which` to tell the records apart.
int first = 1;
int second = 2;
// Equal to counter_new except for the private pointer, so a lookup by name has to choose between
// the two.
zelk::zelk_module counter_old = {
    ZELK_MODULE_VERSION, zelk::ZM_F_BUILTIN, nullptr, __FILE__, nullptr,
    InitCounter,         "test_counter",     &first,  nullptr};
zelk::zelk_module counter_new = {
    ZELK_MODULE_VERSION, zelk::ZM_F_BUILTIN, nullptr, __FILE__, nullptr,
    InitCounter,         "test_counter",     &second, nullptr};
// Registered before start-up finishes, so both land on the linked list whatever their flags.
zelk::zelk_module linked_replacing = {
    ZELK_MODULE_VERSION, 0,       nullptr, __FILE__, InitLinkedReplacing, nullptr,
    "replacing",         nullptr, nullptr};
// Both entry-point slots are null: the lookup by name succeeds, and the failure comes only when
// there is nothing to call.
zelk::zelk_module linked_no_entry = {
    ZELK_MODULE_VERSION, 0, nullptr, __FILE__, nullptr, nullptr, "no_entry", nullptr, nullptr};

// SetUp calls this before every test, but the initialiser of the local static runs only on the
// first call, so each record here is registered once per process.
void RegisterOnce() {
  static bool done = [] {
    zelk::RegisterBuiltinModules();
    zelk::RegisterBuiltinModules();  // a second call changes nothing
    zelk_module_register(&linked_replacing);
    zelk_module_register(&linked_no_entry);
    // Has to stay below the two linked records. They carry flag 0 and are expected on the linked
    // list, which depends on start-up still being unfinished when they register.
    zelk::zelk_is_initialized = true;
    // The old record goes first because the later registration is expected to win; swapping these
    // two lines would make `which` 1 and fail the tests.
    zelk_module_register(&counter_old);
    zelk_module_register(&counter_new);
    return true;
  }();
  (void)done;
}

class BindingRegistryTest : public engine_test::EngineTest {
 protected:
  // The base SetUp comes first because Install needs its context_. The globals are installed anew
  // for each test, while the registrations persist.
  void SetUp() override {
    EngineTest::SetUp();
    RegisterOnce();
    Install("binding", zelk::GetBinding);
    Install("internalBinding", zelk::GetInternalBinding);
    Install("linkedBinding", zelk::GetLinkedBinding);
    Install("dlopen", zelk::DLOpen);
  }

  void Install(const char* name, v8::FunctionCallback callback) {
    Local<v8::Function> fn = v8::Function::New(context_, callback).ToLocalChecked();
    context_->Global()->Set(context_, Str(name), fn).Check();
  }

  // The message of what `source` threw, or "<no exception>".
  std::string Thrown(const char* source) {
    // Must exist before Run so that the exception is still held here when the script fails. An
    // empty result is taken to mean a throw.
    v8::TryCatch try_catch(isolate_);
    if (!Run(source).IsEmpty()) return "<no exception>";
    // An error object converts to its name, a colon and its message, which is why the expected
    // texts begin with "Error: " or "TypeError: ".
    return Utf8(try_catch.Exception());
  }

  // "hello" gives the addon directory followed by "/hello.zelk". Callers splice the result into
  // single-quoted script literals, so the directory must hold no quote or backslash.
  std::string Addon(const char* name) {
    return std::string(ZELK_TEST_ADDON_DIR) + "/" + name + ".zelk";
  }
};

TEST_F(BindingRegistryTest, AllBuiltinBindingsRegisterOnTheirLists) {
  const char* builtin[] = {
      "async_wrap",    "buffer",    "cares_wrap",   "config",       "contextify",  "fs",
      "fs_event_wrap", "http2",     "http_parser",  "inspector",    "js_stream",   "os",
      "performance",   "pipe_wrap", "process_wrap", "serdes",       "signal_wrap", "spawn_sync",
      "stream_wrap",   "tcp_wrap",  "timer_wrap",   "trace_events", "tty_wrap",    "udp_wrap",
      "url",           "util",      "uv",           "v8",           "zlib",        "crypto",
      "tls_wrap",      "icu",       "constants",    "natives"};
  const char* internal[] = {"domain",         "heap_utils",  "messaging",      "module_wrap",
                            "options",        "stream_pipe", "string_decoder", "symbols",
                            "types",          "worker",      "natives_hash",   "code_cache",
                            "code_cache_hash"};
  // 34 built-in and 13 internal names make 47. A binding added to the table but not listed above
  // fails here.
  EXPECT_EQ(sizeof(builtin) / sizeof(builtin[0]) + sizeof(internal) / sizeof(internal[0]),
            zelk::BuiltinBindings().size());
  // Each name is looked up on both lists, so a binding registered on the wrong one fails twice and
  // one registered on both fails once.
  for (const char* name : builtin) {
    EXPECT_NE(zelk::get_builtin_module(name), nullptr) << name;
    EXPECT_EQ(zelk::get_internal_module(name), nullptr) << name;
  }
  for (const char* name : internal) {
    EXPECT_NE(zelk::get_internal_module(name), nullptr) << name;
    EXPECT_EQ(zelk::get_builtin_module(name), nullptr) << name;
  }
}

TEST_F(BindingRegistryTest, GettersServeOnlyTheirOwnList) {
  EXPECT_TRUE(Eval("typeof binding('test_counter') === 'object'")->IsTrue());
  // fs exists, but on the other list: a getter must throw instead of falling through to a list it
  // does not serve.
  EXPECT_EQ(Thrown("internalBinding('fs')"), "Error: No such module: fs");
  EXPECT_TRUE(Eval("typeof internalBinding('types') === 'object'")->IsTrue());
  EXPECT_EQ(Thrown("binding('types')"), "Error: No such module: types");
  EXPECT_EQ(Thrown("binding('nope')"), "Error: No such module: nope");
  EXPECT_EQ(Thrown("linkedBinding('fs')"), "Error: No such module was linked: fs");
}

// The table tells a reader where each binding's native side is; the records know the file they
// were compiled from, so a row that went stale shows here.
TEST_F(BindingRegistryTest, EachRowOfTheTableNamesTheFileOfItsRecord) {
  for (const zelk::BuiltinBinding& row : zelk::BuiltinBindings()) {
    zelk::zelk_module* mod = zelk::get_builtin_module(row.name);
    // A row does not say which list its record is on, so the internal list is tried when the
    // built-in one has no such name.
    if (mod == nullptr) mod = zelk::get_internal_module(row.name);
    ASSERT_NE(mod, nullptr) << row.name;
    EXPECT_EQ(std::string(mod->zm_filename), std::string("src/") + row.file) << row.name;
  }
}

TEST_F(BindingRegistryTest, ConstantsNativesAndTheirHashes) {
  // Without a prototype, a lookup on the constants object cannot pick up names inherited from
  // Object.prototype.
  EXPECT_TRUE(Eval("Object.getPrototypeOf(binding('constants')) === null")->IsTrue());
  EXPECT_TRUE(Eval("typeof binding('natives')['internal/bootstrap/loaders']")->IsString());
  EXPECT_TRUE(Eval("binding('natives').events.includes('EventEmitter')")->IsTrue());
  // The sources are the table's own text, not copies.
  for (const char* source : {"binding('natives').events", "binding('natives').timers"}) {
    EXPECT_TRUE(Eval(source).As<v8::String>()->IsExternal()) << source;
  }
  // The loop above found this source external, so not being one-byte means it is held as two-byte
  // text.
  EXPECT_FALSE(Eval("binding('natives').timers").As<v8::String>()->IsExternalOneByte());
  EXPECT_EQ(Thrown("internalBinding('natives')"), "Error: No such module: natives");
  // 64 lower-case hex digits stand for 32 bytes; the anchors rule out a longer or shorter hash.
  EXPECT_TRUE(Eval("/^[0-9a-f]{64}$/.test(internalBinding('natives_hash').events)")->IsTrue());
  EXPECT_TRUE(Eval("typeof internalBinding('code_cache') === 'object' && "
                   "typeof internalBinding('code_cache_hash') === 'object'")
                  ->IsTrue());
  EXPECT_EQ(Thrown("binding('natives_hash')"), "Error: No such module: natives_hash");
}

TEST_F(BindingRegistryTest, EachCallInitialisesAFreshObjectFromTheNewestRecord) {
  int before = counter_initialised;
  // Two calls in one script must give two objects and two entry-point runs. A cached result would
  // compare equal and raise the counter by at most 1.
  EXPECT_TRUE(Eval("binding('test_counter') !== binding('test_counter')")->IsTrue());
  EXPECT_EQ(counter_initialised - before, 2);
  // This call runs the entry point a third time, so it has to follow the counter check.
  EXPECT_EQ(Eval("binding('test_counter').which")->Int32Value(context_).FromJust(), 2);
}

TEST_F(BindingRegistryTest, LongNamesAreCutNotOverflowed) {
  std::string message = Thrown("binding('x'.repeat(5000))");
  // The message after "Error: " is cut to 1023 characters. The 16 of "No such module: " leave room
  // for 1007 of the 5000 letters.
  EXPECT_EQ(message.size(), std::string("Error: ").size() + 1023);
  EXPECT_EQ(message.compare(0, 23, "Error: No such module: "), 0);
}

TEST_F(BindingRegistryTest, LinkedBindings) {
  EXPECT_EQ(Eval("linkedBinding('replacing')")->Int32Value(context_).FromJust(), 42);
  // The record was declared with flag 0, so registration itself wrote the linked flag into it.
  EXPECT_EQ(linked_replacing.zm_flags, static_cast<unsigned int>(zelk::ZM_F_LINKED));
  EXPECT_EQ(Thrown("linkedBinding('no_entry')"),
            "Error: Linked module has no declared entry point.");
  EXPECT_EQ(Thrown("binding('replacing')"), "Error: No such module: replacing");
}

TEST_F(BindingRegistryTest, DLOpenArguments) {
  EXPECT_EQ(Thrown("dlopen({exports: {}})"), "Error: process.dlopen needs at least 2 arguments.");
  // The conversion throws 1, yet the caller must see the TypeError and not that value.
  EXPECT_EQ(Thrown("dlopen({exports: {}}, 'x', {valueOf() { throw 1; }})"),
            "TypeError: flag argument must be an integer.");
  EXPECT_EQ(Thrown("dlopen(null, 'x')").compare(0, 10, "TypeError:"), 0);
  // The words after the path come from the system's dynamic loader, so this expectation is tied to
  // the platform.
  EXPECT_EQ(Thrown("dlopen({exports: {}}, '/nonexistent/addon.zelk')"),
            "Error: /nonexistent/addon.zelk: cannot open shared object file: No such file or "
            "directory");
}

TEST_F(BindingRegistryTest, DLOpenAddons) {
  struct Case {
    const char* addon;
    const char* check;  // evaluated with `m` the module after loading
  } cases[] = {
      {"hello", "m.exports.hello === 'world'"},
      {"hello_context", "m.exports.kind === 'context'"},
      {"old_version_with_entry", "m.exports.via === 'entry'"},
      {"entry_only", "m.exports.via === 'entry'"},
      {"stable_interface", "m.exports.interface === 'stable'"},
  };
  // The check is the last expression of the script, so its value is what Eval returns. `var m` may
  // be declared again in each pass because the passes share one context.
  for (const Case& c : cases) {
    std::string source = "var m = {exports: {}}; dlopen(m, '" + Addon(c.addon) + "'); " + c.check;
    EXPECT_TRUE(Eval(source.c_str())->IsTrue()) << c.addon;
  }
  // A loaded library stays open; opening it again with explicit flags finds the entry again.
  std::string again = "var m = {exports: {}}; dlopen(m, '" + Addon("entry_only") + "', 2); " +
                      "m.exports.via === 'entry'";
  // A library that is already open does not run its static initialisers again, so this load has to
  // succeed without a new self-registration.
  EXPECT_TRUE(Eval(again.c_str())->IsTrue());
}

TEST_F(BindingRegistryTest, DLOpenRefusals) {
  // The version message quotes the full path it was given, so the expected text is built from the
  // same path.
  std::string old_file = Addon("old_version");
  struct Case {
    const char* addon;
    std::string message;
  } cases[] = {
      {"no_register", "Error: Module did not self-register."},
      {"no_entry", "Error: Module has no declared entry point."},
      {"old_version",
       "Error: The module '" + old_file +
           "'\nwas compiled against a different Zelk.js version using\nZELK_MODULE_VERSION 63. "
           "This version of Zelk.js requires\nZELK_MODULE_VERSION 64. Please try re-compiling "
           "or re-installing\nthe module (for instance, using `kobu rebuild` or `kobu "
           "install`)."},
  };
  for (const Case& c : cases) {
    std::string source = "dlopen({exports: {}}, '" + Addon(c.addon) + "')";
    EXPECT_EQ(Thrown(source.c_str()), c.message) << c.addon;
  }
  // A refused library leaves nothing pending, so the next load starts clean.
  std::string source =
      "var m = {exports: {}}; dlopen(m, '" + Addon("entry_only") + "'); m.exports.via";
  EXPECT_EQ(Utf8(Eval(source.c_str())), "entry");
}

TEST_F(BindingRegistryTest, InitModuleGivesAFreshObjectFromTheNewestRecord) {
  int before = counter_initialised;
  zelk::zelk_module* mod = zelk::get_builtin_module("test_counter");
  // Compares addresses, since the two counter records share a name. It is an ASSERT because the
  // calls below use the pointer.
  ASSERT_EQ(mod, &counter_new);
  Local<v8::Object> one = zelk::InitModule(context_, mod);
  Local<v8::Object> two = zelk::InitModule(context_, mod);
  EXPECT_FALSE(one->StrictEquals(two));
  EXPECT_EQ(counter_initialised - before, 2);
  EXPECT_EQ(one->Get(context_, Str("which")).ToLocalChecked()->Int32Value(context_).FromJust(), 2);
}

TEST_F(BindingRegistryTest, EmbedderRecordsBeforeStartUpAreLinked) {
  // The list hands back the caller's own record and not a copy, so a registered record has to
  // outlive its use by the registry.
  EXPECT_EQ(zelk::get_linked_module("replacing"), &linked_replacing);
  EXPECT_EQ(linked_replacing.zm_flags, static_cast<unsigned int>(zelk::ZM_F_LINKED));
  EXPECT_EQ(zelk::get_builtin_module("replacing"), nullptr);
  EXPECT_EQ(zelk::get_linked_module("fs"), nullptr);
}

}  // namespace
