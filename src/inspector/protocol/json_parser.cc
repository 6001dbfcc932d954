// The protocol layer's JSON parser, over UTF-16 units. Beyond JSON it skips comments ("//" to
// the end of the line, "/*" to "*/") wherever whitespace may stand, and reads the string escapes
// \v and \xHH. Nesting is limited, so that a message cannot exhaust the stack: an object or array
// more than kStackLimit levels below the top-level value makes the whole text invalid.
#include <cstdint>
#include <string>

#include "inspector/protocol/values.h"
#include "inspector/string_util.h"

namespace zelk {
namespace inspector {
namespace protocol {

namespace {

constexpr int kStackLimit = 1000;

// InvalidToken also stands for the end of the text, so a truncated message fails the same way as
// an unknown character.
enum Token {
  ObjectBegin,
  ObjectEnd,
  ArrayBegin,
  ArrayEnd,
  StringLiteral,
  Number,
  BoolTrue,
  BoolFalse,
  NullToken,
  ListSeparator,
  ObjectPairSeparator,
  InvalidToken,
};

// Recursive descent over the units from start up to end, which are read in place and must outlive
// the parser. NextToken leaves cursor_ on the first unit of a token and token_end_ one past its
// last; the token's text stays readable between them until the caller consumes it by moving
// cursor_ to token_end_. The parse methods answer a null pointer for invalid text, while a JSON
// null is a real Value object, so the two cannot be confused. Nothing resumes after a failure, so
// the cursor's position no longer matters then.
class Parser {
 public:
  Parser(const uint16_t* start, const uint16_t* end) : end_(end), cursor_(start) {}

  // Accepts exactly one value: whitespace and comments may follow it, but anything else, as in "1
  // 2", makes the text invalid.
  std::unique_ptr<Value> ParseDocument() {
    std::unique_ptr<Value> value = ParseValue(0);
    if (!value) return nullptr;
    SkipWhitespaceAndComments();
    if (cursor_ != end_) return nullptr;
    return value;
  }

