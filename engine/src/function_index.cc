// The function index of a script, built once per script, the first time one of its frames needs
// a receiver type, from the engine's parse of its text (Reflect.parse in the parser's private
// realm). The tree is walked here rather than by script, so that building an index runs no
// script at all: interrupts and termination stay with the application's code.
#include "function-index.h"

#include <js/Array.h>
#include <js/CallAndConstruct.h>
#include <js/Exception.h>
#include <js/PropertyAndElement.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "api-internal.h"
#include "exceptions-state.h"
#include "parser-realm.h"

namespace v8 {
namespace internal {
namespace {

uint64_t Position(uint32_t line, uint32_t column) {
  return static_cast<uint64_t>(line) << 32 | column;
}

// Reads of the parse tree's plain objects (no accessors, no proxies: they run nothing).
class Tree {
 public:
  explicit Tree(JSContext* cx) : cx_(cx) {}

  JSObject* Child(JS::HandleObject node, const char* name) {
    JS::RootedValue v(cx_);
    if (!node || !JS_GetProperty(cx_, node, name, &v) || !v.isObject()) return nullptr;
    return &v.toObject();
  }
  std::string Text(JS::HandleObject node, const char* name) {
    JS::RootedValue v(cx_);
    if (!node || !JS_GetProperty(cx_, node, name, &v)) return std::string();
    if (v.isString()) return ToUtf8(cx_, v.toString());
    if (v.isNumber()) return std::to_string(static_cast<long long>(v.toNumber()));
    return std::string();
  }
  bool Flag(JS::HandleObject node, const char* name) {
    JS::RootedValue v(cx_);
    return node && JS_GetProperty(cx_, node, name, &v) && v.isTrue();
  }
  std::string Type(JS::HandleObject node) { return Text(node, "type"); }
  // A position object's fields ({line, column}).
  bool Place(JS::HandleObject position, uint32_t* line, uint32_t* column) {
    JS::RootedValue l(cx_), c(cx_);
    if (!position || !JS_GetProperty(cx_, position, "line", &l) ||
        !JS_GetProperty(cx_, position, "column", &c) || !l.isInt32() || !c.isInt32() ||
        l.toInt32() < 0 || c.toInt32() < 0) {
      return false;
    }
    *line = static_cast<uint32_t>(l.toInt32());
    *column = static_cast<uint32_t>(c.toInt32());
    return true;
  }
  bool Elements(JS::HandleObject array, JS::MutableHandleValueVector out) {
    uint32_t length = 0;
    if (!JS::GetArrayLength(cx_, array, &length)) return false;
    JS::RootedValue v(cx_);
    for (uint32_t i = 0; i < length; i++) {
      if (!JS_GetElement(cx_, array, i, &v) || !out.append(v)) return false;
    }
    return true;
  }
  // Every object-valued own property but `loc`.
  bool Children(JS::HandleObject node, JS::MutableHandleValueVector out) {
    JS::Rooted<JS::IdVector> ids(cx_, JS::IdVector(cx_));
    if (!JS_Enumerate(cx_, node, &ids)) return false;
    JS::RootedValue v(cx_);
    for (size_t i = 0; i < ids.length(); i++) {
      if (ids[i].isString() && JS_LinearStringEqualsLiteral(ids[i].toLinearString(), "loc")) {
        continue;
      }
      if (!JS_GetPropertyById(cx_, node, ids[i], &v)) return false;
      if (v.isObject() && !out.append(v)) return false;
    }
    return true;
  }
  JSContext* cx() const { return cx_; }

 private:
  JSContext* cx_;
};

// The dotted text of an identifier, `this` or a member chain with names and literal keys.
bool PathOf(Tree& tree, JS::HandleObject node, std::string* out) {
  std::string type = tree.Type(node);
  if (type == "Identifier") {
    *out = tree.Text(node, "name");
    return true;
  }
  if (type == "ThisExpression") {
    *out = "this";
    return true;
  }
  if (type != "MemberExpression") return false;
  JS::RootedObject object(tree.cx(), tree.Child(node, "object"));
  JS::RootedObject property(tree.cx(), tree.Child(node, "property"));
  if (!object || !property || !PathOf(tree, object, out)) return false;
  if (!tree.Flag(node, "computed")) {
    *out += "." + tree.Text(property, "name");
  } else if (tree.Type(property) == "Literal") {
    *out += "." + tree.Text(property, "value");
  } else {
    return false;
  }
  return true;
}

class IndexBuilder {
 public:
  IndexBuilder(JSContext* cx, FunctionIndex* index) : tree_(cx), nodes_(cx), index_(index) {
    index_->types.assign(1, std::string());
    type_ids_[std::string()] = 0;
  }

