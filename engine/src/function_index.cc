// The function index of a script, made once per script, the first time one of its frames needs
// a receiver type, by one pass of a small scanner over the script's text. It knows what it needs
// of the language (comments, strings, templates, regular expressions, brackets, and the shapes
// that define functions) and nothing more: the engine's full parse costs seconds on a large
// bundle, where this costs milliseconds, and runs no script.
#include "function_index.h"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "api_internal.h"
#include "exceptions_state.h"

namespace v8 {
namespace internal {
namespace {

uint64_t Position(uint32_t line, uint32_t column) {
  return static_cast<uint64_t>(line) << 32 | column;
}

bool IsIdentifierStart(char16_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c == '\\' ||
         c == '#' || c > 0x7f;
}

bool IsIdentifierPart(char16_t c) {
  return IsIdentifierStart(c) || (c >= '0' && c <= '9');
}

bool IsLineTerminator(char16_t c) {
  return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029;
}

bool IsOperatorChar(char16_t c) {
  return c == '=' || c == '<' || c == '>' || c == '!' || c == '+' || c == '-' || c == '*' ||
         c == '%' || c == '&' || c == '|' || c == '^' || c == '~' || c == '?' || c == '/';
}

enum class Kind { kEnd, kName, kPunct, kString, kNumber, kTemplate, kRegExp };

struct Token {
  Kind kind = Kind::kEnd;
  std::string text;  // a name or punctuator; a string's contents
  uint64_t at = 0;   // engine line and character column
  bool newline_before = false;
  bool closes_substitution = false;  // a template's part after a "${...}"
  bool opens_substitution = false;   // a template's part that ends in "${"
};

// The tokens of a script, as far as the index needs them.
class Lexer {
 public:
  Lexer(const std::u16string& source, uint32_t first_line) : source_(source), line_(first_line) {}

  // The next token; `regexp_allowed`: whether a '/' here starts a regular expression.
  Token Next(bool regexp_allowed) {
    Token token;
    token.newline_before = SkipSpace();
    token.at = Position(line_, column_);
    if (at_ >= source_.size()) return token;
    char16_t c = source_[at_];
    if (IsIdentifierStart(c)) {
      token.kind = Kind::kName;
      do {
        token.text += Ascii(source_[at_]);
        Advance();
      } while (at_ < source_.size() && IsIdentifierPart(source_[at_]));
    } else if (IsDigit(c) || (c == '.' && at_ + 1 < source_.size() && IsDigit(source_[at_ + 1]))) {
      token.kind = Kind::kNumber;
      while (at_ < source_.size() && (IsIdentifierPart(source_[at_]) || source_[at_] == '.')) {
        Advance();
      }
    } else if (c == '\'' || c == '"') {
      token.kind = Kind::kString;
      token.text = ScanString(c);
    } else if (c == '`') {
      Advance();
      token.kind = Kind::kTemplate;
      token.opens_substitution = ScanTemplate();
    } else if (c == '}' && !substitutions_.empty() && substitutions_.back() == 0) {
      substitutions_.pop_back();
      Advance();
      token.kind = Kind::kTemplate;
      token.closes_substitution = true;
      token.opens_substitution = ScanTemplate();
    } else if (c == '/' && regexp_allowed) {
      ScanRegExp();
      token.kind = Kind::kRegExp;
    } else {
      token.kind = Kind::kPunct;
      token.text = ScanPunctuator();
    }
    return token;
  }

 private:
  static bool IsDigit(char16_t c) { return c >= '0' && c <= '9'; }
  static char Ascii(char16_t c) { return c < 0x80 ? static_cast<char>(c) : '?'; }

  void Advance() {
    char16_t c = source_[at_++];
    if (c == '\r' && at_ < source_.size() && source_[at_] == '\n') return;  // one line break
    if (IsLineTerminator(c)) {
      line_++;
      column_ = 0;
    } else if (!(c >= 0xDC00 && c <= 0xDFFF && at_ >= 2 && source_[at_ - 2] >= 0xD800 &&
                 source_[at_ - 2] <= 0xDBFF)) {
      column_++;  // a surrogate pair is one character
    }
  }

