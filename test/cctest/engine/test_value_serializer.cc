// The value serializer and deserializer: V8's wire format byte for byte, round trips of every
// kind of value, the delegates' hooks, and input that is truncated, corrupt or hostile.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace {

using engine_test::EngineTest;

using v8::Context;
using v8::Isolate;
using v8::Local;
using v8::Maybe;
using v8::MaybeLocal;
using v8::Object;
using v8::String;
using v8::Value;
using v8::ValueDeserializer;
using v8::ValueSerializer;

using Bytes = std::vector<uint8_t>;

// Writes two lowercase digits per byte, so a byte of 5 becomes "05". Expected bytes can then stand
// in the tests as text, and a mismatch prints readably.
std::string Hex(const Bytes& bytes) {
  std::string out;
  char digits[4];
  for (uint8_t b : bytes) {
    snprintf(digits, sizeof digits, "%02x", b);
    out += digits;
  }
  return out;
}

// The inverse of Hex. A single digit left over at the end is dropped, and an empty string gives no
// bytes, which the test of bad input uses as its first case.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Throws what the serializer asks it to throw, and keeps the text.
class RecordingDelegate : public ValueSerializer::Delegate {
 public:
  // Keeps the isolate because ThrowDataCloneError gets only the message, but needs an isolate to
  // convert and to throw it.
  explicit RecordingDelegate(Isolate* isolate) : isolate_(isolate) {}
  void ThrowDataCloneError(Local<String> message) override {
    String::Utf8Value text(isolate_, message);
    last_error = *text;
    // With a delegate, throwing is the delegate's job. It throws a plain Error, which is why tests
    // expect "Error: " in front of the same text.
    isolate_->ThrowException(v8::Exception::Error(message));
  }
  std::string last_error;

 protected:
  Isolate* isolate_;
};

// Helpers shared by the tests below. Serialize and Deserialize each build a writer or reader for
// one value, so no object numbering or transfer list carries over between calls; tests that must
// set up the writer first construct it themselves.
class ValueSerializerTest : public EngineTest {
 protected:
  // The bytes of `value` after the header, or nothing when writing threw.
  bool Serialize(Local<Value> value, Bytes* out, ValueSerializer::Delegate* delegate = nullptr,
                 bool header = true) {
    ValueSerializer serializer(isolate_, delegate);
    // Deserialize always reads a header first, so only output written with one can be given to it.
    if (header) serializer.WriteHeader();
    // On failure out keeps its old content and the exception stays pending for the caller, who
    // usually runs this inside Thrown.
    if (serializer.WriteValue(context_, value).IsNothing()) return false;
    // Release hands the buffer over to the caller. It is copied into the vector and then freed
    // with free, since it does not come from new.
    std::pair<uint8_t*, size_t> released = serializer.Release();
    out->assign(released.first, released.first + released.second);
    free(released.first);
    return true;
  }

  // Evaluates the source and serializes the result. A failure is recorded with the source text but
  // does not stop the test; the returned bytes are then empty.
  Bytes SerializeScript(const char* source) {
    Bytes bytes;
    EXPECT_TRUE(Serialize(Eval(source), &bytes)) << source;
    return bytes;
  }

  MaybeLocal<Value> Deserialize(const Bytes& bytes,
                                ValueDeserializer::Delegate* delegate = nullptr) {
    // The reader works on the caller's bytes without a copy, so they must outlive it; here both
    // last for the whole call.
    ValueDeserializer deserializer(isolate_, bytes.data(), bytes.size(), delegate);
    // The header has to be read before the value. If it is refused, the result is empty and the
    // exception is left pending, just as when ReadValue fails.
    if (deserializer.ReadHeader(context_).IsNothing()) return MaybeLocal<Value>();
    return deserializer.ReadValue(context_);
  }

  // Runs `check` (a function expression) on the value and returns what it returns, as text.
  std::string Check(const char* check, Local<Value> value) {
    // The check runs as script because identity, holes and property order are much easier to test
    // there than through the API.
    Local<v8::Function> fn = Eval(check).As<v8::Function>();
    Local<Value> args[] = {value};
    Local<Value> result;
    // A check that throws gives this marker, so the comparison in the test fails with readable
    // text instead of aborting on an empty handle.
    if (!fn->Call(context_, v8::Undefined(isolate_), 1, args).ToLocal(&result)) return "<threw>";
    return Utf8(result);
  }

