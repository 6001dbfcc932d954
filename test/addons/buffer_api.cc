// Uses the native Buffer interface and the encoding functions the way an addon does, through
// the public headers and the symbols the executable exports.
#include <cstdlib>
#include <cstring>
#include <string>

#include "addon_util.h"
#include "buffer/buffer.h"

namespace {

using v8::FunctionCallbackInfo;
using v8::Local;
using v8::Value;

// Gives scripts functions that create buffers from different kinds of memory, inspect them and
// convert between bytes and text. Initialize sets them on exports; the creating ones pass their
// result through Return, while the others set a number, string or false directly. The only state
// that changes between calls is this counter: the callback made in External raises it and Released
// reports it, so a script can see that lent memory was given back.
int released = 0;
// Static storage, so the release callback has nothing to free. External lends only the first 4
// bytes, "held".
char caller_memory[] = "held by the addon";

void Return(const FunctionCallbackInfo<Value>& args, v8::MaybeLocal<v8::Object> buffer) {
  Local<v8::Object> result;
  // An empty handle leaves the return value unset instead of ending the process, as ToLocalChecked
  // would.
  if (buffer.ToLocal(&result)) args.GetReturnValue().Set(result);
}

// make(n), copy(), owned(), fromString(text, encoding), external()
void Make(const FunctionCallbackInfo<Value>& args) {
  size_t n =
      static_cast<size_t>(args[0]->NumberValue(args.GetIsolate()->GetCurrentContext()).FromJust());
  Return(args, zelk::Buffer::New(args.GetIsolate(), n));
}

void Copy(const FunctionCallbackInfo<Value>& args) {
  // The length 3 leaves out the literal's terminating zero.
  Return(args, zelk::Buffer::Copy(args.GetIsolate(), "abc", 3));
}

void Owned(const FunctionCallbackInfo<Value>& args) {
  // Heap memory, handed over without a release callback and not freed here, in contrast to
  // External.
  char* data = static_cast<char*>(malloc(4));
  memcpy(data, "wxyz", 4);
  Return(args, zelk::Buffer::New(args.GetIsolate(), data, 4));
}

void FromString(const FunctionCallbackInfo<Value>& args) {
  v8::Isolate* isolate = args.GetIsolate();
  zelk::encoding enc = zelk::ParseEncoding(isolate, args[1], zelk::UTF8);
  Return(args, zelk::Buffer::New(isolate, args[0].As<v8::String>(), enc));
}

void External(const FunctionCallbackInfo<Value>& args) {
  auto release = [](char* data, void* hint) {
    // Counts only when both the data pointer and the hint come back unchanged, so a release with
    // wrong arguments shows as a missing count.
    if (data == caller_memory && hint == &released) released++;
  };
  Return(args, zelk::Buffer::New(args.GetIsolate(), caller_memory, 4, release, &released));
}

void Released(const FunctionCallbackInfo<Value>& args) {
  args.GetReturnValue().Set(released);
}

// view(value): "length:first byte" of any view, or false.
void View(const FunctionCallbackInfo<Value>& args) {
  // Length and Data are asked only once the value is known to be a view.
  if (!zelk::Buffer::HasInstance(args[0])) return args.GetReturnValue().Set(false);
  size_t length = zelk::Buffer::Length(args[0]);
  // The unsigned cast keeps high bytes positive: 0xff gives 255, not -1, which stands for an empty
  // view. The bytes of "abc" give "3:97".
  int first = length > 0 ? static_cast<unsigned char>(zelk::Buffer::Data(args[0])[0]) : -1;
  std::string text = std::to_string(length) + ":" + std::to_string(first);
  args.GetReturnValue().Set(addon_test::Str(args.GetIsolate(), text.c_str()));
}

// encode(view, encoding), decodeWrite(text, encoding) as the bytes' string, decodeBytes(...)
void Encode(const FunctionCallbackInfo<Value>& args) {
  v8::Isolate* isolate = args.GetIsolate();
  zelk::encoding enc = zelk::ParseEncoding(isolate, args[1], zelk::LATIN1);
  args.GetReturnValue().Set(
      zelk::Encode(isolate, zelk::Buffer::Data(args[0]), zelk::Buffer::Length(args[0]), enc));
}

void DecodeBytes(const FunctionCallbackInfo<Value>& args) {
  v8::Isolate* isolate = args.GetIsolate();
  zelk::encoding enc = zelk::ParseEncoding(isolate, args[1], zelk::LATIN1);
  args.GetReturnValue().Set(static_cast<double>(zelk::DecodeBytes(isolate, args[0], enc)));
}

void DecodeWrite(const FunctionCallbackInfo<Value>& args) {
  v8::Isolate* isolate = args.GetIsolate();
  zelk::encoding enc = zelk::ParseEncoding(isolate, args[1], zelk::LATIN1);
  char out[16];
  ssize_t n = zelk::DecodeWrite(isolate, out, sizeof(out), args[0], enc);
  // A negative count becomes 0 and so yields an empty string. LATIN1 maps each byte to one
  // character, so the script can compare the written bytes exactly.
  args.GetReturnValue().Set(zelk::Encode(isolate, out, n < 0 ? 0 : n, zelk::LATIN1));
}

void Initialize(Local<v8::Object> exports, Local<Value> module, Local<v8::Context> context,
                void* priv) {
  v8::Isolate* isolate = context->GetIsolate();
  const struct {
    const char* name;
    v8::FunctionCallback callback;
  } methods[] = {{"make", Make},
                 {"copy", Copy},
                 {"owned", Owned},
                 {"fromString", FromString},
                 {"external", External},
                 {"released", Released},
                 {"view", View},
                 {"encode", Encode},
                 {"decodeBytes", DecodeBytes},
                 {"decodeWrite", DecodeWrite}};
  for (const auto& m : methods) {
    exports
        ->Set(context, addon_test::Str(isolate, m.name),
              v8::Function::New(context, m.callback).ToLocalChecked())
        .Check();
  }
}

}  // namespace

ZELK_MODULE_CONTEXT_AWARE(buffer_api, Initialize)