  // Skips white space and comments; true when a line ended on the way.
  bool SkipSpace() {
    bool newline = false;
    while (at_ < source_.size()) {
      char16_t c = source_[at_];
      char16_t next = at_ + 1 < source_.size() ? source_[at_ + 1] : 0;
      if (IsLineTerminator(c)) {
        newline = true;
        Advance();
      } else if (c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == 0xA0 || c == 0xFEFF) {
        Advance();
      } else if ((c == '/' && next == '/') || (c == '#' && next == '!' && at_ == 0)) {
        while (at_ < source_.size() && !IsLineTerminator(source_[at_])) Advance();
      } else if (c == '/' && next == '*') {
        Advance();
        Advance();
        while (at_ < source_.size() &&
               !(source_[at_] == '*' && at_ + 1 < source_.size() && source_[at_ + 1] == '/')) {
          newline = newline || IsLineTerminator(source_[at_]);
          Advance();
        }
        if (at_ < source_.size()) {
          Advance();
          Advance();
        }
      } else {
        break;
      }
    }
    return newline;
  }

  std::string ScanString(char16_t quote) {
    std::string text;
    Advance();
    while (at_ < source_.size() && source_[at_] != quote && !IsLineTerminator(source_[at_])) {
      if (source_[at_] == '\\' && at_ + 1 < source_.size()) Advance();
      text += Ascii(source_[at_]);
      Advance();
    }
    if (at_ < source_.size()) Advance();
    return text;
  }

  // From after '`' or a substitution's '}' to the closing '`' or the next "${" (true).
  bool ScanTemplate() {
    while (at_ < source_.size()) {
      char16_t c = source_[at_];
      if (c == '\\' && at_ + 1 < source_.size()) {
        Advance();
      } else if (c == '`') {
        Advance();
        return false;
      } else if (c == '$' && at_ + 1 < source_.size() && source_[at_ + 1] == '{') {
        Advance();
        Advance();
        substitutions_.push_back(0);
        return true;
      }
      Advance();
    }
    return false;
  }

  void ScanRegExp() {
    bool in_class = false;
    Advance();
    while (at_ < source_.size() && !IsLineTerminator(source_[at_])) {
      char16_t c = source_[at_];
      if (c == '\\' && at_ + 1 < source_.size()) {
        Advance();
      } else if (c == '[') {
        in_class = true;
      } else if (c == ']') {
        in_class = false;
      } else if (c == '/' && !in_class) {
        Advance();
        break;
      }
      Advance();
    }
    while (at_ < source_.size() && IsIdentifierPart(source_[at_])) Advance();
  }

  std::string ScanPunctuator() {
    char16_t c = source_[at_];
    std::string text(1, Ascii(c));
    Advance();
    if (c == '{' && !substitutions_.empty()) substitutions_.back()++;
    if (c == '}' && !substitutions_.empty()) substitutions_.back()--;
    if (c == '.' && at_ + 1 < source_.size() && source_[at_] == '.' && source_[at_ + 1] == '.') {
      Advance();
      Advance();
      return "...";
    }
    if (c == '?' && at_ < source_.size() && source_[at_] == '.' &&
        !(at_ + 1 < source_.size() && IsDigit(source_[at_ + 1]))) {
      Advance();
      return "?.";
    }
    if (IsOperatorChar(c)) {
      // Operators run together ("=" stays apart from "==", "=>", "+=" and the like).
      while (at_ < source_.size() && IsOperatorChar(source_[at_]) && source_[at_] != '/') {
        text += Ascii(source_[at_]);
        Advance();
      }
    }
    return text;
  }

