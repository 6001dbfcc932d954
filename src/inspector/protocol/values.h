// The values of the runtime's protocol layer: what a frontend's JSON message parses into and
// what answers and notifications are built from, with their compact JSON serialisation.
// Strings are UTF-8.
#ifndef SRC_INSPECTOR_PROTOCOL_VALUES_H_
#define SRC_INSPECTOR_PROTOCOL_VALUES_H_

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace zelk {
namespace inspector {
namespace protocol {

// Anything that can go to a frontend as one message.
class Serializable {
 public:
  virtual ~Serializable() = default;
  // The message's JSON text; a message is serialised once, so it may give its text away.
  virtual std::string serialize() = 0;
};

class Value : public Serializable {
 public:
  enum ValueType {
    TypeNull,
    TypeBoolean,
    TypeInteger,
    TypeDouble,
    TypeString,
    TypeObject,
    TypeArray,
    // JSON text written as it is.
    TypeSerialized,
  };

  static std::unique_ptr<Value> null() { return std::unique_ptr<Value>(new Value(TypeNull)); }
  ~Value() override = default;

  ValueType type() const { return type_; }
  // Each answers false, leaving the output alone, when the value is of another type; an
  // integer reads as a double too.
  virtual bool asBoolean(bool* output) const { return false; }
  virtual bool asInteger(int* output) const { return false; }
  virtual bool asDouble(double* output) const { return false; }
  virtual bool asString(std::string* output) const { return false; }

  virtual void writeJSON(std::string* output) const;
  std::string toJSONString() const;
  std::string serialize() override { return toJSONString(); }

 protected:
  explicit Value(ValueType type) : type_(type) {}

 private:
  const ValueType type_;
};

class FundamentalValue : public Value {
 public:
  static std::unique_ptr<FundamentalValue> create(bool value) {
    return std::unique_ptr<FundamentalValue>(new FundamentalValue(value));
  }
  static std::unique_ptr<FundamentalValue> create(int value) {
    return std::unique_ptr<FundamentalValue>(new FundamentalValue(value));
  }
  static std::unique_ptr<FundamentalValue> create(double value) {
    return std::unique_ptr<FundamentalValue>(new FundamentalValue(value));
  }

  bool asBoolean(bool* output) const override;
  bool asInteger(int* output) const override;
  bool asDouble(double* output) const override;
  void writeJSON(std::string* output) const override;

 private:
  explicit FundamentalValue(bool value) : Value(TypeBoolean), bool_value_(value) {}
  explicit FundamentalValue(int value) : Value(TypeInteger), integer_value_(value) {}
  explicit FundamentalValue(double value) : Value(TypeDouble), double_value_(value) {}

  union {
    bool bool_value_;
    int integer_value_;
    double double_value_;
  };
};

class StringValue : public Value {
 public:
  static std::unique_ptr<StringValue> create(const std::string& value) {
    return std::unique_ptr<StringValue>(new StringValue(value));
  }
  bool asString(std::string* output) const override;
  void writeJSON(std::string* output) const override;

 private:
  explicit StringValue(const std::string& value) : Value(TypeString), string_value_(value) {}
  std::string string_value_;
};

// Text that is already JSON (a batch of trace events, say): written without a second pass.
class SerializedValue : public Value {
 public:
  static std::unique_ptr<SerializedValue> create(std::string json) {
    return std::unique_ptr<SerializedValue>(new SerializedValue(std::move(json)));
  }
  void writeJSON(std::string* output) const override;
  std::string serialize() override { return std::move(json_); }

 private:
  explicit SerializedValue(std::string json) : Value(TypeSerialized), json_(std::move(json)) {}
  std::string json_;
};

class ListValue;

// Members keep the order they were first set in; setting a member again replaces its value.
class DictionaryValue : public Value {
 public:
  static std::unique_ptr<DictionaryValue> create() {
    return std::unique_ptr<DictionaryValue>(new DictionaryValue());
  }
  // The value as a dictionary, or null (the pointer stays the caller's).
  static DictionaryValue* cast(Value* value) {
    return value != nullptr && value->type() == TypeObject ? static_cast<DictionaryValue*>(value)
                                                           : nullptr;
  }
  // The value as a dictionary, or null (and the value dropped).
  static std::unique_ptr<DictionaryValue> cast(std::unique_ptr<Value> value) {
    if (cast(value.get()) == nullptr) return nullptr;
    return std::unique_ptr<DictionaryValue>(static_cast<DictionaryValue*>(value.release()));
  }

  void writeJSON(std::string* output) const override;

  size_t size() const { return order_.size(); }
  void setValue(const std::string& name, std::unique_ptr<Value> value);
  void setBoolean(const std::string& name, bool value) {
    setValue(name, FundamentalValue::create(value));
  }
  void setInteger(const std::string& name, int value) {
    setValue(name, FundamentalValue::create(value));
  }
  void setDouble(const std::string& name, double value) {
    setValue(name, FundamentalValue::create(value));
  }
  void setString(const std::string& name, const std::string& value) {
    setValue(name, StringValue::create(value));
  }

  // The member, or null.
  Value* get(const std::string& name) const;
  DictionaryValue* getObject(const std::string& name) const { return cast(get(name)); }
  ListValue* getArray(const std::string& name) const;
  bool getInteger(const std::string& name, int* output) const {
    Value* value = get(name);
    return value != nullptr && value->asInteger(output);
  }
  bool getString(const std::string& name, std::string* output) const {
    Value* value = get(name);
    return value != nullptr && value->asString(output);
  }

 private:
  DictionaryValue() : Value(TypeObject) {}
  std::unordered_map<std::string, std::unique_ptr<Value>> data_;
  std::vector<std::string> order_;
};

class ListValue : public Value {
 public:
  static std::unique_ptr<ListValue> create() { return std::unique_ptr<ListValue>(new ListValue()); }
  static ListValue* cast(Value* value) {
    return value != nullptr && value->type() == TypeArray ? static_cast<ListValue*>(value)
                                                          : nullptr;
  }

  void writeJSON(std::string* output) const override;

  void pushValue(std::unique_ptr<Value> value) { data_.push_back(std::move(value)); }
  Value* at(size_t index) const { return data_[index].get(); }
  size_t size() const { return data_.size(); }

 private:
  ListValue() : Value(TypeArray) {}
  std::vector<std::unique_ptr<Value>> data_;
};

inline ListValue* DictionaryValue::getArray(const std::string& name) const {
  return ListValue::cast(get(name));
}

}  // namespace protocol
}  // namespace inspector
}  // namespace zelk

#endif  // SRC_INSPECTOR_PROTOCOL_VALUES_H_
