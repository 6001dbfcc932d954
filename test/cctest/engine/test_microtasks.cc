// The microtask queue (explicit runs, order, native tasks, scopes), promises through the API,
// the reject callback and the promise hook.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"

namespace {

using engine_test::EngineTest;

// Tests when queued jobs run and in which order, and what the promise API, the reject callback and
// the promise hook report. The explicit policy from SetUp holds jobs back until a test asks for
// them; tests of other policies set their own. Jobs leave their trace in the script array `log`,
// which Log() joins with commas, so one string shows both what ran and in what order. The reject
// and hook callbacks cannot capture, so they write to vectors of the running test through
// file-level pointers, which are set before the callback is installed and cleared after it is
// removed.
class MicrotaskTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    isolate_->SetMicrotasksPolicy(v8::MicrotasksPolicy::kExplicit);
    // var makes `log` a property of the global object, which CallThenLog needs to find it with
    // Get; a let binding would not be there.
    Eval("var log = [];");
  }
  std::string Log() { return Utf8(Eval("log.join()")); }
  // The source must be an expression, hence the parentheses around the functions passed in: a bare
  // function declaration yields no value to cast.
  v8::Local<v8::Function> Fn(const char* source) { return Eval(source).As<v8::Function>(); }
};

// A native microtask: appends its text to `log` (through a script).
void AppendNative(void* data) {
  // A native microtask receives nothing but its data pointer, so it takes the isolate and the
  // context from the current state.
  v8::Isolate* isolate = v8::Isolate::GetCurrent();
  v8::HandleScope scope(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  // The text goes unescaped into a quoted script literal, so it must not contain a quote or a
  // backslash.
  std::string source = std::string("log.push('") + static_cast<const char*>(data) + "')";
  v8::Local<v8::String> text =
      v8::String::NewFromUtf8(isolate, source.c_str(), v8::NewStringType::kNormal).ToLocalChecked();
  v8::Script::Compile(context, text).ToLocalChecked()->Run(context).ToLocalChecked();
}

TEST_F(MicrotaskTest, ExplicitPolicyRunsOnlyWhenAsked) {
  Eval("Promise.resolve().then(() => log.push('then'))");
  EXPECT_EQ(Log(), "");
  isolate_->RunMicrotasks();
  EXPECT_EQ(Log(), "then");
}

// Calls its argument, then logs that it returned: a native between two calls into script.
void CallThenLog(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  info[0].As<v8::Function>()->Call(context, v8::Undefined(isolate), 0, nullptr).ToLocalChecked();
  v8::Local<v8::String> log =
      v8::String::NewFromUtf8(isolate, "log", v8::NewStringType::kNormal).ToLocalChecked();
  v8::Local<v8::Array> array =
      context->Global()->Get(context, log).ToLocalChecked().As<v8::Array>();
  // Writing at index Length() appends. The string "log" serves twice, as the name of the array and
  // as the entry added to it.
  array->Set(context, array->Length(), log).FromJust();
}

// kAuto: microtasks run when the outermost call into script returns, not after nested ones,
// and not under a SuppressMicrotaskExecutionScope.
TEST_F(MicrotaskTest, AutoPolicyRunsWhenTheOutermostCallReturns) {
  isolate_->SetMicrotasksPolicy(v8::MicrotasksPolicy::kAuto);
  v8::Local<v8::Function> call_then_log =
      v8::FunctionTemplate::New(isolate_, CallThenLog)->GetFunction(context_).ToLocalChecked();
  ASSERT_TRUE(context_->Global()->Set(context_, Str("callThenLog"), call_then_log).FromJust());
  // The callback queues the job, but the return of that nested call must not run it. CallThenLog
  // adds "log", the script adds "sync", and the job runs as the outer script returns:
  // "log,sync,job".
  Eval(
      "callThenLog(() => Promise.resolve().then(() => log.push('job')));"
      "log.push('sync')");
  EXPECT_EQ(Log(), "log,sync,job");
  Eval("log = []");
  v8::Local<v8::Function> enqueue =
      Fn("(function () { Promise.resolve().then(() => log.push('f')); })");
  // A call from native code with no script below it is outermost as well, so the queue runs when
  // it returns.
  enqueue->Call(context_, v8::Undefined(isolate_), 0, nullptr).ToLocalChecked();
  EXPECT_EQ(Log(), "f");
  {
    // The job queued in this block stays in the queue, also while Log() runs its own script.
    v8::Isolate::SuppressMicrotaskExecutionScope suppress(isolate_);
    enqueue->Call(context_, v8::Undefined(isolate_), 0, nullptr).ToLocalChecked();
    EXPECT_EQ(Log(), "f");
  }
  // A script that throws still counts as having returned. The run takes the job held back above
  // first and then the new one, which gives "f,f,after throw".
  EXPECT_TRUE(Run("Promise.resolve().then(() => log.push('after throw')); throw 1").IsEmpty());
  EXPECT_EQ(Log(), "f,f,after throw");
}

TEST_F(MicrotaskTest, OneQueueInOrder) {
  // p3 is queued only while p1 runs, by which time fn, native and p2 are already waiting, so it
  // comes last.
  Eval(
      "Promise.resolve().then(() => { log.push('p1'); Promise.resolve().then(() => "
      "log.push('p3')); })");
  isolate_->EnqueueMicrotask(Fn("(function () { log.push('fn'); })"));
  isolate_->EnqueueMicrotask(AppendNative, const_cast<char*>("native"));
  Eval("Promise.resolve().then(() => log.push('p2'))");
  isolate_->RunMicrotasks();
  EXPECT_EQ(Log(), "p1,fn,native,p2,p3");
}

// Jobs and the values they hold stay alive and in place while they wait through minor and full
// collections, whether queued by script, as functions or as promise reactions.
TEST_F(MicrotaskTest, PendingJobsSurviveCollections) {
  // Each job compares its box with its own i and pushes the outcome, so a value lost or mixed up
  // by a collection shows as false and not just as a missing entry.
  Eval(
      "for (let i = 0; i < 2000; i++) {"
      "  const box = { i, text: 'v' + i };"
      "  Promise.resolve(box).then((b) => log.push(b.i === i && b.text === 'v' + i));"
      "}");
  isolate_->EnqueueMicrotask(Fn("(function () { const o = { n: 7 }; return () => o; })()"));
  // The first batch waits through all three collections and the second through the last two, so
  // jobs of different ages are in the queue together. The entries add up to 2000 + 2000 = 4000, as
  // the function queued above logs nothing.
  MinorGC();
  Eval("for (let i = 0; i < 2000; i++) Promise.resolve().then(() => log.push(true));");
  FullGC();
  MinorGC();
  isolate_->RunMicrotasks();
  EXPECT_EQ(Eval("log.length === 4000 && log.every((x) => x === true)")->IsTrue(), true);
}

TEST_F(MicrotaskTest, AsyncFunctionsResumeInTheQueue) {
  Eval(
      "(async function () { log.push('a1'); await null; log.push('a2'); await null; "
      "log.push('a3'); })();"
      "log.push('sync')");
  // An async function runs synchronously up to its first await, so a1 comes before sync.
  EXPECT_EQ(Log(), "a1,sync");
  // The second await queues a job while the queue is running. One call goes on until the queue is
  // empty, so a3 needs no second call.
  isolate_->RunMicrotasks();
  EXPECT_EQ(Log(), "a1,sync,a2,a3");
}

TEST_F(MicrotaskTest, ThrowingMicrotaskIsReportedAndTheRestRuns) {
  // The listener has to be a plain function pointer and cannot capture, so the counter is static;
  // it is set back to 0 in case the test runs more than once in a process.
  static int reports = 0;
  reports = 0;
  auto listener = [](v8::Local<v8::Message>, v8::Local<v8::Value>) { reports++; };
  isolate_->AddMessageListener(listener);
  isolate_->EnqueueMicrotask(Fn("(function () { throw new Error('in task'); })"));
  isolate_->EnqueueMicrotask(Fn("(function () { log.push('next'); })"));
  isolate_->RunMicrotasks();
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(Log(), "next");
  isolate_->RemoveMessageListeners(listener);
}

TEST_F(MicrotaskTest, TerminationDropsTheRestOfTheQueue) {
  // Logs before it loops, so "first" proves that the termination hit this task while the next one
  // was still waiting.
  isolate_->EnqueueMicrotask(Fn("(function () { log.push('first'); for (;;) {} })"));
  isolate_->EnqueueMicrotask(Fn("(function () { log.push('dropped'); })"));
  v8::Isolate* isolate = isolate_;
  std::thread killer([isolate] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    isolate->TerminateExecution();
  });
  {
    v8::TryCatch tc(isolate_);
    isolate_->RunMicrotasks();
    killer.join();
    EXPECT_TRUE(tc.HasTerminated());
  }
  EXPECT_FALSE(isolate_->IsExecutionTerminating());
  // A second run would show any task that was still queued; "first" alone means that the
  // termination emptied the queue.
  isolate_->RunMicrotasks();
  EXPECT_EQ(Log(), "first");
}