  // The message of what `body` threw, or "<nothing>".
  template <class F>
  std::string Thrown(F body) {
    // Catches whatever body throws, so that it neither reaches a listener nor disturbs the next
    // step. The exception is turned into text before the handler is destroyed.
    v8::TryCatch try_catch(isolate_);
    body();
    if (!try_catch.HasCaught()) return "<nothing>";
    return Utf8(try_catch.Exception());
  }
};

TEST_F(ValueSerializerTest, WritesV8sBytes) {
  // Each source is evaluated and its serialization compared in full. Adjacent string literals join
  // into one, and the places where they are split carry no meaning: some splits fall in the middle
  // of a byte.
  struct Case {
    const char* source;
    const char* hex;  // after the header ff 0d
  } cases[] = {
      {"({a: 1})",
       "6f2201614902"
       "7b01"},
      {"undefined", "5f"},
      {"null", "30"},
      {"true", "54"},
      {"false", "46"},
      {"-1", "4901"},
      {"0.5 * 6", "4906"},  // integral, whatever the engine holds it as
      {"1.5", "4e000000000000f83f"},
      {"-0", "4e0000000000000080"},
      {"'abc'", "2203616263"},
      {"'\\xe9'", "2201e9"},
      {"'\\u1234'", "63023412"},
      // Padded so that the code units start at an even offset.
      {"({ab: '\\u1234'})",
       "6f22026162"
       "0063023412"
       "7b01"},
      {"1n", "5a100100000000000000"},
      {"-(2n ** 64n)",
       "5a21"
       "0000000000000000"
       "0100000000000000"},
      {"0n", "5a00"},
      {"[1, 2]", "410249024904240002"},
      {"[, 1]", "610249024902400102"},
      {"Object.assign([1], {x: 2})",
       "4101490222017849042401"
       "01"},
      {"new Date(0)", "440000000000000000"},
      {"Object(true)", "79"},
      {"Object(false)", "78"},
      {"Object(5)", "6e0000000000001440"},
      {"Object('a')", "73220161"},
      {"Object(1n)", "7a100100000000000000"},
      {"/ab/gimsuy",
       "5222026162"
       "3f"},
      {"new Map([[1, 'x']])",
       "3b490222017"
       "83a02"},
      {"new Set([1, 1, 2])",
       "2749024904"
       "2c02"},
      {"new Uint8Array([1, 2])", "4202010256420002"},
      {"new Uint16Array(new ArrayBuffer(6), 2, 2)",
       "42060000000000005657"
       "0204"},
      {"new DataView(new ArrayBuffer(2))",
       "420200005"
       "63f0002"},
      {"(() => { const a = {}; a.self = a; return a; })()", "6f220473656c665e007b01"},
      {"({1: 'a', b: 2})", "6f490222016122016249047b02"},
  };
  for (const Case& c : cases) {
    // The header is put in front here, so the table holds only the bytes of the value itself.
    EXPECT_EQ(Hex(SerializeScript(c.source)), std::string("ff0d") + c.hex) << c.source;
  }
}

