// Heap snapshots: the JSON text (checked by decoding it as the format's meta describes), objects
// named by their constructors with named property edges, the embedder graph merged in, chunked
// and aborted output, the script-object form, and the GC callbacks' type bits.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "zelk-engine-heap.h"

namespace {

using engine_test::EngineTest;

// Gathers serializer output in memory. The default abort_after of -1 matches no chunk count,
// because counting starts at 1, so such a stream accepts everything.
class StringStream : public v8::OutputStream {
 public:
  explicit StringStream(int chunk_size = 1024, int abort_after = -1)
      : chunk_size_(chunk_size), abort_after_(abort_after) {}
  int GetChunkSize() override { return chunk_size_; }
  // The count goes up and the data is appended before the abort test, so with abort_after 3 the
  // third chunk is still kept in text and its return value is what stops the writer.
  WriteResult WriteAsciiChunk(char* data, int size) override {
    chunks++;
    EXPECT_LE(size, chunk_size_);
    text.append(data, static_cast<size_t>(size));
    return chunks == abort_after_ ? kAbort : kContinue;
  }
  void EndOfStream() override { ended = true; }

  std::string text;
  int chunks = 0;
  // Set only by EndOfStream, which lets a test tell a finished document from one that was cut
  // short.
  bool ended = false;

 private:
  int chunk_size_;
  int abort_after_;
};

class HeapSnapshotTest : public EngineTest {
 protected:
  // The stored builders, and whatever they captured, go before the base class takes down its own
  // part.
  void TearDown() override {
    graph_callbacks_.clear();
    EngineTest::TearDown();
  }

  // Takes, writes and deletes one snapshot. The text is a copy, so it stays usable after Delete;
  // the cast is needed because the profiler hands out a const pointer and Delete is not const.
  std::string SnapshotText() {
    const v8::HeapSnapshot* snapshot = isolate_->GetHeapProfiler()->TakeHeapSnapshot();
    EXPECT_NE(snapshot, nullptr);
    StringStream stream;
    snapshot->Serialize(&stream);
    EXPECT_TRUE(stream.ended);
    const_cast<v8::HeapSnapshot*>(snapshot)->Delete();
    return stream.text;
  }

  // Parses a snapshot's text and decodes it into `nodes` (an array of {type, name, size,
  // edges: [{type, name, to}]}) in the script's global scope; checks the format's invariants.
  void Decode(const std::string& text) {
    // ASSERT_TRUE needs a void function and leaves only this one: after a failed parse the calling
    // test carries on, without nodes or its helpers.
    v8::Local<v8::Value> parsed;
    ASSERT_TRUE(v8::JSON::Parse(context_, Str(text.c_str())).ToLocal(&parsed))
        << text.substr(0, 200);
    context_->Global()->Set(context_, Str("dump"), parsed).FromJust();
    // Nodes and edges are flat number arrays. An edge doesn't say where it starts: e runs on
    // through all edges and each node takes the next edgeCount of them, so with three fields an
    // edge, counts of 2 and 1 take entries 0 to 5 and 6 to 8. to_node is an index into the flat
    // node array: with six fields a node, 12 means nodes[2]. All nodes are built before the edges
    // because an edge may point forward. The top-level const and let names allow one Decode per
    // context.
    Eval(R"(
      const meta = dump.snapshot.meta;
      const nf = meta.node_fields.length, ef = meta.edge_fields.length;
      var problems = [];
      if (dump.nodes.length !== dump.snapshot.node_count * nf) problems.push('node count');
      if (dump.edges.length !== dump.snapshot.edge_count * ef) problems.push('edge count');
      var nodes = [];
      for (let i = 0; i < dump.nodes.length; i += nf) {
        nodes.push({
          type: meta.node_types[0][dump.nodes[i]],
          name: dump.strings[dump.nodes[i + 1]],
          id: dump.nodes[i + 2],
          size: dump.nodes[i + 3],
          edgeCount: dump.nodes[i + 4],
          edges: [],
        });
      }
      let e = 0;
      for (const node of nodes) {
        for (let k = 0; k < node.edgeCount; k++, e += ef) {
          const type = meta.edge_types[0][dump.edges[e]];
          const to = dump.edges[e + 2];
          if (to % nf !== 0 || to >= dump.nodes.length) problems.push('to_node ' + to);
          const nameOrIndex = dump.edges[e + 1];
          node.edges.push({
            type,
            name: type === 'element' || type === 'hidden' ? nameOrIndex : dump.strings[nameOrIndex],
            to: nodes[to / nf],
          });
        }
      }
      if (e !== dump.edges.length) problems.push('edges left over');
      if (nodes[0].type !== 'synthetic') problems.push('root');
      function named(name) { return nodes.filter((n) => n.name === name); }
      function edge(from, name) { return from.edges.find((x) => x.name === name); }
    )");
    // Joining the list makes a failure print which of the invariants were broken.
    EXPECT_EQ(Utf8(Eval("problems.join()")), "");
  }

