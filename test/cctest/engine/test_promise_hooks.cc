// The promise hook's events for each way a promise is made and settled, in V8's order and with
// V8's arguments: init when the promise is made (with the promise then() was called on as its
// parent), resolve when it settles, before and after around each reaction job.
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace {

using engine_test::EngineTest;

// The events as text, e.g. "init:2<1 before:2 mark:cb resolve:2 after:2": promises are
// numbered in the order the hook first sees them, `<n` is an init's parent, `mark:x` a call of
// the script's mark('x').
std::string* g_trace = nullptr;
std::vector<v8::Global<v8::Promise>>* g_promises = nullptr;

int Number(v8::Local<v8::Promise> promise) {
  for (size_t i = 0; i < g_promises->size(); i++) {
    if ((*g_promises)[i] == promise) return static_cast<int>(i) + 1;
  }
  g_promises->emplace_back(v8::Isolate::GetCurrent(), promise);
  return static_cast<int>(g_promises->size());
}

void Append(const std::string& event) {
  if (!g_trace->empty()) *g_trace += ' ';
  *g_trace += event;
}

void RecordEvent(v8::PromiseHookType type, v8::Local<v8::Promise> promise,
                 v8::Local<v8::Value> parent) {
  static const char* const kNames[] = {"init", "resolve", "before", "after"};
  std::string event =
      std::string(kNames[static_cast<int>(type)]) + ":" + std::to_string(Number(promise));
  if (type == v8::PromiseHookType::kInit && parent->IsPromise()) {
    event += "<" + std::to_string(Number(parent.As<v8::Promise>()));
  }
  Append(event);
}

class PromiseHookTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    isolate_->SetMicrotasksPolicy(v8::MicrotasksPolicy::kExplicit);
    g_trace = &trace_;
    g_promises = &promises_;
    v8::Local<v8::Function> mark =
        v8::Function::New(context_, [](const v8::FunctionCallbackInfo<v8::Value>& info) {
          v8::String::Utf8Value text(info.GetIsolate(), info[0]);
          Append(std::string("mark:") + *text);
        }).ToLocalChecked();
    context_->Global()->Set(context_, Str("mark"), mark).FromJust();
  }
  void TearDown() override {
    isolate_->SetPromiseHook(nullptr);
    promises_.clear();
    g_trace = nullptr;
    g_promises = nullptr;
    EngineTest::TearDown();
  }

  // The events of running `source` and then the microtasks, with the hook set throughout.
  std::string Trace(const char* source) {
    trace_.clear();
    promises_.clear();
    isolate_->SetPromiseHook(RecordEvent);
    Eval(source);
    isolate_->RunMicrotasks();
    isolate_->SetPromiseHook(nullptr);
    return trace_;
  }

  std::string trace_;
  std::vector<v8::Global<v8::Promise>> promises_;
};

// A promise's resolve event comes while the code that settles it runs, and a derived promise's
// inside its reaction job, before the job's after event.
TEST_F(PromiseHookTest, EachWayOfMakingAndSettlingAPromiseGivesV8sEvents) {
  struct Case {
    const char* what;
    const char* source;
    const char* events;
  } cases[] = {
      {"an executor that resolves at once",
       "new Promise((r) => { mark('executor'); r(1); mark('resolved'); }); mark('made');",
       "init:1 mark:executor resolve:1 mark:resolved mark:made"},
      {"a promise settled later",
       "var settle; var p = new Promise((r) => { settle = r; }); mark('made'); settle(1);",
       "init:1 mark:made resolve:1"},
      {"then() on a resolved promise",
       "var p = Promise.resolve(1); mark('made'); p.then(() => mark('cb'));",
       "init:1 resolve:1 mark:made init:2<1 before:2 mark:cb resolve:2 after:2"},
      {"then() on a pending promise",
       "var settle; var p = new Promise((r) => { settle = r; });"
       "p.then(() => mark('cb')); mark('chained'); settle(1);",
       "init:1 init:2<1 mark:chained resolve:1 before:2 mark:cb resolve:2 after:2"},
      {"a rejection and catch()", "Promise.reject(new Error('x')).catch(() => mark('caught'));",
       "init:1 resolve:1 init:2<1 before:2 mark:caught resolve:2 after:2"},
      {"an async function that returns at once",
       "(async () => { mark('body'); return 1; })(); mark('called');",
       "init:1 mark:body resolve:1 mark:called"},
      {"await of a value",
       "(async () => { mark('body'); await 0; mark('resumed'); })(); mark('called');",
       "init:1 mark:body init:2 resolve:2 mark:called mark:resumed resolve:1"},
      {"a thenable", "Promise.resolve({ then(r) { mark('then'); r(2); } }).then(() => mark('cb'));",
       "init:1 init:2<1 before:1 mark:then resolve:1 after:1 before:2 mark:cb resolve:2 after:2"},
      {"a derived promise that waits for a thenable",
       "var later; Promise.resolve().then(() => ({ then(r) { later = r; } }));"
       "Promise.resolve().then(() => 0).then(() => { mark('later'); later(3); });",
       "init:1 resolve:1 init:2<1 init:3 resolve:3 init:4<3 init:5<4 before:2 after:2 before:4 "
       "resolve:4 after:4 before:2 after:2 before:5 mark:later resolve:2 resolve:5 after:5"},
      {"Promise.all", "Promise.all([Promise.resolve(1), 2]).then(() => mark('cb'));",
       "init:1 resolve:1 init:2 init:3<1 init:4 resolve:4 init:5<4 init:6<2 before:3 resolve:3 "
       "after:3 before:5 resolve:2 resolve:5 after:5 before:6 mark:cb resolve:6 after:6"},
      {"a subclass", "class Sub extends Promise {} new Sub((r) => r(1)).then(() => mark('cb'));",
       "init:1 resolve:1 init:2<1 before:2 mark:cb resolve:2 after:2"},
  };
  for (const Case& c : cases) EXPECT_EQ(Trace(c.source), c.events) << c.what;
}

