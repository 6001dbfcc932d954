// The binding registry: the three getters, the lists they serve and process.dlopen.
#include <string>

#include "engine/engine_fixture.h"
#include "zelk_binding.h"
#include "zelk_internals.h"

namespace {

using v8::Local;
using v8::Value;

// Checks the registry through its C++ functions alone, with no getters installed in script.
// Records are registered once per process, then looked up by name and, for the counter,
// initialised with InitModule. Two records under one name and a shared count of entry-point runs
// show that the newest record is used and that each call initialises again.
int counter_initialised = 0;

// `which` receives the int behind the record's private pointer, 1 or 2, and so identifies the
// record that was initialised. The pointer must not be null.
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

// Replaces the module's `exports` with 42. The tests here only look its record up and do not
// initialise it.
void InitLinkedReplacing(Local<v8::Object> exports, Local<Value> module, void* priv) {
  v8::Isolate* isolate = v8::Isolate::GetCurrent();
  module.As<v8::Object>()
      ->Set(
          isolate->GetCurrentContext(),
          v8::String::NewFromUtf8(isolate, "exports", v8::NewStringType::kNormal).ToLocalChecked(),
          v8::Integer::New(isolate, 42))
      .Check();
}

int first = 1;
int second = 2;
// Shares its name with counter_new and differs only in the private pointer, so only the order of
// registration separates them.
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
zelk::zelk_module linked_no_entry = {
    ZELK_MODULE_VERSION, 0, nullptr, __FILE__, nullptr, nullptr, "no_entry", nullptr, nullptr};

// The lambda runs on the first call only, so the SetUp of later tests does not register the same
// static records again.
void RegisterOnce() {
  static bool done = [] {
    zelk::RegisterBuiltinModules();
    zelk::RegisterBuiltinModules();  // a second call changes nothing
    zelk_module_register(&linked_replacing);
    zelk_module_register(&linked_no_entry);
    // Set after the linked records, which are expected on the linked list only because they
    // register before start-up ends.
    zelk::zelk_is_initialized = true;
    // Registered before counter_new, since the test expects the later of two records with one name
    // to be found.
    zelk_module_register(&counter_old);
    zelk_module_register(&counter_new);
    return true;
  }();
  (void)done;
}

class BindingRegistryTest : public engine_test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    RegisterOnce();
  }
};

TEST_F(BindingRegistryTest, AllBuiltinBindingsRegisterOnTheirLists) {
  const char* builtin[] = {
      "async_wrap",    "buffer",    "cares_wrap",   "config",       "contextify",  "fs",
      "fs_event_wrap", "http2",     "http_parser",  "inspector",    "js_stream",   "os",
      "performance",   "pipe_wrap", "process_wrap", "serdes",       "signal_wrap", "spawn_sync",
      "stream_wrap",   "tcp_wrap",  "timer_wrap",   "trace_events", "tty_wrap",    "udp_wrap",
      "url",           "util",      "uv",           "v8",           "zlib",        "crypto",
      "tls_wrap",      "icu"};
  const char* internal[] = {"domain",      "heap_utils",     "messaging", "module_wrap", "options",
                            "stream_pipe", "string_decoder", "symbols",   "types",       "worker"};
  // 32 built-in plus 10 internal names. The total is fixed by the two lists above, so extending
  // either means changing the 42.
  EXPECT_EQ(sizeof(builtin) / sizeof(builtin[0]) + sizeof(internal) / sizeof(internal[0]), 42u);
  for (const char* name : builtin) {
    EXPECT_NE(zelk::get_builtin_module(name), nullptr) << name;
    EXPECT_EQ(zelk::get_internal_module(name), nullptr) << name;
  }
  for (const char* name : internal) {
    EXPECT_NE(zelk::get_internal_module(name), nullptr) << name;
    EXPECT_EQ(zelk::get_builtin_module(name), nullptr) << name;
  }
}

TEST_F(BindingRegistryTest, InitModuleGivesAFreshObjectFromTheNewestRecord) {
  int before = counter_initialised;
  zelk::zelk_module* mod = zelk::get_builtin_module("test_counter");
  // Address comparison is needed because the name fits both counter records; stopping here keeps a
  // wrong pointer from reaching InitModule.
  ASSERT_EQ(mod, &counter_new);
  Local<v8::Object> one = zelk::InitModule(context_, mod);
  Local<v8::Object> two = zelk::InitModule(context_, mod);
  EXPECT_FALSE(one->StrictEquals(two));
  // One entry-point run per InitModule call. The difference is used because the counter is shared
  // by the whole process.
  EXPECT_EQ(counter_initialised - before, 2);
  EXPECT_EQ(one->Get(context_, Str("which")).ToLocalChecked()->Int32Value(context_).FromJust(), 2);
}

TEST_F(BindingRegistryTest, EmbedderRecordsBeforeStartUpAreLinked) {
  EXPECT_EQ(zelk::get_linked_module("replacing"), &linked_replacing);
  // Declared with flag 0, so the linked flag was written by registration.
  EXPECT_EQ(linked_replacing.zm_flags, static_cast<unsigned int>(zelk::ZM_F_LINKED));
  EXPECT_EQ(zelk::get_builtin_module("replacing"), nullptr);
  EXPECT_EQ(zelk::get_linked_module("fs"), nullptr);
}

}  // namespace
