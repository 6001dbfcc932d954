// TryCatch on SpiderMonkey's pending exception: a failed call with an exception pending is
// catchable; a failure with nothing pending is termination. The innermost TryCatch opened by
// the running native frame takes the exception (with its throw-site stack); without one, an
// exception that reaches the outermost native level goes to the message listeners.
#include <js/Exception.h>

#include "api_internal.h"
#include "exceptions_state.h"

namespace v8 {

using internal::IsolateImpl;

namespace internal {

namespace {

// Keeps a caught exception, its stack and its message as global handles in a TryCatch, and links
// the open TryCatch objects into a chain headed by the isolate's try_catch_top. HandleFailure
// routes a failed call's exception by callback depth, and Catch moves it into the chosen object.
// Sync does the same late, for failures nobody reported, so HasCaught, Exception, the destructor
// and others run it first. The constructor pushes and the destructor pops, so these objects must
// be destroyed in reverse order of construction.
Slot* Globalize(IsolateImpl* isolate, const JS::Value& v) {
  JS::Value copy = v;
  return GlobalizeReference(ToApi(isolate), reinterpret_cast<const Slot*>(&copy));
}

// The result is not rooted: callers root it or pass it straight on to FromJS.
JS::Value NodeValue(Slot* node) {
  JS::Value v;
  CopyFromGlobal(reinterpret_cast<Slot*>(&v), node);
  return v;
}

// Nulls the pointer as well, so an empty or already disposed field can be passed again.
void DisposeNode(Slot** node) {
  if (*node == nullptr) return;
  DisposeGlobal(*node);
  *node = nullptr;
}

}  // namespace

// Private access to TryCatch's fields for this file.
struct TryCatchAccess {
  // A TryCatch opened at depth 1 does not own a failure at depth 2, in a native callback that
  // script called meanwhile: that script must get the exception first.
  static bool Owns(IsolateImpl* isolate, TryCatch* tc) {
    return tc != nullptr && tc->callback_depth_ == isolate->callback_depth;
  }

  // Moves the pending exception into `tc`, reporting it as well when `tc` is verbose.
  static void Catch(IsolateImpl* isolate, TryCatch* tc) {
    JSContext* cx = isolate->cx;
    JS::ExceptionStack stack(cx);
    if (!JS::StealPendingExceptionStack(cx, &stack)) {
      JS_ClearPendingException(cx);
      return;
    }
    UseV8CodeGenerationMessage(isolate, stack.exception());
    // A later exception replaces an earlier one. The cached message goes too, so that Message()
    // builds a new one for the new exception.
    DisposeNode(&tc->exception_);
    DisposeNode(&tc->message_);
    DisposeNode(&tc->stack_);
    tc->exception_ = Globalize(isolate, stack.exception());
    // Without a stack this holds a JS null, so stack_ is a valid node whenever exception_ is.
    tc->stack_ = Globalize(isolate, JS::ObjectOrNullValue(stack.stack()));
    tc->has_terminated_ = false;
    tc->can_continue_ = true;
    if (tc->is_verbose_) {
      ReportUncaught(isolate, stack.exception(), stack.stack());
    } else {
      MaybeAbortOnUncaught(isolate, stack.exception(), stack.stack());
    }
  }

  // Takes an exception left pending by a call this TryCatch guarded (callers that did not
  // report their failure through HandleApiFailure).
  static void Sync(const TryCatch* ctc) {
    TryCatch* tc = const_cast<TryCatch*>(ctc);
    IsolateImpl* isolate = Impl(tc->isolate_);
    // Only the innermost TryCatch may take it: asking an outer one while a nested one is open
    // moves nothing.
    if (isolate->try_catch_top == tc && Owns(isolate, tc) && JS_IsExceptionPending(isolate->cx)) {
      Catch(isolate, tc);
    }
  }