  bool Build(JS::HandleObject program) {
    declaring_ = true;
    if (!Walk(program)) return false;
    declaring_ = false;
    if (!Walk(program)) return false;
    std::sort(index_->spans.begin(), index_->spans.end(),
              [](const FunctionIndex::Span& a, const FunctionIndex::Span& b) {
                return a.start < b.start;
              });
    return true;
  }

 private:
  static bool IsFunction(const std::string& type) {
    return type == "FunctionExpression" || type == "FunctionDeclaration" ||
           type == "ArrowFunctionExpression";
  }

  // Depth-first over the tree, with an explicit stack (trees of long expressions are deep).
  bool Walk(JS::HandleObject root) {
    JSContext* cx = tree_.cx();
    nodes_.clear();
    hints_.clear();
    if (!Push(root, std::string())) return false;
    JS::RootedObject node(cx);
    JS::RootedValueVector children(cx);
    while (!nodes_.empty()) {
      node = &nodes_.back().toObject();
      std::string hint = std::move(hints_.back());
      nodes_.popBack();
      hints_.pop_back();
      children.clear();
      bool is_array = false;
      if (!JS::IsArrayObject(cx, node, &is_array)) return false;
      if (is_array) {
        if (!tree_.Elements(node, &children)) return false;
        for (size_t i = children.length(); i-- > 0;) {
          JS::RootedObject child(cx, children[i].isObject() ? &children[i].toObject() : nullptr);
          if (!Push(child, std::string())) return false;
        }
        continue;
      }
      std::string type = tree_.Type(node);
      if (type.empty()) continue;
      if (!Visit(node, type, hint)) return false;
    }
    return true;
  }

  bool Push(JS::HandleObject node, std::string hint) {
    if (!node) return true;
    if (!nodes_.append(JS::ObjectValue(*node))) return false;
    hints_.push_back(std::move(hint));
    return true;
  }

  bool PushNamed(JS::HandleObject node, const char* name, std::string hint) {
    JS::RootedObject child(tree_.cx(), tree_.Child(node, name));
    return Push(child, std::move(hint));
  }

  bool PushAll(JS::HandleObject node) {
    JS::RootedValueVector children(tree_.cx());
    if (!tree_.Children(node, &children)) return false;
    for (size_t i = children.length(); i-- > 0;) {
      JS::RootedObject child(tree_.cx(), &children[i].toObject());
      if (!Push(child, std::string())) return false;
    }
    return true;
  }

  uint32_t TypeId(const std::string& type) {
    auto found = type_ids_.find(type);
    if (found != type_ids_.end()) return found->second;
    uint32_t id = static_cast<uint32_t>(index_->types.size());
    index_->types.push_back(type);
    type_ids_[type] = id;
    return id;
  }

  // A function's extent from its parameters on: the engine may place the frame that calls an
  // accessor at the accessor's name.
  void AddSpan(JS::HandleObject node, const std::string& receiver) {
    JSContext* cx = tree_.cx();
    JS::RootedObject params(cx, tree_.Child(node, "params"));
    JS::RootedObject first(cx);
    uint32_t param_count = 0;
    if (params && JS::GetArrayLength(cx, params, &param_count) && param_count > 0) {
      JS::RootedValue v(cx);
      if (JS_GetElement(cx, params, 0, &v) && v.isObject()) first = &v.toObject();
    }
    if (!first) first = tree_.Child(node, "body");
    JS::RootedObject from(cx, tree_.Child(first, "loc"));
    JS::RootedObject loc(cx, tree_.Child(node, "loc"));
    JS::RootedObject start(cx, tree_.Child(from, "start"));
    JS::RootedObject end(cx, tree_.Child(loc, "end"));
    uint32_t start_line, start_column, end_line, end_column;
    if (!tree_.Place(start, &start_line, &start_column) ||
        !tree_.Place(end, &end_line, &end_column)) {
      return;
    }
    index_->spans.push_back(
        {Position(start_line, start_column), Position(end_line, end_column), TypeId(receiver)});
  }

