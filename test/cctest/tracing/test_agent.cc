// The tracing agent's clients and categories, and the halves of its trace buffer: handles (in
// either half, whichever is current), the runs of slots threads take, fullness under racing
// producers, producers meeting a flush (every event written once and whole), and events
// dropped while both halves are full; the controller's inline path beside its virtual one.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tracing/agent-inl.h"
#include "tracing/agent.h"
#include "tracing/trace_buffer.h"
#include "tracing/trace_event.h"
#include "uv.h"

namespace {

using zelk::tracing::Agent;
using zelk::tracing::AgentWriterHandle;
using zelk::tracing::AsyncTraceWriter;
using zelk::tracing::InternalTraceBuffer;
using zelk::tracing::TraceBufferChunk;
using zelk::tracing::TraceObject;
using zelk::tracing::ZelkTraceBuffer;

// What a writer saw; it outlives the writer, which the agent deletes.
struct WriterLog {
  std::mutex mutex;
  std::vector<std::string> events;
  bool initialized = false;
  bool initialized_on_other_thread = false;
  bool event_before_initialization = false;
};

class LoggingWriter : public AsyncTraceWriter {
 public:
  explicit LoggingWriter(std::shared_ptr<WriterLog> log) : log_(std::move(log)) {}
  void AppendTraceEvent(TraceObject* event) override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    if (!log_->initialized) log_->event_before_initialization = true;
    log_->events.push_back(event->name());
  }
  void Flush(bool blocking) override {}
  void InitializeOnThread(uv_loop_t* loop) override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->initialized = true;
    const uv_thread_t self = uv_thread_self();
    log_->initialized_on_other_thread = !uv_thread_equal(&creator_, &self);
  }

 private:
  std::shared_ptr<WriterLog> log_;
  const uv_thread_t creator_ = uv_thread_self();
};

std::unique_ptr<AsyncTraceWriter> Writer(std::shared_ptr<WriterLog> log = nullptr) {
  return std::make_unique<LoggingWriter>(log ? log : std::make_shared<WriterLog>());
}

// Takes a slot and fills it, as the controller does: a flush waits for every taken slot to be
// filled. The arguments are (sequence, check) with check = sequence * 7 + 1, so that a torn
// event shows.
template <typename Buffer>
TraceObject* Add(Buffer* buffer, uint64_t* handle, const char* name = "event",
                 uint64_t sequence = 0) {
  TraceObject* event = buffer->AddTraceEvent(handle);
  if (event == nullptr) return nullptr;
  static const uint8_t enabled = 1;
  static const char* const arg_names[] = {"sequence", "check"};
  static const uint8_t arg_types[] = {zelk::tracing::kValueTypeUint, zelk::tracing::kValueTypeUint};
  const uint64_t values[] = {sequence, sequence * 7 + 1};
  event->Initialize('I', &enabled, name, nullptr, 0, 0, 2, const_cast<const char**>(arg_names),
                    arg_types, values, nullptr, 0, 0, 0);
  return event;
}

bool Records(Agent* agent, const char* group) {
  return *agent->GetTracingController()->GetCategoryGroupEnabled(group) != 0;
}

TEST(TracingAgent, ClientIdsAreNeverReused) {
  Agent agent;
  AgentWriterHandle first = agent.AddClient({"a"}, Writer(), Agent::kOwnCategoriesOnly);
  AgentWriterHandle second = agent.AddClient({"b"}, Writer(), Agent::kOwnCategoriesOnly);
  EXPECT_EQ(first.id(), 1);
  EXPECT_EQ(second.id(), 2);
  first.reset();
  EXPECT_TRUE(first.empty());
  AgentWriterHandle third = agent.AddClient({"c"}, Writer(), Agent::kOwnCategoriesOnly);
  EXPECT_EQ(third.id(), 3);
  EXPECT_EQ(agent.GetEnabledCategories(), "b,c");
}