TEST_F(MicrotaskTest, ScopesAndSuppression) {
  isolate_->SetMicrotasksPolicy(v8::MicrotasksPolicy::kScoped);
  {
    v8::MicrotasksScope outer(isolate_, v8::MicrotasksScope::kRunMicrotasks);
    {
      v8::MicrotasksScope inner(isolate_, v8::MicrotasksScope::kRunMicrotasks);
      // Depth 2 means that closing the inner scope is not the outermost exit, so the job has to
      // wait until outer closes.
      EXPECT_EQ(v8::MicrotasksScope::GetCurrentDepth(isolate_), 2);
      Eval("Promise.resolve().then(() => log.push('scoped'))");
    }
    EXPECT_EQ(Log(), "");
  }
  EXPECT_EQ(Log(), "scoped");
  {
    // This scope leaves its job queued when it closes.
    v8::MicrotasksScope none(isolate_, v8::MicrotasksScope::kDoNotRunMicrotasks);
    Eval("Promise.resolve().then(() => log.push('later'))");
  }
  EXPECT_EQ(Log(), "scoped");
  {
    v8::Isolate::SuppressMicrotaskExecutionScope suppress(isolate_);
    // Even an explicit request does nothing under suppression; the job waits for the checkpoint
    // after the block.
    isolate_->RunMicrotasks();
    EXPECT_EQ(Log(), "scoped");
  }
  v8::MicrotasksScope::PerformCheckpoint(isolate_);
  EXPECT_EQ(Log(), "scoped,later");
}

