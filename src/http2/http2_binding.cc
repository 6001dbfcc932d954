// The http2 binding: the shared state block, the session and stream classes, the ping and
// settings classes, the SETTINGS helpers, and the constants the scripts take all HTTP/2
// vocabulary from.
#include "binding/binding.h"
#include "http2/http2.h"
#include "net/stream_base-inl.h"

namespace zelk {
namespace http2 {

using v8::Array;
using v8::Context;
using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::Object;
using v8::PropertyAttribute;
using v8::String;
using v8::Value;

// One allocation of sizeof(Layout) bytes backs the whole object, and each other member is a typed
// view placed at its field's offset in it. The views take root_buffer as an argument, so it has to
// be declared before them in the class, because C++ initialises members in declaration order and
// not in the order written here. The lengths must agree with the arrays in Layout. The options and
// settings views are sized by the index of their flags slot plus one, which makes that slot the
// last element: a flags index of 9 would give 10 elements.
Http2State::Http2State(Isolate* isolate)
    : root_buffer(isolate, sizeof(Layout)),
      session_state_buffer(isolate, offsetof(Layout, session_state), IDX_SESSION_STATE_COUNT,
                           root_buffer),
      stream_state_buffer(isolate, offsetof(Layout, stream_state), IDX_STREAM_STATE_COUNT,
                          root_buffer),
      stream_stats_buffer(isolate, offsetof(Layout, stream_stats), IDX_STREAM_STATS_COUNT,
                          root_buffer),
      session_stats_buffer(isolate, offsetof(Layout, session_stats), IDX_SESSION_STATS_COUNT,
                           root_buffer),
      padding_buffer(isolate, offsetof(Layout, padding), PADDING_BUF_FIELD_COUNT, root_buffer),
      options_buffer(isolate, offsetof(Layout, options), IDX_OPTIONS_FLAGS + 1, root_buffer),
      settings_buffer(isolate, offsetof(Layout, settings), IDX_SETTINGS_FLAGS + 1, root_buffer) {}

namespace {

// This list and the ones below take a macro V and apply it to each entry, so one list can generate
// different code at each place that expands it. Here the entry is both the script name and the C++
// expression for its value, so the numbers come from the nghttp2 header and are not repeated.
#define HTTP2_SESSION_TYPES(V) \
  V(NGHTTP2_SESSION_SERVER)    \
  V(NGHTTP2_SESSION_CLIENT)

// A state added here reaches script through MakeConstants with no other edit, provided the name is
// a constant that the included headers declare.
#define HTTP2_STREAM_STATES(V)               \
  V(NGHTTP2_STREAM_STATE_IDLE)               \
  V(NGHTTP2_STREAM_STATE_OPEN)               \
  V(NGHTTP2_STREAM_STATE_RESERVED_LOCAL)     \
  V(NGHTTP2_STREAM_STATE_RESERVED_REMOTE)    \
  V(NGHTTP2_STREAM_STATE_HALF_CLOSED_LOCAL)  \
  V(NGHTTP2_STREAM_STATE_HALF_CLOSED_REMOTE) \
  V(NGHTTP2_STREAM_STATE_CLOSED)

// This list is expanded twice: MakeConstants maps name to number, and MakeNameForErrorCode maps
// number back to name. The 14 codes run from 0 to 13 without a gap, which keeps the reverse array
// dense. A much larger code added here would still work as an index but would leave holes before
// it.
#define HTTP2_ERROR_CODES(V)     \
  V(NGHTTP2_NO_ERROR)            \
  V(NGHTTP2_PROTOCOL_ERROR)      \
  V(NGHTTP2_INTERNAL_ERROR)      \
  V(NGHTTP2_FLOW_CONTROL_ERROR)  \
  V(NGHTTP2_SETTINGS_TIMEOUT)    \
  V(NGHTTP2_STREAM_CLOSED)       \
  V(NGHTTP2_FRAME_SIZE_ERROR)    \
  V(NGHTTP2_REFUSED_STREAM)      \
  V(NGHTTP2_CANCEL)              \
  V(NGHTTP2_COMPRESSION_ERROR)   \
  V(NGHTTP2_CONNECT_ERROR)       \
  V(NGHTTP2_ENHANCE_YOUR_CALM)   \
  V(NGHTTP2_INADEQUATE_SECURITY) \
  V(NGHTTP2_HTTP_1_1_REQUIRED)

// For the built-in scripts only: readable by name, left out when the object is listed.
#define HTTP2_HIDDEN_CONSTANTS(V)        \
  V(NGHTTP2_HCAT_REQUEST)                \
  V(NGHTTP2_HCAT_RESPONSE)               \
  V(NGHTTP2_HCAT_PUSH_RESPONSE)          \
  V(NGHTTP2_HCAT_HEADERS)                \
  V(NGHTTP2_NV_FLAG_NONE)                \
  V(NGHTTP2_NV_FLAG_NO_INDEX)            \
  V(NGHTTP2_ERR_DEFERRED)                \
  V(NGHTTP2_ERR_STREAM_ID_NOT_AVAILABLE) \
  V(NGHTTP2_ERR_INVALID_ARGUMENT)        \
  V(NGHTTP2_ERR_STREAM_CLOSED)           \
  V(STREAM_OPTION_EMPTY_PAYLOAD)         \
  V(STREAM_OPTION_GET_TRAILERS)

// The DEFAULT_SETTINGS and frame size names are declared only after this macro. That is fine
// because a macro body is not looked up until it is expanded, which happens in MakeConstants,
// below the declarations. The error code in this list is negative, unlike the flags and settings
// identifiers, so whatever carries these values must be signed.
#define HTTP2_OTHER_CONSTANTS(V)             \
  V(NGHTTP2_ERR_FRAME_SIZE_ERROR)            \
  V(NGHTTP2_FLAG_NONE)                       \
  V(NGHTTP2_FLAG_END_STREAM)                 \
  V(NGHTTP2_FLAG_END_HEADERS)                \
  V(NGHTTP2_FLAG_ACK)                        \
  V(NGHTTP2_FLAG_PADDED)                     \
  V(NGHTTP2_FLAG_PRIORITY)                   \
  V(DEFAULT_SETTINGS_HEADER_TABLE_SIZE)      \
  V(DEFAULT_SETTINGS_ENABLE_PUSH)            \
  V(DEFAULT_SETTINGS_INITIAL_WINDOW_SIZE)    \
  V(DEFAULT_SETTINGS_MAX_FRAME_SIZE)         \
  V(MAX_MAX_FRAME_SIZE)                      \
  V(MIN_MAX_FRAME_SIZE)                      \
  V(MAX_INITIAL_WINDOW_SIZE)                 \
  V(NGHTTP2_DEFAULT_WEIGHT)                  \
  V(NGHTTP2_SETTINGS_HEADER_TABLE_SIZE)      \
  V(NGHTTP2_SETTINGS_ENABLE_PUSH)            \
  V(NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS) \
  V(NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE)    \
  V(NGHTTP2_SETTINGS_MAX_FRAME_SIZE)         \
  V(NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE)   \
  V(PADDING_STRATEGY_NONE)                   \
  V(PADDING_STRATEGY_ALIGNED)                \
  V(PADDING_STRATEGY_MAX)                    \
  V(PADDING_STRATEGY_CALLBACK)

// The setting defaults and bounds, by their script names.
constexpr uint32_t DEFAULT_SETTINGS_HEADER_TABLE_SIZE = 4096;
// Push is an on or off setting carried as a number, so 1 means enabled.
constexpr uint32_t DEFAULT_SETTINGS_ENABLE_PUSH = 1;
// This is 2^16 - 1, the flow-control window a stream starts with until a SETTINGS frame changes
// it.
constexpr uint32_t DEFAULT_SETTINGS_INITIAL_WINDOW_SIZE = 65535;
// This is 2^14, the same number as MIN_MAX_FRAME_SIZE: the protocol default is also the lowest
// limit a peer may announce, so the setting can only raise it.
constexpr uint32_t DEFAULT_SETTINGS_MAX_FRAME_SIZE = 16384;
// This is 2^24 - 1, the largest length that fits the 24-bit length field of a frame header.
constexpr uint32_t MAX_MAX_FRAME_SIZE = 16777215;
// A SETTINGS value for the frame size is valid from this number up to MAX_MAX_FRAME_SIZE, both
// ends included.
constexpr uint32_t MIN_MAX_FRAME_SIZE = 16384;
// This is 2^31 - 1, the largest flow-control window the protocol allows. It still fits a signed
// 32-bit integer, and one more would not.
constexpr uint32_t MAX_INITIAL_WINDOW_SIZE = 2147483647;

// Each entry pairs an identifier with the header text, because a hyphen or a leading colon cannot
// appear in a C++ identifier. MakeConstants adds the prefix, so CONTENT_TYPE becomes
// HTTP2_HEADER_CONTENT_TYPE with the value "content-type". The text has to stay lower case, since
// HTTP/2 treats a field name with upper-case letters as malformed. The first five entries are the
// pseudo-headers, marked by their colon.
#define HTTP2_HEADERS(V)                                                  \
  V(STATUS, ":status")                                                    \
  V(METHOD, ":method")                                                    \
  V(AUTHORITY, ":authority")                                              \
  V(SCHEME, ":scheme")                                                    \
  V(PATH, ":path")                                                        \
  V(ACCEPT_CHARSET, "accept-charset")                                     \
  V(ACCEPT_ENCODING, "accept-encoding")                                   \
  V(ACCEPT_LANGUAGE, "accept-language")                                   \
  V(ACCEPT_RANGES, "accept-ranges")                                       \
  V(ACCEPT, "accept")                                                     \
  V(ACCESS_CONTROL_ALLOW_CREDENTIALS, "access-control-allow-credentials") \
  V(ACCESS_CONTROL_ALLOW_HEADERS, "access-control-allow-headers")         \
  V(ACCESS_CONTROL_ALLOW_METHODS, "access-control-allow-methods")         \
  V(ACCESS_CONTROL_ALLOW_ORIGIN, "access-control-allow-origin")           \
  V(ACCESS_CONTROL_EXPOSE_HEADERS, "access-control-expose-headers")       \
  V(ACCESS_CONTROL_MAX_AGE, "access-control-max-age")                     \
  V(ACCESS_CONTROL_REQUEST_HEADERS, "access-control-request-headers")     \
  V(ACCESS_CONTROL_REQUEST_METHOD, "access-control-request-method")       \
  V(AGE, "age")                                                           \
  V(ALLOW, "allow")                                                       \
  V(AUTHORIZATION, "authorization")                                       \
  V(CACHE_CONTROL, "cache-control")                                       \
  V(CONNECTION, "connection")                                             \
  V(CONTENT_DISPOSITION, "content-disposition")                           \
  V(CONTENT_ENCODING, "content-encoding")                                 \
  V(CONTENT_LANGUAGE, "content-language")                                 \
  V(CONTENT_LENGTH, "content-length")                                     \
  V(CONTENT_LOCATION, "content-location")                                 \
  V(CONTENT_MD5, "content-md5")                                           \
  V(CONTENT_RANGE, "content-range")                                       \
  V(CONTENT_TYPE, "content-type")                                         \
  V(COOKIE, "cookie")                                                     \
  V(DATE, "date")                                                         \
  V(DNT, "dnt")                                                           \
  V(ETAG, "etag")                                                         \
  V(EXPECT, "expect")                                                     \
  V(EXPIRES, "expires")                                                   \
  V(FORWARDED, "forwarded")                                               \
  V(FROM, "from")                                                         \
  V(HOST, "host")                                                         \
  V(IF_MATCH, "if-match")                                                 \
  V(IF_MODIFIED_SINCE, "if-modified-since")                               \
  V(IF_NONE_MATCH, "if-none-match")                                       \
  V(IF_RANGE, "if-range")                                                 \
  V(IF_UNMODIFIED_SINCE, "if-unmodified-since")                           \
  V(LAST_MODIFIED, "last-modified")                                       \
  V(LINK, "link")                                                         \
  V(LOCATION, "location")                                                 \
  V(MAX_FORWARDS, "max-forwards")                                         \
  V(PREFER, "prefer")                                                     \
  V(PROXY_AUTHENTICATE, "proxy-authenticate")                             \
  V(PROXY_AUTHORIZATION, "proxy-authorization")                           \
  V(RANGE, "range")                                                       \
  V(REFERER, "referer")                                                   \
  V(REFRESH, "refresh")                                                   \
  V(RETRY_AFTER, "retry-after")                                           \
  V(SERVER, "server")                                                     \
  V(SET_COOKIE, "set-cookie")                                             \
  V(STRICT_TRANSPORT_SECURITY, "strict-transport-security")               \
  V(TRAILER, "trailer")                                                   \
  V(TRANSFER_ENCODING, "transfer-encoding")                               \
  V(TE, "te")                                                             \
  V(TK, "tk")                                                             \
  V(UPGRADE_INSECURE_REQUESTS, "upgrade-insecure-requests")               \
  V(UPGRADE, "upgrade")                                                   \
  V(USER_AGENT, "user-agent")                                             \
  V(VARY, "vary")                                                         \
  V(VIA, "via")                                                           \
  V(WARNING, "warning")                                                   \
  V(WWW_AUTHENTICATE, "www-authenticate")                                 \
  V(X_CONTENT_TYPE_OPTIONS, "x-content-type-options")                     \
  V(X_FRAME_OPTIONS, "x-frame-options")                                   \
  V(HTTP2_SETTINGS, "http2-settings")                                     \
  V(KEEP_ALIVE, "keep-alive")                                             \
  V(PROXY_CONNECTION, "proxy-connection")

// Method names are case-sensitive on the wire, so the text is kept in upper case. As with the
// headers, the identifier and the text differ where there is a hyphen: VERSION_CONTROL stands for
// "VERSION-CONTROL". LINK is in both lists, and only the differing prefixes keep the two script
// names apart.
#define HTTP2_METHODS(V)                    \
  V(ACL, "ACL")                             \
  V(BASELINE_CONTROL, "BASELINE-CONTROL")   \
  V(BIND, "BIND")                           \
  V(CHECKIN, "CHECKIN")                     \
  V(CHECKOUT, "CHECKOUT")                   \
  V(CONNECT, "CONNECT")                     \
  V(COPY, "COPY")                           \
  V(DELETE, "DELETE")                       \
  V(GET, "GET")                             \
  V(HEAD, "HEAD")                           \
  V(LABEL, "LABEL")                         \
  V(LINK, "LINK")                           \
  V(LOCK, "LOCK")                           \
  V(MERGE, "MERGE")                         \
  V(MKACTIVITY, "MKACTIVITY")               \
  V(MKCALENDAR, "MKCALENDAR")               \
  V(MKCOL, "MKCOL")                         \
  V(MKREDIRECTREF, "MKREDIRECTREF")         \
  V(MKWORKSPACE, "MKWORKSPACE")             \
  V(MOVE, "MOVE")                           \
  V(OPTIONS, "OPTIONS")                     \
  V(ORDERPATCH, "ORDERPATCH")               \
  V(PATCH, "PATCH")                         \
  V(POST, "POST")                           \
  V(PRI, "PRI")                             \
  V(PROPFIND, "PROPFIND")                   \
  V(PROPPATCH, "PROPPATCH")                 \
  V(PUT, "PUT")                             \
  V(REBIND, "REBIND")                       \
  V(REPORT, "REPORT")                       \
  V(SEARCH, "SEARCH")                       \
  V(TRACE, "TRACE")                         \
  V(UNBIND, "UNBIND")                       \
  V(UNCHECKOUT, "UNCHECKOUT")               \
  V(UNLINK, "UNLINK")                       \
  V(UNLOCK, "UNLOCK")                       \
  V(UPDATE, "UPDATE")                       \
  V(UPDATEREDIRECTREF, "UPDATEREDIRECTREF") \
  V(VERSION_CONTROL, "VERSION-CONTROL")

// The second column is a number here, not text, so these entries go through the numeric helper in
// MakeConstants: NOT_FOUND becomes HTTP_STATUS_NOT_FOUND with the value 404. The prefix matters
// for short names such as OK, GONE and FOUND, which would say little by themselves.
#define HTTP_STATUS_CODES(V)              \
  V(CONTINUE, 100)                        \
  V(SWITCHING_PROTOCOLS, 101)             \
  V(PROCESSING, 102)                      \
  V(EARLY_HINTS, 103)                     \
  V(OK, 200)                              \
  V(CREATED, 201)                         \
  V(ACCEPTED, 202)                        \
  V(NON_AUTHORITATIVE_INFORMATION, 203)   \
  V(NO_CONTENT, 204)                      \
  V(RESET_CONTENT, 205)                   \
  V(PARTIAL_CONTENT, 206)                 \
  V(MULTI_STATUS, 207)                    \
  V(ALREADY_REPORTED, 208)                \
  V(IM_USED, 226)                         \
  V(MULTIPLE_CHOICES, 300)                \
  V(MOVED_PERMANENTLY, 301)               \
  V(FOUND, 302)                           \
  V(SEE_OTHER, 303)                       \
  V(NOT_MODIFIED, 304)                    \
  V(USE_PROXY, 305)                       \
  V(TEMPORARY_REDIRECT, 307)              \
  V(PERMANENT_REDIRECT, 308)              \
  V(BAD_REQUEST, 400)                     \
  V(UNAUTHORIZED, 401)                    \
  V(PAYMENT_REQUIRED, 402)                \
  V(FORBIDDEN, 403)                       \
  V(NOT_FOUND, 404)                       \
  V(METHOD_NOT_ALLOWED, 405)              \
  V(NOT_ACCEPTABLE, 406)                  \
  V(PROXY_AUTHENTICATION_REQUIRED, 407)   \
  V(REQUEST_TIMEOUT, 408)                 \
  V(CONFLICT, 409)                        \
  V(GONE, 410)                            \
  V(LENGTH_REQUIRED, 411)                 \
  V(PRECONDITION_FAILED, 412)             \
  V(PAYLOAD_TOO_LARGE, 413)               \
  V(URI_TOO_LONG, 414)                    \
  V(UNSUPPORTED_MEDIA_TYPE, 415)          \
  V(RANGE_NOT_SATISFIABLE, 416)           \
  V(EXPECTATION_FAILED, 417)              \
  V(TEAPOT, 418)                          \
  V(MISDIRECTED_REQUEST, 421)             \
  V(UNPROCESSABLE_ENTITY, 422)            \
  V(LOCKED, 423)                          \
  V(FAILED_DEPENDENCY, 424)               \
  V(UNORDERED_COLLECTION, 425)            \
  V(UPGRADE_REQUIRED, 426)                \
  V(PRECONDITION_REQUIRED, 428)           \
  V(TOO_MANY_REQUESTS, 429)               \
  V(REQUEST_HEADER_FIELDS_TOO_LARGE, 431) \
  V(UNAVAILABLE_FOR_LEGAL_REASONS, 451)   \
  V(INTERNAL_SERVER_ERROR, 500)           \
  V(NOT_IMPLEMENTED, 501)                 \
  V(BAD_GATEWAY, 502)                     \
  V(SERVICE_UNAVAILABLE, 503)             \
  V(GATEWAY_TIMEOUT, 504)                 \
  V(HTTP_VERSION_NOT_SUPPORTED, 505)      \
  V(VARIANT_ALSO_NEGOTIATES, 506)         \
  V(INSUFFICIENT_STORAGE, 507)            \
  V(LOOP_DETECTED, 508)                   \
  V(BANDWIDTH_LIMIT_EXCEEDED, 509)        \
  V(NOT_EXTENDED, 510)                    \
  V(NETWORK_AUTHENTICATION_REQUIRED, 511)

// Defines a constant that script can neither overwrite nor delete. A hidden one is still found
// when asked for by name but is skipped by Object.keys and for-in. A name must be defined once per
// object, because a property locked this way cannot be given a different value by a second call.
void Define(Local<Context> context, Local<Object> target, const char* name, Local<Value> value,
            bool hidden = false) {
  // Combining the enumerators with | yields a plain int, hence the cast back. With V8's values of
  // 1 for ReadOnly, 2 for DontEnum and 4 for DontDelete, a visible constant gets 5 and a hidden
  // one 7.
  const auto attributes = static_cast<PropertyAttribute>(v8::ReadOnly | v8::DontDelete |
                                                         (hidden ? v8::DontEnum : v8::None));
  // DefineOwnProperty is used because an ordinary Set has no way to pass attributes. FromJust ends
  // the process if the call comes back empty, so a V8 exception during setup is fatal and is not
  // passed on to script. It does not look at the boolean inside the result.
  target
      ->DefineOwnProperty(context, Latin1Internalized(context->GetIsolate(), name), value,
                          attributes)
      .FromJust();
}

// Builds the constants object by redefining V before each group of lists and expanding them in
// turn. V has to be undefined between groups, since a macro may not be redefined with a different
// body.
Local<Object> MakeConstants(Isolate* isolate, Local<Context> context) {
  Local<Object> constants = Object::New(isolate);
  // A double holds any 32-bit integer exactly, signed or unsigned, so the negative nghttp2 error
  // codes and 2147483647 both pass through this one helper unchanged.
  auto number = [&](const char* name, double value, bool hidden = false) {
    Define(context, constants, name, v8::Number::New(isolate, value), hidden);
  };
// The # operator keeps the spelling of its argument, while the second use is expanded normally.
// This lets an entry be a macro itself: NGHTTP2_DEFAULT_WEIGHT gives the key
// "NGHTTP2_DEFAULT_WEIGHT" and the value 16.
#define V(name) number(#name, name);
  HTTP2_SESSION_TYPES(V)
  HTTP2_STREAM_STATES(V)
  HTTP2_ERROR_CODES(V)
#undef V
#define V(name) number(#name, name, true);
  HTTP2_HIDDEN_CONSTANTS(V)
#undef V
#define V(name) number(#name, name);
  HTTP2_OTHER_CONSTANTS(V)
#undef V
#define V(name, value) \
  Define(context, constants, "HTTP2_HEADER_" #name, Latin1Internalized(isolate, value));
  HTTP2_HEADERS(V)
#undef V
#define V(name, value) \
  Define(context, constants, "HTTP2_METHOD_" #name, Latin1Internalized(isolate, value));
  HTTP2_METHODS(V)
#undef V
#define V(name, value) number("HTTP_STATUS_" #name, value);
  HTTP_STATUS_CODES(V)
#undef V
  return constants;
}

// The constant name of each error code, by code.
Local<Array> MakeNameForErrorCode(Isolate* isolate, Local<Context> context) {
  // The array starts empty and grows as indexes are set, ending with length 14. Its elements are
  // ordinary writable properties, because they are stored with Set and not through Define.
  Local<Array> names = Array::New(isolate);
// The enumerator is used as the array index and its spelling as the element, so index 0 holds
// "NGHTTP2_NO_ERROR" and index 8 holds "NGHTTP2_CANCEL".
#define V(name) names->Set(context, name, Latin1Internalized(isolate, #name)).FromJust();
  HTTP2_ERROR_CODES(V)
#undef V
  return names;
}

// Script entry point that reads no arguments and sets no return value, so a caller gets undefined
// and must not look for the defaults there.
void RefreshDefaultSettings(const FunctionCallbackInfo<Value>& args) {
  Http2Session::Http2Settings::RefreshDefaults(Environment::GetCurrent(args));
}

// Returns the packed form of a settings object that exists only for this call. It depends on
// settings_template, which Initialize fills in. If the wrapper object cannot be created, it
// returns early with no value set, leaving V8's pending exception to reach the caller.
void PackSettings(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  Local<Object> obj;
  if (!env->http2_state()
           ->settings_template.Get(env->isolate())
           ->NewInstance(env->context())
           .ToLocal(&obj))
    return;
  // A settings object of no session, made for its payload alone.
  std::unique_ptr<Http2Session::Http2Settings> settings(
      new Http2Session::Http2Settings(env, nullptr, obj, 0));
  // An empty result from Pack is not turned into a value, so script sees undefined. The unique_ptr
  // destroys the native settings object on either path.
  Local<Value> packed;
  if (settings->Pack().ToLocal(&packed)) args.GetReturnValue().Set(packed);
}

// Turns an nghttp2 library error number into its message. The argument should be a number: a
// missing one converts to 0, which nghttp2 describes as success, but a value whose conversion
// throws, such as a Symbol, makes FromJust end the process.
void ErrorString(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  // Library errors are negative, and the unsigned conversion wraps them modulo 2^32. The cast
  // below undoes that: -501 from script becomes 4294966795 here and -501 again for
  // nghttp2_strerror.
  const uint32_t code = args[0]->Uint32Value(env->context()).FromJust();
  args.GetReturnValue().Set(
      Latin1String(env->isolate(), nghttp2_strerror(static_cast<int32_t>(code))));
}

// A class that script never constructs: its instances are made natively from the template.
Local<FunctionTemplate> NativeOnlyClass(Environment* env, const char* name) {
  // No callback is given, so V8 runs no native code when the function is called. The ping,
  // settings and stream classes are built this way, while the session class needs a native
  // constructor and repeats the remaining steps by hand in Initialize.
  Local<FunctionTemplate> t = FunctionTemplate::New(env->isolate());
  t->SetClassName(Latin1Internalized(env->isolate(), name));
  // Reserves one slot on each instance for native use. The count belongs to the template, so it
  // must be set before an instance is made from it.
  t->InstanceTemplate()->SetInternalFieldCount(1);
  AsyncWrap::AddWrapMethods(env, t);
  return t;
}

// Fills the binding object for one context. The order matters: the shared state is created and
// handed to the environment first, because the class templates are then stored inside it, and each
// class gets its methods before its function is created. The second and fourth parameters are
// required by the signature and are not used.
void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context, void* priv) {
  Environment* env = Environment::GetCurrent(context);
  Isolate* isolate = env->isolate();

  // This local pointer owns the state only until it is moved into the environment below. It is
  // null after that, so the arrays have to be taken from it before the move.
  std::unique_ptr<Http2State> state(new Http2State(isolate));
// The property name given to script and the C++ field name are passed separately because they do
// not match: "sessionState" is session_state_buffer, for example.
#define SET_STATE_TYPEDARRAY(name, field) \
  target->Set(context, Latin1Internalized(isolate, name), state->field.GetJSArray()).FromJust();
  SET_STATE_TYPEDARRAY("paddingBuffer", padding_buffer)
  SET_STATE_TYPEDARRAY("sessionState", session_state_buffer)
  SET_STATE_TYPEDARRAY("streamState", stream_state_buffer)
  SET_STATE_TYPEDARRAY("settingsBuffer", settings_buffer)
  SET_STATE_TYPEDARRAY("optionsBuffer", options_buffer)
  SET_STATE_TYPEDARRAY("streamStats", stream_stats_buffer)
  SET_STATE_TYPEDARRAY("sessionStats", session_stats_buffer)
#undef SET_STATE_TYPEDARRAY
  env->set_binding_state(Environment::BindingSlot::kHttp2, std::move(state));

// These three go straight onto the binding object, not into the constants object, but they are
// just as read-only because they use the same Define helper.
#define V(name) Define(context, target, #name, Integer::New(isolate, name));
  V(PADDING_BUF_FRAME_LENGTH)
  V(PADDING_BUF_MAX_PAYLOAD_LENGTH)
  V(PADDING_BUF_RETURN_VALUE)
#undef V

  env->SetMethod(target, "nghttp2ErrorString", ErrorString);

  // Fetches the state again through the environment, which now owns it. This only works after
  // set_binding_state has run.
  Http2State* shared = env->http2_state();
  // Only the instance template is kept, in a persistent handle that outlives this call's local
  // handles, so native code can create wrappers later. The function itself is not placed on the
  // binding object.
  shared->ping_template.Reset(isolate, NativeOnlyClass(env, "Http2Ping")->InstanceTemplate());
  shared->settings_template.Reset(isolate,
                                  NativeOnlyClass(env, "Http2Setting")->InstanceTemplate());

  // Methods must be added before GetFunction is called further down, because V8 does not allow a
  // function template to be changed once it has been instantiated.
  Local<FunctionTemplate> stream = NativeOnlyClass(env, "Http2Stream");
  env->SetProtoMethod(stream, "id", Http2Stream::GetID);
  env->SetProtoMethod(stream, "destroy", Http2Stream::Destroy);
  env->SetProtoMethod(stream, "flushData", Http2Stream::FlushData);
  env->SetProtoMethod(stream, "priority", Http2Stream::Priority);
  env->SetProtoMethod(stream, "pushPromise", Http2Stream::PushPromise);
  env->SetProtoMethod(stream, "info", Http2Stream::Info);
  env->SetProtoMethod(stream, "trailers", Http2Stream::Trailers);
  env->SetProtoMethod(stream, "respond", Http2Stream::Respond);
  env->SetProtoMethod(stream, "rstStream", Http2Stream::RstStream);
  env->SetProtoMethod(stream, "refreshState", Http2Stream::RefreshState);
  // Adds the generic stream methods next to the HTTP/2 ones above. It is subject to the same limit
  // and so also comes before GetFunction.
  StreamBase::AddMethods<Http2Stream>(env, stream);
  // Streams are created from native code through this saved template, as pings and settings are.
  // Unlike those two, the class function is also published on the binding object.
  shared->stream_template.Reset(isolate, stream->InstanceTemplate());
  target
      ->Set(context, Latin1Internalized(isolate, "Http2Stream"),
            stream->GetFunction(context).ToLocalChecked())
      .FromJust();

  // Sessions are constructed by script, so this template has Http2Session::New behind it and no
  // instance template is saved in the shared state.
  Local<FunctionTemplate> session = env->NewFunctionTemplate(Http2Session::New);
  session->SetClassName(Latin1Internalized(isolate, "Http2Session"));
  session->InstanceTemplate()->SetInternalFieldCount(1);
  AsyncWrap::AddWrapMethods(env, session);
  env->SetProtoMethod(session, "altsvc", Http2Session::AltSvc);
  env->SetProtoMethod(session, "ping", Http2Session::Ping);
  env->SetProtoMethod(session, "consume", Http2Session::Consume);
  env->SetProtoMethod(session, "destroy", Http2Session::Destroy);
  env->SetProtoMethod(session, "goaway", Http2Session::Goaway);
  env->SetProtoMethod(session, "settings", Http2Session::Settings);
  env->SetProtoMethod(session, "request", Http2Session::Request);
  env->SetProtoMethod(session, "setNextStreamID", Http2Session::SetNextStreamID);
  env->SetProtoMethod(session, "updateChunksSent", Http2Session::UpdateChunksSent);
  env->SetProtoMethod(session, "refreshState", Http2Session::RefreshState);
  // localSettings and remoteSettings share one implementation, with the nghttp2 getter chosen at
  // compile time as a template argument. The local getter reports this endpoint's values as
  // acknowledged by the peer, and the remote one reports the values the peer announced.
  env->SetProtoMethod(session, "localSettings",
                      Http2Session::RefreshSettings<nghttp2_session_get_local_settings>);
  env->SetProtoMethod(session, "remoteSettings",
                      Http2Session::RefreshSettings<nghttp2_session_get_remote_settings>);
  target
      ->Set(context, Latin1Internalized(isolate, "Http2Session"),
            session->GetFunction(context).ToLocalChecked())
      .FromJust();

  env->SetMethod(target, "refreshDefaultSettings", RefreshDefaultSettings);
  env->SetMethod(target, "packSettings", PackSettings);

  // The property holding the constants object is set in the ordinary way, so only the entries
  // inside it are locked, not the reference to it.
  target->Set(context, env->constants_string(), MakeConstants(isolate, context)).FromJust();
  target
      ->Set(context, Latin1Internalized(isolate, "nameForErrorCode"),
            MakeNameForErrorCode(isolate, context))
      .FromJust();
}

}  // namespace
}  // namespace http2

// The macro is used outside namespace http2, hence the qualified name. Initialize sits in an
// unnamed namespace, so it can only be registered from within this source file.
ZELK_BUILTIN_MODULE_CONTEXT_AWARE(http2, http2::Initialize)

}  // namespace zelk