TEST(TracingAgent, CategoriesCountPerClientAndJoinSortedOnce) {
  Agent agent;
  AgentWriterHandle one = agent.AddClient({"b", "a"}, Writer(), Agent::kOwnCategoriesOnly);
  AgentWriterHandle two = agent.AddClient({"a", "c"}, Writer(), Agent::kOwnCategoriesOnly);
  EXPECT_EQ(agent.GetEnabledCategories(), "a,b,c");

  agent.Enable(one.id(), {"x"});
  agent.Enable(one.id(), {"x"});
  agent.Disable(one.id(), {"x"});
  EXPECT_TRUE(Records(&agent, "x"));
  EXPECT_EQ(agent.GetEnabledCategories(), "a,b,c,x");
  agent.Disable(one.id(), {"x"});
  EXPECT_FALSE(Records(&agent, "x"));
  // Disabling what a client does not hold changes nothing.
  agent.Disable(two.id(), {"b"});
  EXPECT_TRUE(Records(&agent, "b"));
  two.reset();
  EXPECT_EQ(agent.GetEnabledCategories(), "a,b");
  EXPECT_FALSE(Records(&agent, "c"));
}

TEST(TracingAgent, TheDefaultClientAloneStartsNothing) {
  Agent agent;
  EXPECT_EQ(agent.GetEnabledCategories(), "");
  EXPECT_EQ(agent.CreateTraceConfig(), nullptr);
  agent.Enable(Agent::kDefaultClientId, {"d"});
  EXPECT_FALSE(agent.started());
  EXPECT_EQ(agent.GetEnabledCategories(), "d");
  EXPECT_FALSE(Records(&agent, "d"));
  // Resetting the default handle disconnects nobody.
  AgentWriterHandle handle = agent.DefaultHandle();
  handle.reset();
  EXPECT_EQ(agent.GetEnabledCategories(), "d");
}

TEST(TracingAgent, DefaultCategoriesJoinAMergingClientOnly) {
  for (auto mode : {Agent::kMergeDefaultCategories, Agent::kOwnCategoriesOnly}) {
    Agent agent;
    agent.Enable(Agent::kDefaultClientId, {"d"});
    AgentWriterHandle client = agent.AddClient({"f"}, Writer(), mode);
    // Recorded either way: the union holds the default client's categories too.
    EXPECT_TRUE(Records(&agent, "d"));
    agent.Disable(Agent::kDefaultClientId, {"d"});
    EXPECT_EQ(agent.GetEnabledCategories(), mode == Agent::kMergeDefaultCategories ? "d,f" : "f");
  }
}

