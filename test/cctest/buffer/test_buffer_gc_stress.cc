// Small Buffers and typed arrays made by script keep their bytes in place while the buffer
// binding works on them, although their data starts inside the (moving) object and the
// binding allocates between taking the pointer and writing (flattening a rope string).
// The suite runs a second time with ZELK_GC_STRESS=1, which collects the nursery constantly.
#include <cstdlib>
#include <cstring>

#include "binding_fixture.h"

namespace {

int scavenges = 0;

class BufferGcStress : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    Load("buffer", "binding");
    Run("var proto = Object.create(Uint8Array.prototype); binding.setupBufferJS(proto, {});");
  }
};

TEST_F(BufferGcStress, SmallViewsKeepTheirBytesThroughTheBinding) {
  scavenges = 0;
  isolate_->AddGCPrologueCallback(
      [](v8::Isolate*, v8::GCType, v8::GCCallbackFlags, void*) { scavenges++; }, nullptr,
      v8::kGCTypeScavenge);
  const EvalCase cases[] = {
      {"var bad = [], kept = [];"
       "for (let i = 0; i < 3000; i++) {"
       "  const u = new Uint8Array(24); Object.setPrototypeOf(u, proto);"
       "  const text = ('k' + i).padEnd(6, '.') + '\\u00e9' + i;"  // A rope, flattened on write.
       "  const n = u.utf8Write(text, 1, 23);"
       "  if (u.utf8Slice(1, 1 + n) !== text || u[0] !== 0) bad.push('utf8 ' + i);"
       "  const w = new Uint16Array(5);"
       "  binding.fill(w, 'x' + i, 0, w.byteLength, 'latin1');"
       "  const wb = String.fromCharCode(...new Uint8Array(w.buffer));"
       "  if (wb !== ('x' + i).repeat(10).slice(0, 10)) bad.push('fill ' + i);"
       "  const f = new Float64Array([i, i + 0.5]); const c = new Uint8Array(16);"
       "  binding.copy(f, c, 0, 0, 16);"
       "  const back = new Float64Array(c.buffer);"
       "  if (back[0] !== i || back[1] !== i + 0.5) bad.push('copy ' + i);"
       "  const d = new DataView(c.buffer, 8);"
       "  if (binding.compare(d, new Uint8Array(f.buffer, 8)) !== 0) bad.push('compare ' + i);"
       "  if (i % 10 === 0) kept.push(u, w, c);"
       "}"
       "bad.length + ',' + kept.length",
       "0,900"},
      {"kept.filter((v, k) => k % 3 === 0).every((u, k) =>"
       "  u.utf8Slice(1, 1 + u.utf8Write(('k' + k * 10).padEnd(6, '.') + '\\u00e9' + k * 10, 1)) =="
       "  ('k' + k * 10).padEnd(6, '.') + '\\u00e9' + k * 10)",
       "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.source), c.expected) << c.source;
  // Under stress the nursery was collected again and again while the binding worked.
  const char* stress = getenv("ZELK_GC_STRESS");
  if (stress != nullptr && strcmp(stress, "1") == 0) {
    EXPECT_GT(scavenges, 100);
  }
}

// Long two-byte text, a rope the write flattens (allocating), becomes a Buffer written without
// being measured first: its bytes and length exactly, while the collector runs.
TEST_F(BufferGcStress, LongTextBecomesBuffersWhileTheCollectorRuns) {
  const EvalCase cases[] = {
      {"var bad = [];"
       "for (let i = 0; i < 60; i++) {"
       "  const text = ('\\u20ac' + i).repeat(700) + '\\ud800' + '\\u{1f600}'.repeat(i) + 'x';"
       "  const b = binding.createFromString(text, 'utf8');"
       "  if (b.length !== binding.byteLengthUtf8(text) ||"
       "      b.utf8Slice(0, b.length) !== text.replace('\\ud800', '\\ufffd')) bad.push(i);"
       "}"
       "bad.join()",
       ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.source), c.expected) << c.source;
}

}  // namespace
