// The http_parser binding: HTTPParser objects, each one http_parser state record whose
// callbacks become calls of the script functions stored on the object under small integer
// keys. Bytes come from execute(buffer), or straight from a native stream the parser was
// pushed onto with consume(external).
#include <http_parser.h>

#include <cstdlib>
#include <cstring>

#include "binding/binding.h"
#include "buffer/buffer.h"
#include "core/async_wrap-inl.h"
#include "core/env-inl.h"
#include "core/memory_tracker.h"
#include "core/util.h"
#include "net/stream_base.h"
#include "process/process.h"

namespace zelk {
namespace {

using v8::Array;
using v8::Boolean;
using v8::Context;
using v8::EscapableHandleScope;
using v8::Exception;
using v8::External;
using v8::Function;
using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::HandleScope;
using v8::Int32;
using v8::Integer;
using v8::Local;
using v8::MaybeLocal;
using v8::Object;
using v8::String;
using v8::Undefined;
using v8::Value;

// Keys of the script callbacks on a parser object.
constexpr uint32_t kOnHeaders = 0;
constexpr uint32_t kOnHeadersComplete = 1;
constexpr uint32_t kOnBody = 2;
constexpr uint32_t kOnMessageComplete = 3;
constexpr uint32_t kOnExecute = 4;

// Header pairs collected before a batch goes to script.
constexpr size_t kMaxHeaderFieldsCount = 32;

// A text that points into the parser's input while it can and owns a copy once it cannot.
class StringPtr {
 public:
  StringPtr() = default;
  ~StringPtr() { Reset(); }
  StringPtr(const StringPtr&) = delete;
  StringPtr& operator=(const StringPtr&) = delete;

  // Copies the bytes when they still point into input that is about to go away.
  void Save() {
    if (!on_heap_ && size_ > 0) {
      char* copy = Malloc<char>(size_);
      memcpy(copy, str_, size_);
      str_ = copy;
      on_heap_ = true;
    }
  }

  void Reset() {
    if (on_heap_) free(const_cast<char*>(str_));
    on_heap_ = false;
    str_ = nullptr;
    size_ = 0;
  }

  // Appends a piece; a piece that directly continues the bytes held only lengthens them.
  void Update(const char* str, size_t size) {
    if (str_ == nullptr) {
      str_ = str;
    } else if (on_heap_ || str_ + size_ != str) {
      char* joined = Malloc<char>(size_ + size);
      memcpy(joined, str_, size_);
      memcpy(joined + size_, str, size);
      if (on_heap_) free(const_cast<char*>(str_));
      str_ = joined;
      on_heap_ = true;
    }
    size_ += size;
  }

  Local<String> ToString(Environment* env) const {
    if (str_ == nullptr) return String::Empty(env->isolate());
    return Latin1String(env->isolate(), str_, static_cast<int>(size_));
  }

  size_t size() const { return size_; }

 private:
  const char* str_ = nullptr;
  bool on_heap_ = false;
  size_t size_ = 0;
};

class Parser : public AsyncWrap, public StreamListener {
 public:
  Parser(Environment* env, Local<Object> wrap, enum http_parser_type type)
      : AsyncWrap(env, wrap, PROVIDER_HTTPPARSER) {
    MakeWeak();
    Init(type);
    // The header texts alone take some 1.5 KB: the collector learns what a parser it drops
    // gives back.
    env->isolate()->AdjustAmountOfExternalAllocatedMemory(sizeof(*this));
  }
  ~Parser() override {
    env()->isolate()->AdjustAmountOfExternalAllocatedMemory(-static_cast<int64_t>(sizeof(*this)));
  }

  void MemoryInfo(MemoryTracker* tracker) const override {
    tracker->TrackThis(this, sizeof(*this));
    tracker->TrackFieldWithSize("current_buffer", current_buffer_len_);
  }
  std::string MemoryInfoName() const override { return "Parser"; }

  // http_parser's callbacks.
  int on_message_begin() {
    num_fields_ = num_values_ = 0;
    url_.Reset();
    status_message_.Reset();
    return 0;
  }

  int on_url(const char* at, size_t length) {
    url_.Update(at, length);
    return 0;
  }

  int on_status(const char* at, size_t length) {
    status_message_.Update(at, length);
    return 0;
  }