  const std::u16string& source_;
  size_t at_ = 0;
  uint32_t line_;
  uint32_t column_ = 0;
  std::vector<int> substitutions_;  // open "${": braces opened inside each
};

bool IsKeyword(const std::string& name) {
  static const std::unordered_set<std::string> kKeywords = {
      "if",     "for",    "while",   "switch", "catch", "with",       "return",
      "typeof", "delete", "void",    "new",    "in",    "of",         "do",
      "else",   "throw",  "case",    "yield",  "await", "instanceof", "function",
      "class",  "var",    "let",     "const",  "try",   "finally",    "default",
      "export", "import", "extends", "super",  "break", "continue"};
  return kKeywords.count(name) != 0;
}

// Walks the tokens, keeping the brackets open and what each one holds, and records every
// function with the receiver type its definition gives.
class Scanner {
 public:
  Scanner(const std::u16string& source, uint32_t first_line, FunctionIndex* index)
      : lexer_(source, first_line), index_(index) {
    index_->types.assign(1, std::string());
    type_ids_[std::string()] = 0;
  }

  void Scan() {
    while (Step()) {
    }
    // A function stored on a plain identifier: the identifier's function, or another object.
    for (const auto& owned : owned_by_) {
      index_->spans[owned.first].type =
          TypeId(declared_.count(owned.second) ? "Function" : "Object");
    }
    // A declared function stored on a constructor's prototype (`Foo.prototype.m = impl;`): its
    // receivers are that constructor's instances, as for a function defined there.
    for (const auto& declared : declared_spans_) {
      auto stored = stored_on_prototype_.find(declared.second);
      if (stored != stored_on_prototype_.end() && index_->spans[declared.first].type == 0) {
        index_->spans[declared.first].type = TypeId(stored->second);
      }
    }
    if (wrapper_span_ >= 0 && wrapper_closed_) index_->spans[wrapper_span_].type = TypeId("Object");
    std::sort(index_->spans.begin(), index_->spans.end(),
              [](const FunctionIndex::Span& a, const FunctionIndex::Span& b) {
                return a.start < b.start;
              });
  }

 private:
  enum class Holds { kParen, kBracket, kBlock, kObject, kClass, kBody, kTemplate, kArrow };

  struct Receiver {
    std::string type;
    std::string owner;     // a plain identifier the function is stored on, decided at the end
    std::string declares;  // the name a function declaration binds, its type decided at the end
  };

  struct Bracket {
    Holds holds;
    uint64_t open = 0;
    int span = -1;              // a function body's or an expression arrow's span
    std::string class_name;     // a class body's class
    bool computed_key = false;  // '[' of a computed property key
    bool params = false;        // '(' of a function's parameters
    Receiver receiver;          // the parameters' function's
  };

  uint32_t TypeId(const std::string& type) {
    auto found = type_ids_.find(type);
    if (found != type_ids_.end()) return found->second;
    uint32_t id = static_cast<uint32_t>(index_->types.size());
    index_->types.push_back(type);
    type_ids_[type] = id;
    return id;
  }

  // The n-th token before the current one (kEnd before the start).
  const Token& Back(size_t n) const {
    static const Token kNone;
    return n < history_.size() ? history_[history_.size() - 1 - n] : kNone;
  }
  bool BackIs(size_t n, const char* text) const {
    const Token& t = Back(n);
    return (t.kind == Kind::kPunct || t.kind == Kind::kName) && t.text == text;
  }
  bool TopHolds(Holds holds) const { return !stack_.empty() && stack_.back().holds == holds; }
  bool InMembers() const { return TopHolds(Holds::kObject) || TopHolds(Holds::kClass); }

  // The member chain that ends at token n (a, a.b, a["c"], this.d), outermost first.
  bool ChainEndingAt(size_t n, std::vector<std::string>* parts) const {
    parts->clear();
    while (true) {
      const Token& t = Back(n);
      if (t.kind == Kind::kName && !IsKeyword(t.text)) {
        parts->insert(parts->begin(), t.text);
        if (!BackIs(n + 1, ".")) return true;
        n += 2;
      } else if (BackIs(n, "]")) {
        // A computed key: its text when it is a string, else no name.
        size_t open = n + 1;
        for (int depth = 1; open < history_.size(); open++) {
          if (BackIs(open, "]")) depth++;
          if (BackIs(open, "[") && --depth == 0) break;
        }
        if (open >= history_.size()) return false;
        bool literal = open == n + 2 && Back(n + 1).kind == Kind::kString;
        parts->insert(parts->begin(), literal ? Back(n + 1).text : std::string());
        n = open + 1;  // the object before the key
      } else {
        return false;
      }
    }
  }

