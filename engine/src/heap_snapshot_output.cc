// The two outputs of a heap snapshot: V8's JSON snapshot text, written in chunks to an
// OutputStream, and the script object that text parses to. Both come from one description of
// the document: the fixed meta text and the numbers of the node and edge records.
#include <js/Array.h>
#include <js/GCAPI.h>
#include <js/JSON.h>
#include <js/shadow/Object.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "api_internal.h"
#include "heap_snapshot_internal.h"
#include "zelk-engine-heap.h"

namespace v8 {
namespace internal {
namespace {

constexpr int kNodeFieldCount = 6;

constexpr char kMeta[] =
    "{\"node_fields\":[\"type\",\"name\",\"id\",\"self_size\",\"edge_count\",\"trace_node_id\"],"
    "\"node_types\":[[\"hidden\",\"array\",\"string\",\"object\",\"code\",\"closure\",\"regexp\","
    "\"number\",\"native\",\"synthetic\",\"concatenated string\",\"sliced string\",\"symbol\","
    "\"bigint\"],\"string\",\"number\",\"number\",\"number\",\"number\",\"number\"],"
    "\"edge_fields\":[\"type\",\"name_or_index\",\"to_node\"],"
    "\"edge_types\":[[\"context\",\"element\",\"property\",\"internal\",\"hidden\",\"shortcut\","
    "\"weak\"],\"string_or_number\",\"node\"],"
    "\"trace_function_info_fields\":[\"function_id\",\"name\",\"script_name\",\"script_id\","
    "\"line\",\"column\"],"
    "\"trace_node_fields\":[\"id\",\"function_info_index\",\"count\",\"size\",\"children\"],"
    "\"sample_fields\":[\"timestamp_us\",\"last_assigned_id\"],"
    "\"location_fields\":[\"object_index\",\"script_id\",\"line\",\"column\"]}";

// The arrays after "edges" that this engine leaves empty, in document order.
const char* const kEmptyArrays[] = {"trace_function_infos", "trace_tree", "samples", "locations"};

// Calls sink(number) for every number of the "nodes" array, in order.
template <typename Sink>
void ForEachNodeNumber(const HeapSnapshotData& snapshot, Sink&& sink) {
  for (size_t i = 0; i < snapshot.nodes.size(); i++) {
    const SnapshotNode& node = snapshot.nodes[i];
    sink(node.type);
    sink(node.name);
    sink(2 * static_cast<uint64_t>(i) + 1);
    sink(node.self_size);
    sink(node.edge_count);
    sink(0);
  }
}

// The same for the "edges" array: each node's walk edges, then its extra edges.
template <typename Sink>
void ForEachEdgeNumber(const HeapSnapshotData& snapshot, Sink&& sink) {
  auto edge = [&](const SnapshotEdge& e) {
    sink(e.type);
    sink(e.name_or_index);
    sink(static_cast<uint64_t>(e.to) * kNodeFieldCount);
  };
  size_t walk = 0;
  size_t extra = 0;
  for (size_t i = 0; i < snapshot.nodes.size(); i++) {
    const size_t extras_begin = extra;
    while (extra < snapshot.extra_edges.size() && snapshot.extra_edges[extra].from == i) extra++;
    const size_t walk_count = snapshot.nodes[i].edge_count - (extra - extras_begin);
    for (size_t k = 0; k < walk_count; k++) edge(snapshot.edges[walk++]);
    for (size_t k = extras_begin; k < extra; k++) edge(snapshot.extra_edges[k].edge);
  }
}

// Buffers text into chunks of the stream's size; stops writing once the stream aborts.
class ChunkWriter {
 public:
  explicit ChunkWriter(OutputStream* stream)
      : stream_(stream), size_(std::max(stream->GetChunkSize(), 64)) {
    buffer_.reserve(static_cast<size_t>(size_));
  }

  void Text(const char* text, size_t length) {
    while (length > 0 && !aborted_) {
      const size_t room = static_cast<size_t>(size_) - buffer_.size();
      const size_t piece = std::min(room, length);
      buffer_.append(text, piece);
      text += piece;
      length -= piece;
      if (buffer_.size() == static_cast<size_t>(size_)) WriteChunk();
    }
  }
  void Text(const char* text) { Text(text, strlen(text)); }

  void Number(uint64_t value) {
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof(digits), value);
    Text(digits, static_cast<size_t>(result.ptr - digits));
  }