  // The profiler takes a plain function and a data pointer, so the fixture travels as data and its
  // stored builders are run from here, in the order they were added.
  static void GraphCallback(v8::Isolate* isolate, v8::EmbedderGraph* graph, void* data) {
    auto* test = static_cast<HeapSnapshotTest*>(data);
    for (auto& build : test->graph_callbacks_) build(graph);
  }

  std::vector<std::function<void(v8::EmbedderGraph*)>> graph_callbacks_;
};

TEST_F(HeapSnapshotTest, ObjectsAreNamedByTheirConstructorsAndEdgesByTheirProperties) {
  Eval(R"(
    class Holder { constructor() { this.payload = { inner: 'text of the payload' }; } }
    function makeClosure() { const captured = {}; return function namedClosure() { return captured; }; }
    var keep = { holder: new Holder(), list: [new Holder(), 'two'], fn: makeClosure(),
                 bare: Object.create(null), u: '\u20ac\u{1F600}\ud800' };
  )");
  Decode(SnapshotText());
  // The class is a closure of that name too (the engine keeps a second, canonical one).
  EXPECT_EQ(Utf8(Eval("named('Holder').filter((n) => n.type === 'object').length")), "2");
  EXPECT_TRUE(Eval("named('Holder').some((n) => n.type === 'closure')")->IsTrue());
  // From here on named leaves out closures. Otherwise named('Holder')[0] could be the class
  // itself, which has no payload edge.
  Eval("named = (name) => nodes.filter((n) => n.name === name && n.type === 'object')");
  EXPECT_EQ(Utf8(Eval("edge(named('Holder')[0], 'payload').to.name")), "Object");
  EXPECT_EQ(Utf8(Eval("edge(edge(named('Holder')[0], 'payload').to, 'inner').to.type")), "string");
  EXPECT_TRUE(
      Eval("nodes.some((n) => n.name === 'text of the payload' && n.type === 'string')")->IsTrue());
  EXPECT_TRUE(
      Eval("nodes.some((n) => n.name === 'namedClosure' && n.type === 'closure')")->IsTrue());
  // Elements are edges by index.
  EXPECT_EQ(Utf8(Eval("const keepNode = nodes.find((n) => edge(n, 'list'));"
                      "const list = edge(keepNode, 'list').to;"
                      "list.name + ' ' + list.edges.filter((x) => x.type === 'element')"
                      "  .map((x) => x.name + ':' + x.to.name).join()")),
            "Array 0:Holder,1:two");
  // Every string of the text survives its escapes.
  EXPECT_TRUE(Eval("nodes.some((n) => n.name === '\\u20ac\\u{1F600}\\ud800')")->IsTrue());
  EXPECT_TRUE(
      Eval("nodes.some((n) => n.type === 'hidden' && n.name.startsWith('system / '))")->IsTrue());
}

// The document starts as tools computing distances expect: the root holds "(GC roots)", which
// holds the groups of roots, and the global objects are roots of the application's own
// (shortcuts of the root). Every node is reachable from the root, the application's objects at a
// short distance through a global.
TEST_F(HeapSnapshotTest, TheRootHoldsTheGCRootGroupsAndTheGlobalsAsUserRoots) {
  // The expected distance of 3 comes from this shape: the global object counts as 1, being a user
  // root, the array it holds as 2 and the instance in the array as 3. The "true" before it says
  // that every node was given a distance, so none is unreachable without weak edges.
  Eval("class Kept {} var kept = [new Kept()];");
  Decode(SnapshotText());
  // The position matters as well as the name: "(GC roots)" has to be the very first edge of the
  // first node. A group without edges would fail too.
  EXPECT_EQ(Utf8(Eval("const gcRoots = nodes[0].edges[0];"
                      "gcRoots.type + ' ' + gcRoots.to.name + ' ' + gcRoots.to.type + ' ' +"
                      "gcRoots.to.edges.every((x) => x.to.type === 'synthetic' &&"
                      "  /^\\(.+\\)$/.test(x.to.name) && x.to.edges.length > 0)")),
            "element (GC roots) synthetic true");
  EXPECT_TRUE(Eval("nodes[0].edges.filter((x) => x.type === 'shortcut').length >= 1")->IsTrue());
  // Distances as a tool computes them: the user roots first, then the rest from the root.
  EXPECT_EQ(Utf8(Eval(R"(
    const distance = new Map([[nodes[0], 0]]);
    function spread(queue) {
      while (queue.length) {
        const node = queue.shift();
        for (const x of node.edges) {
          if (x.type === 'weak' || distance.has(x.to)) continue;
          distance.set(x.to, distance.get(node) + 1);
          queue.push(x.to);
        }
      }
    }
    const users = nodes[0].edges.filter((x) => x.type === 'shortcut').map((x) => x.to);
    for (const user of users) distance.set(user, 1);
    spread(users);
    spread([nodes[0]]);
    const keptNode = nodes.find((n) => n.name === 'Kept' && n.type === 'object');
    (distance.size === nodes.length) + ' ' + distance.get(keptNode);
  )")),
            "true 3");
}

// The engine finds a slot's name by a walk of the object's properties: a huge dictionary object
// is named by slot numbers instead, or its walk would take hours.
TEST_F(HeapSnapshotTest, TheSlotsOfAHugeObjectGoByNumber) {
  // Each value is a fresh object, so the 50,001 properties give the node more than 50,000 edges,
  // and the edge count alone is enough to find it below.
  Eval("var huge = {}; for (let i = 0; i < 50000; i++) huge['k' + i] = {}; huge.first = {};");
  Decode(SnapshotText());
  // No edge called k7 shows that property names were not looked up, and the pattern shows what
  // stands in their place.
  EXPECT_EQ(Utf8(Eval("const hugeNode = nodes.find((n) => n.edges.length > 50000);"
                      "hugeNode.edges.filter((x) => x.name === 'k7').length + ' ' +"
                      "hugeNode.edges.some((x) => /^object slot\\[\\d+\\]$/.test(x.name))")),
            "0 true");
}

// An embedder node with fixed answers. A wrapper asks for the node to be merged with that
// JavaScript object, and root asks for an edge from the snapshot's root. The prefix and the name
// are joined with a space, which gives "Test / Wrapped".
class Native : public v8::EmbedderGraph::Node {
 public:
  Native(const char* name, size_t size, Node* wrapper = nullptr, bool root = false)
      : name_(name), size_(size), wrapper_(wrapper), root_(root) {}
  const char* Name() override { return name_; }
  size_t SizeInBytes() override { return size_; }
  Node* WrapperNode() override { return wrapper_; }
  bool IsRootNode() override { return root_; }
  const char* NamePrefix() override { return "Test /"; }

 private:
  // Borrowed, not copied: the tests pass string literals, which outlive the graph.
  const char* name_;
  size_t size_;
  Node* wrapper_;
  bool root_;
};

TEST_F(HeapSnapshotTest, EmbedderNodesMergeWithTheirWrappersOrStandAlone) {
  Eval("var wrapper = { marker: {} }; var held = { heldMarker: {} };");
  v8::Local<v8::Value> wrapper = Eval("wrapper");
  v8::Local<v8::Value> held = Eval("held");
  // Runs inside TakeHeapSnapshot, when SnapshotText is called below. The two handles are captured
  // by reference, which holds because the callback is removed before this test returns.
  graph_callbacks_.push_back([&](v8::EmbedderGraph* graph) {
    v8::EmbedderGraph::Node* js = graph->V8Node(wrapper);
    // The graph takes ownership of the node; the pointer that comes back is only for adding edges.
    auto* wrapped = graph->AddNode(std::make_unique<Native>("Wrapped", 1000, js));
    graph->AddEdge(wrapped, js);  // dropped: the two are one node
    graph->AddEdge(js, wrapped);
    auto* alone = graph->AddNode(std::make_unique<Native>("Alone", 77, nullptr, true));
    graph->AddEdge(alone, wrapped);
    graph->AddEdge(wrapped, graph->V8Node(held));
  });
  isolate_->GetHeapProfiler()->AddBuildEmbedderGraphCallback(GraphCallback, this);
  Decode(SnapshotText());
  // Removal needs the same function and data pair that was registered.
  isolate_->GetHeapProfiler()->RemoveBuildEmbedderGraphCallback(GraphCallback, this);

  EXPECT_EQ(Utf8(Eval("named('Test / Wrapped').length")), "1");
  // The marker edge belongs to the JavaScript object, so finding it under the embedder's name
  // proves that the two became one node.
  EXPECT_TRUE(Eval("edge(named('Test / Wrapped')[0], 'marker') !== undefined")->IsTrue());
  // A lower bound, since the merged node can count the JavaScript object's own bytes on top of the
  // native 1000.
  EXPECT_TRUE(Eval("named('Test / Wrapped')[0].size >= 1000")->IsTrue());
  EXPECT_TRUE(Eval("named('Test / Wrapped')[0].edges.every((x) => x.to !== named('Test / "
                   "Wrapped')[0])")
                  ->IsTrue());
  // The target is recognised by its own heldMarker property, so the check doesn't depend on how
  // the embedder edge is named.
  EXPECT_TRUE(Eval("named('Test / Wrapped')[0].edges.some((x) => x.to.edges.some((y) => y.name "
                   "=== 'heldMarker'))")
                  ->IsTrue());
  // With no wrapper to merge with, the size is exactly the 77 given. The edge added to wrapped
  // ends at the merged node, and the root flag shows as an edge from nodes[0].
  EXPECT_EQ(Utf8(Eval("const alone = named('Test / Alone')[0]; alone.type + ' ' + alone.size + ' ' "
                      "+ alone.edges.map((x) => x.to.name).join() + ' ' + "
                      "nodes[0].edges.some((x) => x.to === alone)")),
            "native 77 Test / Wrapped true");
}

TEST_F(HeapSnapshotTest, ChunksStayWithinTheirSizeAndAnAbortEndsTheOutput) {
  const v8::HeapSnapshot* snapshot = isolate_->GetHeapProfiler()->TakeHeapSnapshot();
  // One snapshot is written three times: in chunks of up to 1024, in chunks of up to 64, and in
  // chunks of up to 64 with an abort at the third.
  StringStream whole, small(64), aborted(64, 3);
  snapshot->Serialize(&whole);
  snapshot->Serialize(&small);
  snapshot->Serialize(&aborted);
  EXPECT_EQ(small.text, whole.text);
  // Without more than three chunks in the full output, the abort at the third would prove nothing.
  EXPECT_GT(small.chunks, 3);
  // The writer must stop at once: no fourth chunk and no EndOfStream.
  EXPECT_EQ(aborted.chunks, 3);
  EXPECT_FALSE(aborted.ended);
  // The object form is what the text parses to.
  v8::Local<v8::Object> object;
  ASSERT_TRUE(v8::zelk_ext::HeapSnapshotToObject(context_, snapshot).ToLocal(&object));
  // Both sides pass through Stringify, so spacing in the serialized text can't make them differ.
  EXPECT_EQ(Utf8(v8::JSON::Stringify(context_, object).ToLocalChecked()),
            Utf8(v8::JSON::Stringify(
                     context_, v8::JSON::Parse(context_, Str(whole.text.c_str())).ToLocalChecked())
                     .ToLocalChecked()));
  // Its number arrays are whole dense arrays that the engine's own array paths agree on.
  context_->Global()->Set(context_, Str("made"), object).FromJust();
  // The constants are six numbers a node and three an edge: 10 nodes would make 60 numbers, and
  // push would return 61. includes(undefined) also finds holes. The second pop takes a real number
  // off the array, so this has to come after the comparison with the text.
  EXPECT_TRUE(Eval("const n = made.nodes, last = n[n.length - 1]; "
                   "n.length === made.snapshot.node_count * 6 && !n.includes(undefined) && "
                   "n.slice(-1)[0] === last && n.push(-1) === made.snapshot.node_count * 6 + 1 && "
                   "n.pop() === -1 && n.pop() === last && made.edges.length % 3 === 0")
                  ->IsTrue());
  const_cast<v8::HeapSnapshot*>(snapshot)->Delete();
  // A snapshot left undeleted goes with the isolate.
  isolate_->GetHeapProfiler()->TakeHeapSnapshot();
}

// Refuses at the first progress report and counts how often it is asked.
class Aborting : public v8::ActivityControl {
 public:
  ControlOption ReportProgressValue(int done, int total) override {
    calls++;
    EXPECT_LE(done, total);
    return kAbort;
  }
  int calls = 0;
};

TEST_F(HeapSnapshotTest, AnActivityControlCanAbortALargeWalk) {
  // The heap has to be large enough for the walk to report progress at least once, or there would
  // be no chance to abort.
  Eval("var many = []; for (let i = 0; i < 100000; i++) many.push({ i });");
  Aborting control;
  // An aborted walk yields no snapshot, so there is nothing to delete here.
  EXPECT_EQ(isolate_->GetHeapProfiler()->TakeHeapSnapshot(&control), nullptr);
  // Exactly one call: after the abort the control isn't asked again.
  EXPECT_EQ(control.calls, 1);
}

// Lets the walk go on and keeps each (done, total) pair in the order reported.
class Recording : public v8::ActivityControl {
 public:
  ControlOption ReportProgressValue(int done, int total) override {
    reports.emplace_back(done, total);
    return kContinue;
  }
  std::vector<std::pair<int, int>> reports;
};

TEST_F(HeapSnapshotTest, ProgressGrowsToTheNodeCount) {
  Eval("var many = []; for (let i = 0; i < 30000; i++) many.push({ i });");
  Recording control;
  // SnapshotText can't be used here, as it takes its snapshot without a control.
  const v8::HeapSnapshot* snapshot = isolate_->GetHeapProfiler()->TakeHeapSnapshot(&control);
  ASSERT_NE(snapshot, nullptr);
  StringStream stream;
  snapshot->Serialize(&stream);
  const_cast<v8::HeapSnapshot*>(snapshot)->Delete();
  Decode(stream.text);
  const int nodes = Eval("nodes.length")->Int32Value(context_).FromJust();
  // At least three reports, so that the loop has neighbours to compare. Stopping here also keeps
  // back() below from being called on an empty vector.
  ASSERT_GE(control.reports.size(), 3u);
  for (size_t i = 1; i < control.reports.size(); i++) {
    // Only done has to keep from falling; the total may change from one report to the next as long
    // as done stays within it.
    EXPECT_GE(control.reports[i].first, control.reports[i - 1].first);
    EXPECT_LE(control.reports[i].first, control.reports[i].second);
  }
  // The last report must say finished, with both numbers equal to the node count decoded from the
  // document itself.
  EXPECT_EQ(control.reports.back(), std::make_pair(nodes, nodes));
}

// Gives the same name to whatever object it is asked about; the name shows up after " / " in the
// node's own.
class GlobalNamer : public v8::HeapProfiler::ObjectNameResolver {
 public:
  const char* GetName(v8::Local<v8::Object>) override { return "main"; }
};

TEST_F(HeapSnapshotTest, GlobalObjectsAreNamedByTheResolver) {
  GlobalNamer namer;
  const v8::HeapSnapshot* snapshot = isolate_->GetHeapProfiler()->TakeHeapSnapshot(nullptr, &namer);
  StringStream stream;
  snapshot->Serialize(&stream);
  const_cast<v8::HeapSnapshot*>(snapshot)->Delete();
  Decode(stream.text);
  EXPECT_TRUE(Eval("nodes.some((n) => n.name.endsWith(' / main'))")->IsTrue());
}

// One list for each kind of callback, in call order, so that the two can be compared entry by
// entry.
struct TypeLog {
  std::vector<int> prologues, epilogues;
};

void LogPrologue(v8::Isolate*, v8::GCType type, v8::GCCallbackFlags, void* data) {
  static_cast<TypeLog*>(data)->prologues.push_back(type);
}
void LogEpilogue(v8::Isolate*, v8::GCType type, v8::GCCallbackFlags, void* data) {
  static_cast<TypeLog*>(data)->epilogues.push_back(type);
}

// The parameter is the weak handle itself. A first-pass weak callback has to reset its handle, and
// the reset is also what the test sees as IsEmpty.
void OnWeak(const v8::WeakCallbackInfo<v8::Global<v8::Object>>& info) {
  info.GetParameter()->Reset();
}

TEST_F(HeapSnapshotTest, GCCallbacksCarryTheTypeOfEachCollectionAndOfWeakCallbacks) {
  TypeLog log;
  isolate_->AddGCPrologueCallback(LogPrologue, &log);
  isolate_->AddGCEpilogueCallback(LogEpilogue, &log);
  v8::Global<v8::Object> weak;
  {
    // The inner scope ends the only strong handle to the object. If it were still open at FullGC,
    // the object would stay alive and no weak callback would run.
    v8::HandleScope scope(isolate_);
    weak.Reset(isolate_, v8::Object::New(isolate_));
    weak.SetWeak(&weak, OnWeak, v8::WeakCallbackType::kParameter);
  }
  FullGC();
  MinorGC();
  EXPECT_TRUE(weak.IsEmpty());
  // Allocation that outgrows the heap brings collections in slices.
  Eval("var grow = []; for (let i = 0; i < 3000000 && !globalThis.stop; i++) grow.push({ i });");
  // Both callbacks hold a pointer to log, a local, so they are removed before it goes out of
  // scope; a later collection would otherwise write to a dead object.
  isolate_->RemoveGCPrologueCallback(LogPrologue, &log);
  isolate_->RemoveGCEpilogueCallback(LogEpilogue, &log);
  // Callbacks never nest: epilogues come in the order of their prologues.
  EXPECT_EQ(log.prologues, log.epilogues);
  // Searching the prologues is enough, since the epilogues have just been found equal.
  auto has = [&](int type) {
    return std::find(log.prologues.begin(), log.prologues.end(), type) != log.prologues.end();
  };
  EXPECT_TRUE(has(v8::kGCTypeMarkSweepCompact));
  EXPECT_TRUE(has(v8::kGCTypeScavenge));
  EXPECT_TRUE(has(v8::kGCTypeProcessWeakCallbacks));
  // Incremental marking is accepted but not demanded above, so the test doesn't depend on the
  // growing heap having started it.
  for (int type : log.prologues) {
    EXPECT_TRUE(type == v8::kGCTypeScavenge || type == v8::kGCTypeMarkSweepCompact ||
                type == v8::kGCTypeIncrementalMarking || type == v8::kGCTypeProcessWeakCallbacks)
        << type;
  }
}

}  // namespace