TEST_F(MicrotaskTest, ResolverAndPromiseState) {
  v8::Local<v8::Promise::Resolver> resolver = v8::Promise::Resolver::New(context_).ToLocalChecked();
  v8::Local<v8::Promise> promise = resolver->GetPromise();
  EXPECT_EQ(promise->State(), v8::Promise::kPending);
  EXPECT_FALSE(promise->HasHandler());
  // Attaching a handler changes HasHandler at once, although the promise is still pending.
  v8::Local<v8::Promise> derived =
      promise->Then(context_, Fn("(function (v) { log.push('got ' + v); return v * 2; })"))
          .ToLocalChecked();
  EXPECT_TRUE(promise->HasHandler());
  // The state and result change immediately, while the handler waits for the queue. It then logs
  // 21 and returns 42, which settles the derived promise.
  resolver->Resolve(context_, v8::Integer::New(isolate_, 21)).FromJust();
  EXPECT_EQ(promise->State(), v8::Promise::kFulfilled);
  EXPECT_EQ(Utf8(promise->Result()), "21");
  isolate_->RunMicrotasks();
  EXPECT_EQ(Log(), "got 21");
  EXPECT_EQ(Utf8(derived->Result()), "42");

  v8::Local<v8::Promise::Resolver> rejecting =
      v8::Promise::Resolver::New(context_).ToLocalChecked();
  rejecting->GetPromise()
      ->Catch(context_, Fn("(function (e) { log.push('caught ' + e); })"))
      .ToLocalChecked();
  rejecting->Reject(context_, Str("no")).FromJust();
  EXPECT_EQ(rejecting->GetPromise()->State(), v8::Promise::kRejected);
  isolate_->RunMicrotasks();
  EXPECT_EQ(Log(), "got 21,caught no");
}

TEST_F(MicrotaskTest, PromiseHasOneEmbedderField) {
  v8::Local<v8::Promise> p = Eval("Promise.resolve(1)").As<v8::Promise>();
  EXPECT_EQ(p->InternalFieldCount(), 1);
  // A fresh field reads as a null pointer and as undefined, depending on the accessor.
  EXPECT_EQ(p->GetAlignedPointerFromInternalField(0), nullptr);
  EXPECT_TRUE(p->GetInternalField(0)->IsUndefined());
  v8::Local<v8::Object> wrap = v8::Object::New(isolate_);
  p->SetInternalField(0, wrap);
  // The object must still be the same one after a full collection, which the strict comparison
  // checks by identity.
  FullGC();
  EXPECT_TRUE(p->GetInternalField(0)->StrictEquals(wrap));
  // An aligned pointer must have its lowest bit clear, which the address of an int fulfils.
  static int marker;
  v8::Local<v8::Promise> q = Eval("Promise.resolve(2)").As<v8::Promise>();
  q->SetAlignedPointerInInternalField(0, &marker);
  MinorGC();
  EXPECT_EQ(q->GetAlignedPointerFromInternalField(0), &marker);
  EXPECT_EQ(p->GetAlignedPointerFromInternalField(0), nullptr);
}

// Keeps a copy of the text, since the handles in the message are not valid after the callback has
// returned.
struct RejectEvent {
  int event;
  std::string value;
};
std::vector<RejectEvent>* g_rejects = nullptr;

