// What start-up writes into a trace: the process metadata when recording first starts, and
// the promise-rejection counters, seen through a controller that records everything.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "binding/binding.h"
#include "core/env_fixture.h"
#include "core/internals.h"
#include "diagnostics/performance.h"
#include "start/platform.h"
#include "trace_recorder.h"
#include "tracing/agent.h"
#include "tracing/trace_state_observer.h"
#include "uv.h"

namespace {

using RecordingController = zelk_test::TraceRecorder;
using ControllerScope = zelk_test::TraceControllerScope;

// Captures trace events in a recording controller and compares them with what the observer, the
// platform's threads, the performance milestones and promise rejections write. The controller
// takes its categories when it is made and must be installed before the code that traces runs,
// through ControllerScope or through TraceEventHelper. Names joins an event's phase letter and its
// name, so phase M with name "version" becomes "Mversion", and one vector comparison covers kind,
// name and order. Arguments are compared apart from that, as "key=value" strings.
std::vector<std::string> Names(const std::vector<RecordingController::Event>& events) {
  std::vector<std::string> names;
  for (const auto& event : events) names.push_back(std::string(1, event.phase) + event.name);
  return names;
}

TEST(TraceMetadata, WrittenOnceWhenRecordingFirstStarts) {
  RecordingController controller({"__metadata"});
  ControllerScope scope(&controller);
  zelk::tracing::ZelkTraceStateObserver observer(&controller);
  controller.AddTraceStateObserver(&observer);
  // Registering an observer while nothing records writes no events; StartRecording is what sets it
  // off.
  EXPECT_TRUE(controller.events.empty());

  controller.StartRecording();
  char title[512];
  // The title can be unavailable, and then no process_name event is expected.
  const bool has_title = uv_get_process_title(title, sizeof(title)) == 0;
  std::vector<std::string> expected = {"Mversion", "Mthread_name", "Mzelk"};
  if (has_title) expected.insert(expected.begin(), "Mprocess_name");
  ASSERT_EQ(Names(controller.events), expected);
  // Index of the version event: 1 when process_name comes before it, otherwise 0.
  const size_t first = has_title ? 1 : 0;
  if (has_title) {
    EXPECT_EQ(controller.events[0].args, std::vector<std::string>{std::string("name=") + title});
  }
  EXPECT_EQ(controller.events[first].args, std::vector<std::string>{"zelk=10.11.0"});
  EXPECT_EQ(controller.events[first + 1].args,
            std::vector<std::string>{"name=JavaScriptMainThread"});

  std::string process = controller.events[first + 2].args.at(0);
  const std::string versions_start = "process={\"versions\":{\"http_parser\":\"";
  // The linked libraries' versions differ between builds, so only the start, some fixed entries
  // and the end of the JSON are compared.
  EXPECT_EQ(process.compare(0, versions_start.size(), versions_start), 0) << process;
  EXPECT_NE(process.find("\"zelk\":\"10.11.0\",\"v8\":\"6.8.275.32-zelk.28\",\"uv\":\""),
            std::string::npos);
  EXPECT_NE(process.find("\"modules\":\"64\""), std::string::npos);
  const std::string tail =
      "},\"arch\":\"x64\",\"platform\":\"linux\",\"release\":{\"name\":\"zelk\"}}";
  // Without this guard a short string would make the unsigned subtraction below wrap, and substr
  // would throw.
  ASSERT_GT(process.size(), tail.size());
  EXPECT_EQ(process.substr(process.size() - tail.size()), tail);

  // The observer has left: a second start writes nothing.
  EXPECT_EQ(controller.observer_count(), 0u);
  controller.StartRecording();
  EXPECT_EQ(controller.events.size(), expected.size());
}

TEST(TraceMetadata, NothingWithoutTheMetadataCategory) {
  RecordingController controller({"zelk"});
  ControllerScope scope(&controller);
  controller.StartRecording();
  // Registered while recording: told at once.
  zelk::tracing::ZelkTraceStateObserver observer(&controller);
  controller.AddTraceStateObserver(&observer);
  EXPECT_TRUE(controller.events.empty());
  // The observer removes itself even when the metadata category is off and it had nothing to
  // write.
  EXPECT_EQ(controller.observer_count(), 0u);
}

// Every unhandled rejection, and every handler added after one, counts for the whole process;
// the trace gets both counts whenever either changes.
class PromiseCountersTest : public EnvironmentTest {
 protected:
  void SetUp() override {
    zelk::RegisterBuiltinModules();
    EnvironmentTest::SetUp();
    // Installed after the base set-up, so events traced during that set-up are not in the list the
    // test counts.
    zelk::tracing::TraceEventHelper::SetTracingController(&controller_);
  }
  void TearDown() override {
    // Taken out before the base tears down, so that no global pointer to controller_ is left once
    // the fixture is destroyed.
    zelk::tracing::TraceEventHelper::SetTracingController(nullptr);
    EnvironmentTest::TearDown();
  }

