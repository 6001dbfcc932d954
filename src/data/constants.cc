// The numbers scripts need from the platform and the libraries: errno, signals, file flags
// and modes, dlopen flags (this machine's headers), OpenSSL's and zlib's constants, libuv's
// flags and the trace event phases. Each table is an object with a null prototype whose
// entries cannot be changed or deleted.
#include "data/constants.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/dh.h>
#include <openssl/ec.h>
#include <openssl/engine.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <limits>
#include <mutex>
#include <string>

#include "binding/binding.h"
#include "core/internals.h"
#include "core/util.h"
#include "options/options.h"
#include "uv.h"

namespace zelk {

using v8::Context;
using v8::Isolate;
using v8::Local;
using v8::Null;
using v8::Object;
using v8::PropertyAttribute;
using v8::String;
using v8::Value;

namespace {

// clang-format off
#define ERRNO_CONSTANTS(V) \
  V(E2BIG) V(EACCES) V(EADDRINUSE) V(EADDRNOTAVAIL) V(EAFNOSUPPORT) V(EAGAIN) V(EALREADY) \
  V(EBADF) V(EBADMSG) V(EBUSY) V(ECANCELED) V(ECHILD) V(ECONNABORTED) V(ECONNREFUSED) \
  V(ECONNRESET) V(EDEADLK) V(EDESTADDRREQ) V(EDOM) V(EDQUOT) V(EEXIST) V(EFAULT) V(EFBIG) \
  V(EHOSTUNREACH) V(EIDRM) V(EILSEQ) V(EINPROGRESS) V(EINTR) V(EINVAL) V(EIO) V(EISCONN) \
  V(EISDIR) V(ELOOP) V(EMFILE) V(EMLINK) V(EMSGSIZE) V(EMULTIHOP) V(ENAMETOOLONG) V(ENETDOWN) \
  V(ENETRESET) V(ENETUNREACH) V(ENFILE) V(ENOBUFS) V(ENODATA) V(ENODEV) V(ENOENT) V(ENOEXEC) \
  V(ENOLCK) V(ENOLINK) V(ENOMEM) V(ENOMSG) V(ENOPROTOOPT) V(ENOSPC) V(ENOSR) V(ENOSTR) \
  V(ENOSYS) V(ENOTCONN) V(ENOTDIR) V(ENOTEMPTY) V(ENOTSOCK) V(ENOTSUP) V(ENOTTY) V(ENXIO) \
  V(EOPNOTSUPP) V(EOVERFLOW) V(EPERM) V(EPIPE) V(EPROTO) V(EPROTONOSUPPORT) V(EPROTOTYPE) \
  V(ERANGE) V(EROFS) V(ESPIPE) V(ESRCH) V(ESTALE) V(ETIME) V(ETIMEDOUT) V(ETXTBSY) \
  V(EWOULDBLOCK) V(EXDEV)

// SIGINFO follows SIGIO where the platform has it.
#define SIGNAL_CONSTANTS(V) \
  V(SIGHUP) V(SIGINT) V(SIGQUIT) V(SIGILL) V(SIGTRAP) V(SIGABRT) V(SIGIOT) V(SIGBUS) V(SIGFPE) \
  V(SIGKILL) V(SIGUSR1) V(SIGSEGV) V(SIGUSR2) V(SIGPIPE) V(SIGALRM) V(SIGTERM) V(SIGCHLD) \
  V(SIGCONT) V(SIGSTOP) V(SIGTSTP) V(SIGTTIN) V(SIGTTOU) V(SIGURG) V(SIGXCPU) V(SIGXFSZ) \
  V(SIGVTALRM) V(SIGPROF) V(SIGWINCH) V(SIGIO)

// S_IFMT is the mask and the others are values under it, so a mode is tested with (mode & S_IFMT)
// == S_IFREG: 0100644 masked by 0170000 leaves 0100000, a regular file.
#define FILE_TYPE_CONSTANTS(V) \
  V(S_IFMT) V(S_IFREG) V(S_IFDIR) V(S_IFCHR) V(S_IFBLK) V(S_IFIFO) V(S_IFLNK) V(S_IFSOCK)

// O_EXCL is listed twice; the second definition carries the same value and has no effect.
#define OPEN_FLAG_CONSTANTS(V) \
  V(O_CREAT) V(O_EXCL) V(O_NOCTTY) V(O_TRUNC) V(O_APPEND) V(O_DIRECTORY) V(O_EXCL) \
  V(O_NOFOLLOW) V(O_SYNC) V(O_DSYNC)

// The S_IRWX names are the union of the three after them: 0400 | 0200 | 0100 = 0700 for the owner.
// The _OK names are the access check modes, not file mode bits.
#define MODE_CONSTANTS(V) \
  V(S_IRWXU) V(S_IRUSR) V(S_IWUSR) V(S_IXUSR) V(S_IRWXG) V(S_IRGRP) V(S_IWGRP) V(S_IXGRP) \
  V(S_IRWXO) V(S_IROTH) V(S_IWOTH) V(S_IXOTH) V(F_OK) V(R_OK) V(W_OK) V(X_OK)

// These entries have no #ifdef around them, so each name has to exist in the OpenSSL headers the
// program is built with.
#define OPENSSL_CONSTANTS(V) \
  V(OPENSSL_VERSION_NUMBER) V(SSL_OP_ALL) V(SSL_OP_ALLOW_UNSAFE_LEGACY_RENEGOTIATION) \
  V(SSL_OP_CIPHER_SERVER_PREFERENCE) V(SSL_OP_CISCO_ANYCONNECT) V(SSL_OP_COOKIE_EXCHANGE) \
  V(SSL_OP_CRYPTOPRO_TLSEXT_BUG) V(SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS) V(SSL_OP_EPHEMERAL_RSA) \
  V(SSL_OP_LEGACY_SERVER_CONNECT) V(SSL_OP_MICROSOFT_BIG_SSLV3_BUFFER) \
  V(SSL_OP_MICROSOFT_SESS_ID_BUG) V(SSL_OP_MSIE_SSLV2_RSA_PADDING) V(SSL_OP_NETSCAPE_CA_DN_BUG) \
  V(SSL_OP_NETSCAPE_CHALLENGE_BUG) V(SSL_OP_NETSCAPE_DEMO_CIPHER_CHANGE_BUG) \
  V(SSL_OP_NETSCAPE_REUSE_CIPHER_CHANGE_BUG) V(SSL_OP_NO_COMPRESSION) V(SSL_OP_NO_QUERY_MTU) \
  V(SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION) V(SSL_OP_NO_SSLv2) V(SSL_OP_NO_SSLv3) \
  V(SSL_OP_NO_TICKET) V(SSL_OP_NO_TLSv1) V(SSL_OP_NO_TLSv1_1) V(SSL_OP_NO_TLSv1_2) \
  V(SSL_OP_PKCS1_CHECK_1) V(SSL_OP_PKCS1_CHECK_2) V(SSL_OP_SINGLE_DH_USE) \
  V(SSL_OP_SINGLE_ECDH_USE) V(SSL_OP_SSLEAY_080_CLIENT_DH_BUG) \
  V(SSL_OP_SSLREF2_REUSE_CERT_TYPE_BUG) V(SSL_OP_TLS_BLOCK_PADDING_BUG) V(SSL_OP_TLS_D5_BUG) \
  V(SSL_OP_TLS_ROLLBACK_BUG) V(ENGINE_METHOD_RSA) V(ENGINE_METHOD_DSA) V(ENGINE_METHOD_DH) \
  V(ENGINE_METHOD_RAND) V(ENGINE_METHOD_EC) V(ENGINE_METHOD_CIPHERS) V(ENGINE_METHOD_DIGESTS) \
  V(ENGINE_METHOD_PKEY_METHS) V(ENGINE_METHOD_PKEY_ASN1_METHS) V(ENGINE_METHOD_ALL) \
  V(ENGINE_METHOD_NONE) V(DH_CHECK_P_NOT_SAFE_PRIME) V(DH_CHECK_P_NOT_PRIME) \
  V(DH_UNABLE_TO_CHECK_GENERATOR) V(DH_NOT_SUITABLE_GENERATOR)

// OpenSSL 3 dropped SSLv23 padding; options a version no longer has read 0.
#ifdef RSA_SSLV23_PADDING
constexpr int kRsaSslv23Padding = RSA_SSLV23_PADDING;
#else
// Keeps the name defined for scripts that read it, whichever headers are used.
constexpr int kRsaSslv23Padding = 0;
#endif

// Apart from the list above because DefineCryptoConstants puts a few entries between the two, and
// scripts enumerate properties in the order they were defined.
#define RSA_EC_CONSTANTS(V) \
  V(RSA_NO_PADDING) V(RSA_PKCS1_OAEP_PADDING) V(RSA_X931_PADDING) V(RSA_PKCS1_PSS_PADDING) \
  V(RSA_PSS_SALTLEN_DIGEST) V(RSA_PSS_SALTLEN_MAX_SIGN) V(RSA_PSS_SALTLEN_AUTO) \
  V(POINT_CONVERSION_COMPRESSED) V(POINT_CONVERSION_UNCOMPRESSED) V(POINT_CONVERSION_HYBRID)

// Flush modes, return codes, levels and strategies share one flat table. Several values coincide,
// as Z_NO_FLUSH and Z_OK are both 0, so a number alone does not tell which name was meant.
#define ZLIB_CONSTANTS(V) \
  V(Z_NO_FLUSH) V(Z_PARTIAL_FLUSH) V(Z_SYNC_FLUSH) V(Z_FULL_FLUSH) V(Z_FINISH) V(Z_BLOCK) \
  V(Z_OK) V(Z_STREAM_END) V(Z_NEED_DICT) V(Z_ERRNO) V(Z_STREAM_ERROR) V(Z_DATA_ERROR) \
  V(Z_MEM_ERROR) V(Z_BUF_ERROR) V(Z_VERSION_ERROR) V(Z_NO_COMPRESSION) V(Z_BEST_SPEED) \
  V(Z_BEST_COMPRESSION) V(Z_DEFAULT_COMPRESSION) V(Z_FILTERED) V(Z_HUFFMAN_ONLY) V(Z_RLE) \
  V(Z_FIXED) V(Z_DEFAULT_STRATEGY) V(ZLIB_VERNUM)
// clang-format on

struct NamedNumber {
  // Not owned: the tables point it at string literals, which last as long as the program.
  const char* name;
  // A double, as script numbers are, so that one type holds negative levels, character codes and
  // the infinite Z_MAX_CHUNK.
  double value;
};

// The zlib binding's modes and the limits its script module checks options against.
const NamedNumber kZlibRuntimeConstants[] = {
    {"DEFLATE", 1},
    {"INFLATE", 2},
    {"GZIP", 3},
    {"GUNZIP", 4},
    {"DEFLATERAW", 5},
    {"INFLATERAW", 6},
    {"UNZIP", 7},
    {"Z_MIN_WINDOWBITS", 8},
    {"Z_MAX_WINDOWBITS", 15},
    {"Z_DEFAULT_WINDOWBITS", 15},
    {"Z_MIN_CHUNK", 64},
    {"Z_MAX_CHUNK", std::numeric_limits<double>::infinity()},
    {"Z_DEFAULT_CHUNK", 16 * 1024},
    {"Z_MIN_MEMLEVEL", 1},
    {"Z_MAX_MEMLEVEL", 9},
    {"Z_DEFAULT_MEMLEVEL", 8},
    {"Z_MIN_LEVEL", -1},
    {"Z_MAX_LEVEL", 9},
    {"Z_DEFAULT_LEVEL", Z_DEFAULT_COMPRESSION},
};

// These are nice values, where a smaller number means more processor time: 19 yields to everything
// and -20 comes first.
const NamedNumber kPriorityConstants[] = {
    {"PRIORITY_LOW", 19},          {"PRIORITY_BELOW_NORMAL", 10}, {"PRIORITY_NORMAL", 0},
    {"PRIORITY_ABOVE_NORMAL", -7}, {"PRIORITY_HIGH", -14},        {"PRIORITY_HIGHEST", -20},
};

// Each phase is the character code of its letter in the trace event format.
const NamedNumber kTracePhases[] = {
    {"TRACE_EVENT_PHASE_BEGIN", 'B'},
    {"TRACE_EVENT_PHASE_END", 'E'},
    {"TRACE_EVENT_PHASE_COMPLETE", 'X'},
    {"TRACE_EVENT_PHASE_INSTANT", 'I'},
    {"TRACE_EVENT_PHASE_ASYNC_BEGIN", 'S'},
    {"TRACE_EVENT_PHASE_ASYNC_STEP_INTO", 'T'},
    {"TRACE_EVENT_PHASE_ASYNC_STEP_PAST", 'p'},
    {"TRACE_EVENT_PHASE_ASYNC_END", 'F'},
    {"TRACE_EVENT_PHASE_NESTABLE_ASYNC_BEGIN", 'b'},
    {"TRACE_EVENT_PHASE_NESTABLE_ASYNC_END", 'e'},
    {"TRACE_EVENT_PHASE_NESTABLE_ASYNC_INSTANT", 'n'},
    {"TRACE_EVENT_PHASE_FLOW_BEGIN", 's'},
    {"TRACE_EVENT_PHASE_FLOW_STEP", 't'},
    {"TRACE_EVENT_PHASE_FLOW_END", 'f'},
    {"TRACE_EVENT_PHASE_METADATA", 'M'},
    {"TRACE_EVENT_PHASE_COUNTER", 'C'},
    {"TRACE_EVENT_PHASE_SAMPLE", 'P'},
    {"TRACE_EVENT_PHASE_CREATE_OBJECT", 'N'},
    {"TRACE_EVENT_PHASE_SNAPSHOT_OBJECT", 'O'},
    {"TRACE_EVENT_PHASE_DELETE_OBJECT", 'D'},
    {"TRACE_EVENT_PHASE_MEMORY_DUMP", 'v'},
    {"TRACE_EVENT_PHASE_MARK", 'R'},
    {"TRACE_EVENT_PHASE_CLOCK_SYNC", 'c'},
    {"TRACE_EVENT_PHASE_ENTER_CONTEXT", '('},
    {"TRACE_EVENT_PHASE_LEAVE_CONTEXT", ')'},
    {"TRACE_EVENT_PHASE_LINK_IDS", '='},
};

// Builds one script object of constants. It holds local handles, so it has to stay on the stack
// within the handle scope it was made in, as the tables in DefineConstants do.
class Table {
 public:
  Table(Isolate* isolate, Local<Context> context)
      : isolate_(isolate), context_(context), object_(Object::New(isolate)) {
    // Without a prototype, looking up a name such as toString finds nothing instead of a function
    // inherited from Object.
    CHECK(object_->SetPrototype(context, Null(isolate)).FromJust());
  }