  // The receiver of a function stored at `member`: instances of X for X.prototype.name, the
  // function for a declared function's property, another object otherwise.
  std::string Owner(JS::HandleObject member) {
    JSContext* cx = tree_.cx();
    JS::RootedObject object(cx, tree_.Child(member, "object"));
    if (!object) return std::string();
    std::string type = tree_.Type(object);
    if (type == "MemberExpression" && !tree_.Flag(object, "computed")) {
      JS::RootedObject property(cx, tree_.Child(object, "property"));
      if (tree_.Text(property, "name") == "prototype") {
        JS::RootedObject constructor(cx, tree_.Child(object, "object"));
        std::string path;
        return PathOf(tree_, constructor, &path) && path != "this" ? path : std::string();
      }
    }
    if (type == "Identifier" && declared_.count(tree_.Text(object, "name"))) return "Function";
    return "Object";
  }

  bool Declare(JS::HandleObject node, const std::string& type) {
    JSContext* cx = tree_.cx();
    if (type == "FunctionDeclaration" || type == "ClassStatement") {
      JS::RootedObject id(cx, tree_.Child(node, "id"));
      if (id) declared_.insert(tree_.Text(id, "name"));
    } else if (type == "VariableDeclarator") {
      JS::RootedObject id(cx, tree_.Child(node, "id"));
      JS::RootedObject init(cx, tree_.Child(node, "init"));
      std::string init_type = tree_.Type(init);
      if (tree_.Type(id) == "Identifier" &&
          (IsFunction(init_type) || init_type == "ClassExpression"))
        declared_.insert(tree_.Text(id, "name"));
    }
    return PushAll(node);
  }

  bool Visit(JS::HandleObject node, const std::string& type, const std::string& hint) {
    if (declaring_) return Declare(node, type);
    JSContext* cx = tree_.cx();
    if (IsFunction(type)) {
      AddSpan(node, type == "ArrowFunctionExpression" ? std::string() : hint);
      return PushAll(node);
    }
    if (type == "ClassStatement" || type == "ClassExpression") {
      JS::RootedObject id(cx, tree_.Child(node, "id"));
      std::string name = id ? tree_.Text(id, "name") : hint;
      JS::RootedObject body(cx, tree_.Child(node, "body"));
      JS::RootedValueVector members(cx);
      if (body && !tree_.Elements(body, &members)) return false;
      for (size_t i = members.length(); i-- > 0;) {
        if (!members[i].isObject()) continue;
        JS::RootedObject member(cx, &members[i].toObject());
        if (tree_.Type(member) == "ClassMethod") {
          if (!PushNamed(member, "body", tree_.Flag(member, "static") ? "Function" : name))
            return false;
        } else if (!Push(member, std::string())) {
          return false;
        }
      }
      return PushNamed(node, "superClass", std::string());
    }
    if (type == "Property") {
      JS::RootedObject value(cx, tree_.Child(node, "value"));
      if (tree_.Type(value) == "FunctionExpression") {
        return Push(value, "Object") && PushNamed(node, "key", std::string());
      }
    }
    if (type == "VariableDeclarator") {
      JS::RootedObject id(cx, tree_.Child(node, "id"));
      JS::RootedObject init(cx, tree_.Child(node, "init"));
      if (tree_.Type(init) == "ClassExpression" && tree_.Type(id) == "Identifier") {
        return Push(init, tree_.Text(id, "name"));
      }
    }
    if (type == "AssignmentExpression") {
      JS::RootedObject left(cx, tree_.Child(node, "left"));
      JS::RootedObject right(cx, tree_.Child(node, "right"));
      std::string right_type = tree_.Type(right);
      if (tree_.Type(left) == "MemberExpression") {
        std::string path;
        if (right_type == "FunctionExpression") {
          return Push(right, Owner(left)) && Push(left, std::string());
        }
        if (right_type == "ClassExpression") {
          std::string name = PathOf(tree_, left, &path) ? path.substr(path.rfind('.') + 1) : "";
          return Push(right, name) && Push(left, std::string());
        }
      }
    }
    if (type == "Program") {
      // A script that is one function expression: a module wrapper, called on module.exports.
      JS::RootedObject body(cx, tree_.Child(node, "body"));
      JS::RootedValueVector statements(cx);
      if (body && !tree_.Elements(body, &statements)) return false;
      if (statements.length() == 1 && statements[0].isObject()) {
        JS::RootedObject statement(cx, &statements[0].toObject());
        JS::RootedObject expression(cx, tree_.Child(statement, "expression"));
        if (tree_.Type(statement) == "ExpressionStatement" &&
            tree_.Type(expression) == "FunctionExpression") {
          return Push(expression, "Object");
        }
      }
    }
    return PushAll(node);
  }