TEST_F(ValueSerializerTest, CyclicGraphOfEveryKindSurvivesARoundTrip) {
  // The graph refers to itself through a property, a map key, a set inside the map and an array
  // element, and three views share one buffer. The copy must repeat this sharing rather than
  // duplicate the objects.
  Local<Value> original = Eval(R"((() => {
    const buffer = new ArrayBuffer(16);
    new Uint8Array(buffer).set([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]);
    const junk = [];
    const root = {
      // Runs while the writer holds numbers for objects the collector then moves.
      get churn() {
        for (let i = 0; i < 100000; i++) junk.push({ i });
        return 'moved';
      },
      num: 1.25, neg: -7, big: -(2n ** 70n), str: 'plain', wide: 'wide \u20ac', nil: null,
      undef: undefined, yes: true, date: new Date(86400000), re: /x+y/gi,
      boxed: [Object(false), Object(2.5), Object('s'), Object(3n)],
      dense: [1, 'two', [3]], sparse: Object.assign([], {5: 'five', length: 10, extra: 1}),
      map: new Map(), set: new Set(), buffer,
      u8: new Uint8Array(buffer, 4, 4), f64: new Float64Array(buffer, 8, 1),
      view: new DataView(buffer, 2, 3), '12': 'index key',
    };
    root.self = root;
    root.map.set(root, root.set).set('k', root.dense);
    root.set.add(root.map).add(root.dense);
    root.dense.push(root);
    return root;
  })())");
  Bytes bytes;
  // The getter churn runs during this call. Its objects stay reachable through junk, so the
  // collector cannot simply drop them, and objects already written must still be recognised when
  // they turn up again.
  ASSERT_TRUE(Serialize(original, &bytes));
  Local<Value> copy;
  ASSERT_TRUE(Deserialize(bytes).ToLocal(&copy));
  // The answers are joined into one string, in which null and undefined appear as empty fields.
  // The copy of u8 starts at offset 4 and so shows 5:6:7:8. The key '12' comes first although it
  // was defined last, because integer keys precede the others.
  EXPECT_EQ(Check(R"((r) => [
    r.self === r, r.num, r.neg, r.big === -(2n ** 70n), r.str, r.wide, r.nil, 'undef' in r,
    r.undef, r.yes, r.date.getTime(), String(r.re), r.re.lastIndex,
    r.boxed.map((b) => typeof b + ':' + b.valueOf()).join(' '),
    r.dense.length, r.dense[2][0], r.dense[3] === r,
    r.sparse.length, Object.keys(r.sparse).join(), r.sparse[5], 1 in r.sparse,
    r.map.get(r) === r.set, r.map.get('k') === r.dense, r.set.has(r.map), r.set.has(r.dense),
    r.u8.buffer === r.buffer, r.f64.buffer === r.buffer, r.view.buffer === r.buffer,
    Array.from(r.u8).join(':'), r.u8.byteOffset, r.f64.byteOffset, r.view.byteLength,
    r.f64[0] === new Float64Array(new Uint8Array([9,10,11,12,13,14,15,16]).buffer)[0],
    r[12], Object.keys(r)[0], r.churn,
  ].join('|'))",
                  copy),
            "true|1.25|-7|true|plain|wide \u20ac||true||true|86400000|/x+y/gi|0|"
            "object:false object:2.5 object:s object:3|4|3|true|10|5,extra|five|false|"
            "true|true|true|true|true|true|true|5:6:7:8|4|8|3|true|index key|12|moved");
}

TEST_F(ValueSerializerTest, ValuesThatCannotBeClonedGoToTheDelegate) {
  // The message names the value that could not be cloned, not its container: for the nested case
  // it is the arrow function, although an object was passed in.
  struct Case {
    const char* source;
    const char* message;
  } cases[] = {
      {"(function f() {})", "function f() {} could not be cloned."},
      {"Symbol('s')", "Symbol(s) could not be cloned."},
      {"Promise.resolve()", "#<Promise> could not be cloned."},
      {"new Proxy({}, {})", "[object Object] could not be cloned."},
      {"new Error('e')", "Error: e could not be cloned."},
      {"new WeakMap()", "#<WeakMap> could not be cloned."},
      {"new WeakSet()", "#<WeakSet> could not be cloned."},
      {"Object(Symbol())", "[object Symbol] could not be cloned."},
      {"({ nested: [1, () => 2] })", "() => 2 could not be cloned."},
  };
  for (const Case& c : cases) {
    // A new delegate for each case, so that last_error starts empty and cannot hold the text of
    // the case before.
    RecordingDelegate delegate(isolate_);
    // Evaluated outside Thrown, so that an exception from the source itself is not taken for one
    // from the serializer.
    Local<Value> value = Eval(c.source);
    Bytes bytes;
    // Two things must hold at once: writing reports failure, and the exception is the one the
    // delegate threw.
    std::string thrown = Thrown([&] { EXPECT_FALSE(Serialize(value, &bytes, &delegate)); });
    EXPECT_EQ(delegate.last_error, c.message) << c.source;
    EXPECT_EQ(thrown, std::string("Error: ") + c.message) << c.source;
  }
  // Without a delegate the serializer throws a plain Error itself.
  Local<Value> symbol = Eval("Symbol('s')");
  Bytes bytes;
  EXPECT_EQ(Thrown([&] { Serialize(symbol, &bytes); }), "Error: Symbol(s) could not be cloned.");
  // A getter's exception passes through unchanged.
  Local<Value> throwing = Eval("({ get x() { throw new TypeError('from getter'); } })");
  // The getter's own TypeError must arrive, not a message that the object could not be cloned.
  EXPECT_EQ(Thrown([&] { Serialize(throwing, &bytes); }), "TypeError: from getter");
  Local<Value> detached = Eval("new ArrayBuffer(4)");
  // Detaches the buffer from its memory. The object still exists but has no content left to write,
  // so it gets a message of its own.
  detached.As<v8::ArrayBuffer>()->Neuter();
  EXPECT_EQ(Thrown([&] { Serialize(detached, &bytes); }),
            "Error: An ArrayBuffer is neutered and could not be cloned.");
}

