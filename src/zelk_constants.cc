// The constants object: the platform's and the libraries' numbers (error numbers, signals,
// file modes and flags, OpenSSL options, zlib codes, trace phases) for script, as read-only
// properties of prototype-less tables.
#include "zelk_constants.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/dh.h>
#include <openssl/ec.h>
#include <openssl/engine.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <limits>
#include <mutex>
#include <string>

#include "util.h"
#include "uv.h"
#include "zelk_internals.h"

namespace zelk {

using v8::Context;
using v8::Isolate;
using v8::Local;
using v8::Number;
using v8::Object;
using v8::String;
using v8::Value;

namespace {

// Builds a tree of lookup tables on an object supplied by the caller. DefineConstants creates the
// empty tables, hands each to one Define function to fill, then links them under their names. Leaf
// values pass through DefineConstant, which locks them, while the tables are attached with
// SetPlain, which doesn't. Apart from two cipher strings the leaves are JavaScript numbers. The
// one piece of shared state read is the process-wide options, under their mutex. In the string
// below the compiler joins adjacent literals, so each piece but the last must end in a colon to
// keep cipher names apart.
constexpr char kDefaultCoreCipherList[] =
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:DHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-SHA256:"
    "DHE-RSA-AES128-SHA256:ECDHE-RSA-AES256-SHA384:DHE-RSA-AES256-SHA384:"
    "ECDHE-RSA-AES256-SHA256:DHE-RSA-AES256-SHA256:HIGH:!aNULL:!eNULL:!EXPORT:!DES:!RC4:"
    "!MD5:!PSK:!SRP:!CAMELLIA";

// ReadOnly and DontDelete stop script from assigning to or deleting the property, but it stays
// enumerable because DontEnum isn't set. The name goes through OneByteString, so it must be plain
// one-byte text. FromJust aborts the process if V8 returns an empty result, for instance with an
// exception pending.
void DefineConstant(Local<Context> context, Local<Object> target, const char* name,
                    Local<Value> value) {
  target
      ->DefineOwnProperty(context, OneByteString(context->GetIsolate(), name), value,
                          static_cast<v8::PropertyAttribute>(v8::ReadOnly | v8::DontDelete))
      .FromJust();
}

// Taking a double lets one helper serve ints, unsigned masks, chars and infinity. Integers up to
// 2^53 stay exact, so a flag such as 0x80000000 arrives as 2147483648, where a signed 32-bit value
// would turn negative.
void DefineNumber(Local<Context> context, Local<Object> target, const char* name, double value) {
  DefineConstant(context, target, name, Number::New(context->GetIsolate(), value));
}

// Stringizing with # uses the argument as written, while the second use is macro-expanded:
// NUMBER(ENOENT) yields the key "ENOENT" and the value 2. Passing the name through another macro
// first would expand it too early and lose the key. The macro relies on locals called context and
// target, so each function using it must keep those parameter names. It carries its own semicolon,
// which is why uses stand side by side without one.
#define NUMBER(name) DefineNumber(context, target, #name, name);

// Names are listed without #ifdef, so a platform that lacks one fails at compile time instead of
// silently dropping the key. Two names may share a number, as EAGAIN and EWOULDBLOCK do on Linux
// (both 11), so a reverse lookup from number to name can be ambiguous.
void DefineErrnoConstants(Local<Context> context, Local<Object> target) {
  NUMBER(E2BIG) NUMBER(EACCES) NUMBER(EADDRINUSE) NUMBER(EADDRNOTAVAIL) NUMBER(EAFNOSUPPORT)
  NUMBER(EAGAIN) NUMBER(EALREADY) NUMBER(EBADF) NUMBER(EBADMSG) NUMBER(EBUSY)
  NUMBER(ECANCELED) NUMBER(ECHILD) NUMBER(ECONNABORTED) NUMBER(ECONNREFUSED)
  NUMBER(ECONNRESET) NUMBER(EDEADLK) NUMBER(EDESTADDRREQ) NUMBER(EDOM) NUMBER(EDQUOT)
  NUMBER(EEXIST) NUMBER(EFAULT) NUMBER(EFBIG) NUMBER(EHOSTUNREACH) NUMBER(EIDRM)
  NUMBER(EILSEQ) NUMBER(EINPROGRESS) NUMBER(EINTR) NUMBER(EINVAL) NUMBER(EIO)
  NUMBER(EISCONN) NUMBER(EISDIR) NUMBER(ELOOP) NUMBER(EMFILE) NUMBER(EMLINK)
  NUMBER(EMSGSIZE) NUMBER(EMULTIHOP) NUMBER(ENAMETOOLONG) NUMBER(ENETDOWN)
  NUMBER(ENETRESET) NUMBER(ENETUNREACH) NUMBER(ENFILE) NUMBER(ENOBUFS) NUMBER(ENODATA)
  NUMBER(ENODEV) NUMBER(ENOENT) NUMBER(ENOEXEC) NUMBER(ENOLCK) NUMBER(ENOLINK)
  NUMBER(ENOMEM) NUMBER(ENOMSG) NUMBER(ENOPROTOOPT) NUMBER(ENOSPC) NUMBER(ENOSR)
  NUMBER(ENOSTR) NUMBER(ENOSYS) NUMBER(ENOTCONN) NUMBER(ENOTDIR) NUMBER(ENOTEMPTY)
  NUMBER(ENOTSOCK) NUMBER(ENOTSUP) NUMBER(ENOTTY) NUMBER(ENXIO) NUMBER(EOPNOTSUPP)
  NUMBER(EOVERFLOW) NUMBER(EPERM) NUMBER(EPIPE) NUMBER(EPROTO) NUMBER(EPROTONOSUPPORT)
  NUMBER(EPROTOTYPE) NUMBER(ERANGE) NUMBER(EROFS) NUMBER(ESPIPE) NUMBER(ESRCH)
  NUMBER(ESTALE) NUMBER(ETIME) NUMBER(ETIMEDOUT) NUMBER(ETXTBSY) NUMBER(EWOULDBLOCK)
  NUMBER(EXDEV)
}

// SIGIOT is another name for SIGABRT, so both keys hold the same number. SIGINFO exists on BSD and
// macOS but usually not on Linux, hence its guard; script must expect that key to be absent.
void DefineSignals(Local<Context> context, Local<Object> target) {
  NUMBER(SIGHUP) NUMBER(SIGINT) NUMBER(SIGQUIT) NUMBER(SIGILL) NUMBER(SIGTRAP) NUMBER(SIGABRT)
  NUMBER(SIGIOT) NUMBER(SIGBUS) NUMBER(SIGFPE) NUMBER(SIGKILL) NUMBER(SIGUSR1)
  NUMBER(SIGSEGV) NUMBER(SIGUSR2) NUMBER(SIGPIPE) NUMBER(SIGALRM) NUMBER(SIGTERM)
  NUMBER(SIGCHLD)
  NUMBER(SIGCONT) NUMBER(SIGSTOP) NUMBER(SIGTSTP) NUMBER(SIGTTIN) NUMBER(SIGTTOU)
  NUMBER(SIGURG) NUMBER(SIGXCPU) NUMBER(SIGXFSZ) NUMBER(SIGVTALRM) NUMBER(SIGPROF)
  NUMBER(SIGWINCH) NUMBER(SIGIO)
#ifdef SIGINFO
  NUMBER(SIGINFO)
#endif
  NUMBER(SIGSYS)
}

// These are nice values, where a lower number means more CPU time, so the scale runs downwards
// from 19 to -20. They equal libuv's UV_PRIORITY_ constants but are written as literals, so the
// two have to be kept in step by hand.
void DefinePriorityConstants(Local<Context> context, Local<Object> target) {
  DefineNumber(context, target, "PRIORITY_LOW", 19);
  DefineNumber(context, target, "PRIORITY_BELOW_NORMAL", 10);
  DefineNumber(context, target, "PRIORITY_NORMAL", 0);
  DefineNumber(context, target, "PRIORITY_ABOVE_NORMAL", -7);
  DefineNumber(context, target, "PRIORITY_HIGH", -14);
  DefineNumber(context, target, "PRIORITY_HIGHEST", -20);
}

// The values fall into kinds that are used differently. S_IFMT is a mask: mode 0100644 & S_IFMT
// gives 0100000, which is S_IFREG. Permission bits combine with OR, so S_IRWXU (0700) is 0400 |
// 0200 | 0100. O_RDONLY is 0 on common platforms, so it can't be detected by testing a bit.
// O_SYMLINK is guarded because only some systems define it.
void DefineFsConstants(Local<Context> context, Local<Object> target) {
  DefineNumber(context, target, "UV_FS_SYMLINK_DIR", UV_FS_SYMLINK_DIR);
  DefineNumber(context, target, "UV_FS_SYMLINK_JUNCTION", UV_FS_SYMLINK_JUNCTION);
  NUMBER(O_RDONLY) NUMBER(O_WRONLY) NUMBER(O_RDWR)
  NUMBER(UV_DIRENT_UNKNOWN) NUMBER(UV_DIRENT_FILE) NUMBER(UV_DIRENT_DIR)
  NUMBER(UV_DIRENT_LINK) NUMBER(UV_DIRENT_FIFO) NUMBER(UV_DIRENT_SOCKET)
  NUMBER(UV_DIRENT_CHAR) NUMBER(UV_DIRENT_BLOCK)
  NUMBER(S_IFMT) NUMBER(S_IFREG) NUMBER(S_IFDIR) NUMBER(S_IFCHR) NUMBER(S_IFBLK)
  NUMBER(S_IFIFO) NUMBER(S_IFLNK) NUMBER(S_IFSOCK)
  NUMBER(O_CREAT) NUMBER(O_EXCL) NUMBER(O_NOCTTY) NUMBER(O_TRUNC) NUMBER(O_APPEND)
  NUMBER(O_DIRECTORY) NUMBER(O_NOFOLLOW) NUMBER(O_SYNC) NUMBER(O_DSYNC)
#ifdef O_SYMLINK
  NUMBER(O_SYMLINK)
#endif
  NUMBER(O_NONBLOCK)
  NUMBER(S_IRWXU) NUMBER(S_IRUSR) NUMBER(S_IWUSR) NUMBER(S_IXUSR)
  NUMBER(S_IRWXG) NUMBER(S_IRGRP) NUMBER(S_IWGRP) NUMBER(S_IXGRP)
  NUMBER(S_IRWXO) NUMBER(S_IROTH) NUMBER(S_IWOTH) NUMBER(S_IXOTH)
  NUMBER(F_OK) NUMBER(R_OK) NUMBER(W_OK) NUMBER(X_OK)
  DefineNumber(context, target, "UV_FS_COPYFILE_EXCL", UV_FS_COPYFILE_EXCL);
  // Each copy flag is published twice, with and without the UV_FS_ prefix. Both keys read the same
  // libuv macro, so they can't drift apart.
  DefineNumber(context, target, "COPYFILE_EXCL", UV_FS_COPYFILE_EXCL);
  DefineNumber(context, target, "UV_FS_COPYFILE_FICLONE", UV_FS_COPYFILE_FICLONE);
  DefineNumber(context, target, "COPYFILE_FICLONE", UV_FS_COPYFILE_FICLONE);
  DefineNumber(context, target, "UV_FS_COPYFILE_FICLONE_FORCE", UV_FS_COPYFILE_FICLONE_FORCE);
  DefineNumber(context, target, "COPYFILE_FICLONE_FORCE", UV_FS_COPYFILE_FICLONE_FORCE);
}

void DefineCryptoConstants(Local<Context> context, Local<Object> target) {
  Isolate* isolate = context->GetIsolate();
  // This is the version of the headers compiled against; a shared OpenSSL loaded at run time may
  // report a different one.
  DefineNumber(context, target, "OPENSSL_VERSION_NUMBER", OPENSSL_VERSION_NUMBER);
  NUMBER(SSL_OP_ALL) NUMBER(SSL_OP_ALLOW_UNSAFE_LEGACY_RENEGOTIATION)
  NUMBER(SSL_OP_CIPHER_SERVER_PREFERENCE) NUMBER(SSL_OP_CISCO_ANYCONNECT)
  NUMBER(SSL_OP_COOKIE_EXCHANGE) NUMBER(SSL_OP_CRYPTOPRO_TLSEXT_BUG)
  NUMBER(SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS)
  // Options that this OpenSSL no longer has read as 0.
  DefineNumber(context, target, "SSL_OP_EPHEMERAL_RSA", 0);
  NUMBER(SSL_OP_LEGACY_SERVER_CONNECT)
  DefineNumber(context, target, "SSL_OP_MICROSOFT_BIG_SSLV3_BUFFER", 0);
  // Keeping the key with value 0 lets script go on combining it into an option mask: x | 0 leaves
  // x unchanged. Without the key the read would give undefined.
  DefineNumber(context, target, "SSL_OP_MICROSOFT_SESS_ID_BUG", 0);
  DefineNumber(context, target, "SSL_OP_MSIE_SSLV2_RSA_PADDING", 0);
  DefineNumber(context, target, "SSL_OP_NETSCAPE_CA_DN_BUG", 0);
  DefineNumber(context, target, "SSL_OP_NETSCAPE_CHALLENGE_BUG", 0);
  DefineNumber(context, target, "SSL_OP_NETSCAPE_DEMO_CIPHER_CHANGE_BUG", 0);
  DefineNumber(context, target, "SSL_OP_NETSCAPE_REUSE_CIPHER_CHANGE_BUG", 0);
  NUMBER(SSL_OP_NO_COMPRESSION) NUMBER(SSL_OP_NO_QUERY_MTU)
  NUMBER(SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION)
  NUMBER(SSL_OP_NO_SSLv2) NUMBER(SSL_OP_NO_SSLv3) NUMBER(SSL_OP_NO_TICKET)
  NUMBER(SSL_OP_NO_TLSv1) NUMBER(SSL_OP_NO_TLSv1_1) NUMBER(SSL_OP_NO_TLSv1_2)
  DefineNumber(context, target, "SSL_OP_PKCS1_CHECK_1", 0);
  DefineNumber(context, target, "SSL_OP_PKCS1_CHECK_2", 0);
  NUMBER(SSL_OP_SINGLE_DH_USE) NUMBER(SSL_OP_SINGLE_ECDH_USE)
  DefineNumber(context, target, "SSL_OP_SSLEAY_080_CLIENT_DH_BUG", 0);
  DefineNumber(context, target, "SSL_OP_SSLREF2_REUSE_CERT_TYPE_BUG", 0);
  DefineNumber(context, target, "SSL_OP_TLS_BLOCK_PADDING_BUG", 0);
  DefineNumber(context, target, "SSL_OP_TLS_D5_BUG", 0);
  NUMBER(SSL_OP_TLS_ROLLBACK_BUG)
  NUMBER(ENGINE_METHOD_RSA) NUMBER(ENGINE_METHOD_DSA) NUMBER(ENGINE_METHOD_DH)
  NUMBER(ENGINE_METHOD_RAND) NUMBER(ENGINE_METHOD_EC) NUMBER(ENGINE_METHOD_CIPHERS)
  NUMBER(ENGINE_METHOD_DIGESTS) NUMBER(ENGINE_METHOD_PKEY_METHS)
  NUMBER(ENGINE_METHOD_PKEY_ASN1_METHS) NUMBER(ENGINE_METHOD_ALL) NUMBER(ENGINE_METHOD_NONE)
  NUMBER(DH_CHECK_P_NOT_SAFE_PRIME) NUMBER(DH_CHECK_P_NOT_PRIME)
  NUMBER(DH_UNABLE_TO_CHECK_GENERATOR) NUMBER(DH_NOT_SUITABLE_GENERATOR)
  DefineNumber(context, target, "ALPN_ENABLED", 1);
  NUMBER(RSA_PKCS1_PADDING)
  DefineNumber(context, target, "RSA_SSLV23_PADDING", 2);
  NUMBER(RSA_NO_PADDING) NUMBER(RSA_PKCS1_OAEP_PADDING) NUMBER(RSA_X931_PADDING)
  NUMBER(RSA_PKCS1_PSS_PADDING)
  DefineNumber(context, target, "RSA_PSS_SALTLEN_DIGEST", -1);
  // In OpenSSL's PSS settings -1 means a salt as long as the digest. The value -2 has two
  // readings, the longest possible salt when signing and a length recovered from the signature
  // when verifying, so the two names share it.
  DefineNumber(context, target, "RSA_PSS_SALTLEN_MAX_SIGN", -2);
  DefineNumber(context, target, "RSA_PSS_SALTLEN_AUTO", -2);
  NUMBER(POINT_CONVERSION_COMPRESSED) NUMBER(POINT_CONVERSION_UNCOMPRESSED)
  NUMBER(POINT_CONVERSION_HYBRID)

  DefineConstant(context, target, "defaultCoreCipherList",
                 OneByteString(isolate, kDefaultCoreCipherList));
  // Declared outside the block so that the copy outlives the lock. The mutex is held just for the
  // string copy, and V8 allocates its own string after it has been released.
  std::string cipher_list;
  {
    std::lock_guard<std::mutex> lock(per_process_opts_mutex);
    cipher_list = per_process_opts->tls_cipher_list;
  }
  // This is a snapshot of the option at the time of the call; a later change to the option doesn't
  // reach the property. The option text is decoded as UTF-8, since unlike the built-in list it
  // isn't a fixed ASCII literal. ToLocalChecked aborts if the string can't be created.
  DefineConstant(context, target, "defaultCipherList",
                 String::NewFromUtf8(isolate, cipher_list.c_str(), v8::NewStringType::kNormal)
                     .ToLocalChecked());
  DefineNumber(context, target, "INT_MAX", INT_MAX);
}

// Macros from zlib.h go through NUMBER; the modes, limits and defaults sit in a local array of
// literals. Return codes include negative numbers, such as Z_DATA_ERROR at -3, which the double
// carries unchanged.
void DefineZlibConstants(Local<Context> context, Local<Object> target) {
  NUMBER(Z_NO_FLUSH) NUMBER(Z_PARTIAL_FLUSH) NUMBER(Z_SYNC_FLUSH) NUMBER(Z_FULL_FLUSH)
  NUMBER(Z_FINISH) NUMBER(Z_BLOCK)
  NUMBER(Z_OK) NUMBER(Z_STREAM_END) NUMBER(Z_NEED_DICT) NUMBER(Z_ERRNO) NUMBER(Z_STREAM_ERROR)
  NUMBER(Z_DATA_ERROR) NUMBER(Z_MEM_ERROR) NUMBER(Z_BUF_ERROR) NUMBER(Z_VERSION_ERROR)
  NUMBER(Z_NO_COMPRESSION) NUMBER(Z_BEST_SPEED) NUMBER(Z_BEST_COMPRESSION)
  NUMBER(Z_DEFAULT_COMPRESSION)
  NUMBER(Z_FILTERED) NUMBER(Z_HUFFMAN_ONLY) NUMBER(Z_RLE) NUMBER(Z_FIXED)
  NUMBER(Z_DEFAULT_STRATEGY)
  NUMBER(ZLIB_VERNUM)
  const std::pair<const char*, double> runtime_values[] = {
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
  // Window bits are exponents: 8 means 256 bytes and 15 means 32768. Z_MIN_LEVEL is -1 so that
  // Z_DEFAULT_COMPRESSION, also -1, falls inside the allowed range. Infinity as Z_MAX_CHUNK lets
  // an ordinary comparison against the maximum pass for any finite size, and it is why the pairs
  // hold doubles.
  for (const auto& entry : runtime_values) DefineNumber(context, target, entry.first, entry.second);
}

// A dlopen mode needs either RTLD_LAZY or RTLD_NOW, optionally combined by OR with RTLD_GLOBAL or
// RTLD_LOCAL.
void DefineDlopenConstants(Local<Context> context, Local<Object> target) {
  NUMBER(RTLD_LAZY) NUMBER(RTLD_NOW) NUMBER(RTLD_GLOBAL) NUMBER(RTLD_LOCAL)
}

// Case matters in these codes: 'S' begins an async event, while 's' begins a flow.
void DefineTraceConstants(Local<Context> context, Local<Object> target) {
  const std::pair<const char*, char> phases[] = {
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
  // Each char converts to its character code, so script sees a number and not a letter:
  // TRACE_EVENT_PHASE_BEGIN reads as 66.
  for (const auto& phase : phases) DefineNumber(context, target, phase.first, phase.second);
}

#undef NUMBER

// With a null prototype, looking up a name that isn't in the table, such as "toString", gives
// undefined instead of something inherited from Object.prototype. FromJust handles an empty result
// and CHECK a false one, so a table that kept its prototype is never returned.
Local<Object> NullPrototypeObject(Local<Context> context) {
  Local<Object> object = Object::New(context->GetIsolate());
  CHECK(object->SetPrototype(context, v8::Null(context->GetIsolate())).FromJust());
  return object;
}

// Set is an ordinary assignment, so the property it creates stays writable and deletable. Script
// can therefore replace a whole table on its parent, although it can't change a constant inside
// one.
void SetPlain(Local<Context> context, Local<Object> target, const char* name,
              Local<Value> value) {
  target->Set(context, OneByteString(context->GetIsolate(), name), value).FromJust();
}

}  // namespace

// The isolate must have a current context, as every object is created in it. No HandleScope is
// opened here, so the caller must hold one, and the local handles last until that scope closes.
void DefineConstants(Isolate* isolate, Local<Object> target) {
  Local<Context> context = isolate->GetCurrentContext();
  Local<Object> os = NullPrototypeObject(context);
  // The variable can't be called errno, because <cerrno> defines that as a macro; the property
  // name further down is a string literal and isn't affected.
  Local<Object> err = NullPrototypeObject(context);
  Local<Object> sig = NullPrototypeObject(context);
  Local<Object> priority = NullPrototypeObject(context);
  Local<Object> fs = NullPrototypeObject(context);
  Local<Object> crypto = NullPrototypeObject(context);
  Local<Object> zlib = NullPrototypeObject(context);
  Local<Object> dlopen = NullPrototypeObject(context);
  Local<Object> trace = NullPrototypeObject(context);

  DefineErrnoConstants(context, err);
  DefineSignals(context, sig);
  DefinePriorityConstants(context, priority);
  DefineFsConstants(context, fs);
  DefineCryptoConstants(context, crypto);
  DefineZlibConstants(context, zlib);
  DefineDlopenConstants(context, dlopen);
  DefineTraceConstants(context, trace);

  // This constant sits directly on os, locked like other numbers, beside subtables that are plain
  // properties.
  DefineNumber(context, os, "UV_UDP_REUSEADDR", UV_UDP_REUSEADDR);
  SetPlain(context, os, "dlopen", dlopen);
  SetPlain(context, os, "errno", err);
  SetPlain(context, os, "signals", sig);
  SetPlain(context, os, "priority", priority);

  // Five tables go on target itself. The dlopen, errno, signals and priority tables are reached
  // through os, so ENOENT is found at target.os.errno.ENOENT.
  SetPlain(context, target, "os", os);
  SetPlain(context, target, "fs", fs);
  SetPlain(context, target, "crypto", crypto);
  SetPlain(context, target, "zlib", zlib);
  SetPlain(context, target, "trace", trace);
}

}  // namespace zelk