  // What the tokens before a `function` keyword say of the function's receiver.
  Receiver FunctionExpressionReceiver() {
    Receiver receiver;
    if (BackIs(0, ":") && TopHolds(Holds::kObject)) {
      receiver.type = "Object";  // a property of an object literal
      return receiver;
    }
    std::vector<std::string> parts;
    if (!BackIs(0, "=") || !ChainEndingAt(1, &parts)) return receiver;
    if (parts.size() == 1) {
      if (BackIs(2, "var") || BackIs(2, "let") || BackIs(2, "const")) declared_.insert(parts[0]);
      return receiver;  // a plain variable: called without a receiver
    }
    if (parts.size() >= 3 && parts[parts.size() - 2] == "prototype") {
      if (parts[0] == "this") return receiver;
      receiver.type = parts[0];  // the constructor whose instances call it
      for (size_t i = 1; i + 2 < parts.size(); i++) receiver.type += "." + parts[i];
      return receiver;
    }
    receiver.type = "Object";
    if (parts.size() == 2 && parts[0] != "this") receiver.owner = parts[0];
    return receiver;
  }

  // Whether the token just read is the key of a method, directly in a class body or an object
  // literal: then a '(' starts its parameters.
  bool MethodKeyJustRead() const {
    if (!InMembers()) return false;
    const Token& key = Back(0);
    if (BackIs(0, "]")) return last_closed_computed_key_;
    if (key.kind == Kind::kName) {
      if (IsKeyword(key.text)) return false;
    } else if (key.kind != Kind::kString && key.kind != Kind::kNumber) {
      return false;
    }
    if (BackIs(1, "get") || BackIs(1, "set") || BackIs(1, "static") || BackIs(1, "async") ||
        BackIs(1, "{") || BackIs(1, ",") || BackIs(1, ";") || BackIs(1, "}") || BackIs(1, "*")) {
      return true;
    }
    return TopHolds(Holds::kClass) && key.newline_before;  // after a field without ';'
  }

  bool MemberIsStatic() const {
    for (size_t n = 1; n < 5; n++) {
      if (BackIs(n, "static")) return true;
      if (!BackIs(n, "get") && !BackIs(n, "set") && !BackIs(n, "async") && !BackIs(n, "*")) break;
    }
    return false;
  }

  // Whether a '{' here starts an object literal rather than a block.
  bool ObjectMayStart() const {
    const Token& prev = Back(0);
    if (prev.kind == Kind::kEnd) return false;
    if (prev.kind == Kind::kName) {
      return prev.text == "return" || prev.text == "typeof" || prev.text == "in" ||
             prev.text == "of" || prev.text == "yield" || prev.text == "await" ||
             prev.text == "void" || prev.text == "case" || prev.text == "instanceof" ||
             prev.text == "default";
    }
    if (prev.kind != Kind::kPunct) return false;
    return prev.text != ")" && prev.text != "]" && prev.text != "}" && prev.text != ";" &&
           prev.text != "{";
  }

  // Whether a '/' after the previous token starts a regular expression.
  bool RegExpMayFollow() const {
    const Token& prev = Back(0);
    if (prev.kind == Kind::kEnd) return true;
    if (prev.kind == Kind::kName) return IsKeyword(prev.text) && prev.text != "super";
    if (prev.kind == Kind::kPunct) return prev.text != ")" && prev.text != "]";
    return false;
  }

  // A line break ends an expression-bodied arrow unless the next token continues it.
  static bool ContinuesExpression(const Token& token) {
    if (token.kind != Kind::kPunct) return false;
    return token.text != "(" && token.text != "[" && token.text != "{" && token.text != "}" &&
           token.text != "++" && token.text != "--" && token.text != "!" && token.text != ";";
  }