  int on_header_field(const char* at, size_t length) {
    if (num_fields_ == num_values_) {
      // A new name begins; a full batch goes to script first.
      num_fields_++;
      if (num_fields_ == kMaxHeaderFieldsCount) {
        Flush();
        num_fields_ = 1;
        num_values_ = 0;
      }
      fields_[num_fields_ - 1].Reset();
    }
    CHECK_LT(num_fields_, kMaxHeaderFieldsCount);
    CHECK_EQ(num_fields_, num_values_ + 1);
    fields_[num_fields_ - 1].Update(at, length);
    return 0;
  }

  int on_header_value(const char* at, size_t length) {
    if (num_values_ != num_fields_) {
      num_values_++;
      values_[num_values_ - 1].Reset();
    }
    CHECK_LT(num_values_, kMaxHeaderFieldsCount);
    CHECK_EQ(num_values_, num_fields_);
    values_[num_values_ - 1].Update(at, length);
    return 0;
  }

  int on_headers_complete() {
    Local<Value> cb = Callback(kOnHeadersComplete);
    if (!cb->IsFunction()) return 0;

    enum {
      A_VERSION_MAJOR = 0,
      A_VERSION_MINOR,
      A_HEADERS,
      A_METHOD,
      A_URL,
      A_STATUS_CODE,
      A_STATUS_MESSAGE,
      A_UPGRADE,
      A_SHOULD_KEEP_ALIVE,
      A_MAX
    };
    Local<Value> argv[A_MAX];
    Local<Value> undefined = Undefined(env()->isolate());
    for (size_t i = 0; i < arraysize(argv); i++) argv[i] = undefined;

    if (have_flushed_) {
      // The earlier pairs went through kOnHeaders: the rest and the URL follow them.
      Flush();
    } else {
      argv[A_HEADERS] = CreateHeaders();
      if (parser_.type == HTTP_REQUEST) argv[A_URL] = url_.ToString(env());
    }
    // Header lines after this are trailers.
    num_fields_ = num_values_ = 0;

    if (parser_.type == HTTP_REQUEST) {
      argv[A_METHOD] = Integer::NewFromUnsigned(env()->isolate(), parser_.method);
    } else {
      argv[A_STATUS_CODE] = Integer::New(env()->isolate(), parser_.status_code);
      argv[A_STATUS_MESSAGE] = status_message_.ToString(env());
    }
    argv[A_VERSION_MAJOR] = Integer::New(env()->isolate(), parser_.http_major);
    argv[A_VERSION_MINOR] = Integer::New(env()->isolate(), parser_.http_minor);
    argv[A_SHOULD_KEEP_ALIVE] = Boolean::New(env()->isolate(), http_should_keep_alive(&parser_));
    argv[A_UPGRADE] = Boolean::New(env()->isolate(), parser_.upgrade);

    MaybeLocal<Value> head_response;
    {
      // Leaving this callback must not run microtasks or ticks: parsing is still under way.
      Environment::AsyncCallbackScope callback_scope(env());
      head_response = MakeCallback(cb.As<Function>(), arraysize(argv), argv);
    }
    Local<Value> response;
    if (!head_response.ToLocal(&response)) {
      got_exception_ = true;
      return -1;
    }
    // Anything but a number stops the parser with the callback's own error name.
    if (!response->IsNumber()) return -1;
    return static_cast<int>(response->IntegerValue(env()->context()).FromJust());
  }

  // No handle scope of its own: the Buffer made here must live until the execution ends.
  int on_body(const char* at, size_t length) {
    Local<Value> cb = Callback(kOnBody);
    if (!cb->IsFunction()) return 0;
    if (current_buffer_.IsEmpty()) {
      // A stream read: one copy of the whole read serves every body piece in it.
      current_buffer_ =
          Buffer::Copy(env(), current_buffer_data_, current_buffer_len_).ToLocalChecked();
    }
    Local<Value> argv[] = {
        current_buffer_,
        Integer::NewFromUnsigned(env()->isolate(),
                                 static_cast<uint32_t>(at - current_buffer_data_)),
        Integer::NewFromUnsigned(env()->isolate(), static_cast<uint32_t>(length))};
    if (MakeCallback(cb.As<Function>(), arraysize(argv), argv).IsEmpty()) {
      got_exception_ = true;
      return -1;
    }
    return 0;
  }

  int on_message_complete() {
    HandleScope scope(env()->isolate());
    // Trailers.
    if (num_fields_ > 0) Flush();
    Local<Value> cb = Callback(kOnMessageComplete);
    if (!cb->IsFunction()) return 0;
    MaybeLocal<Value> result;
    {
      Environment::AsyncCallbackScope callback_scope(env());
      result = MakeCallback(cb.As<Function>(), 0, nullptr);
    }
    if (result.IsEmpty()) {
      got_exception_ = true;
      return -1;
    }
    return 0;
  }