// Host objects: template objects with internal fields, and views when asked.
class HostDelegate : public RecordingDelegate, public ValueDeserializer::Delegate {
 public:
  HostDelegate(Isolate* isolate, Local<Context> context)
      : RecordingDelegate(isolate), context_(context) {}
  // The writer takes its delegate in the constructor, so the delegate can learn of the writer only
  // afterwards. Attach must come before WriteValue, because WriteHostObject uses the pointer
  // without a check; the same holds for the reader.
  void Attach(ValueSerializer* serializer) { serializer_ = serializer; }
  void Attach(ValueDeserializer* deserializer) { deserializer_ = deserializer; }

  Maybe<bool> WriteHostObject(Isolate*, Local<Object> object) override {
    written++;
    // Views are written as 1000 plus their byte length, which keeps them apart from the small tag
    // of the template object and shows that the right view arrived.
    if (object->IsArrayBufferView()) {
      serializer_->WriteUint32(
          1000 + static_cast<uint32_t>(object.As<v8::ArrayBufferView>()->ByteLength()));
    } else {
      // The pointer in internal field 0 is used only as a number and never followed. The test
      // stores 40 there.
      serializer_->WriteUint32(static_cast<uint32_t>(
          reinterpret_cast<uintptr_t>(object->GetAlignedPointerFromInternalField(0))));
    }
    return v8::Just(true);
  }

  MaybeLocal<Object> ReadHostObject(Isolate* isolate) override {
    // Objects read so far move to the tenured heap: later references must still find them.
    isolate->RequestGarbageCollectionForTesting(Isolate::kMinorGarbageCollection);
    uint32_t tag;
    // When the number cannot be read, the empty result makes the read of the whole value fail.
    if (!deserializer_->ReadUint32(&tag)) return MaybeLocal<Object>();
    // The original is not rebuilt. A plain object with the number as its tag property stands for
    // it, which is enough to check what was read and that both references find the same object.
    Local<Object> result = Object::New(isolate);
    result
        ->Set(context_,
              v8::String::NewFromUtf8(isolate, "tag", v8::NewStringType::kNormal).ToLocalChecked(),
              v8::Integer::NewFromUnsigned(isolate, tag))
        .Check();
    return result;
  }

  // Counts the calls to WriteHostObject, so that a test can tell an object written twice from one
  // written once and then referred to.
  int written = 0;

 private:
  Local<Context> context_;
  // Neither pointer is owned. Each is null until Attach and stale once the block holding the
  // writer or reader ends, so every new writer or reader must be attached again.
  ValueSerializer* serializer_ = nullptr;
  ValueDeserializer* deserializer_ = nullptr;
};

