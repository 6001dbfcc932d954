// Reports of uncaught exceptions on standard error, with the source line and an arrow under
// the offending code, and the hand-off to the script handler process._fatalException.
#include <algorithm>
#include <mutex>

#include "core/env-inl.h"
#include "core/internals.h"
#include "core/util.h"
#include "errors/errors.h"
#include "inspector/agent.h"

namespace zelk {

using v8::Exception;
using v8::Function;
using v8::HandleScope;
using v8::Int32;
using v8::Isolate;
using v8::Local;
using v8::MaybeLocal;
using v8::Message;
using v8::NewStringType;
using v8::Object;
using v8::ScriptOrigin;
using v8::String;
using v8::TryCatch;
using v8::Value;

namespace {

constexpr size_t kArrowBufferSize = 1024;
// Room is always kept for the final line break and the terminator.
constexpr int kArrowTextLimit = kArrowBufferSize - 2;

// "file:line\nsource line\n" and an underline of the columns [start, end).
void FormatArrow(char (*arrow)[kArrowBufferSize], const char* file, int line,
                 const char* source_line, int start, int end) {
  int pos = snprintf(*arrow, kArrowBufferSize, "%s:%i\n%s\n", file, line, source_line);
  CHECK_GE(pos, 0);
  pos = std::min(pos, kArrowTextLimit);

  for (int column = 0; column < std::max(start, end); column++) {
    if (source_line[column] == '\0' || pos >= kArrowTextLimit) break;
    char mark = '^';
    if (column < start) mark = source_line[column] == '\t' ? '\t' : ' ';
    (*arrow)[pos++] = mark;
  }
  CHECK_LE(pos, kArrowTextLimit);
  (*arrow)[pos] = '\n';
  (*arrow)[pos + 1] = '\0';
}

// The value's "name" and "message" when both are present and defined.
bool GetNameAndMessage(Environment* env, Local<Value> er, Local<Value>* name,
                       Local<Value>* message) {
  if (!er->IsObject()) return false;
  Local<Object> object = er.As<Object>();
  if (!object->Get(env->context(), env->message_string()).ToLocal(message)) return false;
  if (!object->Get(env->context(), env->name_string()).ToLocal(name)) return false;
  return !(*message)->IsUndefined() && !(*name)->IsUndefined();
}

}  // namespace

bool IsExceptionDecorated(Environment* env, Local<Value> er) {
  if (er.IsEmpty() || !er->IsObject()) return false;
  Local<Value> decorated;
  return er.As<Object>()
             ->GetPrivate(env->context(), env->decorated_private_symbol())
             .ToLocal(&decorated) &&
         decorated->IsTrue();
}

void AppendExceptionLine(Environment* env, Local<Value> er, Local<Message> message,
                         enum ErrorHandlingMode mode) {
  if (message.IsEmpty()) return;

  Isolate* isolate = env->isolate();
  HandleScope scope(isolate);
  Local<Object> error_object;
  if (!er.IsEmpty() && er->IsObject()) error_object = er.As<Object>();

  Utf8Value file(isolate, message->GetScriptResourceName());
  const int line = message->GetLineNumber(env->context()).FromMaybe(0);
  Local<String> source_line_string;
  Local<Value> source_line_value;
  if (message->GetSourceLine(env->context()).ToLocal(&source_line_string)) {
    source_line_value = source_line_string;
  }
  Utf8Value source_line(isolate, source_line_value);
  // Lets a script opt out of the arrow.
  if (strstr(*source_line, "zelk-do-not-add-exception-line") != nullptr) return;

  // Wrapped scripts start with a column offset on their first line; the columns of that
  // line are given relative to the wrapper.
  ScriptOrigin origin = message->GetScriptOrigin();
  const bool first_line = line - origin.ResourceLineOffset()->Value() == 1;
  const int script_start = first_line ? origin.ResourceColumnOffset()->Value() : 0;
  int start = message->GetStartColumn(env->context()).FromMaybe(0);
  int end = message->GetEndColumn(env->context()).FromMaybe(0);
  if (start >= script_start) {
    CHECK_GE(end, start);
    start -= script_start;
    end -= script_start;
  }

  char arrow[kArrowBufferSize];
  FormatArrow(&arrow, *file, line, *source_line, start, end);
  Local<String> arrow_string = Utf8String(isolate, arrow);

  // Errors carry the arrow for whoever reports them; anything else thrown uncaught gets it
  // printed here, once per Environment.
  const bool attach =
      !error_object.IsEmpty() && (mode != FATAL_ERROR || error_object->IsNativeError());
  if (attach) {
    CHECK(
        error_object->SetPrivate(env->context(), env->arrow_message_private_symbol(), arrow_string)
            .FromMaybe(false));
    return;
  }