TEST(TracingAgent, WritersStartOnTheTracingThreadAndGetEveryEventBeforeTheyGo) {
  Agent agent;
  auto log = std::make_shared<WriterLog>();
  AgentWriterHandle client = agent.AddClient({"cat"}, Writer(log), Agent::kOwnCategoriesOnly);
  EXPECT_TRUE(agent.started());
  {
    std::lock_guard<std::mutex> lock(log->mutex);
    EXPECT_TRUE(log->initialized);
    EXPECT_TRUE(log->initialized_on_other_thread);
  }
  v8::TracingController* controller = agent.GetTracingController();
  const uint8_t* group = controller->GetCategoryGroupEnabled("cat");
  for (const char* name : {"one", "two"}) {
    controller->AddTraceEvent('I', group, name, nullptr, 0, 0, 0, nullptr, nullptr, nullptr,
                              nullptr, 0);
  }
  // Another client's arrival stops and restarts recording, which flushes the buffer.
  auto other = std::make_shared<WriterLog>();
  AgentWriterHandle late = agent.AddClient({"cat"}, Writer(other), Agent::kOwnCategoriesOnly);
  controller->AddTraceEvent('I', group, "three", nullptr, 0, 0, 0, nullptr, nullptr, nullptr,
                            nullptr, 0);
  client.reset();
  EXPECT_EQ(log->events, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_FALSE(log->event_before_initialization);
  late.reset();
  EXPECT_EQ(other->events, (std::vector<std::string>{"three"}));
  EXPECT_FALSE(Records(&agent, "cat"));
}

// Every field a writer reads, as text, so that two events compare whole.
class FieldWriter : public AsyncTraceWriter {
 public:
  explicit FieldWriter(std::shared_ptr<WriterLog> log) : log_(std::move(log)) {}
  void AppendTraceEvent(TraceObject* event) override {
    std::string fields = std::string(event->name()) + " " + event->phase() + " " +
                         std::to_string(event->id()) + " " + std::to_string(event->flags()) + " " +
                         std::to_string(event->num_args()) + " " +
                         std::to_string(event->tid() != 0) + std::to_string(event->ts() != 0) +
                         std::to_string(event->scope() == nullptr);
    for (int i = 0; i < event->num_args(); i++) {
      fields += std::string(" ") + event->arg_names()[i] + "=" +
                std::to_string(event->arg_types()[i]) + ":" +
                std::to_string(event->arg_values()[i].as_int);
    }
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->events.push_back(fields);
  }
  void Flush(bool blocking) override {}

 private:
  std::shared_ptr<WriterLog> log_;
};

TEST(TracingAgent, TheInlinePathRecordsWhatTheVirtualOneDoes) {
  Agent agent;
  auto log = std::make_shared<WriterLog>();
  AgentWriterHandle client =
      agent.AddClient({"cat"}, std::make_unique<FieldWriter>(log), Agent::kOwnCategoriesOnly);
  zelk::tracing::TracingController* controller = agent.GetTracingController();
  EXPECT_EQ(zelk::tracing::TracingController::Of(controller), controller);
  v8::platform::tracing::TracingController engine_controller;
  EXPECT_EQ(zelk::tracing::TracingController::Of(&engine_controller), nullptr);

  const uint8_t* group = controller->GetCategoryGroupEnabled("cat");
  const char* names[] = {"a", "b"};
  const uint8_t types[] = {zelk::tracing::kValueTypeInt, zelk::tracing::kValueTypeUint};
  const uint64_t values[] = {static_cast<uint64_t>(-5), 7};
  char copied[] = "copied";
  struct Case {
    char phase;
    const char* name;
    uint64_t id;
    int num_args;
    unsigned int flags;
  } cases[] = {
      {'b', "async", 42, 2, zelk::tracing::kFlagHasId},
      {'I', "instant", 0, 0, 0},
      {'X', "complete", 0, 1, 0},
      // Copied texts leave the plain fill for the general one.
      {'n', copied, 3, 2, zelk::tracing::kFlagCopy | zelk::tracing::kFlagHasId},
  };
  for (const Case& c : cases) {
    controller->AddTraceEvent(c.phase, group, c.name, nullptr, c.id, 0, c.num_args, names, types,
                              values, nullptr, c.flags);
    EXPECT_NE(controller->AddTraceEventInline(c.phase, group, c.name, c.id, c.num_args, names,
                                              types, values, c.flags),
              0u);
  }
  // Nothing while recording is off.
  controller->StopTracing();
  EXPECT_EQ(controller->AddTraceEventInline('I', group, "off", 0, 0, nullptr, nullptr, nullptr, 0),
            0u);
  client.reset();
  std::lock_guard<std::mutex> lock(log->mutex);
  ASSERT_EQ(log->events.size(), 2 * (sizeof(cases) / sizeof(cases[0])));
  for (size_t i = 0; i < log->events.size(); i += 2) {
    EXPECT_EQ(log->events[i], log->events[i + 1]);
  }
  EXPECT_EQ(log->events[0], "async b 42 2 2 111 a=3:-5 b=2:7");
  EXPECT_EQ(log->events[6], "copied n 3 3 2 111 a=3:-5 b=2:7");
}

TEST(TraceBufferHalf, HandlesFindTheirEventUntilItsChunkIsReused) {
  Agent agent;
  InternalTraceBuffer half(2, 1, &agent);
  uint64_t handle = 0;
  TraceObject* event = Add(&half, &handle);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(handle & 1, 1u);  // the half's id
  EXPECT_EQ(half.GetEventByHandle(handle), event);
  EXPECT_EQ(half.GetEventByHandle(0), nullptr);
  EXPECT_EQ(half.GetEventByHandle(handle - 1), nullptr);  // the other half's
  half.Flush(true);
  EXPECT_EQ(half.GetEventByHandle(handle), nullptr);
  uint64_t again = 0;
  EXPECT_EQ(Add(&half, &again), event);  // the same slot, a new sequence
  EXPECT_NE(again, handle);
  EXPECT_EQ(half.GetEventByHandle(handle), nullptr);
  EXPECT_EQ(half.GetEventByHandle(again), event);
}

TEST(TraceBufferHalf, AHalfMadeWhereADeletedOneWasTakesNoneOfItsSlots) {
  Agent agent;
  // The thread's run of slots in the first half must not serve the second one at its address.
  alignas(InternalTraceBuffer) unsigned char storage[sizeof(InternalTraceBuffer)];
  uint64_t handle = 0;
  InternalTraceBuffer* first = new (storage) InternalTraceBuffer(2, 0, &agent);
  ASSERT_NE(first->AddTraceEvent(&handle), nullptr);
  first->~InternalTraceBuffer();
  InternalTraceBuffer* second = new (storage) InternalTraceBuffer(2, 0, &agent);
  for (int i = 0; i < 3; i++) {
    TraceObject* event = second->AddTraceEvent(&handle);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(second->GetEventByHandle(handle), event) << i;
  }
  second->~InternalTraceBuffer();
}

TEST(TraceBufferHalf, RacingProducersNeverOverfillIt) {
  Agent agent;
  constexpr size_t kChunks = 4;
  InternalTraceBuffer half(kChunks, 0, &agent);
  std::atomic<size_t> taken{0};
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; t++) {
    producers.emplace_back([&] {
      uint64_t handle;
      while (half.AddTraceEvent(&handle) != nullptr) taken++;
    });
  }
  for (std::thread& producer : producers) producer.join();
  EXPECT_EQ(taken.load(), kChunks * 64);
  EXPECT_TRUE(half.IsFull());
}