TEST_F(ValueSerializerTest, HostObjectsGoThroughTheDelegates) {
  Local<v8::ObjectTemplate> with_fields = v8::ObjectTemplate::New(isolate_);
  // The internal field is what makes an instance a host object. The second template below has
  // none, and its instance is written like any ordinary object without asking the delegate.
  with_fields->SetInternalFieldCount(1);
  Local<Object> host = with_fields->NewInstance(context_).ToLocalChecked();
  // Not a real address, just a number to recognise. It has to be even, because an aligned pointer
  // must have its lowest bit clear.
  host->SetAlignedPointerInInternalField(0, reinterpret_cast<void*>(uintptr_t{40}));
  Local<Object> plain = v8::ObjectTemplate::New(isolate_)->NewInstance(context_).ToLocalChecked();
  plain->Set(context_, Str("p"), v8::Integer::New(isolate_, 1)).Check();
  // Despite its name this holds three elements: the host object twice, then the plain one.
  Local<v8::Array> pair = v8::Array::New(isolate_, 3);
  pair->Set(context_, 0, host).Check();
  pair->Set(context_, 1, host).Check();
  pair->Set(context_, 2, plain).Check();

  HostDelegate delegate(isolate_, context_);
  Bytes bytes;
  {
    ValueSerializer serializer(isolate_, &delegate);
    delegate.Attach(&serializer);
    serializer.WriteHeader();
    ASSERT_TRUE(serializer.WriteValue(context_, pair).FromJust());
    std::pair<uint8_t*, size_t> out = serializer.Release();
    bytes.assign(out.first, out.first + out.second);
    free(out.first);
  }
  EXPECT_EQ(delegate.written, 1);  // the second occurrence is a reference
  // The 28 in the second row is hexadecimal for 40, the number that WriteHostObject took from the
  // internal field.
  EXPECT_EQ(Hex(bytes),
            "ff0d4103"
            "5c28"
            "5e01"
            "6f220170"
            "49027b01"
            "240003");
  {
    ValueDeserializer deserializer(isolate_, bytes.data(), bytes.size(), &delegate);
    delegate.Attach(&deserializer);
    ASSERT_TRUE(deserializer.ReadHeader(context_).FromJust());
    Local<Value> copy = deserializer.ReadValue(context_).ToLocalChecked();
    // The two host entries must still be one object, although ReadHostObject asks for a garbage
    // collection in the middle of the read.
    EXPECT_EQ(Check("(a) => [a[0].tag, a[0] === a[1], a[2].p].join()", copy), "40,true,1");
  }
  // Views handed to the delegate carry no buffer before them.
  Local<Value> views = Eval("[new Uint8Array(3), new Float64Array(2)]");
  {
    ValueSerializer serializer(isolate_, &delegate);
    delegate.Attach(&serializer);
    // Must be set before WriteValue; it sends views to WriteHostObject instead of writing their
    // buffer and layout.
    serializer.SetTreatArrayBufferViewsAsHostObjects(true);
    serializer.WriteHeader();
    ASSERT_TRUE(serializer.WriteValue(context_, views).FromJust());
    std::pair<uint8_t*, size_t> out = serializer.Release();
    bytes.assign(out.first, out.first + out.second);
    free(out.first);
  }
  // The views have 3 and 2 * 8 = 16 bytes, so the delegate writes 1003 and 1016. With seven bits
  // per byte, low ones first, 1003 = 7 * 128 + 107 becomes eb 07, and 1016 = 7 * 128 + 120 becomes
  // f8 07.
  EXPECT_EQ(Hex(bytes),
            "ff0d4102"
            "5ceb07"
            "5cf807"
            "240002");
  // Without a delegate that takes them, host objects cannot be cloned; without a delegate to
  // read them, they cannot be read.
  EXPECT_EQ(Thrown([&] { Serialize(host, &bytes); }), "Error: #<Object> could not be cloned.");
  // Reading fails in the same way as for corrupt data, since nothing is there to say what the host
  // object should become.
  EXPECT_EQ(Thrown([&] { Deserialize(FromHex("ff0d5c01")); }),
            "Error: Unable to deserialize cloned data.");
}