  if (env->printed_error()) return;
  std::lock_guard<std::mutex> lock(process_mutex);
  env->set_printed_error(true);
  uv_tty_reset_mode();
  PrintErrorString("\n%s", arrow);
}

void ReportException(Environment* env, Local<Value> er, Local<Message> message) {
  CHECK(!er.IsEmpty());
  Isolate* isolate = env->isolate();
  HandleScope scope(isolate);

  if (message.IsEmpty()) message = Exception::CreateMessage(isolate, er);
  AppendExceptionLine(env, er, message, FATAL_ERROR);
  const bool decorated = IsExceptionDecorated(env, er);

  Local<Value> stack = Undefined(isolate);
  Local<Value> arrow;
  if (!er->IsUndefined() && !er->IsNull()) {
    Local<Object> object = er->ToObject(env->context()).ToLocalChecked();
    if (!object->Get(env->context(), env->stack_string()).ToLocal(&stack)) {
      stack = Undefined(isolate);
    }
    if (!object->GetPrivate(env->context(), env->arrow_message_private_symbol()).ToLocal(&arrow)) {
      arrow = Local<Value>();
    }
  }
  // The arrow is printed only when it has not already gone into the stack text.
  const bool print_arrow = !arrow.IsEmpty() && arrow->IsString() && !decorated;
  Utf8Value arrow_text(isolate, print_arrow ? arrow : Local<Value>());

  Utf8Value stack_text(isolate, stack);
  Local<Value> name;
  Local<Value> message_value;
  if (stack_text.length() > 0 && !stack->IsUndefined()) {
    if (print_arrow) {
      PrintErrorString("%s\n%s\n", *arrow_text, *stack_text);
    } else {
      PrintErrorString("%s\n", *stack_text);
    }
  } else if (GetNameAndMessage(env, er, &name, &message_value)) {
    // An error without stack text, such as some RangeErrors.
    Utf8Value name_text(isolate, name);
    Utf8Value message_text(isolate, message_value);
    if (print_arrow) {
      PrintErrorString("%s\n%s: %s\n", *arrow_text, *name_text, *message_text);
    } else {
      PrintErrorString("%s: %s\n", *name_text, *message_text);
    }
  } else {
    // A thrown value that is not an error: its text as is.
    String::Utf8Value text(isolate, er);
    PrintErrorString("%s\n", *text != nullptr ? *text : "<toString() threw exception>");
  }
  fflush(stderr);

  env->inspector_agent()->FatalException(er, message);
}

void ReportException(Environment* env, const TryCatch& try_catch) {
  ReportException(env, try_catch.Exception(), try_catch.Message());
}

void FatalException(Isolate* isolate, Local<Value> error, Local<Message> message) {
  HandleScope scope(isolate);
  Environment* env = Environment::GetCurrent(isolate);
  CHECK_NOT_NULL(env);

  Local<Object> process = env->process_object();
  Local<Value> handler;
  if (!process->Get(env->context(), env->fatal_exception_string()).ToLocal(&handler) ||
      !handler->IsFunction()) {
    // The bootstrap has not installed the handler yet.
    ReportException(env, error, message);
    env->Exit(6);
    return;
  }

  TryCatch handler_try_catch(isolate);
  // An exception of the handler itself must not come back here.
  handler_try_catch.SetVerbose(false);
  MaybeLocal<Value> handled = handler.As<Function>()->Call(env->context(), process, 1, &error);

  if (handler_try_catch.HasTerminated()) return;
  if (handler_try_catch.HasCaught()) {
    ReportException(env, handler_try_catch);
    env->Exit(7);
    return;
  }
  if (!handled.ToLocalChecked()->IsFalse()) return;

  // Not handled: report it and end with process.exitCode when that is an integer. A worker
  // ends its own thread, not the process.
  ReportException(env, error, message);
  Local<Value> code;
  if (process->Get(env->context(), env->exit_code_string()).ToLocal(&code) && code->IsInt32()) {
    env->Exit(code.As<Int32>()->Value());
    return;
  }
  env->Exit(1);
}

void FatalException(Isolate* isolate, const TryCatch& try_catch) {
  // Termination is handled where it happens; it has no exception to report.
  CHECK(!try_catch.HasTerminated());
  HandleScope scope(isolate);
  // A verbose TryCatch has already reported through the message listener.
  if (try_catch.IsVerbose()) return;
  FatalException(isolate, try_catch.Exception(), try_catch.Message());
}

void OnMessage(Local<Message> message, Local<Value> error) {
  FatalException(Isolate::GetCurrent(), error, message);
}

FatalTryCatch::FatalTryCatch(Environment* env) : TryCatch(env->isolate()), env_(env) {}

FatalTryCatch::~FatalTryCatch() {
  if (!HasCaught()) return;
  HandleScope scope(env_->isolate());
  ReportException(env_, *this);
  exit(7);
}

}  // namespace zelk