  Local<Object> object() const { return object_; }

  // Read-only and not deletable; defining a name again with the same value changes nothing.
  void Constant(const char* name, Local<Value> value) {
    const PropertyAttribute attributes =
        static_cast<PropertyAttribute>(PropertyAttribute::ReadOnly | PropertyAttribute::DontDelete);
    // FromJust stops the process if the engine throws. A refused redefinition merely yields false,
    // which is not looked at, so a name given twice with different values would silently keep the
    // first.
    object_->DefineOwnProperty(context_, Name(name), value, attributes).FromJust();
  }
  // The integer constants come through here too. A double holds whole numbers up to 2^53 exactly,
  // so flag bits below that arrive unchanged.
  void Constant(const char* name, double value) {
    Constant(name, v8::Number::New(isolate_, value));
  }
  void Constant(const char* name, const std::string& text) {
    // The length is passed explicitly, and a failure to create the string ends the process, like
    // the other failures while the tables are built.
    Constant(name, String::NewFromUtf8(isolate_, text.data(), v8::NewStringType::kNormal,
                                       static_cast<int>(text.size()))
                       .ToLocalChecked());
  }
  // The array's size is deduced from the argument, so adding an entry to a list needs no count
  // kept in step.
  template <size_t N>
  void Constants(const NamedNumber (&list)[N]) {
    for (const NamedNumber& entry : list) Constant(entry.name, entry.value);
  }

