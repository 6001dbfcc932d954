// The built-in module table: the source text of every built-in script module,
// generated at build time from lib/ into the executable's read-only data.
#ifndef SRC_BINDING_JAVASCRIPT_H_
#define SRC_BINDING_JAVASCRIPT_H_

#include <cstddef>
#include <cstdint>

#include "v8.h"

namespace zelk {

class Environment;

// Fills `target` with one property per module, id to source, in table order.
void DefineJavaScript(Environment* env, v8::Local<v8::Object> target);
// The same with the SHA-256 digests of the sources.
void DefineJavaScriptHash(Environment* env, v8::Local<v8::Object> target);
// The same in any context: the natives bindings serve them wherever they are asked for.
void DefineJavaScript(v8::Local<v8::Context> context, v8::Local<v8::Object> target);
void DefineJavaScriptHash(v8::Local<v8::Context> context, v8::Local<v8::Object> target);

// Sources compiled before any binding exists.
v8::Local<v8::String> ZelkPerContextSource(v8::Isolate* isolate);
v8::Local<v8::String> LoadersBootstrapperSource(Environment* env);
v8::Local<v8::String> ZelkBootstrapperSource(Environment* env);

namespace builtins {

struct ModuleSource {
  const char* id;  // ASCII
  size_t id_length;
  // One byte per character, or UTF-16 code units when `two_byte` is set.
  const void* source;
  size_t source_length;  // in characters or code units
  bool two_byte;
  const char* hash;  // SHA-256 of the source's UTF-8 text, 64 lower-case hex digits
};

// In table order, which is also the enumeration order of `natives`.
extern const ModuleSource kModules[];
extern const size_t kModuleCount;

}  // namespace builtins
}  // namespace zelk

#endif  // SRC_BINDING_JAVASCRIPT_H_