  // One entry that holds the whole comma-separated group, not three separate categories.
  RecordingController controller_{{"zelk,zelk.promises,zelk.promises.rejections"}};
};

// The platform's threads name themselves in the trace as they start, before its constructor
// returns (so the test program's own platform, made earlier, adds none here).
TEST(TraceMetadata, PlatformThreadsAreNamed) {
  RecordingController controller({"__metadata"});
  {
    ControllerScope scope(&controller);
    zelk::ZelkPlatform platform(2, nullptr);
    // The platform is shut down and destroyed inside the block, while the controller is still
    // installed.
    platform.Shutdown();
  }
  // A multiset, because the threads may start in any order and the two workers share a name: 2
  // workers and 1 scheduler give 3 entries.
  std::multiset<std::string> names;
  for (const auto& event : controller.events) names.insert(event.name + " " + event.args.at(0));
  EXPECT_EQ(names,
            (std::multiset<std::string>{
                "thread_name name=BackgroundTaskRunner", "thread_name name=BackgroundTaskRunner",
                "thread_name name=WorkerThreadsTaskRunner::DelayedTaskScheduler"}));
}

TEST(PerformanceMilestones, InstantEventsAtTheirTime) {
  RecordingController controller({"zelk,zelk.bootstrap"});
  {
    ControllerScope scope(&controller);
    v8::Isolate::CreateParams params;
    // The isolate keeps only a raw pointer to the allocator, so the allocator is declared outside
    // the inner block and outlives Dispose.
    std::unique_ptr<v8::ArrayBuffer::Allocator> allocator(
        v8::ArrayBuffer::Allocator::NewDefaultAllocator());
    params.array_buffer_allocator = allocator.get();
    v8::Isolate* isolate = v8::Isolate::New(params);
    {
      v8::Isolate::Scope isolate_scope(isolate);
      v8::HandleScope handle_scope(isolate);
      zelk::performance::performance_state state(isolate);
      // A milestone that has not been marked reads -1.
      EXPECT_EQ(state.milestones[zelk::performance::ZELK_PERFORMANCE_MILESTONE_LOOP_START], -1);
      state.Mark(zelk::performance::ZELK_PERFORMANCE_MILESTONE_LOOP_START, 7000000);
      state.Mark(zelk::performance::ZELK_PERFORMANCE_MILESTONE_LOOP_EXIT, 9000000);
      EXPECT_EQ(state.milestones[zelk::performance::ZELK_PERFORMANCE_MILESTONE_LOOP_START],
                7000000);
    }
    // Dispose needs an isolate that is no longer entered, so the inner block has already ended the
    // scopes and the state.
    isolate->Dispose();
  }
  EXPECT_EQ(Names(controller.events), (std::vector<std::string>{"IloopStart", "IloopExit"}));
  // The trace carries the time at a thousandth of the mark's value: 7000000 / 1000 = 7000.
  EXPECT_EQ(controller.events[0].args, std::vector<std::string>{"@7000"});
}

TEST_F(PromiseCountersTest, RejectionsAreCountedAndTraced) {
  zelk::LoadEnvironment(env_);
  Run("var p = Promise.reject(new Error('x'));");
  ASSERT_EQ(Names(controller_.events), std::vector<std::string>{"Crejections"});
  const std::vector<std::string>& first = controller_.events[0].args;
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].compare(0, 10, "unhandled="), 0);
  EXPECT_EQ(first[1].compare(0, 13, "handledAfter="), 0);
  // The counts belong to the whole process, so earlier tests may have raised them. The first event
  // therefore serves as a baseline; 10 and 13 are the lengths of the two prefixes.
  const long long unhandled = std::stoll(first[0].substr(10));
  const long long handled = std::stoll(first[1].substr(13));
  EXPECT_GE(unhandled, 1);

  // A handler added later counts as handled after the fact.
  Run("p.catch(() => {});");
  ASSERT_EQ(controller_.events.size(), 2u);
  // Only the second count moves: from unhandled=1, handledAfter=0 the next event would be
  // unhandled=1, handledAfter=1.
  EXPECT_EQ(controller_.events[1].args,
            (std::vector<std::string>{"unhandled=" + std::to_string(unhandled),
                                      "handledAfter=" + std::to_string(handled + 1)}));
}

}  // namespace
