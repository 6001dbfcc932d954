/*
 * Turns script values into UTF-8 text and packs an array of them into one block with a pointer per
 * text; the conversions all come first, so script that throws leaves the earlier contents
 * untouched.
 */
#include "process/spawn_strings.h"

#include <cstring>

#include "core/util.h"

namespace zelk {

using v8::Array;
using v8::Context;
using v8::Just;
using v8::Local;
using v8::Maybe;
using v8::Nothing;
using v8::String;
using v8::Value;

Maybe<std::string> SpawnString(Local<Context> context, Local<Value> value) {
  Local<String> string;
  if (!value->ToString(context).ToLocal(&string)) return Nothing<std::string>();
  Utf8Value text(context->GetIsolate(), string);
  return Just(text.ToString());
}

Maybe<bool> SpawnStringVector::Assign(Local<Context> context, Local<Array> array) {
  const uint32_t length = array->Length();
  std::vector<std::string> texts;
  texts.reserve(length);
  size_t total = 0;
  for (uint32_t i = 0; i < length; i++) {
    Local<Value> element;
    if (!array->Get(context, i).ToLocal(&element)) return Nothing<bool>();
    std::string text;
    if (!SpawnString(context, element).To(&text)) return Nothing<bool>();
    // The extra byte is for the terminating zero: "ls" and "-l" take 3 + 3 = 6 bytes, with
    // pointers at offsets 0 and 3.
    total += text.size() + 1;
    texts.push_back(std::move(text));
  }

  block_.reset(new char[total == 0 ? 1 : total]);
  // The extra entry stays null and ends the vector, even for an empty array.
  pointers_.assign(length + 1, nullptr);
  char* next = block_.get();
  for (uint32_t i = 0; i < length; i++) {
    memcpy(next, texts[i].c_str(), texts[i].size() + 1);
    pointers_[i] = next;
    next += texts[i].size() + 1;
  }
  return Just(true);
}

}  // namespace zelk
