// Where a script's functions are defined, for the receiver types V8 prints in stack frames
// ("Foo.bar", "Object.<anonymous>"). The engine records no receiver in its frames; what the
// definition says stands in for it: a class method's receiver is an instance of its class.
#ifndef ZELK_ENGINE_FUNCTION_INDEX_H_
#define ZELK_ENGINE_FUNCTION_INDEX_H_

#include <jsapi.h>

#include <cstdint>
#include <string>
#include <vector>

namespace v8 {
namespace internal {

// Every function of one script, by its extent from its parameters on (engine lines and
// character columns).
struct FunctionIndex {
  struct Span {
    uint64_t start;  // line << 32 | column, 0-based column
    uint64_t end;    // exclusive
    uint32_t type;   // index into `types`; 0 is "" (nothing known)
  };
  std::vector<Span> spans;  // sorted by start
  std::vector<std::string> types;
};

// The receiver type of the innermost function at `line` and 1-based character `column` of a
// script the layer compiled under `file`: the class for a class method, "Function" for a static
// method or a function stored on a declared function, "Object" for a method of an object literal,
// a function stored on another object and a script that is one function expression (a module
// wrapper), and the constructor for a function stored on its prototype. Empty when unknown.
std::string DefinedReceiverType(JSContext* cx, const std::string& file, uint32_t line,
                                uint32_t column);
// Whether that position is known to be in no function of its script: the top-level code of a
// script or module, which has no receiver and is called by no expression of script.
bool IsTopLevelCode(JSContext* cx, const std::string& file, uint32_t line, uint32_t column);

}  // namespace internal
}  // namespace v8

#endif  // ZELK_ENGINE_FUNCTION_INDEX_H_