 private:
  static bool IsSpace(uint16_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  }
  static int HexValue(uint16_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  static bool IsDigit(uint16_t c) { return c >= '0' && c <= '9'; }

  // False for an unterminated block comment or a '/' that starts none.
  bool SkipComment() {
    if (end_ - cursor_ < 2 || cursor_[0] != '/') return false;
    if (cursor_[1] == '/') {
      // The line break itself is left in place; SkipWhitespaceAndComments then takes it as a
      // space.
      cursor_ += 2;
      while (cursor_ != end_ && *cursor_ != '\n' && *cursor_ != '\r') ++cursor_;
      return true;
    }
    if (cursor_[1] != '*') return false;
    for (const uint16_t* p = cursor_ + 2; end_ - p >= 2; ++p) {
      if (p[0] == '*' && p[1] == '/') {
        cursor_ = p + 2;
        return true;
      }
    }
    return false;
  }

  // A malformed comment leaves the cursor on its '/', which starts no token, so NextToken answers
  // InvalidToken and ParseDocument sees unread text.
  void SkipWhitespaceAndComments() {
    while (cursor_ != end_) {
      if (IsSpace(*cursor_)) {
        ++cursor_;
      } else if (*cursor_ != '/' || !SkipComment()) {
        return;
      }
    }
  }

  // Matches a prefix and does not look at what follows: "nullx" gives the null token, and the 'x'
  // then fails where a separator or the end is due.
  bool ParseConstant(const char* word) {
    const uint16_t* p = cursor_;
    for (; *word != '\0'; ++word, ++p) {
      if (p == end_ || *p != static_cast<uint8_t>(*word)) return false;
    }
    token_end_ = p;
    return true;
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  bool ParseNumberToken() {
    const uint16_t* p = cursor_;
    if (p != end_ && *p == '-') ++p;
    if (p == end_ || !IsDigit(*p)) return false;
    // A leading zero ends the integer part. "01" becomes the token "0" followed by "1", which the
    // callers refuse for want of a separator.
    if (*p == '0') {
      ++p;
    } else {
      while (p != end_ && IsDigit(*p)) ++p;
    }
    if (p != end_ && *p == '.') {
      ++p;
      if (p == end_ || !IsDigit(*p)) return false;
      while (p != end_ && IsDigit(*p)) ++p;
    }
    if (p != end_ && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p != end_ && (*p == '+' || *p == '-')) ++p;
      if (p == end_ || !IsDigit(*p)) return false;
      while (p != end_ && IsDigit(*p)) ++p;
    }
    token_end_ = p;
    return true;
  }

  bool ParseStringToken() {
    for (const uint16_t* p = cursor_ + 1; p != end_; ++p) {
      // The unit after a backslash is stepped over unseen, so an escaped quote does not end the
      // string. It also guarantees DecodeString that a backslash is followed by another unit
      // before the closing quote.
      if (*p == '\\') {
        if (++p == end_) return false;
      } else if (*p == '"') {
        token_end_ = p + 1;
        return true;
      }
    }
    return false;
  }

  // Moves the cursor over whitespace and comments but not over the token, so a second call without
  // consuming reads the same token again.
  Token NextToken() {
    SkipWhitespaceAndComments();
    if (cursor_ == end_) return InvalidToken;
    // Right as it stands for the one-unit tokens; the longer ones overwrite it when they match.
    token_end_ = cursor_ + 1;
    switch (*cursor_) {
      case '{':
        return ObjectBegin;
      case '}':
        return ObjectEnd;
      case '[':
        return ArrayBegin;
      case ']':
        return ArrayEnd;
      case ',':
        return ListSeparator;
      case ':':
        return ObjectPairSeparator;
      case '"':
        return ParseStringToken() ? StringLiteral : InvalidToken;
      case 't':
        return ParseConstant("true") ? BoolTrue : InvalidToken;
      case 'f':
        return ParseConstant("false") ? BoolFalse : InvalidToken;
      case 'n':
        return ParseConstant("null") ? NullToken : InvalidToken;
      default:
        return ParseNumberToken() ? Number : InvalidToken;
    }
  }

  // The string between the quotes of the current token, its escapes decoded.
  bool DecodeString(std::string* output) {
    std::u16string units;
    const uint16_t* p = cursor_ + 1;
    const uint16_t* const stop = token_end_ - 1;
    while (p < stop) {
      uint16_t c = *p++;
      if (c != '\\') {
        units.push_back(c);
        continue;
      }
      // Needs no check against stop, since ParseStringToken paired each backslash with a following
      // unit.
      c = *p++;
      switch (c) {
        case '"':
        case '/':
        case '\\':
          units.push_back(c);
          break;
        case 'b':
          units.push_back('\b');
          break;
        case 'f':
          units.push_back('\f');
          break;
        case 'n':
          units.push_back('\n');
          break;
        case 'r':
          units.push_back('\r');
          break;
        case 't':
          units.push_back('\t');
          break;
        case 'v':
          units.push_back('\v');
          break;
        case 'x':
        case 'u': {
          const int digits = c == 'x' ? 2 : 4;
          if (stop - p < digits) return false;
          uint16_t value = 0;
          for (int i = 0; i < digits; i++) {
            const int digit = HexValue(*p++);
            if (digit < 0) return false;
            // For \x41 the value goes from 4 to 4 * 16 + 1 = 65, 'A'. Four digits just fill the 16
            // bits.
            value = static_cast<uint16_t>(value * 16 + digit);
          }
          units.push_back(value);
          break;
        }
        default:
          return false;
      }
    }
    *output = Utf16ToUtf8(reinterpret_cast<const uint16_t*>(units.data()), units.size());
    return true;
  }

  std::unique_ptr<Value> NumberValue() {
    std::string text;
    // The narrowing loses nothing, because ParseNumberToken lets through just digits, signs, '.',
    // 'e' and 'E'.
    for (const uint16_t* p = cursor_; p != token_end_; ++p) text.push_back(static_cast<char>(*p));
    bool ok = false;
    const double number = StringUtil::toDouble(text.data(), text.size(), &ok);
    if (!ok) return nullptr;
    // The range is tested first because converting an out-of-range double to int is undefined.
    // Whole numbers become integers however they are written: "1e2" is the integer 100, while
    // 2147483648 stays a double.
    if (number >= INT32_MIN && number <= INT32_MAX && number == static_cast<int>(number)) {
      return FundamentalValue::create(static_cast<int>(number));
    }
    return FundamentalValue::create(number);
  }

  // `depth` counts the containers around the value. Scalars are consumed here, at the end;
  // ParseArray and ParseObject consume their own brackets.
  std::unique_ptr<Value> ParseValue(int depth) {
    const Token token = NextToken();
    std::unique_ptr<Value> result;
    switch (token) {
      case InvalidToken:
        return nullptr;
      case NullToken:
        result = Value::null();
        break;
      case BoolTrue:
        result = FundamentalValue::create(true);
        break;
      case BoolFalse:
        result = FundamentalValue::create(false);
        break;
      case Number:
        result = NumberValue();
        break;
      case StringLiteral: {
        std::string text;
        if (!DecodeString(&text)) return nullptr;
        result = StringValue::create(text);
        break;
      }
      case ArrayBegin:
      case ObjectBegin:
        // The outermost container has depth 0, so 1001 nested arrays parse and a 1002nd is
        // refused. Scalars do not recurse and are not limited.
        if (depth > kStackLimit) return nullptr;
        return token == ArrayBegin ? ParseArray(depth) : ParseObject(depth);
      default:
        return nullptr;
    }
    // Comes after decoding, as DecodeString and NumberValue read the text between cursor_ and
    // token_end_.
    if (result) cursor_ = token_end_;
    return result;
  }

  std::unique_ptr<Value> ParseArray(int depth) {
    std::unique_ptr<ListValue> array = ListValue::create();
    cursor_ = token_end_;
    // Peeking tells an empty array from one with items without consuming the first item, which
    // ParseValue must read itself.
    Token token = PeekToken();
    if (token == ArrayEnd) {
      cursor_ = token_end_;
      return array;
    }
    for (;;) {
      // After a comma a value is required: in "[1,]" ParseValue meets the bracket and answers
      // null, so a trailing comma is invalid.
      std::unique_ptr<Value> item = ParseValue(depth + 1);
      if (!item) return nullptr;
      array->pushValue(std::move(item));
      token = NextToken();
      cursor_ = token_end_;
      if (token == ArrayEnd) return array;
      if (token != ListSeparator) return nullptr;
    }
  }

  // Loops over key, colon, value and separator. As in arrays, a trailing comma fails, here because
  // the next token is not a string.
  std::unique_ptr<Value> ParseObject(int depth) {
    std::unique_ptr<DictionaryValue> object = DictionaryValue::create();
    cursor_ = token_end_;
    Token token = PeekToken();
    if (token == ObjectEnd) {
      cursor_ = token_end_;
      return object;
    }
    for (;;) {
      token = NextToken();
      if (token != StringLiteral) return nullptr;
      std::string key;
      // The key has to be decoded before the cursor moves past it.
      if (!DecodeString(&key)) return nullptr;
      cursor_ = token_end_;
      if (NextToken() != ObjectPairSeparator) return nullptr;
      cursor_ = token_end_;
      std::unique_ptr<Value> value = ParseValue(depth + 1);
      if (!value) return nullptr;
      // A repeated key is no error: the last value wins, in the place of the first.
      object->setValue(key, std::move(value));
      token = NextToken();
      cursor_ = token_end_;
      if (token == ObjectEnd) return object;
      if (token != ListSeparator) return nullptr;
    }
  }

  // The next token, the cursor left before it.
  Token PeekToken() {
    const Token token = NextToken();
    return token;
  }

  const uint16_t* const end_;
  const uint16_t* cursor_;
  const uint16_t* token_end_ = nullptr;
};

}  // namespace

// Answers null for empty as well as invalid text; the caller keeps ownership of the characters.
std::unique_ptr<Value> parseJSONCharacters(const uint16_t* characters, size_t length) {
  if (length == 0) return nullptr;
  Parser parser(characters, characters + length);
  return parser.ParseDocument();
}

}  // namespace protocol
}  // namespace inspector
}  // namespace zelk
