// StackTrace and StackFrame: snapshots of SavedFrame chains. A StackTrace is an engine array of
// StackFrame objects, each holding its frame's fields in reserved slots.
#include <js/Array.h>
#include <js/Stack.h>

#include "api_internal.h"
#include "exceptions_state.h"
#include "saved_frames.h"

namespace v8 {

using internal::IsolateImpl;

namespace internal {

namespace {

// Slot numbers run from 0, and kFrameSlots, being last, is their count (6) and sizes the class
// below. A new slot goes before it and must be filled in NewFrame.
enum FrameSlot {
  kLineSlot,
  kColumnSlot,
  kScriptIdSlot,
  kScriptNameSlot,
  kFunctionNameSlot,
  kFlagsSlot,
  kFrameSlots
};
// Single bits, so one integer slot can hold them together.
enum FrameFlag { kIsEvalFlag = 1, kIsConstructorFlag = 2 };

// No class hooks are needed: the slots hold only integers and engine strings, which the garbage
// collector traces itself.
const JSClass kStackFrameClass = {
    "StackFrame", JSCLASS_HAS_RESERVED_SLOTS(kFrameSlots), nullptr, nullptr, nullptr, nullptr};

// Copies everything out of the saved frame, so the getters never go back to it. Null when the
// object or either string cannot be made.
JSObject* NewFrame(IsolateImpl* isolate, JS::HandleObject saved) {
  JSContext* cx = isolate->cx;
  FrameInfo info;
  ReadFrame(cx, saved, &info);
  JS::RootedObject frame(cx, JS_NewObject(cx, &kStackFrameClass));
  if (!frame) return nullptr;
  std::string name = info.file;
  // The script is found by name and line. A frame with no name, or one that matches no record,
  // gets script id 0.
  const ScriptRecord* script = name.empty() ? nullptr : FindScriptByName(isolate, name, info.line);
  JS::RootedString file(cx, NewStringFromUtf8(cx, name));
  JS::RootedString function(cx, NewStringFromUtf8(cx, info.function));
  if (!file || !function) return nullptr;
  JS::SetReservedSlot(frame, kLineSlot, JS::Int32Value(static_cast<int>(info.line)));
  JS::SetReservedSlot(frame, kColumnSlot, JS::Int32Value(static_cast<int>(info.column)));
  JS::SetReservedSlot(frame, kScriptIdSlot, JS::Int32Value(script ? script->id : 0));
  JS::SetReservedSlot(frame, kScriptNameSlot, JS::StringValue(file));
  JS::SetReservedSlot(frame, kFunctionNameSlot, JS::StringValue(function));
  // An eval frame that is also a constructor call would store 1 | 2 = 3.
  int flags = (info.is_eval ? kIsEvalFlag : 0) | (info.is_constructor ? kIsConstructorFlag : 0);
  JS::SetReservedSlot(frame, kFlagsSlot, JS::Int32Value(flags));
  return frame;
}

// Neither the object's class nor the value's type is checked: callers must pass a frame made by
// NewFrame and read each slot as the type stored there.
const JS::Value& FrameValue(const void* frame, int slot) {
  return JS::GetReservedSlot(ObjectOf(frame), slot);
}

}  // namespace

// Walks from the first visible frame towards older ones, so element 0 is the newest. It stops at
// `limit` or when the chain ends; a limit of 0 or less gives an empty array, not null.
JSObject* NewStackTrace(IsolateImpl* isolate, JS::HandleObject top, int limit) {
  JSContext* cx = isolate->cx;
  JS::RootedObject trace(cx, JS::NewArrayObject(cx, 0));
  if (!trace) return nullptr;
  JS::RootedObject saved(cx, FirstVisibleFrame(cx, top));
  for (int i = 0; saved && i < limit; i++) {
    JS::RootedObject frame(cx, NewFrame(isolate, saved));
    if (!frame || !JS_DefineElement(cx, trace, i, frame, JSPROP_ENUMERATE)) return nullptr;
    saved = OlderFrame(cx, saved);
  }
  return trace;
}

}  // namespace internal

using internal::FrameValue;

// An index past the end reads as undefined, which is no object, so the result is an empty handle
// with no exception left pending.
Local<StackFrame> StackTrace::GetFrame(uint32_t index) const {
  IsolateImpl* isolate = internal::CurrentIsolate();
  JSContext* cx = isolate->cx;
  internal::AnyRealmScope realm(isolate);
  JS::RootedObject trace(cx, internal::ObjectOf(this));
  JS::RootedValue frame(cx);
  if (!JS_GetElement(cx, trace, index, &frame) || !frame.isObject()) {
    JS_ClearPendingException(cx);
    return Local<StackFrame>();
  }
  return internal::FromJS<StackFrame>(isolate, frame);
}

int StackTrace::GetFrameCount() const {
  IsolateImpl* isolate = internal::CurrentIsolate();
  JSContext* cx = isolate->cx;
  internal::AnyRealmScope realm(isolate);
  JS::RootedObject trace(cx, internal::ObjectOf(this));
  uint32_t length = 0;
  // On failure `length` keeps its initial 0, so the caller sees an empty trace.
  if (!JS::GetArrayLength(cx, trace, &length)) JS_ClearPendingException(cx);
  return static_cast<int>(length);
}

Local<StackTrace> StackTrace::CurrentStackTrace(Isolate* isolate, int frame_limit,
                                                StackTraceOptions) {
  IsolateImpl* impl = internal::Impl(isolate);
  JSContext* cx = impl->cx;
  internal::AnyRealmScope realm(impl);
  JS::RootedObject stack(cx);
  // MaxFrames takes an unsigned count that must be above 0; -1 would turn into 4294967295. Without
  // a capture `stack` stays null.
  if (frame_limit > 0 &&
      !JS::CaptureCurrentStack(cx, &stack, JS::StackCapture(JS::MaxFrames(frame_limit)))) {
    // A failed capture is not reported to the caller; the trace is still built afterwards.
    JS_ClearPendingException(cx);
  }
  JSObject* trace = internal::NewStackTrace(impl, stack, frame_limit);
  if (!trace) {
    JS_ClearPendingException(cx);
    return Local<StackTrace>();
  }
  return internal::FromJS<StackTrace>(impl, trace);
}

int StackFrame::GetLineNumber() const {
  return FrameValue(this, internal::kLineSlot).toInt32();
}

int StackFrame::GetColumn() const {
  return FrameValue(this, internal::kColumnSlot).toInt32();
}

int StackFrame::GetScriptId() const {
  return FrameValue(this, internal::kScriptIdSlot).toInt32();
}

Local<String> StackFrame::GetScriptName() const {
  return internal::FromJS<String>(internal::CurrentIsolate(),
                                  FrameValue(this, internal::kScriptNameSlot));
}

// Frames store a single name, so a source URL is not told apart from the script name.
Local<String> StackFrame::GetScriptNameOrSourceURL() const {
  return GetScriptName();
}

Local<String> StackFrame::GetFunctionName() const {
  return internal::FromJS<String>(internal::CurrentIsolate(),
                                  FrameValue(this, internal::kFunctionNameSlot));
}

// Masks one bit: stored flags of 3 give 3 & 1 = 1, true, while 2 gives 0, false.
bool StackFrame::IsEval() const {
  return (FrameValue(this, internal::kFlagsSlot).toInt32() & internal::kIsEvalFlag) != 0;
}

bool StackFrame::IsConstructor() const {
  return (FrameValue(this, internal::kFlagsSlot).toInt32() & internal::kIsConstructorFlag) != 0;
}

// NewFrame records nothing about wasm, so the answer is the same for every frame.
bool StackFrame::IsWasm() const {
  return false;
}

}  // namespace v8
