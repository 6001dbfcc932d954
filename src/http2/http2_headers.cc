// Header lists both ways: the packed string script hands to a submission becomes one nghttp2
// name/value array, and a received block reaches script as one flat array of one-byte strings.
#include <cstring>

#include "http2/http2.h"

namespace zelk {
namespace http2 {

using v8::Array;
using v8::Context;
using v8::Function;
using v8::HandleScope;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::String;
using v8::Value;

namespace {

// Values pushed onto the header array per call into script.
constexpr size_t kPushBatch = 16;

// Names up to this length are made unique strings: they repeat from request to request.
constexpr size_t kInternalizedNameLength = 63;

Local<String> HeaderString(Environment* env, nghttp2_rcbuf* buf, bool is_name) {
  Isolate* isolate = env->isolate();
  const nghttp2_vec vec = nghttp2_rcbuf_get_buf(buf);
  const char* data = reinterpret_cast<const char*>(vec.base);
  const int length = static_cast<int>(vec.len);
  if (nghttp2_rcbuf_is_static(buf)) {
    // HPACK's static table: each entry becomes one string per isolate.
    auto& cache = env->isolate_data()->http2_static_strs;
    auto it = cache.find(buf);
    if (it != cache.end()) return it->second.Get(isolate);
    Local<String> str = Latin1Internalized(isolate, data, length);
    cache[buf].Set(isolate, str);
    return str;
  }
  Local<String> str;
  if (length == 0) {
    str = String::Empty(isolate);
  } else if (is_name && vec.len <= kInternalizedNameLength) {
    str = Latin1Internalized(isolate, data, length);
  } else {
    // A copy: the engine's own external strings are two-byte and would double the memory.
    str = Latin1String(isolate, data, length);
  }
  nghttp2_rcbuf_decref(buf);
  return str;
}

}  // namespace

Local<String> HeaderNameString(Environment* env, nghttp2_rcbuf* buf) {
  return HeaderString(env, buf, true);
}

Local<String> HeaderValueString(Environment* env, nghttp2_rcbuf* buf) {
  return HeaderString(env, buf, false);
}

Headers::Headers(Isolate* isolate, Local<Context> context, Local<Array> headers) {
  Local<Value> header_string = headers->Get(context, 0).ToLocalChecked();
  Local<Value> header_count = headers->Get(context, 1).ToLocalChecked();
  CHECK(header_string->IsString());
  const size_t announced = header_count->Uint32Value(context).FromJust();
  Local<String> text = header_string.As<String>();
  const size_t text_length = text->Length();

  if (announced == 0) {
    CHECK_EQ(text_length, 0);
    return;
  }

  // One block: the entries at the first aligned address, the copied text right behind them.
  buf_.AllocateSufficientStorage(announced * sizeof(nghttp2_nv) + text_length +
                                 alignof(nghttp2_nv) - 1);
  const uintptr_t base = reinterpret_cast<uintptr_t>(*buf_);
  const uintptr_t aligned =
      (base + alignof(nghttp2_nv) - 1) & ~static_cast<uintptr_t>(alignof(nghttp2_nv) - 1);
  alignment_offset_ = aligned - base;
  nghttp2_nv* const nva = reinterpret_cast<nghttp2_nv*>(*buf_ + alignment_offset_);
  char* const contents = *buf_ + alignment_offset_ + announced * sizeof(nghttp2_nv);
  CHECK_LE(contents + text_length, *buf_ + buf_.length());
  CHECK_EQ(text->WriteOneByte(isolate, reinterpret_cast<uint8_t*>(contents), 0,
                              static_cast<int>(text_length), String::NO_NULL_TERMINATION),
           static_cast<int>(text_length));

  const char* p = contents;
  const char* const end = contents + text_length;
  size_t n = 0;
  while (p < end) {
    if (n == announced) {
      // More pairs than announced: a NUL inside a name or value. One pair that nghttp2 refuses
      // makes the whole list fail.
      static uint8_t zero = '\0';
      nva[0] = {&zero, &zero, 1, 1, NGHTTP2_NV_FLAG_NONE};
      count_ = 1;
      return;
    }
    const char* name_end = static_cast<const char*>(memchr(p, '\0', end - p));
    if (name_end == nullptr) break;
    const char* value = name_end + 1;
    const char* value_end = static_cast<const char*>(memchr(value, '\0', end - value));
    if (value_end == nullptr) break;
    nva[n].name = reinterpret_cast<uint8_t*>(const_cast<char*>(p));
    nva[n].namelen = name_end - p;
    nva[n].value = reinterpret_cast<uint8_t*>(const_cast<char*>(value));
    nva[n].valuelen = value_end - value;
    nva[n].flags = NGHTTP2_NV_FLAG_NONE;
    n++;
    p = value_end + 1;
  }
  // Fewer pairs than announced: only those present go to nghttp2.
  count_ = n;
}

void Http2Session::HandleHeadersFrame(const nghttp2_frame* frame) {
  Environment* env = this->env();
  Isolate* isolate = env->isolate();
  HandleScope handle_scope(isolate);
  Local<Context> context = env->context();
  Context::Scope context_scope(context);

  const int32_t id = frame->hd.type == NGHTTP2_PUSH_PROMISE ? frame->push_promise.promised_stream_id
                                                            : frame->hd.stream_id;
  Debug(this, "handle headers frame for stream %d", id);
  Http2Stream* stream = FindStream(id);
  if (stream == nullptr || stream->IsDestroyed()) return;

  std::vector<nghttp2_header> headers(stream->move_headers());
  stream->current_headers_length_ = 0;

  Local<Array> holder = Array::New(isolate);
  Local<Function> push = env->push_values_to_array_function();
  Local<Value> argv[kPushBatch];
  size_t n = 0;
  bool failed = false;
  while (n < headers.size()) {
    size_t j = 0;
    while (n < headers.size() && j < kPushBatch) {
      argv[j++] = HeaderNameString(env, headers[n].name);
      argv[j++] = HeaderValueString(env, headers[n].value);
      n++;
    }
    if (push->Call(context, holder, static_cast<int>(j), argv).IsEmpty()) {
      failed = true;
      break;
    }
  }
  if (failed) {
    for (; n < headers.size(); n++) {
      nghttp2_rcbuf_decref(headers[n].name);
      nghttp2_rcbuf_decref(headers[n].value);
    }
    return;
  }

  Local<Value> args[] = {stream->object(), Integer::New(isolate, id),
                         Integer::New(isolate, stream->headers_category()),
                         Integer::New(isolate, frame->hd.flags), holder};
  CallScript(this, env->onheaders_string(), arraysize(args), args);
}

}  // namespace http2
}  // namespace zelk