TEST_F(ValueSerializerTest, TransferredAndSharedBuffersTravelAsIds) {
  Local<v8::ArrayBuffer> transferred = v8::ArrayBuffer::New(isolate_, 8);
  Local<v8::SharedArrayBuffer> shared = v8::SharedArrayBuffer::New(isolate_, 4);
  // The buffers are made through the API and put on the global object, so that the script can
  // build views over these very buffers.
  context_->Global()->Set(context_, Str("transferred"), transferred).Check();
  context_->Global()->Set(context_, Str("shared"), shared).Check();
  Local<Value> value = Eval(
      "[transferred, new Uint32Array(transferred, 4, 1), shared, "
      "new Int8Array(shared)]");

  // Serves both sides. Writing answers 7 for any shared buffer; reading records the id it was
  // asked for and returns the buffer the test has put in from_id.
  class SharedIds : public RecordingDelegate, public ValueDeserializer::Delegate {
   public:
    using RecordingDelegate::RecordingDelegate;
    Maybe<uint32_t> GetSharedArrayBufferId(Isolate*, Local<v8::SharedArrayBuffer>) override {
      return v8::Just(uint32_t{7});
    }
    MaybeLocal<v8::SharedArrayBuffer> GetSharedArrayBufferFromId(Isolate*, uint32_t id) override {
      asked = id;
      return from_id;
    }
    uint32_t asked = 0;
    Local<v8::SharedArrayBuffer> from_id;
  } delegate(isolate_);

  ValueSerializer serializer(isolate_, &delegate);
  // Registers the buffer under id 3, before the value is written. From then on the output holds
  // the id in place of the eight bytes of content.
  serializer.TransferArrayBuffer(3, transferred);
  serializer.WriteHeader();
  ASSERT_TRUE(serializer.WriteValue(context_, value).FromJust());
  std::pair<uint8_t*, size_t> out = serializer.Release();
  Bytes bytes(out.first, out.first + out.second);
  free(out.first);
  // The ids 03 and 07 appear where the buffers would be. Each buffer is written once, and the view
  // over it follows.
  EXPECT_EQ(Hex(bytes),
            "ff0d4104"
            "7403"
            "5e01"
            "56440404"
            "7507"
            "5e03"
            "56620004"
            "240004");

  // The reader names the buffers: by transfer id, or through its delegate.
  Local<v8::ArrayBuffer> target = v8::ArrayBuffer::New(isolate_, 8);
  // Set before the read, because the delegate hands this handle out as it is.
  delegate.from_id = v8::SharedArrayBuffer::New(isolate_, 4);
  ValueDeserializer deserializer(isolate_, bytes.data(), bytes.size(), &delegate);
  // The id must match the one used for writing, but the buffer behind it may be another: the
  // reader puts target wherever the writer saw transferred.
  deserializer.TransferArrayBuffer(3, target);
  ASSERT_TRUE(deserializer.ReadHeader(context_).FromJust());
  Local<Value> copy = deserializer.ReadValue(context_).ToLocalChecked();
  EXPECT_EQ(delegate.asked, 7u);
  Local<v8::Array> array = copy.As<v8::Array>();
  // The array must hold the given buffer itself and not a copy with equal content. The same goes
  // for the shared buffer below.
  EXPECT_TRUE(array->Get(context_, 0).ToLocalChecked()->StrictEquals(target));
  EXPECT_TRUE(array->Get(context_, 2).ToLocalChecked()->StrictEquals(delegate.from_id));
  EXPECT_EQ(
      Check("(a) => [a[1].buffer === a[0], a[1].byteOffset, a[3].buffer === a[2]].join()", copy),
      "true,4,true");
  // An id nobody named fails the read; without a delegate, a shared buffer cannot be written.
  EXPECT_EQ(Thrown([&] { Deserialize(FromHex("ff0d7409")); }),
            "Error: Unable to deserialize cloned data.");
  // Transferring is not the only case that needs help: with no delegate to give it an id, the
  // shared buffer is refused like any other value that cannot be cloned.
  EXPECT_EQ(Thrown([&] { Serialize(shared, &bytes); }),
            "Error: #<SharedArrayBuffer> could not be cloned.");
}