TEST_F(MicrotaskTest, RejectCallbackSeesBothEvents) {
  std::vector<RejectEvent> events;
  g_rejects = &events;
  isolate_->SetPromiseRejectCallback([](v8::PromiseRejectMessage message) {
    v8::Isolate* isolate = v8::Isolate::GetCurrent();
    v8::String::Utf8Value value(isolate, message.GetValue());
    EXPECT_FALSE(message.GetPromise().IsEmpty());
    // The conversion gives a null pointer when it fails, and a std::string must not be built from
    // null.
    g_rejects->push_back({message.GetEvent(), *value ? *value : ""});
  });
  Eval("var p = Promise.reject(new Error('lost'))");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, v8::kPromiseRejectWithNoHandler);
  EXPECT_EQ(events[0].value, "Error: lost");
  Eval("p.catch(() => {})");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].event, v8::kPromiseHandlerAddedAfterReject);
  // Brings two events, the rejection without a handler and then the handler added by catch, so the
  // total goes from 2 to 4.
  Eval("Promise.reject(1).catch(() => {})");  // handled at once: still reported, then handled
  EXPECT_EQ(events.size(), 4u);
  isolate_->RunMicrotasks();
  // The callback goes first, because it writes through g_rejects into a vector that lives on this
  // stack.
  isolate_->SetPromiseRejectCallback(nullptr);
  g_rejects = nullptr;
}

// Promises are stored as the numbers from IdOf, with 0 for a parent that is no promise. The
// creation test also stores its markers in this form, with promise -1 and the mark's number as
// parent.
struct HookEvent {
  v8::PromiseHookType type;
  int promise;
  int parent;
};
std::vector<HookEvent>* g_hooks = nullptr;
std::vector<v8::Global<v8::Promise>>* g_seen = nullptr;

// Numbers promises by first sight: a known one gives its index + 1, a new one is appended, so the
// third distinct promise gets 3. The Global handles keep the promises alive, so identity stays a
// valid key while the numbers are in use.
int IdOf(v8::Local<v8::Value> value) {
  if (!value->IsPromise()) return 0;
  v8::Isolate* isolate = v8::Isolate::GetCurrent();
  for (size_t i = 0; i < g_seen->size(); i++) {
    if ((*g_seen)[i] == value) return static_cast<int>(i) + 1;
  }
  g_seen->emplace_back(isolate, value.As<v8::Promise>());
  return static_cast<int>(g_seen->size());
}

TEST_F(MicrotaskTest, PromiseHookSeesChainsWithTheirParents) {
  std::vector<HookEvent> events;
  std::vector<v8::Global<v8::Promise>> seen;
  g_hooks = &events;
  g_seen = &seen;
  isolate_->SetPromiseHook(
      [](v8::PromiseHookType type, v8::Local<v8::Promise> promise, v8::Local<v8::Value> parent) {
        // Braced initialisers are evaluated left to right, so a new promise gets its number before
        // its parent is looked up.
        g_hooks->push_back({type, IdOf(promise), IdOf(parent)});
      });
  Eval("var root = new Promise(r => r(1)); var a = root.then(v => v); var b = a.catch(() => 0);");
  isolate_->RunMicrotasks();
  isolate_->SetPromiseHook(nullptr);
  // root = 1, a = 2, b = 3.
  auto find = [&](v8::PromiseHookType type, int promise) {
    for (size_t i = 0; i < events.size(); i++)
      if (events[i].type == type && events[i].promise == promise) return static_cast<int>(i);
    return -1;
  };
  int init_root = find(v8::PromiseHookType::kInit, 1);
  int init_a = find(v8::PromiseHookType::kInit, 2);
  int init_b = find(v8::PromiseHookType::kInit, 3);
  ASSERT_GE(init_root, 0);
  ASSERT_GE(init_a, 0);
  ASSERT_GE(init_b, 0);
  EXPECT_EQ(events[init_root].parent, 0);
  EXPECT_EQ(events[init_a].parent, 1);
  EXPECT_EQ(events[init_b].parent, 2);
  // A missing event has position -1, so this comparison also fails if root was never resolved.
  EXPECT_LT(init_root, find(v8::PromiseHookType::kResolve, 1));
  int before_a = find(v8::PromiseHookType::kBefore, 2);
  int after_a = find(v8::PromiseHookType::kAfter, 2);
  ASSERT_GE(before_a, 0);
  EXPECT_LT(init_a, before_a);
  EXPECT_LT(before_a, after_a);
  EXPECT_EQ(Utf8(Eval("String(Promise.prototype.then === Object.getPrototypeOf(root).then)")),
            "true");
  size_t count = events.size();
  Eval("Promise.resolve().then(() => {})");
  isolate_->RunMicrotasks();
  EXPECT_EQ(events.size(), count);  // hook removed: no more events
  // Releases the handles while the isolate is certainly still alive.
  seen.clear();
  g_hooks = nullptr;
  g_seen = nullptr;
}