  // Script methods.
  static void New(const FunctionCallbackInfo<Value>& args) {
    Environment* env = Environment::GetCurrent(args);
    CHECK(args.IsConstructCall());
    new Parser(env, args.This(), TypeArgument(args));
  }

  static void Close(const FunctionCallbackInfo<Value>& args) {
    Parser* parser;
    ASSIGN_OR_RETURN_UNWRAP(&parser, args.Holder());
    delete parser;
  }

  static void Free(const FunctionCallbackInfo<Value>& args) {
    Parser* parser;
    ASSIGN_OR_RETURN_UNWRAP(&parser, args.Holder());
    // The parser stays for reuse; its resource ends here all the same.
    parser->EmitTraceEventDestroy();
    EmitDestroy(parser->env(), parser->get_async_id());
  }

  static void Execute(const FunctionCallbackInfo<Value>& args) {
    Parser* parser;
    ASSIGN_OR_RETURN_UNWRAP(&parser, args.Holder());
    CHECK(parser->current_buffer_.IsEmpty());
    CHECK_EQ(parser->current_buffer_len_, 0);
    CHECK_NULL(parser->current_buffer_data_);
    CHECK(Buffer::HasInstance(args[0]));
    Local<Object> buffer = args[0].As<Object>();
    // Body pieces are offsets into the caller's own Buffer: nothing is copied.
    parser->current_buffer_ = buffer;
    Local<Value> result = parser->Execute(Buffer::Data(buffer), Buffer::Length(buffer));
    if (!result.IsEmpty()) args.GetReturnValue().Set(result);
  }

  static void Finish(const FunctionCallbackInfo<Value>& args) {
    Parser* parser;
    ASSIGN_OR_RETURN_UNWRAP(&parser, args.Holder());
    CHECK(parser->current_buffer_.IsEmpty());
    parser->got_exception_ = false;
    const size_t rv = http_parser_execute(&parser->parser_, &settings, nullptr, 0);
    if (parser->got_exception_) return;
    if (rv != 0) args.GetReturnValue().Set(parser->ParseError(0));
  }

  static void Reinitialize(const FunctionCallbackInfo<Value>& args) {
    Environment* env = Environment::GetCurrent(args);
    const enum http_parser_type type = TypeArgument(args);
    Parser* parser;
    ASSIGN_OR_RETURN_UNWRAP(&parser, args.Holder());
    CHECK_EQ(env, parser->env());
    parser->AsyncReset();
    parser->Init(type);
  }

  template <bool should_pause>
  static void Pause(const FunctionCallbackInfo<Value>& args) {
    Environment* env = Environment::GetCurrent(args);
    Parser* parser;
    ASSIGN_OR_RETURN_UNWRAP(&parser, args.Holder());
    CHECK_EQ(env, parser->env());
    http_parser_pause(&parser->parser_, should_pause);
  }

  static void Consume(const FunctionCallbackInfo<Value>& args) {
    Parser* parser;
    ASSIGN_OR_RETURN_UNWRAP(&parser, args.Holder());
    CHECK(args[0]->IsExternal());
    StreamBase* stream = static_cast<StreamBase*>(args[0].As<External>()->Value());
    CHECK_NOT_NULL(stream);
    stream->PushStreamListener(parser);
  }

  static void Unconsume(const FunctionCallbackInfo<Value>& args) {
    Parser* parser;
    ASSIGN_OR_RETURN_UNWRAP(&parser, args.Holder());
    if (parser->stream_ == nullptr) return;
    parser->stream_->RemoveStreamListener(parser);
  }

  static void GetCurrentBuffer(const FunctionCallbackInfo<Value>& args) {
    Parser* parser;
    ASSIGN_OR_RETURN_UNWRAP(&parser, args.Holder());
    Local<Object> copy;
    if (Buffer::Copy(parser->env(), parser->current_buffer_data_, parser->current_buffer_len_)
            .ToLocal(&copy)) {
      args.GetReturnValue().Set(copy);
    }
  }

  // Reads of a consumed stream.
  uv_buf_t OnStreamAlloc(size_t suggested_size) override {
    // The parser block, held until the read is parsed and its callback has run (the lender's
    // rule 4); a read that finds it out gets a block of its own.
    char* block = env()->read_buffer_lender().Lend(ReadBufferLender::kParserBlock);
    if (block == nullptr) return StreamListener::OnStreamAlloc(suggested_size);
    return uv_buf_init(block, ReadBufferLender::kBlockSize);
  }