  // A JSON string of nothing but ASCII: other characters as \u escapes.
  void String(const std::u16string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char16_t c : text) {
      switch (c) {
        case u'"':
          out += "\\\"";
          break;
        case u'\\':
          out += "\\\\";
          break;
        case u'\n':
          out += "\\n";
          break;
        case u'\r':
          out += "\\r";
          break;
        case u'\t':
          out += "\\t";
          break;
        case u'\b':
          out += "\\b";
          break;
        case u'\f':
          out += "\\f";
          break;
        default:
          if (c >= 0x20 && c < 0x7f) {
            out.push_back(static_cast<char>(c));
          } else {
            const char escape[] = {
                '\\',        'u', kHex[(c >> 12) & 15], kHex[(c >> 8) & 15], kHex[(c >> 4) & 15],
                kHex[c & 15]};
            out.append(escape, sizeof(escape));
          }
      }
    }
    out.push_back('"');
    Text(out.data(), out.size());
  }

  void Finish() {
    if (!buffer_.empty()) WriteChunk();
    if (!aborted_) stream_->EndOfStream();
  }

 private:
  void WriteChunk() {
    if (!aborted_ && stream_->WriteAsciiChunk(&buffer_[0], static_cast<int>(buffer_.size())) ==
                         OutputStream::kAbort)
      aborted_ = true;
    buffer_.clear();
  }

  OutputStream* const stream_;
  const int size_;
  std::string buffer_;
  bool aborted_ = false;
};

template <typename Numbers>
void WriteNumbers(ChunkWriter* writer, Numbers&& numbers) {
  bool first = true;
  numbers([&](uint64_t value) {
    if (!first) writer->Text(",", 1);
    first = false;
    writer->Number(value);
  });
}

size_t EdgeCount(const HeapSnapshotData& snapshot) {
  return snapshot.edges.size() + snapshot.extra_edges.size();
}

HeapSnapshotData* DataOf(const HeapSnapshot* snapshot) {
  return reinterpret_cast<HeapSnapshotData*>(const_cast<HeapSnapshot*>(snapshot));
}

// The header the engine keeps before an array's dense elements (its layout in this engine
// version; WritableElements checks that a new array's header reads as expected).
struct ElementsHeader {
  uint32_t flags;
  uint32_t initialized_length;
  uint32_t capacity;
  uint32_t length;
};

// The element storage of `array`, just made by NewArrayObject(cx, count): room for `count`
// values, none of them set yet. Null when the header does not read that way, and the array
// is then filled through the engine.
JS::Value* WritableElements(JSObject* array, size_t count) {
  void* elements = reinterpret_cast<JS::shadow::Object*>(array)->_1;
  if (elements == nullptr || count > UINT32_MAX) return nullptr;
  const ElementsHeader* header = static_cast<const ElementsHeader*>(elements) - 1;
  if (header->length != count || header->initialized_length != 0 || header->capacity < count)
    return nullptr;
  return static_cast<JS::Value*>(elements);
}

JS::Value NumberValue(uint64_t value) {
  return value <= INT32_MAX ? JS::Int32Value(static_cast<int32_t>(value))
                            : JS::DoubleValue(static_cast<double>(value));
}

// An array of the `count` numbers that `numbers` hands to its sink. They are written straight
// into the array's elements: a list of them to copy from would be as large as the array, and
// all of it fresh memory. Numbers are no cells, so the writes need no barriers, and nothing
// runs between the array's making and the end of the writes that could collect or look at it.
// Where the elements cannot be reached, the numbers are made in one piece in `values` (the
// caller's, so that one block serves every array) and copied.
template <typename Numbers>
JSObject* NumberArray(JSContext* cx, std::vector<JS::Value>* values, size_t count,
                      Numbers&& numbers) {
  {
    JSObject* array = JS::NewArrayObject(cx, count);
    // An empty array's elements are the engine's shared empty header: nothing to write.
    if (array == nullptr || count == 0) return array;
    JS::AutoCheckCannotGC nogc;
    if (JS::Value* elements = WritableElements(array, count)) {
      size_t i = 0;
      numbers([&](uint64_t value) {
        if (i < count) elements[i] = NumberValue(value);
        i++;
      });
      if (i == count) {
        (static_cast<ElementsHeader*>(static_cast<void*>(elements)) - 1)->initialized_length =
            static_cast<uint32_t>(count);
        return array;
      }
      return nullptr;  // a count that does not match the numbers: a fault of the caller's
    }
  }
  values->clear();
  values->reserve(count);
  numbers([&](uint64_t value) { values->push_back(NumberValue(value)); });
  // Numbers are no cells: the vector needs no rooting.
  return JS::NewArrayObject(
      cx, JS::HandleValueArray::fromMarkedLocation(values->size(), values->data()));
}

bool Define(JSContext* cx, JS::HandleObject object, const char* name, JS::HandleValue value) {
  return JS_DefineProperty(cx, object, name, value, JSPROP_ENUMERATE);
}

bool DefineNumber(JSContext* cx, JS::HandleObject object, const char* name, double number) {
  JS::RootedValue value(cx, JS::NumberValue(number));
  return Define(cx, object, name, value);
}

}  // namespace
}  // namespace internal

