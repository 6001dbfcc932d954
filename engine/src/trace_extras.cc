// The trace functions of a context's extras binding object: isTraceCategoryEnabled(category)
// and trace(phase, category, name, id, data), which record through the platform's tracing
// controller. Without a platform nothing is enabled.
#include <string>

#include "api_internal.h"
#include "v8-platform.h"

namespace v8 {
namespace internal {
namespace {

// Turns script calls into trace events. Both script functions first go through CategoryEnabled,
// whose null result means that an exception has been thrown and the caller must just return. Trace
// checks its other arguments and serializes the data only when the category's byte is nonzero, so
// a call for a disabled category does none of that work. InstallTraceFunctions puts both on the
// extras object.
constexpr unsigned int kFlagCopy = 1 << 0;
constexpr unsigned int kFlagHasId = 1 << 1;
constexpr uint8_t kTypeConvertable = 8;

// A JSON text handed to the trace as it stands.
class JSONTraceValue : public ConvertableToTraceFormat {
 public:
  explicit JSONTraceValue(std::string text) : text_(std::move(text)) {}
  void AppendAsTraceFormat(std::string* out) const override { *out += text_; }

 private:
  std::string text_;
};

TracingController* Controller() {
  Platform* platform = GetPlatform();
  return platform == nullptr ? nullptr : platform->GetTracingController();
}

void ThrowTypeError(Isolate* isolate, const char* message) {
  isolate->ThrowException(Exception::TypeError(
      String::NewFromUtf8(isolate, message, NewStringType::kNormal).ToLocalChecked()));
}

// The enabled byte of a category group (a string), or null after throwing.
const uint8_t* CategoryEnabled(Isolate* isolate, Local<Value> category) {
  if (!category->IsString()) {
    ThrowTypeError(isolate, "Trace event category must be a string.");
    return nullptr;
  }
  // Static, as callers read the byte through the pointer after this returns.
  static const uint8_t kOff = 0;
  TracingController* controller = Controller();
  if (controller == nullptr) return &kOff;
  String::Utf8Value group(isolate, category);
  return controller->GetCategoryGroupEnabled(*group);
}

void IsTraceCategoryEnabled(const FunctionCallbackInfo<Value>& args) {
  const uint8_t* enabled = CategoryEnabled(args.GetIsolate(), args[0]);
  if (enabled != nullptr) args.GetReturnValue().Set(*enabled != 0);
}

void Trace(const FunctionCallbackInfo<Value>& args) {
  Isolate* isolate = args.GetIsolate();
  Local<Context> context = isolate->GetCurrentContext();
  const uint8_t* enabled = CategoryEnabled(isolate, args[1]);
  if (enabled == nullptr) return;
  // Comes before the other checks: with the category off, even a call with a bad phase or name
  // returns false and throws nothing.
  if (*enabled == 0) return args.GetReturnValue().Set(false);
  if (!args[0]->IsNumber()) return ThrowTypeError(isolate, "Trace event phase must be a number.");
  if (!args[2]->IsString()) return ThrowTypeError(isolate, "Trace event name must be a string.");
  // The name's text sits in a local buffer that dies on return, so the event has to copy it.
  unsigned int flags = kFlagCopy;
  int32_t id = 0;
  if (!args[3]->IsNullOrUndefined()) {
    if (!args[3]->IsNumber()) return ThrowTypeError(isolate, "Trace event id must be a number.");
    // Tells an id of 0 from no id, as `id` is 0 in both cases.
    flags |= kFlagHasId;
    id = args[3]->Int32Value(context).FromJust();
  }
  if (args[2].As<String>()->Length() == 0)
    return ThrowTypeError(isolate, "Trace event name must not be an empty string.");
  String::Utf8Value name(isolate, args[2]);

  // One more argument, "data": any value JSON can carry.
  const char* arg_name = "data";
  uint8_t arg_type = kTypeConvertable;
  uint64_t arg_value = 0;
  std::unique_ptr<ConvertableToTraceFormat> data;
  // A missing argument reads as undefined and adds nothing, while null is recorded as the JSON
  // text null.
  if (!args[4]->IsUndefined()) {
    Local<String> json;
    // Can run script, such as a toJSON method, and can fail, as on a cyclic object; the exception
    // is then left to the caller and no event is added.
    if (!JSON::Stringify(context, args[4]).ToLocal(&json)) return;
    String::Utf8Value text(isolate, json);
    data.reset(new JSONTraceValue(std::string(*text, text.length())));
  }
  // The cast to char keeps the low byte: 66 gives 'B', and so does 322, which is 256 + 66.
  const int32_t phase = args[0]->Int32Value(context).FromJust();
  TracingController* controller = Controller();
  // The id is widened with its sign, so -1 becomes 0xFFFFFFFFFFFFFFFF.
  controller->AddTraceEvent(static_cast<char>(phase), enabled, *name, nullptr,
                            static_cast<uint64_t>(static_cast<int64_t>(id)), 0, data ? 1 : 0,
                            &arg_name, &arg_type, &arg_value, data ? &data : nullptr, flags);
  args.GetReturnValue().Set(true);
}

// kThrow makes `new` on the function throw instead of running the callback.
void SetFunction(Local<Context> context, Local<Object> target, const char* name,
                 FunctionCallback callback) {
  Isolate* isolate = context->GetIsolate();
  Local<String> key =
      String::NewFromUtf8(isolate, name, NewStringType::kInternalized).ToLocalChecked();
  Local<Function> function =
      Function::New(context, callback, Local<Value>(), 0, ConstructorBehavior::kThrow)
          .ToLocalChecked();
  function->SetName(key);
  target->Set(context, key, function).FromJust();
}

}  // namespace

void InstallTraceFunctions(Local<Context> context, Local<Object> extras) {
  SetFunction(context, extras, "isTraceCategoryEnabled", IsTraceCategoryEnabled);
  SetFunction(context, extras, "trace", Trace);
}

}  // namespace internal
}  // namespace v8