  void OnStreamRead(ssize_t nread, const uv_buf_t& buf) override {
    HandleScope scope(env()->isolate());
    // Gives the buffer back on every way out of this function.
    struct ReleaseReadBuffer {
      Environment* env;
      char* base;
      ~ReleaseReadBuffer() {
        if (!env->read_buffer_lender().GiveBack(ReadBufferLender::kParserBlock, base)) free(base);
      }
    } release{env(), buf.base};

    if (nread < 0) {
      // End of stream or an error: the socket's own handler deals with it.
      CHECK_NOT_NULL(previous_listener_);
      previous_listener_->OnStreamRead(nread, uv_buf_init(nullptr, 0));
      return;
    }
    if (nread == 0) return;

    Context::Scope context_scope(env()->context());
    current_buffer_.Clear();
    Local<Value> result = Execute(buf.base, nread);
    if (result.IsEmpty()) return;

    Local<Value> cb = Callback(kOnExecute);
    if (!cb->IsFunction()) return;
    // getCurrentBuffer() reads these while the callback runs.
    current_buffer_len_ = nread;
    current_buffer_data_ = buf.base;
    MakeCallback(cb.As<Function>(), 1, &result).IsEmpty();
    current_buffer_len_ = 0;
    current_buffer_data_ = nullptr;
  }

  static const http_parser_settings settings;

 private:
  static enum http_parser_type TypeArgument(const FunctionCallbackInfo<Value>& args) {
    CHECK(args[0]->IsInt32());
    const int32_t type = args[0].As<Int32>()->Value();
    CHECK(type == HTTP_REQUEST || type == HTTP_RESPONSE);
    return static_cast<enum http_parser_type>(type);
  }

  Local<Value> Callback(uint32_t key) {
    Local<Value> cb;
    if (!object()->Get(env()->context(), key).ToLocal(&cb)) return Undefined(env()->isolate());
    return cb;
  }

  void Init(enum http_parser_type type) {
    http_parser_init(&parser_, type);
    url_.Reset();
    status_message_.Reset();
    num_fields_ = num_values_ = 0;
    have_flushed_ = false;
    got_exception_ = false;
  }

  // The collected pairs as a flat [name, value, ...] array, made in one step (no call into
  // script per few pairs).
  Local<Array> CreateHeaders() {
    Local<Value> pairs[2 * kMaxHeaderFieldsCount];
    for (size_t i = 0; i < num_values_; i++) {
      pairs[2 * i] = fields_[i].ToString(env());
      pairs[2 * i + 1] = values_[i].ToString(env());
    }
    return Array::New(env()->isolate(), pairs, 2 * num_values_);
  }

  // Hands the pairs collected so far and the URL to kOnHeaders.
  void Flush() {
    HandleScope scope(env()->isolate());
    Local<Value> cb = Callback(kOnHeaders);
    if (!cb->IsFunction()) return;
    Local<Value> argv[] = {CreateHeaders(), url_.ToString(env())};
    if (MakeCallback(cb.As<Function>(), arraysize(argv), argv).IsEmpty()) got_exception_ = true;
    url_.Reset();
    have_flushed_ = true;
  }

  Local<Value> ParseError(size_t bytes_parsed) {
    Local<Value> e = Exception::Error(env()->parse_error_string());
    Local<Object> obj = e.As<Object>();
    const char* name = http_errno_name(HTTP_PARSER_ERRNO(&parser_));
    obj->Set(env()->context(), env()->bytes_parsed_string(),
             Integer::NewFromUnsigned(env()->isolate(), static_cast<uint32_t>(bytes_parsed)))
        .Check();
    obj->Set(env()->context(), env()->code_string(), Utf8Internalized(env()->isolate(), name))
        .Check();
    return e;
  }

  // Parses `len` bytes at `data`: the count parsed, a parse error, or empty when a callback
  // threw (the exception stays pending).
  Local<Value> Execute(const char* data, size_t len) {
    EscapableHandleScope scope(env()->isolate());
    current_buffer_len_ = len;
    current_buffer_data_ = data;
    got_exception_ = false;

    const size_t nparsed = http_parser_execute(&parser_, &settings, data, len);

    // No text may point into the input once this returns.
    url_.Save();
    status_message_.Save();
    for (size_t i = 0; i < num_fields_; i++) fields_[i].Save();
    for (size_t i = 0; i < num_values_; i++) values_[i].Save();

    current_buffer_.Clear();
    current_buffer_len_ = 0;
    current_buffer_data_ = nullptr;

    if (got_exception_) return Local<Value>();
    // Past an upgrade the rest of the bytes belong to the new protocol.
    if (!parser_.upgrade && nparsed != len) return scope.Escape(ParseError(nparsed));
    return scope.Escape(Integer::NewFromUnsigned(env()->isolate(), static_cast<uint32_t>(nparsed)));
  }