  static void HandleFailure(IsolateImpl* isolate) {
    JSContext* cx = isolate->cx;
    TryCatch* tc = isolate->try_catch_top;
    bool here = Owns(isolate, tc);
    if (!JS_IsExceptionPending(cx)) {
      // Nothing pending is not enough to call it termination; the isolate must also be terminating
      // or have been asked to.
      if (here && (isolate->terminating || isolate->terminate_requested)) {
        tc->has_terminated_ = true;
        tc->can_continue_ = false;
      }
      return;
    }
    if (here) {
      Catch(isolate, tc);
      return;
    }
    // Script lies between this frame and any outer TryCatch, so the exception stays pending for
    // that script to catch or pass on.
    if (isolate->callback_depth > 0) {
      isolate->failure_epoch++;  // the calling script sees it
      JS::RootedValue exception(cx);
      if (JS_GetPendingException(cx, &exception)) {
        // Sets the pending exception aside during the call below and puts it back at the end of
        // the block.
        JS::AutoSaveExceptionState pending(cx);
        UseV8CodeGenerationMessage(isolate, exception);
      }
      return;
    }
    // No script and no TryCatch is left to take it: stealing it leaves nothing pending once it has
    // been reported.
    JS::ExceptionStack stack(cx);
    if (!JS::StealPendingExceptionStack(cx, &stack)) {
      JS_ClearPendingException(cx);
      return;
    }
    ReportUncaught(isolate, stack.exception(), stack.stack());
  }
};

void HandleApiFailureForExceptions(IsolateImpl* isolate) {
  TryCatchAccess::HandleFailure(isolate);
}

}  // namespace internal

using internal::TryCatchAccess;

TryCatch::TryCatch(Isolate* isolate)
    : isolate_(isolate),
      next_(internal::Impl(isolate)->try_catch_top),
      exception_(nullptr),
      message_(nullptr),
      stack_(nullptr),
      is_verbose_(false),
      can_continue_(true),
      capture_message_(true),
      rethrow_(false),
      has_terminated_(false),
      callback_depth_(internal::Impl(isolate)->callback_depth) {
  internal::Impl(isolate)->try_catch_top = this;
}

TryCatch::~TryCatch() {
  IsolateImpl* isolate = internal::Impl(isolate_);
  // Must run before the pop, as Sync takes an exception only for the top of the chain.
  TryCatchAccess::Sync(this);
  // Popped before the rethrow, so that HandleFailure finds the next TryCatch out and not this one
  // again.
  isolate->try_catch_top = next_;
  if (rethrow_ && exception_ != nullptr) {
    JSContext* cx = isolate->cx;
    internal::AnyRealmScope realm(isolate);
    JS::RootedValue exception(cx, internal::NodeValue(exception_));
    JS::RootedObject stack(cx, internal::NodeValue(stack_).toObjectOrNull());
    // Pairs the exception with its saved stack, so the rethrow keeps the first throw site.
    JS::ExceptionStack pending(cx, exception, stack);
    JS::SetPendingExceptionStack(cx, pending);
    internal::ExceptionsState* state = internal::ExceptionsOf(isolate);
    state->rethrowing = true;
    internal::HandleApiFailureForExceptions(isolate);
    state->rethrowing = false;
  }
  internal::DisposeNode(&exception_);
  internal::DisposeNode(&message_);
  internal::DisposeNode(&stack_);
}

bool TryCatch::HasCaught() const {
  TryCatchAccess::Sync(this);
  return exception_ != nullptr || has_terminated_;
}

bool TryCatch::CanContinue() const {
  return can_continue_;
}

bool TryCatch::HasTerminated() const {
  return has_terminated_;
}

// Only marks the wish: the exception goes back when this object is destroyed, and Reset before
// then cancels it. After a termination alone there is no exception to put back.
Local<Value> TryCatch::ReThrow() {
  if (!HasCaught()) return Local<Value>();
  rethrow_ = true;
  return Undefined(isolate_);
}

// Null stands for a termination, and an empty handle for nothing caught.
Local<Value> TryCatch::Exception() const {
  TryCatchAccess::Sync(this);
  IsolateImpl* isolate = internal::Impl(isolate_);
  if (exception_ != nullptr) return internal::FromJS(isolate, internal::NodeValue(exception_));
  if (has_terminated_) return internal::FromJS(isolate, JS::NullValue());
  return Local<Value>();
}

MaybeLocal<Value> TryCatch::StackTrace(Local<Context> context) const {
  TryCatchAccess::Sync(this);
  if (exception_ == nullptr) return MaybeLocal<Value>();
  IsolateImpl* isolate = internal::Impl(isolate_);
  JSContext* cx = isolate->cx;
  JS::RootedValue exception(cx, internal::NodeValue(exception_));
  // A thrown primitive, as in `throw 42`, has no stack to read.
  if (!exception.isObject()) return MaybeLocal<Value>();
  internal::RealmScope realm(isolate, context);
  JS::RootedObject obj(cx, &exception.toObject());
  JS::RootedValue stack(cx);
  // The property may be a getter that throws; that new exception is dropped, or the next Sync
  // would take it in place of the caught one.
  if (!JS_GetProperty(cx, obj, "stack", &stack)) {
    JS_ClearPendingException(cx);
    return MaybeLocal<Value>();
  }
  if (stack.isUndefined()) return MaybeLocal<Value>();
  return internal::FromJS(isolate, stack);
}

Local<v8::Message> TryCatch::Message() const {
  TryCatchAccess::Sync(this);
  if (exception_ == nullptr || !capture_message_) return Local<v8::Message>();
  IsolateImpl* isolate = internal::Impl(isolate_);
  // Built on first request and then kept, so repeated calls give the same message until a Reset or
  // a new catch.
  if (message_ == nullptr) {
    JSContext* cx = isolate->cx;
    internal::AnyRealmScope realm(isolate);
    JS::RootedValue exception(cx, internal::NodeValue(exception_));
    JS::RootedObject stack(cx, internal::NodeValue(stack_).toObjectOrNull());
    JSObject* message = internal::NewMessage(isolate, exception, stack);
    if (message == nullptr) {
      JS_ClearPendingException(cx);
      return Local<v8::Message>();
    }
    const_cast<TryCatch*>(this)->message_ = internal::Globalize(isolate, JS::ObjectValue(*message));
  }
  return internal::FromJS<v8::Message>(isolate, internal::NodeValue(message_));
}

void TryCatch::Reset() {
  // Takes an unreported pending exception first so that it is dropped too; otherwise the next
  // HasCaught would find it. The verbose and capture settings survive a reset.
  TryCatchAccess::Sync(this);
  internal::DisposeNode(&exception_);
  internal::DisposeNode(&message_);
  internal::DisposeNode(&stack_);
  rethrow_ = false;
  has_terminated_ = false;
  can_continue_ = true;
}

// Read at the moment of the catch, so turning it on does not report an exception already held.
void TryCatch::SetVerbose(bool value) {
  is_verbose_ = value;
}

bool TryCatch::IsVerbose() const {
  return is_verbose_;
}

void TryCatch::SetCaptureMessage(bool value) {
  capture_message_ = value;
}

// ----- Isolate -----

Local<Value> Isolate::ThrowException(Local<Value> exception) {
  IsolateImpl* isolate = internal::Impl(this);
  JSContext* cx = isolate->cx;
  internal::AnyRealmScope realm(isolate);
  JS::RootedValue v(cx, internal::ToJS(exception));
  // The object may belong to another compartment and must be wrapped for the current one before it
  // is set.
  if (v.isObject() && !JS_WrapValue(cx, &v)) return Undefined(this);
  JS_SetPendingException(cx, v, JS::ExceptionStackBehavior::Capture);
  // Delivers at once: a TryCatch of this frame already holds the exception when this returns.
  internal::HandleApiFailureForExceptions(isolate);
  return Undefined(this);
}

bool Isolate::AddMessageListener(MessageCallback that, Local<Value> data) {
  return AddMessageListenerWithErrorLevels(that, kMessageError, data);
}

// Does not look for duplicates: a callback added twice has two entries, each with its own global
// for the data, released in RemoveMessageListeners.
bool Isolate::AddMessageListenerWithErrorLevels(MessageCallback that, int message_levels,
                                                Local<Value> data) {
  IsolateImpl* isolate = internal::Impl(this);
  internal::MessageListener listener;
  listener.callback = that;
  listener.levels = message_levels;
  if (!data.IsEmpty()) listener.data = internal::Globalize(isolate, internal::ToJS(data));
  isolate->message_listeners.push_back(listener);
  return true;
}

void Isolate::RemoveMessageListeners(MessageCallback that) {
  auto& listeners = internal::Impl(this)->message_listeners;
  for (auto it = listeners.begin(); it != listeners.end();) {
    if (it->callback == that) {
      internal::DisposeNode(&it->data);
      // erase returns the entry after the removed one, so only the other branch advances.
      it = listeners.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace v8
