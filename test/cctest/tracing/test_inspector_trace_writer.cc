// The inspector session's trace writer under the agent's threads: the tracing thread appends
// the events of a half that filled (and flushes it) while the main thread's blocking flush
// takes the text; every event reaches exactly one notification, and each notification is a
// whole document.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "inspector/protocol/dispatcher.h"
#include "inspector/tracing_agent.h"
#include "tracing/trace_event.h"
#include "v8-tracing.h"

namespace {

using zelk::inspector::InspectorTraceWriter;
using zelk::inspector::TraceNotifications;
using zelk::inspector::protocol::FrontendChannel;
using zelk::inspector::protocol::Serializable;
using zelk::inspector::protocol::ZelkTracing::Frontend;

class CollectingChannel : public FrontendChannel {
 public:
  void sendProtocolResponse(int call_id, std::unique_ptr<Serializable> message) override {}
  void sendProtocolNotification(std::unique_ptr<Serializable> message) override {
    std::string text = message->serialize();
    std::lock_guard<std::mutex> lock(mutex_);
    notifications_.push_back(std::move(text));
  }
  void flushProtocolNotifications() override {}

  std::vector<std::string> notifications() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notifications_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> notifications_;
};

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
  return count;
}

TEST(InspectorTraceWriter, ABlockingFlushMeetingTheTracingThreadLosesAndTearsNothing) {
  constexpr int kEvents = 20000;
  CollectingChannel channel;
  Frontend frontend(&channel);
  // No main-thread handle: the frontend is called from whichever thread flushes.
  auto notifications = std::make_shared<TraceNotifications>(nullptr, &frontend, nullptr);
  InspectorTraceWriter writer(notifications);

  // The writer names each event's category from the byte's controller.
  v8::platform::tracing::TracingController controller;
  const uint8_t* enabled = controller.GetCategoryGroupEnabled("zelk");

  std::atomic<bool> appending{true};
  std::thread tracing([&] {
    v8::platform::tracing::TraceObject event;
    for (int i = 0; i < kEvents; i++) {
      event.Initialize('I', enabled, "mark", nullptr, 0, 0, 0, nullptr, nullptr, nullptr, nullptr,
                       0, i, 0);
      writer.AppendTraceEvent(&event);
      if (i % 1000 == 999) writer.Flush(false);
    }
    appending = false;
  });
  int flushes = 0;
  while (appending.load() || flushes == 0) {
    writer.Flush(true);
    flushes++;
  }
  tracing.join();
  writer.Flush(true);
  notifications->Detach();

  size_t events = 0;
  const std::string prefix = "{\"method\":\"ZelkTracing.dataCollected\",\"params\":{\"value\":[";
  for (const std::string& text : channel.notifications()) {
    ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0) << text.substr(0, 200);
    ASSERT_EQ(text.compare(text.size() - 3, 3, "]}}"), 0) << text.substr(text.size() - 200);
    events += Count(text, "\"name\":\"mark\"");
  }
  EXPECT_EQ(events, static_cast<size_t>(kEvents));
}

}  // namespace