  http_parser parser_;
  StringPtr fields_[kMaxHeaderFieldsCount];
  StringPtr values_[kMaxHeaderFieldsCount];
  StringPtr url_;
  StringPtr status_message_;
  size_t num_fields_;
  size_t num_values_;
  bool have_flushed_;
  bool got_exception_;
  Local<Object> current_buffer_;
  size_t current_buffer_len_ = 0;
  const char* current_buffer_data_ = nullptr;

  // From the library's record to its Parser.
  template <typename Signature, Signature member>
  struct Proxy;
  template <typename... Args, int (Parser::*member)(Args...)>
  struct Proxy<int (Parser::*)(Args...), member> {
    static int Raw(http_parser* p, Args... args) {
      Parser* parser = ContainerOf(&Parser::parser_, p);
      return (parser->*member)(std::forward<Args>(args)...);
    }
  };
  using DataCall = int (Parser::*)(const char*, size_t);
  using Call = int (Parser::*)();
};

const http_parser_settings Parser::settings = {
    Proxy<Call, &Parser::on_message_begin>::Raw,
    Proxy<DataCall, &Parser::on_url>::Raw,
    Proxy<DataCall, &Parser::on_status>::Raw,
    Proxy<DataCall, &Parser::on_header_field>::Raw,
    Proxy<DataCall, &Parser::on_header_value>::Raw,
    Proxy<Call, &Parser::on_headers_complete>::Raw,
    Proxy<DataCall, &Parser::on_body>::Raw,
    Proxy<Call, &Parser::on_message_complete>::Raw,
    nullptr,  // on_chunk_header
    nullptr,  // on_chunk_complete
};

const char* const kMethodNames[] = {
#define V(num, name, string) #string,
    HTTP_METHOD_MAP(V)
#undef V
};

void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context, void* priv) {
  Environment* env = Environment::GetCurrent(context);
  v8::Isolate* isolate = env->isolate();
  Local<FunctionTemplate> t = env->NewFunctionTemplate(Parser::New);
  t->InstanceTemplate()->SetInternalFieldCount(1);
  Local<String> name = Utf8Internalized(isolate, "HTTPParser");
  t->SetClassName(name);

  const struct {
    const char* name;
    uint32_t value;
  } constants[] = {{"REQUEST", HTTP_REQUEST},  {"RESPONSE", HTTP_RESPONSE},
                   {"kOnHeaders", kOnHeaders}, {"kOnHeadersComplete", kOnHeadersComplete},
                   {"kOnBody", kOnBody},       {"kOnMessageComplete", kOnMessageComplete},
                   {"kOnExecute", kOnExecute}};
  for (const auto& c : constants) {
    t->Set(Utf8Internalized(isolate, c.name), Integer::NewFromUnsigned(isolate, c.value));
  }

  AsyncWrap::AddWrapMethods(env, t);
  env->SetProtoMethod(t, "close", Parser::Close);
  env->SetProtoMethod(t, "free", Parser::Free);
  env->SetProtoMethod(t, "execute", Parser::Execute);
  env->SetProtoMethod(t, "finish", Parser::Finish);
  env->SetProtoMethod(t, "reinitialize", Parser::Reinitialize);
  env->SetProtoMethod(t, "pause", Parser::Pause<true>);
  env->SetProtoMethod(t, "resume", Parser::Pause<false>);
  env->SetProtoMethod(t, "consume", Parser::Consume);
  env->SetProtoMethod(t, "unconsume", Parser::Unconsume);
  env->SetProtoMethod(t, "getCurrentBuffer", Parser::GetCurrentBuffer);
  target->Set(context, name, t->GetFunction(context).ToLocalChecked()).Check();

  Local<Array> methods = Array::New(isolate);
  for (uint32_t i = 0; i < arraysize(kMethodNames); i++) {
    methods->Set(context, i, Utf8Internalized(isolate, kMethodNames[i])).Check();
  }
  target->Set(context, Utf8Internalized(isolate, "methods"), methods).Check();
}

}  // namespace

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(http_parser, Initialize)

}  // namespace zelk
