// The platform library's trace recorder: category matching, the controller's enabled bytes and
// observers, events kept in a buffer (copied texts, durations), the JSON writer, and the trace
// functions of a context's extras binding object.
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "v8-platform.h"
#include "v8-tracing.h"

namespace {

using engine_test::EngineTest;
using v8::platform::tracing::TraceBuffer;
using v8::platform::tracing::TraceBufferChunk;
using v8::platform::tracing::TraceConfig;
using v8::platform::tracing::TraceObject;
using v8::platform::tracing::TraceWriter;
using v8::platform::tracing::TracingController;

// The tests drive the trace recorder from C++ and from script. A TracingController decides through
// one byte per category group whether an event is recorded, takes a slot from its TraceBuffer and
// fills that TraceObject; a TraceWriter later turns the slots into JSON. Most tests keep a raw
// pointer to a ListBuffer that the controller owns, so they may read it only while the controller
// still holds it. A usual run is Initialize, StartTracing, AddTraceEvent, then reading the events
// back.
constexpr unsigned int kFlagCopy = 1;
constexpr unsigned int kFlagHasId = 2;
// These tags say how the matching 64-bit argument value is to be read. A kTypeString argument
// recorded with kFlagCopy is stored as kTypeCopyString, as the event test checks.
constexpr uint8_t kTypeBool = 1, kTypeUint = 2, kTypeInt = 3, kTypeDouble = 4, kTypePointer = 5,
                  kTypeString = 6, kTypeCopyString = 7, kTypeConvertable = 8;

// Chunks in a row, never full; handles are chunk * 64 + slot + 1.
class ListBuffer : public TraceBuffer {
 public:
  // Opens a new chunk when there is none or the last one is full, so this version does not return
  // null. The added 1 in the handle keeps 0 free to mean that no event was recorded.
  TraceObject* AddTraceEvent(uint64_t* handle) override {
    if (chunks_.empty() || chunks_.back()->IsFull())
      chunks_.emplace_back(new TraceBufferChunk(static_cast<uint32_t>(chunks_.size())));
    size_t index;
    TraceObject* event = chunks_.back()->AddTraceEvent(&index);
    *handle = (chunks_.size() - 1) * TraceBufferChunk::kChunkSize + index + 1;
    return event;
  }
  // Undoes the arithmetic of AddTraceEvent. Chunk 1, slot 5 has handle 1 * 64 + 5 + 1 = 70; going
  // back, 69 / 64 is 1 and 69 % 64 is 5.
  TraceObject* GetEventByHandle(uint64_t handle) override {
    if (handle == 0) return nullptr;
    handle--;
    const size_t chunk = handle / TraceBufferChunk::kChunkSize;
    if (chunk >= chunks_.size()) return nullptr;
    return &chunks_[chunk]->GetEventAt(handle % TraceBufferChunk::kChunkSize);
  }
  // Only counts the call. The events stay in place, so tests can still read them after a flush.
  bool Flush() override {
    flushes++;
    return true;
  }

  // Lists the taken slots in recording order. The pointers are borrowed from the chunks and end
  // with the buffer.
  std::vector<TraceObject*> Events() {
    std::vector<TraceObject*> events;
    for (auto& chunk : chunks_) {
      for (size_t i = 0; i < chunk->size(); i++) events.push_back(&chunk->GetEventAt(i));
    }
    return events;
  }

  int flushes = 0;

 private:
  // Holding the chunks through pointers keeps them at fixed addresses when the vector grows, so
  // TraceObject pointers handed out earlier stay valid.
  std::vector<std::unique_ptr<TraceBufferChunk>> chunks_;
};

// A controller on a clock the test moves.
class ClockController : public TracingController {
 public:
  int64_t now = 1000;