  // An ordinary writable, enumerable, configurable property.
  void Plain(const char* name, const Table& table) {
    // Only the link to the inner table is replaceable by scripts; the constants inside that table
    // remain read-only.
    object_->Set(context_, Name(name), table.object()).FromJust();
  }

 private:
  Local<String> Name(const char* name) { return Utf8Internalized(isolate_, name); }

  Isolate* isolate_;
  Local<Context> context_;
  Local<Object> object_;
};

// The name is taken before the macro expands to its value.
#define DEFINE_CONSTANT(table, name) (table).Constant(#name, static_cast<double>(name));

void DefineErrnoConstants(Table* errno_table) {
// Spells out the call instead of passing the name on to DEFINE_CONSTANT. Through a second macro
// the name would be expanded before being quoted, so where E2BIG is 7 the property would be called
// "7". Here #name sees the argument untouched and gives "E2BIG".
#define V(name) errno_table->Constant(#name, static_cast<double>(name));
  ERRNO_CONSTANTS(V)
#undef V
}

// Some names share a number, such as SIGABRT and SIGIOT, so going from a number back to a name
// depends on which entry a script meets first.
void DefineSignalConstants(Table* signals) {
#define V(name) signals->Constant(#name, static_cast<double>(name));
  SIGNAL_CONSTANTS(V)
#undef V
#ifdef SIGINFO
  DEFINE_CONSTANT(*signals, SIGINFO)
#endif
  DEFINE_CONSTANT(*signals, SIGSYS)
}

void DefineFsConstants(Table* fs) {
  // DEFINE_CONSTANT brings its own semicolon, which is why these lines have none. It works for
  // libuv's enumerators as well as for macros, since it needs only the spelling and a value.
  DEFINE_CONSTANT(*fs, UV_FS_SYMLINK_DIR)
  DEFINE_CONSTANT(*fs, UV_FS_SYMLINK_JUNCTION)
  DEFINE_CONSTANT(*fs, O_RDONLY)
  DEFINE_CONSTANT(*fs, O_WRONLY)
  DEFINE_CONSTANT(*fs, O_RDWR)
  DEFINE_CONSTANT(*fs, UV_DIRENT_UNKNOWN)
  DEFINE_CONSTANT(*fs, UV_DIRENT_FILE)
  DEFINE_CONSTANT(*fs, UV_DIRENT_DIR)
  DEFINE_CONSTANT(*fs, UV_DIRENT_LINK)
  DEFINE_CONSTANT(*fs, UV_DIRENT_FIFO)
  DEFINE_CONSTANT(*fs, UV_DIRENT_SOCKET)
  DEFINE_CONSTANT(*fs, UV_DIRENT_CHAR)
  DEFINE_CONSTANT(*fs, UV_DIRENT_BLOCK)
#define V(name) fs->Constant(#name, static_cast<double>(name));
  FILE_TYPE_CONSTANTS(V)
  OPEN_FLAG_CONSTANTS(V)
#ifdef O_SYMLINK
  V(O_SYMLINK)
#endif
  V(O_NONBLOCK)
  MODE_CONSTANTS(V)
#undef V
  DEFINE_CONSTANT(*fs, UV_FS_COPYFILE_EXCL)
  fs->Constant("COPYFILE_EXCL", UV_FS_COPYFILE_EXCL);
  // Each copy flag is defined under libuv's name and again without the UV_FS_ prefix, with the
  // same value. They are separate bits, so EXCL and FICLONE together are 1 | 2 = 3.
  DEFINE_CONSTANT(*fs, UV_FS_COPYFILE_FICLONE)
  fs->Constant("COPYFILE_FICLONE", UV_FS_COPYFILE_FICLONE);
  DEFINE_CONSTANT(*fs, UV_FS_COPYFILE_FICLONE_FORCE)
  fs->Constant("COPYFILE_FICLONE_FORCE", UV_FS_COPYFILE_FICLONE_FORCE);
}

void DefineCryptoConstants(Table* crypto) {
// Some option values need more than 32 bits in OpenSSL 3, so the cast goes to double and not to
// int, which would cut them off.
#define V(name) crypto->Constant(#name, static_cast<double>(name));
  OPENSSL_CONSTANTS(V)
  crypto->Constant("ALPN_ENABLED", 1);  // The TLS layer negotiates application protocols.
  // Written by hand, next to the SSLv23 entry, whose value comes from kRsaSslv23Padding and not
  // from a macro of the same name.
  crypto->Constant("RSA_PKCS1_PADDING", RSA_PKCS1_PADDING);
  crypto->Constant("RSA_SSLV23_PADDING", kRsaSslv23Padding);
  RSA_EC_CONSTANTS(V)
#undef V
  crypto->Constant("defaultCoreCipherList", std::string(kDefaultCipherList));
  std::string cipher_list;
  {
    // The options are shared by the whole process, so the list is copied under the lock. The inner
    // block releases it before any script object is touched.
    std::lock_guard<std::mutex> lock(per_process_opts_mutex);
    cipher_list = per_process_opts->tls_cipher_list;
  }
  // A snapshot of the option at this moment: a later change to it does not reach tables already
  // built. defaultCoreCipherList above is the built-in list, whatever the option says.
  crypto->Constant("defaultCipherList", cipher_list);
  DEFINE_CONSTANT(*crypto, INT_MAX)
}

void DefineZlibConstants(Table* zlib) {
// The header's own values come first, then the binding's modes and limits. No name is in both
// lists, so neither hides an entry of the other.
#define V(name) zlib->Constant(#name, static_cast<double>(name));
  ZLIB_CONSTANTS(V)
#undef V
  zlib->Constants(kZlibRuntimeConstants);
}

// These numbers differ between platforms (RTLD_LOCAL is 0 on Linux and 4 on macOS), so scripts
// have to read them here and not write them out.
void DefineDlopenConstants(Table* dlopen) {
  DEFINE_CONSTANT(*dlopen, RTLD_LAZY)
  DEFINE_CONSTANT(*dlopen, RTLD_NOW)
  DEFINE_CONSTANT(*dlopen, RTLD_GLOBAL)
  DEFINE_CONSTANT(*dlopen, RTLD_LOCAL)
}

}  // namespace

// Needs an entered context and an open handle scope, since all tables are created as local handles
// in the current context. Nine tables are built: five become properties of `target` and the other
// four hang below `os`. The prototype of `target` itself is left alone.
void DefineConstants(Isolate* isolate, Local<Object> target) {
  Local<Context> context = isolate->GetCurrentContext();
  Table os(isolate, context), errno_table(isolate, context), signals(isolate, context),
      priority(isolate, context), fs(isolate, context), crypto(isolate, context),
      zlib(isolate, context), dlopen(isolate, context), trace(isolate, context);

  DefineErrnoConstants(&errno_table);
  DefineSignalConstants(&signals);
  priority.Constants(kPriorityConstants);
  DefineFsConstants(&fs);
  DefineCryptoConstants(&crypto);
  DefineZlibConstants(&zlib);
  DefineDlopenConstants(&dlopen);
  trace.Constants(kTracePhases);

  // The one constant that sits directly on `os`; the rest of that object is the four inner tables
  // linked below.
  DEFINE_CONSTANT(os, UV_UDP_REUSEADDR)
  os.Plain("dlopen", dlopen);
  os.Plain("errno", errno_table);
  os.Plain("signals", signals);
  os.Plain("priority", priority);

  // Holds references, not copies, to the tables above, so it is usable only within this function.
  const struct {
    const char* name;
    const Table& table;
  } tables[] = {{"os", os}, {"fs", fs}, {"crypto", crypto}, {"zlib", zlib}, {"trace", trace}};
  // A plain Set, so scripts can replace these five properties, unlike the constants inside the
  // tables.
  for (const auto& entry : tables)
    target->Set(context, Utf8Internalized(isolate, entry.name), entry.table.object()).FromJust();
}

namespace {

// process.binding('constants') has no prototype, so a constant's name never meets an
// inherited property.
void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context, void* priv) {
  // Done here and not in DefineConstants, so another caller of that function decides about its own
  // target's prototype.
  CHECK(target->SetPrototype(context, Null(context->GetIsolate())).FromJust());
  DefineConstants(context->GetIsolate(), target);
}

}  // namespace

// Registers Initialize as the function that fills the built-in module `constants`.
ZELK_BUILTIN_MODULE_CONTEXT_AWARE(constants, Initialize)

}  // namespace zelk
