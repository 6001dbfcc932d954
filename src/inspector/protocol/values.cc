/*
 * Turns protocol values into compact JSON text and reads scalars back out of them. Writing is
 * recursive: toJSONString starts with an empty string, and each writeJSON appends to that same
 * string, with containers calling their children's. Strings and member names share one quoting
 * routine in StringUtil. Dictionaries hold their members in a map for lookup and their names in a
 * vector for order, and setValue keeps the two in step.
 */
#include "inspector/protocol/values.h"

#include <cmath>

#include "inspector/string_util.h"

namespace zelk {
namespace inspector {
namespace protocol {

// Serves plain null values; the subclasses override it.
void Value::writeJSON(std::string* output) const {
  output->append("null");
}

std::string Value::toJSONString() const {
  std::string result;
  writeJSON(&result);
  return result;
}

bool FundamentalValue::asBoolean(bool* output) const {
  // The type tells which member of the union is set, so it must be checked before reading.
  if (type() != TypeBoolean) return false;
  *output = bool_value_;
  return true;
}

bool FundamentalValue::asInteger(int* output) const {
  if (type() != TypeInteger) return false;
  *output = integer_value_;
  return true;
}

bool FundamentalValue::asDouble(double* output) const {
  if (type() == TypeDouble) {
    *output = double_value_;
    return true;
  }
  if (type() == TypeInteger) {
    *output = integer_value_;
    return true;
  }
  return false;
}

void FundamentalValue::writeJSON(std::string* output) const {
  switch (type()) {
    case TypeBoolean:
      output->append(bool_value_ ? "true" : "false");
      break;
    case TypeInteger:
      output->append(std::to_string(integer_value_));
      break;
    default:
      // JSON has no notation for NaN or infinity, so they are written as null.
      if (std::isfinite(double_value_)) {
        output->append(StringUtil::fromDouble(double_value_));
      } else {
        output->append("null");
      }
  }
}

bool StringValue::asString(std::string* output) const {
  *output = string_value_;
  return true;
}

void StringValue::writeJSON(std::string* output) const {
  StringUtil::builderAppendQuotedString(output, string_value_);
}

void SerializedValue::writeJSON(std::string* output) const {
  output->append(json_);
}

void DictionaryValue::setValue(const std::string& name, std::unique_ptr<Value> value) {
  auto it = data_.find(name);
  if (it == data_.end()) {
    order_.push_back(name);
    // Setting a, b, then a again leaves the order a, b. The replaced value is destroyed, so
    // pointers from an earlier get() to it dangle.
    data_.emplace(name, std::move(value));
  } else {
    it->second = std::move(value);
  }
}

Value* DictionaryValue::get(const std::string& name) const {
  auto it = data_.find(name);
  return it == data_.end() ? nullptr : it->second.get();
}

void DictionaryValue::writeJSON(std::string* output) const {
  output->push_back('{');
  for (size_t i = 0; i < order_.size(); i++) {
    if (i != 0) output->push_back(',');
    StringUtil::builderAppendQuotedString(output, order_[i]);
    output->push_back(':');
    // The lookup cannot miss, as names enter both containers together and none are removed. Stored
    // values must not be null pointers.
    data_.find(order_[i])->second->writeJSON(output);
  }
  output->push_back('}');
}

void ListValue::writeJSON(std::string* output) const {
  output->push_back('[');
  for (size_t i = 0; i < data_.size(); i++) {
    if (i != 0) output->push_back(',');
    data_[i]->writeJSON(output);
  }
  output->push_back(']');
}

}  // namespace protocol
}  // namespace inspector
}  // namespace zelk