// A hook set while promises are pending: those made before it have no init, but the jobs that
// settle them run between before and after, and the promises those jobs settle get resolve.
TEST_F(PromiseHookTest, PromisesMadeBeforeTheHookGetTheEventsOfTheirJobs) {
  Eval(
      "var settle; var early = new Promise((r) => { settle = r; });"
      "var derived = early.then(() => mark('cb'));");
  isolate_->SetPromiseHook(RecordEvent);
  Eval("settle(1); mark('settled');");
  isolate_->RunMicrotasks();
  isolate_->SetPromiseHook(nullptr);
  EXPECT_EQ(trace_, "mark:settled before:1 mark:cb resolve:1 after:1");
  v8::Local<v8::Value> derived = Eval("derived");
  ASSERT_TRUE(derived->IsPromise());
  EXPECT_EQ(Number(derived.As<v8::Promise>()), 1);
}

// Promises the API makes and chains have the same events as script's.
TEST_F(PromiseHookTest, ApiPromisesAndTheirChains) {
  isolate_->SetPromiseHook(RecordEvent);
  v8::Local<v8::Promise::Resolver> resolver = v8::Promise::Resolver::New(context_).ToLocalChecked();
  v8::Local<v8::Function> handler =
      v8::Function::New(context_, [](const v8::FunctionCallbackInfo<v8::Value>&) {
        Append("handler");
      }).ToLocalChecked();
  v8::Local<v8::Promise> derived = resolver->GetPromise()->Then(context_, handler).ToLocalChecked();
  Append("chained");
  resolver->Resolve(context_, v8::Integer::New(isolate_, 1)).FromJust();
  isolate_->RunMicrotasks();
  isolate_->SetPromiseHook(nullptr);
  EXPECT_EQ(trace_, "init:1 init:2<1 chained resolve:1 before:2 handler resolve:2 after:2");
  EXPECT_EQ(Number(derived), 2);
}

// Turning the hook off ends the events, and the promises it watched keep working.
TEST_F(PromiseHookTest, NoEventsOnceTheHookIsRemoved) {
  isolate_->SetPromiseHook(RecordEvent);
  Eval("var settle; var p = new Promise((r) => { settle = r; }); var d = p.then((v) => v + 1);");
  isolate_->SetPromiseHook(nullptr);
  std::string before = trace_;
  Eval("settle(1); Promise.resolve().then(() => {});");
  isolate_->RunMicrotasks();
  EXPECT_EQ(trace_, before);
  EXPECT_EQ(Utf8(Eval("String(Promise.prototype.then === Object.getPrototypeOf(d).then)")), "true");
  v8::Local<v8::Promise> d = Eval("d").As<v8::Promise>();
  EXPECT_EQ(d->State(), v8::Promise::kFulfilled);
  EXPECT_EQ(d->Result()->Int32Value(context_).FromJust(), 2);
}

}  // namespace