TEST(TraceBufferHalf, ProducersWaitForAFlushInsteadOfFailing) {
  Agent agent;
  InternalTraceBuffer half(1024, 0, &agent);  // room for every event below
  std::atomic<int> producing{4};
  std::atomic<int> refused{0};
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; t++) {
    producers.emplace_back([&] {
      uint64_t handle;
      for (int i = 0; i < 5000; i++) {
        if (Add(&half, &handle) == nullptr) refused++;
      }
      producing--;
    });
  }
  int flushes = 0;
  while (producing.load() > 0 || flushes == 0) {
    half.Flush(true);
    flushes++;
  }
  for (std::thread& producer : producers) producer.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_FALSE(half.IsFull());
}

// What reached the writers: per producer, how often each of its events came, and whether
// any came torn.
class CountingWriter : public AsyncTraceWriter {
 public:
  CountingWriter(std::vector<std::vector<int>>* seen, std::atomic<int>* torn)
      : seen_(seen), torn_(torn) {}
  void AppendTraceEvent(TraceObject* event) override {
    const size_t producer = static_cast<size_t>(event->name()[0] - 'a');
    const uint64_t sequence = event->arg_values()[0].as_uint;
    if (event->num_args() != 2 || producer >= seen_->size() ||
        sequence >= (*seen_)[producer].size() ||
        event->arg_values()[1].as_uint != sequence * 7 + 1) {
      (*torn_)++;
      return;
    }
    (*seen_)[producer][sequence]++;
  }
  void Flush(bool blocking) override {}

 private:
  std::vector<std::vector<int>>* const seen_;
  std::atomic<int>* const torn_;
};

