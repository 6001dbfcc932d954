// How many terminal columns text takes, by ICU's character properties.
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "core/util.h"
#include "i18n/i18n_binding.h"

namespace zelk {
namespace i18n {

using v8::FunctionCallbackInfo;
using v8::Local;
using v8::Value;

namespace {

constexpr UChar32 kSoftHyphen = 0x00AD;
constexpr UChar32 kZeroWidthJoiner = 0x200D;

// Marks, controls and format characters take no column, except the soft hyphen, which a
// terminal shows; East Asian wide characters and emoji shown as pictures take two.
int GetColumnWidth(UChar32 c, bool ambiguous_as_full_width) {
  if (c != kSoftHyphen) {
    switch (u_charType(c)) {
      case U_NON_SPACING_MARK:
      case U_ENCLOSING_MARK:
      case U_CONTROL_CHAR:
      case U_FORMAT_CHAR:
        return 0;
      default:
        break;
    }
    if (u_hasBinaryProperty(c, UCHAR_EMOJI_MODIFIER)) return 0;
  }
  switch (u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH)) {
    case U_EA_FULLWIDTH:
    case U_EA_WIDE:
      return 2;
    case U_EA_AMBIGUOUS:
      if (ambiguous_as_full_width) return 2;
      [[fallthrough]];
    case U_EA_NEUTRAL:
      return u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION) ? 2 : 1;
    default:
      return 1;
  }
}

bool JoinsEmojiSequence(UChar32 previous, UChar32 c) {
  return previous == kZeroWidthJoiner && (u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION) ||
                                          u_hasBinaryProperty(c, UCHAR_EMOJI_MODIFIER));
}

}  // namespace

// getStringWidth(value, ambiguousAsFullWidth, expandEmojiSequence): a number is one code
// point; anything else is read as a string. A picture joined to the one before by U+200D
// shows in the same cell unless sequences are expanded.
void GetStringWidth(const FunctionCallbackInfo<Value>& args) {
  if (args.Length() < 1) return;
  v8::Isolate* isolate = args.GetIsolate();
  Local<v8::Context> context = isolate->GetCurrentContext();
  const bool ambiguous_as_full_width = args[1]->IsTrue();
  const bool expand_emoji_sequence = args[2]->IsTrue();

  if (args[0]->IsNumber()) {
    uint32_t c = args[0]->Uint32Value(context).FromJust();
    args.GetReturnValue().Set(GetColumnWidth(static_cast<UChar32>(c), ambiguous_as_full_width));
    return;
  }

  Local<v8::String> string;
  if (!args[0]->ToString(context).ToLocal(&string)) return;
  TwoByteValue value(isolate, string);
  const UChar* text = reinterpret_cast<const UChar*>(*value);
  const size_t length = value.length();
  uint32_t width = 0;
  UChar32 previous = 0;
  for (size_t i = 0; i < length;) {
    UChar32 c;
    U16_NEXT(text, i, length, c);  // A lone surrogate comes out as itself.
    if (expand_emoji_sequence || !JoinsEmojiSequence(previous, c))
      width += GetColumnWidth(c, ambiguous_as_full_width);
    previous = c;
  }
  args.GetReturnValue().Set(width);
}

}  // namespace i18n
}  // namespace zelk
