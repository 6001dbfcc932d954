// The isolate's private realm for the engine's parser (Reflect.parse), which no script can reach:
// ParseSource and the function index of stack frames run their helpers there.
#ifndef ZELK_ENGINE_PARSER_REALM_H_
#define ZELK_ENGINE_PARSER_REALM_H_

#include "api-internal.h"

namespace v8 {
namespace internal {

struct ParserRealm {
  JS::PersistentRootedObject global;
  JS::PersistentRootedObject helper;   // ParseSource's
  JS::PersistentRootedObject indexer;  // the function index's, made on first use
  explicit ParserRealm(JSContext* cx) : global(cx), helper(cx), indexer(cx) {}
};

// The realm, made on first use (null on failure, an exception pending).
ParserRealm* GetParserRealm(IsolateImpl* isolate);
// The function that `source` (a parenthesised function expression) evaluates to in the current
// realm, or null.
JSObject* CompileParserHelper(JSContext* cx, const char* name, const char* source);

}  // namespace internal
}  // namespace v8

#endif  // ZELK_ENGINE_PARSER_REALM_H_