TEST_F(ValueSerializerTest, RawWritersAndReaders) {
  // No header and no WriteValue here: the raw writers put down bare data with no mark of its type,
  // so the reader must ask for the same types in the same order.
  ValueSerializer serializer(isolate_);
  serializer.WriteUint32(300);
  serializer.WriteUint64((uint64_t{1} << 40) + 2);
  serializer.WriteDouble(-2.5);
  serializer.WriteRawBytes("xyz", 3);
  std::pair<uint8_t*, size_t> out = serializer.Release();
  Bytes bytes(out.first, out.first + out.second);
  free(out.first);
  // Integers are written seven bits at a time, low ones first, with the top bit saying that more
  // follows: 300 = 2 * 128 + 44 gives ac 02. For 2^40 + 2 the first byte holds the 2, and the
  // sixth holds 2^40 / 2^35 = 32, which is hexadecimal 20.
  EXPECT_EQ(Hex(bytes),
            "ac02"
            "828080808020"
            "00000000000004c0"
            "78797a");

  ValueDeserializer deserializer(isolate_, bytes.data(), bytes.size());
  uint32_t u32;
  uint64_t u64;
  double d;
  const void* raw;
  ASSERT_TRUE(deserializer.ReadUint32(&u32));
  ASSERT_TRUE(deserializer.ReadUint64(&u64));
  ASSERT_TRUE(deserializer.ReadDouble(&d));
  // Gives a pointer rather than filling a buffer, so it stays valid only as long as the input
  // bytes do.
  ASSERT_TRUE(deserializer.ReadRawBytes(3, &raw));
  EXPECT_EQ(u32, 300u);
  EXPECT_EQ(u64, (uint64_t{1} << 40) + 2);
  EXPECT_EQ(d, -2.5);
  EXPECT_EQ(std::string(static_cast<const char*>(raw), 3), "xyz");
  EXPECT_EQ(raw, bytes.data() + bytes.size() - 3);  // into the input, not a copy
  // All input has been used up, so each further read must return false instead of running past the
  // end.
  EXPECT_FALSE(deserializer.ReadUint32(&u32));
  EXPECT_FALSE(deserializer.ReadDouble(&d));
  EXPECT_FALSE(deserializer.ReadRawBytes(1, &raw));
}

TEST_F(ValueSerializerTest, BadInputThrowsInsteadOfCrashing) {
  // There are two kinds of refusal. A missing or short header, or a version just above or below
  // the 0d that the writer uses, gives this text; damage after a good header gives the other.
  const char* kVersion =
      "Error: Unable to deserialize cloned data due to invalid or unsupported version.";
  const char* kCorrupt = "Error: Unable to deserialize cloned data.";
  struct Case {
    const char* hex;
    const char* error;
  } cases[] = {
      {"", kVersion},
      {"ff", kVersion},
      {"ff0e5f", kVersion},
      {"ff0c5f", kVersion},
      {"ff0d", kCorrupt},
      {"ff0d22", kCorrupt},
      {"ff0d2205616263", kCorrupt},          // shorter than its length
      {"ff0d6303610062", kCorrupt},          // odd two-byte length
      {"ff0d41ffffffff0f", kCorrupt},        // dense length beyond the input
      {"ff0d5a21", kCorrupt},                // BigInt digits missing
      {"ff0d6f2201614902", kCorrupt},        // object never ends
      {"ff0d6f22016149027b02", kCorrupt},    // wrong property count
      {"ff0d6f5f5f7b01", kCorrupt},          // undefined as a key
      {"ff0d5e00", kCorrupt},                // reference to nothing
      {"ff0d3b49023a01", kCorrupt},          // map entry without a value
      {"ff0d420200005642000300", kCorrupt},  // view past its buffer
      {"ff0d420200005644010000", kCorrupt},  // misaligned Uint32Array
      {"ff0d420200005678000100", kCorrupt},  // unknown view tag
      {"ff0d5222016140", kCorrupt},          // RegExp flag bit 64
      {"ff0d7a", kCorrupt},
      {"ff0d21", kCorrupt},                // unknown tag
      {"ff0d6102490249024001", kCorrupt},  // sparse array without its length
  };
  for (const Case& c : cases) {
    // The result must be empty and the exact error must be thrown; an empty result without an
    // exception would show up as "<nothing>".
    EXPECT_EQ(Thrown([&] { EXPECT_TRUE(Deserialize(FromHex(c.hex)).IsEmpty()); }), c.error)
        << c.hex;
  }
  // A RegExp source the engine refuses is its SyntaxError.
  EXPECT_EQ(Thrown([&] { Deserialize(FromHex("ff0d5222012800")); }).find("SyntaxError"), 0u);
}