  int AddSpan(uint64_t start, const Receiver& receiver) {
    index_->spans.push_back({start, UINT64_MAX, TypeId(receiver.type)});
    int span = static_cast<int>(index_->spans.size() - 1);
    if (!receiver.owner.empty()) owned_by_.emplace_back(span, receiver.owner);
    if (!receiver.declares.empty()) declared_spans_.emplace_back(span, receiver.declares);
    return span;
  }

  // A name read right after `Foo.prototype.m =`: the constructor, while it may still be the
  // whole value stored.
  void NoteStoredName(const Token& token) {
    stored_candidate_.clear();
    std::vector<std::string> parts;
    if (token.kind != Kind::kName || IsKeyword(token.text) || !BackIs(0, "=") ||
        !ChainEndingAt(1, &parts) || parts.size() < 3 || parts[parts.size() - 2] != "prototype" ||
        parts[0] == "this") {
      return;
    }
    stored_candidate_ = token.text;
    stored_type_ = parts[0];
    for (size_t i = 1; i + 2 < parts.size(); i++) stored_type_ += "." + parts[i];
  }

  // The token after such a name tells whether the name was the whole value (`= impl;`), not
  // the start of one (`= impl.bind(this)`, `= impl || other`).
  void SettleStoredName(const Token& token) {
    if (stored_candidate_.empty()) return;
    bool ends = token.kind == Kind::kEnd ||
                (token.kind == Kind::kPunct && (token.text == ";" || token.text == "," ||
                                                token.text == "}" || token.text == ")")) ||
                (token.newline_before && token.kind == Kind::kName);
    if (ends) stored_on_prototype_.emplace(stored_candidate_, stored_type_);
    stored_candidate_.clear();
  }

  void Open(Holds holds, uint64_t at) {
    Bracket bracket;
    bracket.holds = holds;
    bracket.open = at;
    stack_.push_back(std::move(bracket));
  }

  void CloseArrows(uint64_t at) {
    while (TopHolds(Holds::kArrow)) {
      index_->spans[stack_.back().span].end = at;
      stack_.pop_back();
    }
  }

  bool Step() {
    Token token = lexer_.Next(RegExpMayFollow());
    SettleStoredName(token);
    if (token.kind == Kind::kEnd) {
      CloseArrows(token.at);
      return false;
    }
    if (token.newline_before && TopHolds(Holds::kArrow) && !ContinuesExpression(token)) {
      CloseArrows(token.at);
    }
    bool in_function_head = function_head_;
    function_head_ = false;
    if (body_next_) {
      body_next_ = false;
      if (token.kind == Kind::kPunct && token.text == "{") {
        Open(Holds::kBody, token.at);
        stack_.back().span = AddSpan(body_start_, body_receiver_);
        if (wrapper_candidate_ && wrapper_span_ < 0 && stack_.size() == 2) {
          wrapper_span_ = stack_.back().span;
        }
        Remember(token);
        return true;
      }
      if (arrow_) {
        Open(Holds::kArrow, token.at);
        stack_.back().span = AddSpan(body_start_, Receiver());
      }
    }
    arrow_ = false;
    switch (token.kind) {
      case Kind::kTemplate:
        OnTemplate(token);
        break;
      case Kind::kName:
        OnName(token, in_function_head);
        NoteStoredName(token);
        break;
      case Kind::kPunct:
        OnPunctuator(token, in_function_head);
        break;
      default:
        break;
    }
    if (wrapper_closed_ &&
        !(token.kind == Kind::kPunct && (token.text == ")" || token.text == ";")))
      wrapper_closed_ = false;
    Remember(token);
    return true;
  }

  void Remember(const Token& token) {
    history_.push_back(token);
    if (history_.size() > 64) history_.pop_front();
  }

  void OnTemplate(const Token& token) {
    if (token.closes_substitution) {
      CloseArrows(token.at);
      if (TopHolds(Holds::kTemplate)) stack_.pop_back();
    }
    if (token.opens_substitution) Open(Holds::kTemplate, token.at);
  }

