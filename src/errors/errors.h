// Names of host error and signal numbers, the errors native code hands to script, and the
// reports of uncaught exceptions.
#ifndef SRC_ERRORS_ERRORS_H_
#define SRC_ERRORS_ERRORS_H_

#include <cstdio>

#include "v8.h"

namespace zelk {

class Environment;

// The symbolic name of an errno value ("ENOENT"), or "" for a value without one.
const char* errno_string(int errorno);

// The name of a signal number ("SIGTERM"), or "" for a number without one.
const char* signo_string(int signo);

// Errors that carry a `code` property; the caller throws them.
#define ERRORS_WITH_CODE(V)                               \
  V(ERR_BUFFER_OUT_OF_BOUNDS, RangeError)                 \
  V(ERR_BUFFER_TOO_LARGE, Error)                          \
  V(ERR_CANNOT_TRANSFER_OBJECT, TypeError)                \
  V(ERR_CLOSED_MESSAGE_PORT, Error)                       \
  V(ERR_CONSTRUCT_CALL_REQUIRED, Error)                   \
  V(ERR_CRYPTO_HASH_FINALIZED, Error)                     \
  V(ERR_INDEX_OUT_OF_RANGE, RangeError)                   \
  V(ERR_INVALID_ARG_TYPE, TypeError)                      \
  V(ERR_INVALID_ARG_VALUE, TypeError)                     \
  V(ERR_INVALID_TRANSFER_OBJECT, TypeError)               \
  V(ERR_MEMORY_ALLOCATION_FAILED, Error)                  \
  V(ERR_MISSING_ARGS, TypeError)                          \
  V(ERR_MISSING_MESSAGE_PORT_IN_TRANSFER_LIST, TypeError) \
  V(ERR_MISSING_MODULE, Error)                            \
  V(ERR_MISSING_PLATFORM_FOR_WORKER, Error)               \
  V(ERR_STRING_TOO_LONG, Error)                           \
  V(ERR_TRANSFERRING_EXTERNALIZED_SHAREDARRAYBUFFER, TypeError)

#define V(code, type) v8::Local<v8::Value> code(v8::Isolate* isolate, const char* message);
ERRORS_WITH_CODE(V)
#undef V

// An Error for a libuv status: "CODE: description, syscall 'path' -> 'dest'", with errno,
// code, syscall and, when given, path and dest; `message` replaces libuv's description.
v8::Local<v8::Value> UVException(v8::Isolate* isolate, int errorno, const char* syscall,
                                 const char* message = nullptr, const char* path = nullptr,
                                 const char* dest = nullptr);

// An Error for an errno value: "CODE, message 'path'", with errno, code, path and syscall;
// an empty message takes the C library's text.
v8::Local<v8::Value> ErrnoException(v8::Isolate* isolate, int errorno,
                                    const char* syscall = nullptr, const char* message = nullptr,
                                    const char* path = nullptr);
// Hand a warning to process.emitWarning: nothing when script threw, else whether it was
// handed over. The formatted form cuts the text at 1023 bytes.
v8::Maybe<bool> ProcessEmitWarning(Environment* env, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
v8::Maybe<bool> ProcessEmitWarningGeneric(Environment* env, const char* warning,
                                          const char* type = nullptr, const char* code = nullptr);
v8::Maybe<bool> ProcessEmitDeprecationWarning(Environment* env, const char* warning,
                                              const char* deprecation_code);

// Prints an exception report (the source arrow, the stack or name and message).
void ReportException(Environment* env, v8::Local<v8::Value> er, v8::Local<v8::Message> message);
void ReportException(Environment* env, const v8::TryCatch& try_catch);

// Hands an uncaught exception to process._fatalException; may end the process.
void FatalException(v8::Isolate* isolate, v8::Local<v8::Value> error,
                    v8::Local<v8::Message> message);
void FatalException(v8::Isolate* isolate, const v8::TryCatch& try_catch);

// The engine's message listener.
void OnMessage(v8::Local<v8::Message> message, v8::Local<v8::Value> error);

enum ErrorHandlingMode { CONTEXTIFY_ERROR, FATAL_ERROR, MODULE_ERROR };
// Builds the arrow text (file:line, source line, underline) and attaches or prints it.
void AppendExceptionLine(Environment* env, v8::Local<v8::Value> er, v8::Local<v8::Message> message,
                         enum ErrorHandlingMode mode);
bool IsExceptionDecorated(Environment* env, v8::Local<v8::Value> er);

// A TryCatch whose caught exception is reported and ends the process with code 7.
class FatalTryCatch : public v8::TryCatch {
 public:
  explicit FatalTryCatch(Environment* env);
  ~FatalTryCatch();

 private:
  Environment* env_;
};

}  // namespace zelk

#endif  // SRC_ERRORS_ERRORS_H_