TEST(TraceBufferHalf, FlushesRacingProducersWriteEveryEventOnceAndWhole) {
  // Producers fill their runs of slots while the half is flushed again and again: a flush
  // must wait for slots taken and not yet filled, and a producer whose run a flush went by
  // must not write into a slot handed out anew.
  constexpr int kProducers = 4;
  constexpr int kEvents = 20000;
  std::vector<std::vector<int>> seen(kProducers, std::vector<int>(kEvents, 0));
  std::atomic<int> torn{0};
  Agent agent;
  AgentWriterHandle client = agent.AddClient(
      {"cat"}, std::make_unique<CountingWriter>(&seen, &torn), Agent::kOwnCategoriesOnly);
  // Room for every event below even if no flush comes between them (a busy machine may keep
  // the flushing thread off a core meanwhile), with a run of slots wasted by each producer.
  InternalTraceBuffer half((kProducers * kEvents + kProducers * InternalTraceBuffer::kRunSlots) /
                                   TraceBufferChunk::kChunkSize +
                               1,
                           0, &agent);
  const char* const names[kProducers] = {"a", "b", "c", "d"};
  std::atomic<int> producing{kProducers};
  std::atomic<int> refused{0};
  std::vector<std::thread> producers;
  for (int t = 0; t < kProducers; t++) {
    producers.emplace_back([&, t] {
      uint64_t handle;
      for (int i = 0; i < kEvents; i++) {
        if (Add(&half, &handle, names[t], static_cast<uint64_t>(i)) == nullptr) refused++;
      }
      producing--;
    });
  }
  int flushes = 0;
  while (producing.load() > 0 || flushes < 2) {
    half.Flush(true);
    flushes++;
  }
  for (std::thread& producer : producers) producer.join();
  half.Flush(true);
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  for (int t = 0; t < kProducers; t++) {
    for (int i = 0; i < kEvents; i++) ASSERT_EQ(seen[t][i], 1) << names[t] << " " << i;
  }
}

TEST(TraceBuffer, AHandleFindsItsEventInTheHalfThatHoldsItAfterTheOtherBecameCurrent) {
  Agent agent;
  uv_loop_t loop;
  ASSERT_EQ(uv_loop_init(&loop), 0);
  auto* buffer = new ZelkTraceBuffer(1, &agent, &loop);
  uint64_t first = 0;
  TraceObject* event = Add(buffer, &first);
  ASSERT_NE(event, nullptr);
  // The first half fills; the next event goes to the second, which becomes current. Nothing
  // runs the loop yet, so nothing is flushed.
  uint64_t handle;
  for (int i = 1; i < 65; i++) ASSERT_NE(Add(buffer, &handle), nullptr) << i;
  EXPECT_EQ(handle & 1, 1u);
  EXPECT_EQ(buffer->GetEventByHandle(first), event);
  buffer->UpdateEventDuration(first, 40, 2);
  EXPECT_EQ(event->duration(), 40u);
  EXPECT_EQ(event->cpu_duration(), 2u);
  std::thread tracing([&] { uv_run(&loop, UV_RUN_DEFAULT); });
  delete buffer;
  tracing.join();
  EXPECT_EQ(uv_loop_close(&loop), 0);
}

TEST(TraceBuffer, EventsFindingBothHalvesFullAreDroppedSilently) {
  Agent agent;
  uv_loop_t loop;
  ASSERT_EQ(uv_loop_init(&loop), 0);
  auto* buffer = new ZelkTraceBuffer(1, &agent, &loop);
  uint64_t handle;
  for (int i = 0; i < 128; i++) ASSERT_NE(Add(buffer, &handle), nullptr) << i;
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(buffer->AddTraceEvent(&handle), nullptr);
    EXPECT_EQ(handle, 0u);
  }
  testing::internal::CaptureStderr();
  buffer->Flush();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(Add(buffer, &handle), nullptr);
  // The buffer's handles close on the loop's thread.
  std::thread tracing([&] { uv_run(&loop, UV_RUN_DEFAULT); });
  delete buffer;
  tracing.join();
  EXPECT_EQ(uv_loop_close(&loop), 0);
}

}  // namespace