void HeapSnapshot::Serialize(OutputStream* stream, SerializationFormat format) const {
  const internal::HeapSnapshotData& snapshot = *internal::DataOf(this);
  internal::ChunkWriter writer(stream);
  writer.Text("{\"snapshot\":{\"meta\":");
  writer.Text(internal::kMeta);
  writer.Text(",\"node_count\":");
  writer.Number(snapshot.nodes.size());
  writer.Text(",\"edge_count\":");
  writer.Number(internal::EdgeCount(snapshot));
  writer.Text(",\"trace_function_count\":0},\n\"nodes\":[");
  internal::WriteNumbers(&writer,
                         [&](auto&& sink) { internal::ForEachNodeNumber(snapshot, sink); });
  writer.Text("],\n\"edges\":[");
  internal::WriteNumbers(&writer,
                         [&](auto&& sink) { internal::ForEachEdgeNumber(snapshot, sink); });
  writer.Text("]");
  for (const char* name : internal::kEmptyArrays) {
    writer.Text(",\n\"");
    writer.Text(name);
    writer.Text("\":[]");
  }
  writer.Text(",\n\"strings\":[");
  for (size_t i = 0; i < snapshot.strings.size(); i++) {
    if (i > 0) writer.Text(",\n", 2);
    writer.String(snapshot.strings[i]);
  }
  writer.Text("]}");
  writer.Finish();
}

MaybeLocal<Object> zelk_ext::HeapSnapshotToObject(Local<Context> context,
                                                  const HeapSnapshot* heap_snapshot) {
  using namespace internal;
  const HeapSnapshotData& snapshot = *DataOf(heap_snapshot);
  IsolateImpl* isolate = CurrentIsolate();
  JSContext* cx = isolate->cx;
  RealmScope realm(cx, GlobalOf(context));
  auto fail = [&]() {
    HandleApiFailure(isolate);
    return MaybeLocal<Object>();
  };

  JS::RootedObject result(cx, JS_NewPlainObject(cx));
  JS::RootedObject header(cx, JS_NewPlainObject(cx));
  JS::RootedValue meta(cx);
  JS::RootedString meta_text(cx, JS_NewStringCopyN(cx, kMeta, sizeof(kMeta) - 1));
  if (!result || !header || !meta_text || !JS_ParseJSON(cx, meta_text, &meta) ||
      !Define(cx, header, "meta", meta) ||
      !DefineNumber(cx, header, "node_count", static_cast<double>(snapshot.nodes.size())) ||
      !DefineNumber(cx, header, "edge_count", static_cast<double>(EdgeCount(snapshot))) ||
      !DefineNumber(cx, header, "trace_function_count", 0))
    return fail();
  JS::RootedValue value(cx, JS::ObjectValue(*header));
  if (!Define(cx, result, "snapshot", value)) return fail();

  // Only where elements cannot be written in place; grown to the larger array's size once.
  std::vector<JS::Value> values;
  JSObject* nodes = NumberArray(cx, &values, snapshot.nodes.size() * kNodeFieldCount,
                                [&](auto&& sink) { ForEachNodeNumber(snapshot, sink); });
  if (nodes == nullptr) return fail();
  value.setObject(*nodes);
  if (!Define(cx, result, "nodes", value)) return fail();
  JSObject* edges = NumberArray(cx, &values, EdgeCount(snapshot) * 3,
                                [&](auto&& sink) { ForEachEdgeNumber(snapshot, sink); });
  if (edges == nullptr) return fail();
  value.setObject(*edges);
  if (!Define(cx, result, "edges", value)) return fail();
  for (const char* name : kEmptyArrays) {
    JSObject* empty = JS::NewArrayObject(cx, 0);
    if (empty == nullptr) return fail();
    value.setObject(*empty);
    if (!Define(cx, result, name, value)) return fail();
  }

  JS::RootedValueVector strings(cx);
  if (!strings.reserve(snapshot.strings.size())) return fail();
  for (const std::u16string& text : snapshot.strings) {
    JSString* string = JS_NewUCStringCopyN(cx, text.data(), text.size());
    if (string == nullptr) return fail();
    strings.infallibleAppend(JS::StringValue(string));
  }
  JSObject* array = JS::NewArrayObject(cx, strings);
  if (array == nullptr) return fail();
  value.setObject(*array);
  if (!Define(cx, result, "strings", value)) return fail();
  return FromJS<Object>(isolate, result.get());
}

}  // namespace v8