// V8 fires kInit when a promise is made, whichever way (the constructor, Promise.resolve and
// reject, then(), async functions), and kResolve when it settles: events land between the
// markers the script records around each creation.
TEST_F(MicrotaskTest, PromiseHookFiresAtCreation) {
  std::vector<HookEvent> events;
  std::vector<v8::Global<v8::Promise>> seen;
  g_hooks = &events;
  g_seen = &seen;
  v8::Local<v8::Function> mark =
      v8::Function::New(context_, [](const v8::FunctionCallbackInfo<v8::Value>& info) {
        // Markers go into the same vector as the hook events, so their positions can be compared
        // directly.
        g_hooks->push_back({v8::PromiseHookType::kAfter, -1, info[0].As<v8::Int32>()->Value()});
      }).ToLocalChecked();
  context_->Global()->Set(context_, Str("mark"), mark).FromJust();
  isolate_->SetPromiseHook(
      [](v8::PromiseHookType type, v8::Local<v8::Promise> promise, v8::Local<v8::Value> parent) {
        // Letting through only these two types leaves kAfter to the markers.
        if (type == v8::PromiseHookType::kInit || type == v8::PromiseHookType::kResolve)
          g_hooks->push_back({type, IdOf(promise), IdOf(parent)});
      });
  // The queue is not run while the hook is installed, so the handler on made has not run and
  // derived is still unsettled when recording ends.
  Eval(
      "mark(1); var made = new Promise(r => r(1));\n"
      "mark(2); var resolved = Promise.resolve(2);\n"
      "mark(3); var rejected = Promise.reject(3);\n"
      "mark(4); var derived = made.then(v => v);\n"
      "mark(5); async function f() { return 1; } var result = f();\n"
      "mark(6); var pending = new Promise(() => {});\n"
      "mark(7); rejected.catch(() => {});");
  isolate_->SetPromiseHook(nullptr);
  // The promise between marks n and n + 1, by its id.
  auto id = [&](const char* name) {
    // A promise the hook has reported keeps its number. One it missed would get a new number
    // without events, so its kInit position would be -1 and the check against the marker would
    // fail.
    return IdOf(context_->Global()->Get(context_, Str(name)).ToLocalChecked());
  };
  // The position of the promise's first event of `type`, and of mark `n`.
  auto at = [&](v8::PromiseHookType type, int promise) {
    for (size_t i = 0; i < events.size(); i++)
      if (events[i].type == type && events[i].promise == promise) return static_cast<int>(i);
    return -1;
  };
  auto marker = [&](int n) {
    // IdOf returns no negative number, so -1 cannot be confused with a promise.
    for (size_t i = 0; i < events.size(); i++)
      if (events[i].promise == -1 && events[i].parent == n) return static_cast<int>(i);
    return -1;
  };
  struct Case {
    const char* name;
    int mark;
    // Whether the promise must settle before the next mark: result does, as f returns without
    // awaiting, whereas derived needs a microtask and pending has no way to settle.
    bool settles;
  } cases[] = {{"made", 1, true},     {"resolved", 2, true}, {"rejected", 3, true},
               {"derived", 4, false}, {"result", 5, true},   {"pending", 6, false}};
  for (const Case& c : cases) {
    int init = at(v8::PromiseHookType::kInit, id(c.name));
    // For made, kInit has to fall between marks 1 and 2, and since it settles in its constructor,
    // kResolve follows it before mark 2 as well.
    EXPECT_GT(init, marker(c.mark)) << c.name;
    EXPECT_LT(init, marker(c.mark + 1)) << c.name;
    int resolve = at(v8::PromiseHookType::kResolve, id(c.name));
    if (c.settles) {
      EXPECT_GT(resolve, init) << c.name;
      EXPECT_LT(resolve, marker(c.mark + 1)) << c.name;
    } else {
      // No kResolve at all is accepted, or one after the last mark, but not one during the steps
      // in between.
      EXPECT_TRUE(resolve < 0 || resolve > marker(7)) << c.name;
    }
  }
  EXPECT_EQ(events[at(v8::PromiseHookType::kInit, id("derived"))].parent, id("made"));
  seen.clear();
  g_hooks = nullptr;
  g_seen = nullptr;
}

}  // namespace
