// An addon built only against the public headers makes and reads Buffers and encodes text
// through the functions the executable exports. One test: a process opens the library once.
#include <string>

#include "binding_fixture.h"

namespace {

class BufferAddonTest : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    zelk::zelk_is_initialized = true;  // An addon's record now waits for its dlopen.
    Load("buffer", "binding");
    v8::Local<v8::Function> dlopen = v8::Function::New(context(), zelk::DLOpen).ToLocalChecked();
    context()->Global()->Set(context(), Str("dlopen"), dlopen).FromJust();
    std::string path = std::string(ZELK_TEST_ADDON_DIR) + "/buffer_api.zelk";
    context()->Global()->Set(context(), Str("path"), Str(path.c_str())).FromJust();
    Run("var proto = Object.create(Uint8Array.prototype); binding.setupBufferJS(proto, {});"
        "var m = { exports: {} }; dlopen(m, path); var a = m.exports;"
        "function bytes(b) { return Array.from(b).join(); }");
  }
};

TEST_F(BufferAddonTest, BuffersAndEncodingsFromAnAddon) {
  const EvalCase cases[] = {
      {"var b = a.make(4); b.length + ',' + (Object.getPrototypeOf(b) === proto)", "4,true"},
      {"a.make(0).length + ',' + a.make(2 ** 31)", "0,undefined"},
      {"bytes(a.copy()) + '|' + bytes(a.owned())", "97,98,99|119,120,121,122"},
      {"bytes(a.fromString('aGk', 'base64')) + '|' + a.fromString('zz', 'hex').length + '|' +"
       " bytes(a.fromString('\\u00e9', 'latin1'))",
       "104,105|0|233"},
      {"a.view(new Float64Array([1])) + ',' +"
       " a.view(new DataView(new Uint8Array([7, 8, 9]).buffer, 1)) + ',' +"
       " a.view(new ArrayBuffer(2))",
       "8:0,2:8,false"},
      {"a.encode(new Uint8Array([104, 105]), 'utf8') + ',' +"
       " a.encode(new Uint8Array([104, 105]), 'hex')",
       "hi,6869"},
      {"a.decodeBytes('\\u20ac', 'utf8') + ',' + a.decodeBytes('aGk=', 'base64')", "3,2"},
      {"bytes([...a.decodeWrite('\\u20ac', 'utf8')].map(c => c.charCodeAt(0)))", "226,130,172"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.source), c.expected) << c.source;

  // Caller memory goes back through the addon's callback once the Buffer is collected.
  EXPECT_EQ(Eval("(function () { var e = a.external(); return e.length; })()"), "4");
  isolate_->LowMemoryNotification();
  isolate_->LowMemoryNotification();
  EXPECT_EQ(Eval("a.released()"), "1");
}

}  // namespace