// Nesting far deeper than the stack ends in an exception, both ways.
TEST_F(ValueSerializerTest, DeepNestingIsRefused) {
  // The header, followed by 200000 arrays of length 1, each the only element of the one before.
  // The bytes are built by hand, because the serializer itself refuses a value this deep.
  Bytes deep = {0xff, 0x0d};
  for (int i = 0; i < 200000; i++) {
    deep.push_back('A');
    deep.push_back(1);
  }
  std::string thrown = Thrown([&] { EXPECT_TRUE(Deserialize(deep).IsEmpty()); });
  // Only that something was thrown is checked; the kind of error is left open.
  EXPECT_NE(thrown, "<nothing>");
  // Built from the inside out in a loop, so making the value needs no deep recursion and only the
  // serializer meets the depth.
  Local<Value> nested = Eval("let v = []; for (let i = 0; i < 200000; i++) v = [v]; v");
  Bytes bytes;
  thrown = Thrown([&] { EXPECT_FALSE(Serialize(nested, &bytes)); });
  EXPECT_NE(thrown, "<nothing>");
}

// Every prefix of a real serialization and thousands of mutations of it: each either reads
// or throws, and the isolate stays usable.
TEST_F(ValueSerializerTest, MutatedInputsNeverCrash) {
  // One value with many kinds of content: a two-byte string, numbers, a BigInt, a hole, a map
  // holding a set, views over one buffer, boxed values and a reference to itself. Changes to its
  // bytes can thus reach many parts of the reader.
  Bytes original = SerializeScript(R"((() => {
    const b = new ArrayBuffer(12);
    const o = { s: 'text \u0101', n: [1, 2.5, -3n, , 5], d: new Date(1), r: /a|b/y,
                m: new Map([['k', new Set([true, null])]]), v: new Int16Array(b, 2, 3),
                w: new DataView(b), box: [Object('x'), Object(1)] };
    o.o = o;
    return o;
  })())");
  // The cut runs from no bytes at all to one byte short of the full length, so each prefix lacks
  // something and none may be accepted.
  for (size_t cut = 0; cut < original.size(); cut++) {
    v8::TryCatch try_catch(isolate_);
    EXPECT_TRUE(Deserialize(Bytes(original.begin(), original.begin() + cut)).IsEmpty()) << cut;
  }
  // The fixed seed gives the same mutations on every run, so a failing round can be repeated.
  std::mt19937 random(1234);
  int read = 0;
  for (int round = 0; round < 5000; round++) {
    Bytes mutated = original;
    int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; e++) {
      // Skips the two header bytes; damage there would mostly end in a version error before any
      // value is read. At most four bytes are removed in a round, far fewer than the input has, so
      // the remainder never divides by zero.
      size_t at = 2 + random() % (mutated.size() - 2);
      // Picks one of four edits: overwrite a byte, flip a single bit, remove a byte or insert one.
      // The last two shift everything after them, so lengths and tags no longer line up.
      switch (random() % 4) {
        case 0:
          mutated[at] = static_cast<uint8_t>(random());
          break;
        case 1:
          mutated[at] ^= static_cast<uint8_t>(1u << (random() % 8));
          break;
        case 2:
          mutated.erase(mutated.begin() + static_cast<long>(at));
          break;
        default:
          mutated.insert(mutated.begin() + static_cast<long>(at), static_cast<uint8_t>(random()));
          break;
      }
    }
    // Frees the handles of each round; without it the values of all 5000 rounds would stay alive
    // until the test ends.
    v8::HandleScope scope(isolate_);
    v8::TryCatch try_catch(isolate_);
    if (!Deserialize(mutated).IsEmpty()) {
      read++;
    } else {
      // A refused input must leave an exception; failing silently would give the caller no reason.
      EXPECT_TRUE(try_catch.HasCaught());
    }
  }
  // Some mutations, such as a changed digit or letter, still give a readable value. If none did,
  // the loop would have tested only refusals.
  EXPECT_GT(read, 0);
  // After all the failed reads the isolate must still run script and make new strings.
  EXPECT_EQ(Utf8(Eval("'still ' + 'working'")), "still working");
}

}  // namespace