  void OnName(const Token& token, bool in_function_head) {
    const std::string& name = token.text;
    if (name == "function") {
      function_receiver_ = FunctionExpressionReceiver();
      // `function f` in statement position declares f.
      function_declares_ = Back(0).kind == Kind::kEnd || BackIs(0, "{") || BackIs(0, "}") ||
                           BackIs(0, ";") || BackIs(0, "export") || BackIs(0, "default") ||
                           (BackIs(0, "async") && Back(0).newline_before);
      wrapper_candidate_ = wrapper_candidate_ || (history_.size() == 1 && BackIs(0, "("));
      function_head_ = true;
      return;
    }
    if (in_function_head && !IsKeyword(name)) {
      if (function_declares_) {
        declared_.insert(name);
        function_receiver_.declares = name;
      }
      function_head_ = true;  // the function's own name: its parameters come next
      return;
    }
    if (name == "class") {
      class_next_ = true;
      class_depth_ = stack_.size();
      class_name_.clear();
      std::vector<std::string> parts;
      if (BackIs(0, "=") && ChainEndingAt(1, &parts)) class_name_ = parts.back();
      return;
    }
    if (class_next_ && BackIs(0, "class") && !IsKeyword(name)) {
      class_name_ = name;
      declared_.insert(name);
    }
  }

  void OnPunctuator(const Token& token, bool in_function_head) {
    const std::string& p = token.text;
    if (p == "*" && in_function_head) {
      function_head_ = true;  // a generator
      return;
    }
    if (p == "(") {
      Receiver receiver;
      bool params = in_function_head;
      if (params) {
        receiver = function_receiver_;
      } else if (MethodKeyJustRead()) {
        params = true;
        receiver.type = TopHolds(Holds::kObject)
                            ? "Object"
                            : (MemberIsStatic() ? "Function" : stack_.back().class_name);
      }
      Open(Holds::kParen, token.at);
      stack_.back().params = params;
      stack_.back().receiver = receiver;
      return;
    }
    if (p == "[") {
      bool key = InMembers() && (BackIs(0, "{") || BackIs(0, ",") || BackIs(0, ";") ||
                                 BackIs(0, "}") || BackIs(0, "static") || BackIs(0, "get") ||
                                 BackIs(0, "set") || BackIs(0, "async") || BackIs(0, "*"));
      Open(Holds::kBracket, token.at);
      stack_.back().computed_key = key;
      return;
    }
    if (p == "{") {
      if (class_next_ && stack_.size() == class_depth_) {
        class_next_ = false;
        Open(Holds::kClass, token.at);
        stack_.back().class_name = class_name_;
      } else {
        Open(ObjectMayStart() ? Holds::kObject : Holds::kBlock, token.at);
      }
      return;
    }
    if (p == "=>") {
      // The parameters just read were an arrow's.
      body_start_ = Back(0).kind == Kind::kName ? Back(0).at : last_closed_paren_;
      body_receiver_ = Receiver();
      body_next_ = true;
      arrow_ = true;
      return;
    }
    if (p == "," || p == ";") {
      CloseArrows(token.at);
      return;
    }
    if (p == ")" || p == "]" || p == "}") {
      CloseArrows(token.at);
      if (stack_.empty()) return;
      Bracket bracket = std::move(stack_.back());
      stack_.pop_back();
      last_closed_computed_key_ = p == "]" && bracket.computed_key;
      if (p == ")") {
        last_closed_paren_ = bracket.open;
        if (bracket.params) {
          body_start_ = bracket.open;
          body_receiver_ = bracket.receiver;
          body_next_ = true;
        }
        if (wrapper_body_closed_ && stack_.empty()) wrapper_closed_ = true;
        wrapper_body_closed_ = false;
      }
      if (p == "}" && bracket.holds == Holds::kBody) {
        index_->spans[bracket.span].end = token.at + 1;
        wrapper_body_closed_ = bracket.span == wrapper_span_;
      }
    }
  }