 protected:
  // Supplies the time for events added without an explicit timestamp and for duration updates,
  // which makes both exact in the test.
  int64_t CurrentTimestampMicroseconds() override { return now; }
};

// The result is a bare pointer that the caller must place: the configuration test keeps it in a
// unique_ptr, the others hand it to StartTracing, which takes ownership.
TraceConfig* Including(std::initializer_list<const char*> categories) {
  auto* config = new TraceConfig();
  for (const char* category : categories) config->AddIncludedCategory(category);
  return config;
}

TEST(TraceConfigTest, AGroupIsEnabledByAnyOfItsNamesExactly) {
  std::unique_ptr<TraceConfig> config(Including({"zelk", "v8"}));
  // A group is split at commas only, and the names are compared whole. So "zelk.fs" does not match
  // "zelk", spaces are not trimmed, and an empty name matches nothing, while "v8," still matches
  // through its first name.
  const struct {
    const char* group;
    bool enabled;
  } cases[] = {
      {"zelk", true}, {"zelk.fs,zelk", true}, {"other,v8", true}, {"zelk.fs", false},
      {"zel", false}, {" zelk", false},       {"zelk ", false},   {"", false},
      {",,", false},  {"v8,", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(config->IsCategoryGroupEnabled(c.group), c.enabled) << "'" << c.group << "'";
  EXPECT_EQ(config->GetTraceRecordMode(), v8::platform::tracing::RECORD_UNTIL_FULL);
}

// Counts notifications. With leave set it unregisters itself from inside OnTraceEnabled, so the
// controller must cope with its observer set changing while it is notifying.
class Observer : public v8::TracingController::TraceStateObserver {
 public:
  explicit Observer(TracingController* controller, bool leave = false)
      : controller_(controller), leave_(leave) {}
  void OnTraceEnabled() override {
    enabled++;
    if (leave_) controller_->RemoveTraceStateObserver(this);
  }
  void OnTraceDisabled() override { disabled++; }
  int enabled = 0, disabled = 0;

 private:
  TracingController* controller_;
  bool leave_;
};

TEST(TracingControllerTest, EnabledBytesFollowTheConfigurationAndObserversAreTold) {
  TracingController controller;
  // The whole text is the key, not its single names. The returned pointer stays the same for later
  // requests, so callers can keep it and just read the byte as recording starts and stops.
  const uint8_t* fs = controller.GetCategoryGroupEnabled("zelk,zelk.fs");
  const uint8_t* other = controller.GetCategoryGroupEnabled("other");
  EXPECT_EQ(controller.GetCategoryGroupEnabled("zelk,zelk.fs"), fs);
  EXPECT_STREQ(TracingController::GetCategoryGroupName(fs), "zelk,zelk.fs");
  // A byte of no controller's table, or inside a slot, names no group.
  static const uint8_t lone = 1;
  EXPECT_EQ(TracingController::GetCategoryGroupName(&lone), nullptr);
  EXPECT_EQ(TracingController::GetCategoryGroupName(fs + 1), nullptr);
  EXPECT_EQ(*fs, 0);

  Observer stays(&controller), leaves(&controller, true);
  controller.AddTraceStateObserver(&stays);
  controller.AddTraceStateObserver(&leaves);
  controller.Initialize(new ListBuffer());
  controller.StartTracing(Including({"zelk"}));
  // This pointer was fetched before recording began; the controller changes the byte in place. One
  // included name, "zelk", is enough to turn on the group "zelk,zelk.fs".
  EXPECT_NE(*fs, 0);
  EXPECT_EQ(*other, 0);
  // Groups first asked for while recording get their state at once; metadata always records.
  EXPECT_NE(*controller.GetCategoryGroupEnabled("zelk.x,zelk"), 0);
  EXPECT_NE(*controller.GetCategoryGroupEnabled("__metadata"), 0);
  EXPECT_EQ(stays.enabled, 1);
  EXPECT_EQ(leaves.enabled, 1);

  controller.StopTracing();
  EXPECT_EQ(*fs, 0);
  EXPECT_EQ(*controller.GetCategoryGroupEnabled("__metadata"), 0);
  EXPECT_EQ(stays.disabled, 1);
  // This observer removed itself during the start notification, so the stop no longer reaches it.
  EXPECT_EQ(leaves.disabled, 0);
  // A second stop is no stop.
  controller.StopTracing();
  EXPECT_EQ(stays.disabled, 1);

  // Registered while recording: told at once.
  controller.StartTracing(Including({}));
  Observer late(&controller);
  controller.AddTraceStateObserver(&late);
  EXPECT_EQ(late.enabled, 1);
  // Both observers are destroyed before the controller, which was declared first, and recording is
  // still on here. Unregistering them leaves the controller no pointer to a dead observer.
  controller.RemoveTraceStateObserver(&late);
  controller.RemoveTraceStateObserver(&stays);
}

TEST(TracingControllerTest, GroupsBeyondTheTableShareOneByteThatStaysOff) {
  TracingController controller;
  // "last" is included in the configuration, so finding its byte at 0 below can only come from the
  // table being full.
  controller.StartTracing(Including({"last"}));
  // Registers one name fewer than kMaxCategoryGroups, and the test expects the table to have no
  // room after that. Groups asked for later all get the same shared byte.
  for (size_t i = 0; i + 1 < TracingController::kMaxCategoryGroups; i++)
    controller.GetCategoryGroupEnabled(("g" + std::to_string(i)).c_str());
  const uint8_t* last = controller.GetCategoryGroupEnabled("last");
  EXPECT_EQ(*last, 0);
  EXPECT_EQ(controller.GetCategoryGroupEnabled("another"), last);
}

TEST(TracingControllerTest, EventsKeepCopiesOfTheirTextsAndTakeDurations) {
  ClockController controller;
  auto* buffer = new ListBuffer();
  // The controller takes ownership of the buffer, so the test must not delete it, and its own
  // pointer is good only until the buffer is replaced or the controller ends.
  controller.Initialize(buffer);
  const uint8_t* group = controller.GetCategoryGroupEnabled("cat");
  // Not recording: nothing is added.
  EXPECT_EQ(controller.AddTraceEvent('B', group, "early", nullptr, 0, 0, 0, nullptr, nullptr,
                                     nullptr, nullptr, 0),
            0u);
  controller.StartTracing(Including({"cat"}));

  // The name, the argument name and the string argument live in strings that can be changed, so
  // the test can overwrite them once the event is recorded.
  std::string name = "copied";
  std::string arg_name = "arg";
  std::string text = "value";
  const char* names[] = {arg_name.c_str(), "static"};
  const uint8_t types[] = {kTypeString, kTypeInt};
  // Arguments travel as raw 64-bit values: a string as its address, a signed number as its two's
  // complement bits. That is why -5 comes back intact through as_int.
  const uint64_t values[] = {reinterpret_cast<uint64_t>(text.c_str()), static_cast<uint64_t>(-5)};
  uint64_t handle = controller.AddTraceEvent('X', group, name.c_str(), nullptr, 7, 0, 2, names,
                                             types, values, nullptr, kFlagCopy | kFlagHasId);
  ASSERT_NE(handle, 0u);
  // The replacement texts have the same lengths as the old ones, so they fit the existing storage.
  // Had the event kept the pointers instead of copies, it would now show X characters.
  name.assign("XXXXXX");
  arg_name.assign("XXX");
  text.assign("XXXXX");
  // The event started at 1000 on the test clock, so the update records a duration of 1250 - 1000 =
  // 250.
  controller.now = 1250;
  controller.UpdateTraceEventDuration(group, "copied", handle);
  // The explicit timestamp 42 is used in place of the clock, which stands at 1250 by now.
  controller.AddTraceEventWithTimestamp('I', group, "at", nullptr, 0, 0, 0, nullptr, nullptr,
                                        nullptr, nullptr, 0, 42);

  std::vector<TraceObject*> events = buffer->Events();
  ASSERT_EQ(events.size(), 2u);
  TraceObject* event = events[0];
  EXPECT_STREQ(event->name(), "copied");
  EXPECT_STREQ(event->arg_names()[0], "arg");
  EXPECT_EQ(event->arg_types()[0], kTypeCopyString);
  EXPECT_STREQ(event->arg_values()[0].as_string, "value");
  EXPECT_EQ(event->arg_values()[1].as_int, -5);
  EXPECT_EQ(event->id(), 7u);
  EXPECT_EQ(event->ts(), 1000);
  EXPECT_EQ(event->duration(), 250u);
  EXPECT_EQ(event->pid(), static_cast<int>(getpid()));
  EXPECT_EQ(events[1]->ts(), 42);

  controller.StopTracing();
  // Stopping flushes the buffer once.
  EXPECT_EQ(buffer->flushes, 1);
}

// The list buffer with a lock, for producers on several threads, and full after a few chunks
// (so that the test's buffers stay small however fast their producers are).
class LockedListBuffer : public ListBuffer {
 public:
  // The lock covers the capacity check, the count and the base call together, because the base may
  // grow the chunk vector. A full buffer returns null, and the controller then reports handle 0 to
  // the producer.
  TraceObject* AddTraceEvent(uint64_t* handle) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (taken_ == kCapacity) return nullptr;
    taken_++;
    return ListBuffer::AddTraceEvent(handle);
  }

 private:
  // 4 * 64 gives 256 events. This must stay above the 100 that the test waits for, since that wait
  // runs on the first buffer alone and would not end if the buffer filled up earlier.
  static constexpr int kCapacity = 4 * TraceBufferChunk::kChunkSize;
  std::mutex mutex_;
  int taken_ = 0;
};

TEST(TracingControllerTest, ReplacingTheBufferWaitsForProducersOnOtherThreads) {
  // Long-lived producers and short-lived ones (threads that come and go, as pool threads and
  // workers do, listing and unlisting their marks) race the replacements; a replaced buffer
  // deleted under a producer shows in the AddressSanitizer build.
  TracingController controller;
  controller.Initialize(new LockedListBuffer());
  const uint8_t* group = controller.GetCategoryGroupEnabled("cat");
  controller.StartTracing(Including({"cat"}));
  std::atomic<bool> stop{false};
  std::atomic<int> added{0};
  // Counts only events that got a handle, since an event offered to a full or absent buffer
  // returns 0. The captures are references, so copies of the lambda given to threads share the
  // same stop flag and counter.
  auto produce = [&](int events) {
    for (int i = 0; i < events && !stop.load(); i++) {
      if (controller.AddTraceEvent('I', group, "e", nullptr, 0, 0, 0, nullptr, nullptr, nullptr,
                                   nullptr, kFlagCopy) != 0)
        added++;
    }
  };
  std::vector<std::thread> producers;
  // The huge count means these threads run until stop is set.
  for (int t = 0; t < 3; t++) producers.emplace_back([&] { produce(1 << 30); });
  producers.emplace_back([&] {
    // Each round starts a thread for at most 50 events and joins it before the next, so threads
    // keep starting and ending while buffers are being replaced.
    for (int round = 0; round < 200 && !stop.load(); round++) std::thread(produce, 50).join();
  });
  while (added.load() < 100) std::this_thread::yield();
  for (int i = 0; i < 100; i++) controller.Initialize(new LockedListBuffer());
  // Takes the buffer away while the producers still run and recording is still on. Stop is set
  // only afterwards, so they also meet the state without a buffer.
  controller.Initialize(nullptr);
  stop = true;
  for (std::thread& producer : producers) producer.join();
  EXPECT_EQ(controller.AddTraceEvent('I', group, "e", nullptr, 0, 0, 0, nullptr, nullptr, nullptr,
                                     nullptr, 0),
            0u);
}

TEST(TraceBufferChunkTest, SixtyFourSlotsInOrderAndANewSequenceOnReset) {
  TraceBufferChunk chunk(3);
  // 99 is no valid slot number, as the slots run from 0 to 63, so a call that left the index
  // unwritten would be noticed.
  size_t index = 99;
  for (size_t i = 0; i < TraceBufferChunk::kChunkSize; i++) {
    EXPECT_FALSE(chunk.IsFull());
    TraceObject* slot = chunk.AddTraceEvent(&index);
    EXPECT_EQ(index, i);
    EXPECT_EQ(slot, &chunk.GetEventAt(i));
    EXPECT_EQ(slot->name(), nullptr);  // taken, not filled
  }
  EXPECT_TRUE(chunk.IsFull());
  EXPECT_EQ(chunk.seq(), 3u);
  // Reset empties the chunk for reuse and gives it the new sequence number passed in.
  chunk.Reset(4);
  EXPECT_EQ(chunk.size(), 0u);
  EXPECT_EQ(chunk.seq(), 4u);
}

// Produces a fixed piece of JSON. The writer has to insert it as it is, without quotes, which the
// "c" argument in the writer test checks.
class Text : public v8::ConvertableToTraceFormat {
 public:
  void AppendAsTraceFormat(std::string* out) const override { *out += "{\"k\":[1,2]}"; }
};

// Counts the structured arguments alive, so that a slot filled again shows whether it let go
// of the one it held.
class Counted : public v8::ConvertableToTraceFormat {
 public:
  // The counter belongs to the test and must outlive the object, as the destructor writes to it.
  explicit Counted(int* alive) : alive_(alive) { ++*alive_; }
  ~Counted() override { --*alive_; }
  void AppendAsTraceFormat(std::string* out) const override { *out += "{}"; }

 private:
  int* const alive_;
};

TEST(TraceObjectTest, ASlotFilledAgainKeepsNothingOfTheEventBefore) {
  // Each row fills one slot with a first event, then with a plain one (numbers only, nothing
  // copied), which must not show any of the first one's texts, arguments or structured values.
  enum First { kConvertable, kCopied, kTwoArguments };
  for (First first : {kConvertable, kCopied, kTwoArguments}) {
    SCOPED_TRACE(static_cast<int>(first));
    int alive = 0;
    TraceObject slot;
    std::string name = "first";
    const char* names[] = {"a", "b"};
    const uint8_t types[] = {first == kConvertable ? kTypeConvertable : kTypeInt, kTypeInt};
    const uint64_t values[] = {1, 2};
    // Initialize moves the object out of this array into the slot. The count drops to 0 when the
    // slot is filled again although the array still exists, which would fail if ownership had
    // stayed here.
    std::unique_ptr<v8::ConvertableToTraceFormat> convertables[2];
    if (first == kConvertable) convertables[0].reset(new Counted(&alive));
    slot.Initialize('B', nullptr, name.c_str(), nullptr, 9, 0, first == kTwoArguments ? 2 : 1,
                    names, types, values, first == kConvertable ? convertables : nullptr,
                    first == kCopied ? kFlagCopy : 0, 5, 6);
    EXPECT_EQ(alive, first == kConvertable ? 1 : 0);
    name.assign("XXXXX");
    // Only the row with kFlagCopy may look at the name after the overwrite. In the other rows the
    // slot kept just the pointer to the caller's text.
    if (first == kCopied) {
      EXPECT_STREQ(slot.name(), "first");
    }

    const char* plain_names[] = {"n"};
    const uint8_t plain_types[] = {kTypeInt};
    const uint64_t plain_values[] = {static_cast<uint64_t>(-3)};
    slot.Initialize('b', nullptr, "plain", nullptr, 4, 0, 1, plain_names, plain_types, plain_values,
                    nullptr, kFlagHasId, 7, 0);
    EXPECT_EQ(alive, 0);
    EXPECT_STREQ(slot.name(), "plain");
    EXPECT_EQ(slot.phase(), 'b');
    EXPECT_EQ(slot.num_args(), 1);
    EXPECT_STREQ(slot.arg_names()[0], "n");
    EXPECT_EQ(slot.arg_types()[0], kTypeInt);
    EXPECT_EQ(slot.arg_values()[0].as_int, -3);
    EXPECT_EQ(slot.arg_convertables()[0], nullptr);
    // The plain event has one argument, yet the second position must be empty too, since the slot
    // has room for two whatever the event before used.
    EXPECT_EQ(slot.arg_convertables()[1], nullptr);
    EXPECT_EQ(slot.flags(), kFlagHasId);
    EXPECT_EQ(slot.id(), 4u);
    EXPECT_EQ(slot.ts(), 7);
    EXPECT_EQ(slot.tts(), 0);
    EXPECT_EQ(slot.duration(), 0u);
    EXPECT_EQ(slot.pid(), static_cast<int>(getpid()));

    // And a structured value after the plain event is released with the slot.
    convertables[0].reset(new Counted(&alive));
    // In two of the three rows types[0] is an integer tag, and the slot still takes over the
    // object it is given.
    slot.Initialize('b', nullptr, "again", nullptr, 0, 0, 1, names, types, values, convertables, 0,
                    8, 0);
    EXPECT_EQ(alive, 1);
    // An event with no arguments and null arrays must release the object as well, so the clean-up
    // cannot depend on the new event's argument count.
    slot.Initialize('b', nullptr, "plain", nullptr, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, 0,
                    9, 0);
    EXPECT_EQ(alive, 0);
  }
}

TEST(TraceObjectTest, EachThreadRecordsItsOwnId) {
  TraceObject here, there;
  here.Initialize('I', nullptr, "e", nullptr, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
  // The thread is joined in the same statement, so its slot is completely written before the
  // checks below read it.
  std::thread([&] {
    there.Initialize('I', nullptr, "e", nullptr, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, 0, 0,
                     0);
  }).join();
  EXPECT_NE(here.tid(), 0);
  EXPECT_NE(there.tid(), 0);
  EXPECT_NE(here.tid(), there.tid());
  EXPECT_EQ(here.pid(), there.pid());
}

// Derives from the engine fixture because the output is checked with the engine's own JSON parser,
// which needs a context.
class TraceWriterTest : public EngineTest {
 protected:
  // The value JSON.parse makes of `text`, as JSON again (key order kept).
  std::string Reparsed(const std::string& text) {
    v8::Local<v8::Value> value;
    EXPECT_TRUE(v8::JSON::Parse(context_, Str(text.c_str())).ToLocal(&value)) << text;
    // A text that does not parse records a failure and gives "". Stringifying a parsed document is
    // never empty, so callers compare the result with "".
    if (value.IsEmpty()) return "";
    return Utf8(v8::JSON::Stringify(context_, value).ToLocalChecked());
  }
};

TEST_F(TraceWriterTest, EveryEventIsAnObjectAndEveryTextAJSONString) {
  TracingController controller;
  auto* buffer = new ListBuffer();
  controller.Initialize(buffer);
  // The category contains a quote, so it needs escaping in the output. The configuration has to
  // name it with the same raw text to enable it.
  const uint8_t* group = controller.GetCategoryGroupEnabled("a\"b");
  controller.StartTracing(Including({"a\"b"}));
  const char* names[] = {"s", "d"};
  const uint8_t types[] = {kTypeCopyString, kTypeDouble};
  double half = 0.5;
  uint64_t half_bits;
  // Copies the bit pattern of the double. A cast to uint64_t would convert the value instead and
  // turn 0.5 into 0.
  memcpy(&half_bits, &half, sizeof(half));
  const uint64_t values[] = {reinterpret_cast<uint64_t>("tab\tquote\"\x01"), half_bits};
  controller.AddTraceEvent('X', group, "na\"me\n", "sc", 255, 0, 2, names, types, values, nullptr,
                           kFlagHasId);
  const char* more_names[] = {"b", "c"};
  const uint8_t more_types[] = {kTypeBool, kTypeConvertable};
  const uint64_t more_values[] = {1, 0};
  // The array runs parallel to the arguments: null for the boolean, an object for "c", whose plain
  // value is left at 0.
  std::unique_ptr<v8::ConvertableToTraceFormat> convertables[] = {nullptr,
                                                                  std::make_unique<Text>()};
  // The phase is itself a quote character, so the writer must escape this one-character text like
  // any other.
  controller.AddTraceEvent('"', group, "second", nullptr, 0, 0, 2, more_names, more_types,
                           more_values, convertables, 0);

  std::ostringstream stream;
  {
    // The end of the document is written when the writer is destroyed, so the stream is read only
    // after this scope closes.
    std::unique_ptr<TraceWriter> writer(TraceWriter::CreateJSONTraceWriter(stream));
    for (TraceObject* event : buffer->Events()) writer->AppendTraceEvent(event);
  }
  const std::string text = stream.str();
  const std::string pid = std::to_string(getpid());
  TraceObject* first = buffer->Events()[0];
  EXPECT_EQ(text.compare(0, 16, "{\"traceEvents\":["), 0) << text;
  std::string expected_first =
      "{\"pid\":" + pid + ",\"tid\":" + std::to_string(first->tid()) +
      ",\"ts\":" + std::to_string(first->ts()) + ",\"tts\":" + std::to_string(first->tts()) +
      ",\"ph\":\"X\",\"cat\":\"a\\\"b\",\"name\":\"na\\\"me\\n\",\"dur\":0,\"tdur\":0,"
      "\"scope\":\"sc\",\"id\":\"0xff\",\"args\":{\"s\":\"tab\\tquote\\\"\\u0001\",\"d\":0.5}}";
  EXPECT_NE(text.find(expected_first), std::string::npos) << text;
  EXPECT_NE(text.find("\"ph\":\"\\\"\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"args\":{\"b\":true,\"c\":{\"k\":[1,2]}}}]}"), std::string::npos) << text;
  // The whole document is JSON.
  EXPECT_NE(Reparsed(text), "");
}

TEST_F(TraceWriterTest, NumbersOfEveryTypeAndATagOfItsOwn) {
  TracingController controller;
  auto* buffer = new ListBuffer();
  controller.Initialize(buffer);
  const uint8_t* group = controller.GetCategoryGroupEnabled("c");
  controller.StartTracing(Including({"c"}));
  auto bits = [](double d) {
    uint64_t b;
    memcpy(&b, &d, sizeof(d));
    return b;
  };
  // The largest uint64 must keep all its digits. JSON has no literals for NaN and the infinities,
  // so these are expected as strings, and so is a pointer, in hex.
  const struct {
    uint8_t type;
    uint64_t value;
    const char* json;
  } cases[] = {
      {kTypeUint, 18446744073709551615ull, "18446744073709551615"},
      {kTypeInt, static_cast<uint64_t>(-3), "-3"},
      {kTypeDouble, bits(1e21), "1e+21"},
      {kTypeDouble, bits(NAN), "\"NaN\""},
      {kTypeDouble, bits(-INFINITY), "\"-Infinity\""},
      {kTypePointer, 0x1f, "\"0x1f\""},
      {kTypeBool, 0, "false"},
  };
  for (const auto& c : cases) {
    const char* name = "v";
    // With a single argument, the addresses of the three variables serve as arrays of length one.
    controller.AddTraceEvent('I', group, "n", nullptr, 0, 0, 1, &name, &c.type, &c.value, nullptr,
                             0);
  }
  std::ostringstream stream;
  {
    std::unique_ptr<TraceWriter> writer(TraceWriter::CreateJSONTraceWriter(stream, "events"));
    for (TraceObject* event : buffer->Events()) writer->AppendTraceEvent(event);
  }
  const std::string text = stream.str();
  EXPECT_EQ(text.compare(0, 11, "{\"events\":["), 0) << text;
  size_t at = 0;
  for (const auto& c : cases) {
    // The search goes on from the previous hit, so the values must appear in the order they were
    // recorded and not just somewhere in the text.
    at = text.find(std::string("\"args\":{\"v\":") + c.json + "}", at);
    EXPECT_NE(at, std::string::npos) << c.json << " in " << text;
  }
  EXPECT_NE(Reparsed(text), "");
}

TEST_F(TraceWriterTest, AnEmptyDocumentIsStillOne) {
  std::ostringstream stream;
  // Creating and deleting a writer with no event in between must still give the opening and the
  // closing part.
  delete TraceWriter::CreateJSONTraceWriter(stream);
  EXPECT_EQ(stream.str(), "{\"traceEvents\":[]}");
}

// A platform whose only use is its tracing controller.
class TracingPlatform : public v8::Platform {
 public:
  std::shared_ptr<v8::TaskRunner> GetForegroundTaskRunner(v8::Isolate*) override { return nullptr; }
  std::shared_ptr<v8::TaskRunner> GetBackgroundTaskRunner(v8::Isolate*) override { return nullptr; }
  // The task arrives as an owning raw pointer, so it is deleted here even though it is not run.
  // The two foreground calls do the same.
  void CallOnBackgroundThread(v8::Task* task, ExpectedRuntime) override { delete task; }
  void CallOnForegroundThread(v8::Isolate*, v8::Task* task) override { delete task; }
  void CallDelayedOnForegroundThread(v8::Isolate*, v8::Task* task, double) override { delete task; }
  double MonotonicallyIncreasingTime() override { return 0; }
  double CurrentClockTimeMillis() override { return SystemClockTimeMillis(); }
  v8::TracingController* GetTracingController() override { return &controller; }

  // Held by value, so the pointer returned by GetTracingController is good for as long as the
  // platform object exists.
  TracingController controller;
};

class TraceExtrasTest : public EngineTest {
 protected:
  // The base set-up comes first because the context is needed at the end. The controller gets its
  // buffer and starts recording the category "on" before V8 is given the platform, and buffer_
  // stays a borrowed pointer to what the controller owns.
  void SetUp() override {
    EngineTest::SetUp();
    buffer_ = new ListBuffer();
    platform_.controller.Initialize(buffer_);
    platform_.controller.StartTracing(Including({"on"}));
    v8::V8::InitializePlatform(&platform_);
    context_->Global()->Set(context_, Str("extras"), context_->GetExtrasBindingObject()).FromJust();
  }
  void TearDown() override {
    // Detaches the platform before the base fixture is torn down and before platform_ is destroyed
    // as a member, so V8 is not left pointing at it.
    v8::V8::ShutdownPlatform();
    EngineTest::TearDown();
  }

  TracingPlatform platform_;
  ListBuffer* buffer_ = nullptr;
};

TEST_F(TraceExtrasTest, TraceRecordsOnlyWhatIsEnabled) {
  EXPECT_TRUE(Eval("extras.isTraceCategoryEnabled('x,on')")->IsTrue());
  EXPECT_TRUE(Eval("extras.isTraceCategoryEnabled('off')")->IsFalse());
  // A category that is off is answered before anything else is looked at.
  EXPECT_TRUE(Eval("extras.trace({}, 'off', 5)")->IsFalse());
  // Script passes the phase as a character code: 98 is 'b' and 101 is 'e'.
  EXPECT_TRUE(Eval("extras.trace(98, 'on', 'begin', 7, {a: [1, 'x']})")->IsTrue());
  EXPECT_TRUE(Eval("extras.trace(101, 'on', 'end')")->IsTrue());

  std::vector<TraceObject*> events = buffer_->Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]->phase(), 'b');
  EXPECT_STREQ(events[0]->name(), "begin");
  EXPECT_EQ(events[0]->id(), 7u);
  // Texts coming from script are recorded with the copy flag. The id flag is added only when an id
  // was given, so the second event, which has none, carries the copy flag alone.
  EXPECT_EQ(events[0]->flags(), kFlagCopy | kFlagHasId);
  ASSERT_EQ(events[0]->num_args(), 1);
  EXPECT_STREQ(events[0]->arg_names()[0], "data");
  std::string data;
  // The data object was turned into JSON text and is held as one structured argument under the
  // name "data".
  events[0]->arg_convertables()[0]->AppendAsTraceFormat(&data);
  EXPECT_EQ(data, "{\"a\":[1,\"x\"]}");
  EXPECT_EQ(events[1]->flags(), kFlagCopy);
  EXPECT_EQ(events[1]->num_args(), 0);
}

TEST_F(TraceExtrasTest, WrongArgumentsAreTypeErrors) {
  // Each call gets one argument wrong and keeps those before it valid, so the message shows which
  // check fired.
  const struct {
    const char* call;
    const char* message;
  } cases[] = {
      {"extras.isTraceCategoryEnabled(1)", "Trace event category must be a string."},
      {"extras.trace(98, 1, 'n')", "Trace event category must be a string."},
      {"extras.trace('b', 'on', 'n')", "Trace event phase must be a number."},
      {"extras.trace(98, 'on', 1)", "Trace event name must be a string."},
      {"extras.trace(98, 'on', '')", "Trace event name must not be an empty string."},
      {"extras.trace(98, 'on', 'n', 'id')", "Trace event id must be a number."},
  };
  for (const auto& c : cases) {
    // A call that does not throw makes the script yield 'no error', which cannot equal the
    // expected "true " plus message. The leading "true" confirms that the error is a TypeError.
    std::string source = std::string("try { ") + c.call +
                         "; 'no error' } catch (e) { (e instanceof TypeError) + ' ' + e.message }";
    EXPECT_EQ(Utf8(Eval(source.c_str())), std::string("true ") + c.message) << c.call;
  }
  // The category "on" is enabled, so an empty buffer shows that a rejected call had not taken a
  // slot before it threw.
  EXPECT_TRUE(buffer_->Events().empty());
}

}  // namespace
