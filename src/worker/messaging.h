// Messages between threads: a script value in the engine's wire format with what travels beside
// the bytes (transferred ArrayBuffer memory, shared SharedArrayBuffer memory, whole port ends),
// the thread-safe half of a channel end, and the port object that scripts hold.
#ifndef SRC_WORKER_MESSAGING_H_
#define SRC_WORKER_MESSAGING_H_

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/handle_wrap.h"
#include "core/memory_tracker.h"
#include "core/mutex.h"
#include "core/util.h"
#include "worker/sharedarraybuffer_metadata.h"

namespace zelk {
namespace worker {

class MessagePort;
class MessagePortData;

class Message : public MemoryRetainer {
 public:
  Message() = default;
  ~Message() override;
  Message(Message&& other) = default;
  Message& operator=(Message&& other) = default;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  // Serialises `input`, taking what `transfer_list` names with it. Nothing (an exception
  // pending) on failure, in which case no buffer was detached and no port moved.
  v8::Maybe<bool> Serialize(Environment* env, v8::Local<v8::Context> context,
                            v8::Local<v8::Value> input, v8::Local<v8::Value> transfer_list,
                            v8::Local<v8::Object> source_port = v8::Local<v8::Object>());
  // The value in the current isolate; empty with an exception pending. The message is used
  // up either way.
  v8::MaybeLocal<v8::Value> Deserialize(Environment* env, v8::Local<v8::Context> context);

  void AddSharedArrayBuffer(const SharedArrayBufferMetadataReference& reference);
  void AddMessagePort(std::unique_ptr<MessagePortData>&& data);
  const std::vector<std::unique_ptr<MessagePortData>>& message_ports() const {
    return message_ports_;
  }

  void MemoryInfo(MemoryTracker* tracker) const override;
  std::string MemoryInfoName() const override { return "Message"; }

 private:
  MallocedBuffer<char> main_message_buf_;
  // Indexed by transfer id.
  std::vector<MallocedBuffer<char>> array_buffer_contents_;
  // Indexed by the id the engine writes for a SharedArrayBuffer.
  std::vector<SharedArrayBufferMetadataReference> shared_array_buffers_;
  // Indexed by the id written into a port's host object.
  std::vector<std::unique_ptr<MessagePortData>> message_ports_;

  friend class MessagePort;
};

// The half of a channel end that other threads touch: its queue, the link to the other end
// and the port that currently owns it.
class MessagePortData : public MemoryRetainer {
 public:
  explicit MessagePortData(MessagePort* owner);
  ~MessagePortData() override;
  MessagePortData(const MessagePortData&) = delete;
  MessagePortData& operator=(const MessagePortData&) = delete;

  // Any thread: queues the message and wakes the owner.
  void AddToIncomingQueue(Message&& message);
  // Any thread.
  bool IsSiblingClosed() const;
  // Links two free ends; one mutex then guards the link of both.
  static void Entangle(MessagePortData* a, MessagePortData* b);
  // Any thread: unlinks both ends and wakes both owners.
  void Disentangle();

  void MemoryInfo(MemoryTracker* tracker) const override;
  std::string MemoryInfoName() const override { return "MessagePortData"; }

 private:
  void PingOwnerAfterDisentanglement();

  // Guards the queue, receiving_messages_ and owner_.
  mutable MutexBase mutex_;
  bool receiving_messages_ = false;
  std::deque<Message> incoming_messages_;
  MessagePort* owner_ = nullptr;
  std::shared_ptr<MutexBase> sibling_mutex_ = std::make_shared<MutexBase>();
  MessagePortData* sibling_ = nullptr;

  friend class MessagePort;
};

// One end of a channel as script sees it: it delivers what arrives on its own loop.
class MessagePort : public HandleWrap {
 public:
  MessagePort(Environment* env, v8::Local<v8::Context> context, v8::Local<v8::Object> wrap);
  ~MessagePort() override;

  // A new port; with `data`, the port adopts it (and delivers what waits in it). Null when
  // the object cannot be made, for example while execution is terminating.
  static MessagePort* New(Environment* env, v8::Local<v8::Context> context,
                          std::unique_ptr<MessagePortData> data = nullptr);

  v8::Maybe<bool> PostMessage(Environment* env, v8::Local<v8::Value> message,
                              v8::Local<v8::Value> transfer);
  void Start();
  void Stop();
  // Any thread: the next wake-up stops the owning loop instead of delivering.
  void StopEventLoop();
  // Gives the data away; the port receives and sends nothing afterwards.
  std::unique_ptr<MessagePortData> Detach();
  bool IsDetached() const;

  static void Entangle(MessagePort* a, MessagePort* b);
  static void Entangle(MessagePort* a, MessagePortData* b);

  void Close(v8::Local<v8::Value> close_callback = v8::Local<v8::Value>()) override;

  // Script methods.
  static void New(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void PostMessage(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Start(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Stop(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Drain(const v8::FunctionCallbackInfo<v8::Value>& args);

  void MemoryInfo(MemoryTracker* tracker) const override;
  std::string MemoryInfoName() const override { return "MessagePort"; }

 private:
  void OnClose() override;
  // The delivery loop: hands each queued message to "onmessage".
  void OnMessage();
  void TriggerAsync();

  std::unique_ptr<MessagePortData> data_ = std::make_unique<MessagePortData>(this);
  bool stop_event_loop_ = false;
  uv_async_t* async_;

  friend class MessagePortData;
};

// The port class of an Environment, made once and cached there.
v8::MaybeLocal<v8::Function> GetMessagePortConstructor(Environment* env,
                                                       v8::Local<v8::Context> context);

}  // namespace worker
}  // namespace zelk

#endif  // SRC_WORKER_MESSAGING_H_