  Lexer lexer_;
  FunctionIndex* index_;
  std::unordered_map<std::string, uint32_t> type_ids_;
  std::vector<Bracket> stack_;
  std::deque<Token> history_;
  std::unordered_set<std::string> declared_;  // functions and classes of the script
  std::vector<std::pair<int, std::string>> owned_by_;
  // Function declarations' spans by the name they bind, and the constructor on whose
  // prototype a name was stored as it is (the first such store).
  std::vector<std::pair<int, std::string>> declared_spans_;
  std::unordered_map<std::string, std::string> stored_on_prototype_;
  std::string stored_candidate_;
  std::string stored_type_;
  // After `function` (and its `*` and name): the receiver its parameters' function gets.
  bool function_head_ = false;
  bool function_declares_ = false;
  Receiver function_receiver_;
  // After a function's parameters: its body (or an arrow's expression) comes next.
  bool body_next_ = false;
  bool arrow_ = false;
  uint64_t body_start_ = 0;
  Receiver body_receiver_;
  uint64_t last_closed_paren_ = 0;
  bool last_closed_computed_key_ = false;
  // After `class`: its body is the next '{' at this depth.
  bool class_next_ = false;
  size_t class_depth_ = 0;
  std::string class_name_;
  // A script that is one parenthesised function expression (a module wrapper).
  bool wrapper_candidate_ = false;
  int wrapper_span_ = -1;
  bool wrapper_body_closed_ = false;
  bool wrapper_closed_ = false;
};

const FunctionIndex* IndexOf(const ScriptRecord& script) {
  if (!script.function_index) {
    auto index = std::make_shared<FunctionIndex>();
    Scanner(script.source(), static_cast<uint32_t>(script.line_offset + 1), index.get()).Scan();
    script.function_index = std::move(index);
  }
  return script.function_index.get();
}

}  // namespace

namespace {

// The innermost function span of the script the layer compiled under `file` that holds `line`
// and 1-based character `column`. False when the script is not known (or is a function body);
// `*span` is null when the position is in no function (top-level code).
bool InnermostSpan(JSContext* cx, const std::string& file, uint32_t line, uint32_t column,
                   const FunctionIndex** index_out, const FunctionIndex::Span** span) {
  IsolateImpl* isolate = static_cast<IsolateImpl*>(JS_GetContextPrivate(cx));
  if (isolate == nullptr || isolate->exceptions == nullptr || file.empty() || column == 0) {
    return false;
  }
  const ScriptRecord* script = FindScriptByName(isolate, file, line);
  if (script == nullptr || script->is_function) return false;
  const FunctionIndex* index = IndexOf(*script);
  uint32_t offset = line == static_cast<uint32_t>(script->line_offset) + 1
                        ? static_cast<uint32_t>(script->column_offset)
                        : 0;
  uint64_t at = Position(line, column - 1 >= offset ? column - 1 - offset : 0);
  *index_out = index;
  *span = nullptr;
  // Functions nest: the innermost one holding the position is the last holder by start.
  auto it =
      std::upper_bound(index->spans.begin(), index->spans.end(), at,
                       [](uint64_t pos, const FunctionIndex::Span& s) { return pos < s.start; });
  while (it != index->spans.begin()) {
    --it;
    if (it->end > at) {
      *span = &*it;
      break;
    }
  }
  return true;
}

}  // namespace

std::string DefinedReceiverType(JSContext* cx, const std::string& file, uint32_t line,
                                uint32_t column) {
  const FunctionIndex* index = nullptr;
  const FunctionIndex::Span* span = nullptr;
  if (!InnermostSpan(cx, file, line, column, &index, &span) || span == nullptr) {
    return std::string();
  }
  return index->types[span->type];
}

bool IsTopLevelCode(JSContext* cx, const std::string& file, uint32_t line, uint32_t column) {
  const FunctionIndex* index = nullptr;
  const FunctionIndex::Span* span = nullptr;
  return InnermostSpan(cx, file, line, column, &index, &span) && span == nullptr;
}

}  // namespace internal
}  // namespace v8
