// Stack-frame function names in V8's form from the names SpiderMonkey records.
//
// A function with no name of its own gets one SpiderMonkey guesses from where it was defined,
// prefixed by the functions around it: "outer/Foo.prototype.bar" for `Foo.prototype.bar =
// function () {}` inside outer, "outer/<" for an anonymous function inside outer, "outer/x<" for
// one inside the initialiser of x, `a["x y"]`, `a[0]` and `a[k]` for element assignments. V8
// infers "Foo.bar" (it skips "prototype" and `this`, joins string keys with dots and shows other
// keys as "(anonymous function)") and calls the rest anonymous.
#include <string>
#include <vector>

#include "saved_frames.h"

namespace v8 {
namespace internal {
namespace {

constexpr char kAnonymousKey[] = "(anonymous function)";

bool IsArrayIndex(const std::string& key) {
  if (key.empty() || key.size() > 10) return false;
  if (key.size() > 1 && key[0] == '0') return false;
  for (char c : key) {
    if (c < '0' || c > '9') return false;
  }
  return std::stoull(key) < 0xFFFFFFFFull;
}

// Where the part after the last top-level '/' starts (separators inside brackets or quoted keys
// belong to the key).
size_t LastComponent(const std::string& name) {
  size_t start = 0;
  int depth = 0;
  bool quoted = false;
  for (size_t i = 0; i < name.size(); i++) {
    char c = name[i];
    if (quoted) {
      if (c == '\\') {
        i++;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == '[') {
      depth++;
    } else if (c == ']') {
      depth--;
    } else if (c == '/' && depth == 0) {
      start = i + 1;
    }
  }
  return start;
}

// A bracketed key as V8 names it: the text of a string that is no array index, else anonymous.
std::string KeyName(const std::string& key) {
  if (key.size() < 2 || key.front() != '"' || key.back() != '"') return kAnonymousKey;
  std::string text;
  for (size_t i = 1; i + 1 < key.size(); i++) {
    if (key[i] == '\\' && i + 2 < key.size()) i++;
    text += key[i];
  }
  return IsArrayIndex(text) ? kAnonymousKey : text;
}

// "a.prototype.b", `a["c"]`, "this.d" -> "a.b", "a.c", "d".
std::string PathName(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  size_t i = 0;
  auto flush = [&] {
    if (!part.empty()) parts.push_back(part);
    part.clear();
  };
  while (i < path.size()) {
    char c = path[i];
    if (c == '.') {
      flush();
      i++;
    } else if (c == '[') {
      flush();
      size_t end = i + 1;
      bool quoted = false;
      for (; end < path.size(); end++) {
        if (quoted && path[end] == '\\') {
          end++;
        } else if (path[end] == '"') {
          quoted = !quoted;
        } else if (!quoted && path[end] == ']') {
          break;
        }
      }
      parts.push_back(KeyName(path.substr(i + 1, end - i - 1)));
      i = end + 1;
    } else {
      part += c;
      i++;
    }
  }
  flush();
  std::string out;
  for (size_t p = 0; p < parts.size(); p++) {
    if (parts[p] == "prototype" || (p == 0 && parts[p] == "this" && parts.size() > 1)) continue;
    if (!out.empty()) out += '.';
    out += parts[p];
  }
  return out;
}

}  // namespace

std::string V8FunctionName(const std::string& name, std::string* method) {
  method->clear();
  if (name.empty()) return name;
  // Accessors: V8 finds the property a getter or setter was called through and adds it.
  if ((name.compare(0, 4, "get ") == 0 || name.compare(0, 4, "set ") == 0) && name.size() > 4 &&
      name[4] != '[') {
    *method = name.substr(4);
    return name;
  }
  if (name.find_first_of("/.[<") == std::string::npos) return name;
  std::string last = name.substr(LastComponent(name));
  if (last.empty() || last.back() == '<') return std::string();
  return PathName(last);
}

}  // namespace internal
}  // namespace v8