  Tree tree_;
  JS::RootedValueVector nodes_;
  std::vector<std::string> hints_;
  FunctionIndex* index_;
  std::unordered_map<std::string, uint32_t> type_ids_;
  std::unordered_set<std::string> declared_;
  bool declaring_ = false;
};

// Parses the script as a script, else as a module, in the parser's realm.
bool BuildIndex(IsolateImpl* isolate, const ScriptRecord& script, FunctionIndex* index) {
  JSContext* cx = isolate->cx;
  ParserRealm* parser = GetParserRealm(isolate);
  if (parser == nullptr) return false;
  JSAutoRealm realm(cx, parser->global);
  JS::RootedValue reflect(cx), parse(cx);
  if (!JS_GetProperty(cx, parser->global, "Reflect", &reflect) || !reflect.isObject()) return false;
  JS::RootedObject reflect_object(cx, &reflect.toObject());
  JS::RootedString source(cx, JS_NewUCStringCopyN(cx, script.source.data(), script.source.size()));
  if (!source || !JS_GetProperty(cx, reflect_object, "parse", &parse)) return false;
  for (const char* target : {"script", "module"}) {
    JS::RootedObject options(cx, JS_NewPlainObject(cx));
    JS::RootedString target_name(cx, JS_NewStringCopyZ(cx, target));
    JS::RootedValue line(cx, JS::Int32Value(script.line_offset + 1));
    if (!options || !target_name || !JS_SetProperty(cx, options, "line", line) ||
        !JS_DefineProperty(cx, options, "target", target_name, JSPROP_ENUMERATE)) {
      return false;
    }
    JS::RootedValueArray<2> argv(cx);
    argv[0].setString(source);
    argv[1].setObject(*options);
    JS::RootedValue tree(cx);
    if (JS::Call(cx, JS::UndefinedHandleValue, parse, argv, &tree) && tree.isObject()) {
      JS::RootedObject program(cx, &tree.toObject());
      return IndexBuilder(cx, index).Build(program);
    }
    if (!JS_IsExceptionPending(cx)) return false;
    JS_ClearPendingException(cx);
  }
  return false;
}

const FunctionIndex* IndexOf(IsolateImpl* isolate, const ScriptRecord& script) {
  ExceptionsState* state = ExceptionsOf(isolate);
  auto found = state->function_indexes.find(script.id);
  if (found != state->function_indexes.end()) return &found->second;
  FunctionIndex index;
  {
    // What the build leaves pending goes; what was pending before stays.
    JS::AutoSaveExceptionState saved(isolate->cx);
    if (!BuildIndex(isolate, script, &index)) index = FunctionIndex();
  }
  return &state->function_indexes.emplace(script.id, std::move(index)).first->second;
}

}  // namespace

std::string DefinedReceiverType(JSContext* cx, const std::string& file, uint32_t line,
                                uint32_t column) {
  IsolateImpl* isolate = static_cast<IsolateImpl*>(JS_GetContextPrivate(cx));
  if (isolate == nullptr || isolate->exceptions == nullptr || file.empty() || column == 0) {
    return std::string();
  }
  const ScriptRecord* script = FindScriptByName(isolate, file, line);
  if (script == nullptr || script->is_function) return std::string();
  const FunctionIndex* index = IndexOf(isolate, *script);
  uint32_t offset = line == static_cast<uint32_t>(script->line_offset) + 1
                        ? static_cast<uint32_t>(script->column_offset)
                        : 0;
  uint64_t at = Position(line, column - 1 >= offset ? column - 1 - offset : 0);
  // Functions nest: the innermost one holding the position is the last holder by start.
  auto it =
      std::upper_bound(index->spans.begin(), index->spans.end(), at,
                       [](uint64_t pos, const FunctionIndex::Span& s) { return pos < s.start; });
  while (it != index->spans.begin()) {
    --it;
    if (it->end > at) return index->types[it->type];
  }
  return std::string();
}

}  // namespace internal
}  // namespace v8
