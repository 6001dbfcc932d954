// Source parsing for the runtime's own tools (not part of V8's interface): the engine's
// parser turns source text into an ESTree-shaped syntax tree.
#ifndef ZELK_ENGINE_PARSER_H_
#define ZELK_ENGINE_PARSER_H_

#include "v8.h"

namespace v8 {
namespace zelk_ext {

// Parses `source` and returns the tree as plain objects of `context`. Every node has `loc`
// ({start: {line, column}, end: {line, column}, source}, lines 1-based, columns 0-based) and
// `range` ([start, end) offsets into `source`). Options (all optional): `source` (file name
// put in loc), `line` (number of the first line, default 1), `target` ("script" or
// "module"). Throws a SyntaxError (with lineNumber and columnNumber, the column in UTF-16
// units) for invalid text. A literal whose value JSON cannot carry has in its place an object
// {zelkLiteral: "bigint", digits}, {zelkLiteral: "regexp", pattern, flags} or
// {zelkLiteral: "number", number} (the text of an infinite number).
MaybeLocal<Value> ParseSource(Local<Context> context, Local<String> source, Local<Object> options);

}  // namespace zelk_ext
}  // namespace v8

#endif  // ZELK_ENGINE_PARSER_H_
