// The contextify binding: compiled scripts and the source parser.
#include "zelk_contextify.h"

#include <cstring>
#include <memory>

#include "util.h"
#include "zelk-engine-parser.h"
#include "zelk_binding.h"

namespace zelk {
namespace contextify {

using v8::ArrayBuffer;
using v8::Boolean;
using v8::Context;
using v8::Exception;
using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::MaybeLocal;
using v8::NewStringType;
using v8::Object;
using v8::Script;
using v8::ScriptCompiler;
using v8::ScriptOrigin;
using v8::Signature;
using v8::String;
using v8::TryCatch;
using v8::Uint8Array;
using v8::UnboundScript;
using v8::Value;

namespace {

// Marks the script objects among objects with one internal field.
int script_tag;

// Internalized strings are shared by V8, which suits property keys that are looked up again and
// again. ToLocalChecked ends the process if the string can't be made, so pass only short literals.
Local<String> Name(Isolate* isolate, const char* text) {
  return String::NewFromUtf8(isolate, text, NewStringType::kInternalized).ToLocalChecked();
}

// A copy of the engine's cache bytes; the engine's record is released by the caller.
Local<Uint8Array> CopyBytes(Isolate* isolate, const uint8_t* data, size_t length) {
  Local<ArrayBuffer> buffer = ArrayBuffer::New(isolate, length);
  // CreateCachedData passes a null pointer with length 0, and the test keeps that pointer away
  // from memcpy.
  if (length > 0) memcpy(buffer->GetContents().Data(), data, length);
  return Uint8Array::New(buffer, 0, length);
}

void SetFlag(Local<Context> context, Local<Object> target, const char* name, bool value) {
  Isolate* isolate = context->GetIsolate();
  target->Set(context, Name(isolate, name), Boolean::New(isolate, value)).Check();
}

// parse(source): the syntax tree of `source`, or a thrown SyntaxError.
void Parse(const FunctionCallbackInfo<Value>& args) {
  Isolate* isolate = args.GetIsolate();
  Local<Context> context = isolate->GetCurrentContext();
  // A wrong argument type is a mistake in the calling script module, so it aborts the process
  // instead of throwing.
  CHECK(args[0]->IsString());
  Local<Value> tree;
  // An empty result sets no return value, and the exception left pending reaches the calling
  // script.
  if (v8::zelk_ext::ParseSource(context, args[0].As<String>(), Object::New(isolate))
          .ToLocal(&tree)) {
    args.GetReturnValue().Set(tree);
  }
}

void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context, void* priv) {
  ContextifyScript::Init(context, target);
  Isolate* isolate = context->GetIsolate();
  Local<v8::Function> parse = v8::Function::New(context, Parse).ToLocalChecked();
  target->Set(context, Name(isolate, "parse"), parse).Check();
}

}  // namespace

// The instance is owned by its script object, not by C++ code: New creates it and drops the
// pointer, and the weak handle set here deletes it once the object is collected.
ContextifyScript::ContextifyScript(Isolate* isolate, Local<Object> object)
    : object_(isolate, object) {
  object->SetAlignedPointerInInternalField(0, this);
  // The wrapper lives as long as its script object.
  object_.SetWeak(this, WeakCallback, v8::WeakCallbackType::kParameter);
}

ContextifyScript::~ContextifyScript() = default;

// V8 requires a weak handle to be reset by the time its first callback returns. Deleting the
// wrapper does that, because the destructor of object_ resets it, and script_ lets go of the
// compiled script in the same step.
void ContextifyScript::WeakCallback(const v8::WeakCallbackInfo<ContextifyScript>& data) {
  delete data.GetParameter();
}

// Tells a script object from others by its internal fields alone, so properties or prototypes
// changed by script make no difference.
ContextifyScript* ContextifyScript::Unwrap(Local<Value> receiver) {
  if (!receiver->IsObject()) return nullptr;
  Local<Object> object = receiver.As<Object>();
  // This has to come before field 1 is read, since V8 treats an out-of-range internal field as a
  // fatal error. An object with a single field stops here.
  if (object->InternalFieldCount() < 2) return nullptr;
  // Only the address of script_tag counts, not its value: no other object in the process can have
  // the same one.
  if (object->GetAlignedPointerFromInternalField(1) != &script_tag) return nullptr;
  return static_cast<ContextifyScript*>(object->GetAlignedPointerFromInternalField(0));
}

void ContextifyScript::Init(Local<Context> context, Local<Object> target) {
  Isolate* isolate = context->GetIsolate();
  Local<String> class_name = Name(isolate, "ContextifyScript");
  Local<FunctionTemplate> tmpl = FunctionTemplate::New(isolate, New);
  // Field 0 holds the wrapper and field 1 the tag. New and Unwrap rely on this layout, so change
  // all three together.
  tmpl->InstanceTemplate()->SetInternalFieldCount(2);
  tmpl->SetClassName(class_name);
  // With the signature, V8 itself throws a TypeError for a receiver not made from this template,
  // before either callback runs.
  Local<Signature> signature = Signature::New(isolate, tmpl);
  tmpl->PrototypeTemplate()->Set(
      Name(isolate, "createCachedData"),
      FunctionTemplate::New(isolate, CreateCachedData, Local<Value>(), signature));
  tmpl->PrototypeTemplate()->Set(
      Name(isolate, "runInThisContext"),
      FunctionTemplate::New(isolate, RunInThisContext, Local<Value>(), signature));
  target->Set(context, class_name, tmpl->GetFunction(context).ToLocalChecked()).Check();
}

// new ContextifyScript(code, filename[, lineOffset, columnOffset, cachedData,
//                      produceCachedData, parsingContext])
void ContextifyScript::New(const FunctionCallbackInfo<Value>& args) {
  Isolate* isolate = args.GetIsolate();
  Local<Context> context = isolate->GetCurrentContext();
  CHECK(args.IsConstructCall());
  const int argc = args.Length();
  CHECK_GE(argc, 2);
  CHECK(args[0]->IsString());
  CHECK(args[1]->IsString());
  Local<String> code = args[0].As<String>();
  Local<String> filename = args[1].As<String>();

  Local<Integer> line_offset = Integer::New(isolate, 0);
  Local<Integer> column_offset = Integer::New(isolate, 0);
  Local<Uint8Array> cached_data_buf;
  bool produce_cached_data = false;
  // The optional arguments come all together or not at all: 2 or 7 arguments pass, while 3 abort
  // at the next check.
  if (argc > 2) {
    CHECK_EQ(argc, 7);
    CHECK(args[2]->IsNumber());
    CHECK(args[3]->IsNumber());
    // FromJust can't fail here, because the value is known to be a number and its conversion runs
    // no script. A fraction is cut off, so 2.7 becomes 2.
    line_offset = Integer::New(isolate, args[2]->Int32Value(context).FromJust());
    column_offset = Integer::New(isolate, args[3]->Int32Value(context).FromJust());
    if (!args[4]->IsUndefined()) {
      CHECK(args[4]->IsUint8Array());
      cached_data_buf = args[4].As<Uint8Array>();
    }
    CHECK(args[5]->IsBoolean());
    produce_cached_data = args[5]->IsTrue();
    // Scripts compiled for another context come with the script contexts of vm.
    CHECK(args[6]->IsUndefined());
  }

  Local<Object> self = args.This();
  self->SetAlignedPointerInInternalField(1, &script_tag);
  // No delete is needed on the failure path below: if compilation throws, the wrapper stays with
  // an empty script_ and goes when its object is collected.
  ContextifyScript* contextify_script = new ContextifyScript(isolate, self);

  // The bytes stay the caller's; the engine only reads them while compiling.
  ScriptCompiler::CachedData* cached_data = nullptr;
  if (!cached_data_buf.IsEmpty()) {
    // A view may start inside a larger buffer, so its offset is added. For a view at offset 512 of
    // an 8192-byte buffer, the cache begins at byte 512, not at the start of the buffer.
    const uint8_t* data =
        static_cast<const uint8_t*>(cached_data_buf->Buffer()->GetContents().Data()) +
        cached_data_buf->ByteOffset();
    cached_data =
        new ScriptCompiler::CachedData(data, static_cast<int>(cached_data_buf->ByteLength()));
  }
  ScriptOrigin origin(filename, line_offset, column_offset);
  // Source takes ownership of the cached_data record, though not of the bytes it points to. The
  // record therefore must not be deleted here, and it stays readable until this function returns.
  ScriptCompiler::Source source(code, origin, cached_data);
  ScriptCompiler::CompileOptions options = cached_data == nullptr
                                               ? ScriptCompiler::kNoCompileOptions
                                               : ScriptCompiler::kConsumeCodeCache;

  TryCatch try_catch(isolate);
  Local<UnboundScript> unbound;
  if (!ScriptCompiler::CompileUnboundScript(isolate, &source, options).ToLocal(&unbound)) {
    // Without the rethrow, the TryCatch would swallow the syntax error when it goes out of scope,
    // and the constructor would seem to have succeeded.
    try_catch.ReThrow();
    return;
  }
  contextify_script->script_.Reset(isolate, unbound);

  // A rejected cache is no failure: V8 then compiles from the source, and the flag only tells the
  // caller that its bytes are stale. When cached data is given, a request to produce some is
  // ignored.
  if (cached_data != nullptr) {
    SetFlag(context, self, "cachedDataRejected", source.GetCachedData()->rejected);
  } else if (produce_cached_data) {
    std::unique_ptr<ScriptCompiler::CachedData> cache(ScriptCompiler::CreateCodeCache(unbound));
    // When nothing was produced, cachedData is left undefined and cachedDataProduced is false.
    bool produced = cache != nullptr && cache->length > 0;
    if (produced) {
      self->Set(context, Name(isolate, "cachedData"),
                CopyBytes(isolate, cache->data, static_cast<size_t>(cache->length)))
          .Check();
    }
    SetFlag(context, self, "cachedDataProduced", produced);
  }
}

// Serializes the script anew on each call, so functions V8 has compiled lazily since the last call
// can be included.
void ContextifyScript::CreateCachedData(const FunctionCallbackInfo<Value>& args) {
  ContextifyScript* wrapped = Unwrap(args.This());
  if (wrapped == nullptr || wrapped->script_.IsEmpty()) return;
  Isolate* isolate = args.GetIsolate();
  Local<UnboundScript> unbound = wrapped->script_.Get(isolate);
  std::unique_ptr<ScriptCompiler::CachedData> cache(ScriptCompiler::CreateCodeCache(unbound));
  // The caller gets an empty array here, not undefined.
  if (cache == nullptr) return args.GetReturnValue().Set(CopyBytes(isolate, nullptr, 0));
  args.GetReturnValue().Set(CopyBytes(isolate, cache->data, static_cast<size_t>(cache->length)));
}

// runInThisContext(timeout, displayErrors, breakOnSigint)
void ContextifyScript::RunInThisContext(const FunctionCallbackInfo<Value>& args) {
  Isolate* isolate = args.GetIsolate();
  CHECK_EQ(args.Length(), 3);
  CHECK(args[0]->IsNumber());
  CHECK(args[1]->IsBoolean());
  CHECK(args[2]->IsBoolean());
  Local<Context> context = isolate->GetCurrentContext();
  int64_t timeout = args[0]->IntegerValue(context).FromJust();
  // A timeout of -1 means no limit. So (-1, true, false) goes on to run, while a timeout of 50, or
  // true as the last argument, throws.
  if (timeout != -1 || args[2]->IsTrue()) {
    // Time limits and SIGINT come with the watchdogs; running without them would ignore the
    // caller's limit.
    isolate->ThrowException(Exception::Error(
        Name(isolate, "Script time limits and SIGINT interruption are not available.")));
    return;
  }

  ContextifyScript* wrapped = Unwrap(args.This());
  if (wrapped == nullptr || wrapped->script_.IsEmpty()) {
    isolate->ThrowException(Exception::TypeError(
        Name(isolate, "Script methods can only be called on script instances.")));
    return;
  }
  // The stored script belongs to no context. Binding ties it to the caller's current one, whose
  // globals the code then sees.
  Local<Script> script = wrapped->script_.Get(isolate)->BindToCurrentContext();
  TryCatch try_catch(isolate);
  Local<Value> result;
  if (!script->Run(context).ToLocal(&result)) {
    try_catch.ReThrow();
    return;
  }
  args.GetReturnValue().Set(result);
}

}  // namespace contextify

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(contextify, contextify::Initialize)

}  // namespace zelk
