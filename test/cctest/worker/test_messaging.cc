// Message ports natively: a SharedArrayBuffer whose memory an embedder or addon externalised
// cannot be posted (its lifetime is not the port's to extend), while one the ports themselves
// shared goes again and again; while script may not be called, what arrives is dropped
// without calling "onmessage".
#include "binding/binding.h"
#include "core/env_fixture.cc"  // NOLINT: the Environment fixture's platform, for this binary
#include "core/env_fixture.h"

namespace {

class MessagingTest : public EnvironmentTest {
 protected:
  void SetUp() override {
    zelk::RegisterBuiltinModules();
    EnvironmentTest::SetUp();
    Global("messaging", zelk::InitModule(context(), zelk::get_internal_module("messaging")));
    // DataCloneErrors need a class; the scripts' DOMException is not loaded here.
    Run("messaging.registerDOMException(class DOMException extends Error {"
        "  constructor(message, name) { super(message); this.name = name; } })");
  }

  void Global(const char* name, v8::Local<v8::Value> value) {
    context()->Global()->Set(context(), zelk::Latin1Internalized(isolate_, name), value).Check();
  }

  std::string Text(const char* source) {
    v8::String::Utf8Value text(isolate_, Run(source));
    return *text;
  }
};

TEST_F(MessagingTest, ExternalizedSharedArrayBuffersAreRefused) {
  v8::Local<v8::SharedArrayBuffer> owned = v8::SharedArrayBuffer::New(isolate_, 8);
  v8::SharedArrayBuffer::Contents contents = owned->Externalize();
  Global("owned", owned);
  Run("var { port1, port2 } = new messaging.MessageChannel();");
  EXPECT_EQ(Text("try { port1.postMessage({ owned }); 'sent' } catch (e) {"
                 "  e.name + ' ' + e.code + ': ' + e.message }"),
            "TypeError ERR_TRANSFERRING_EXTERNALIZED_SHAREDARRAYBUFFER: Cannot serialize "
            "externalized SharedArrayBuffer");

  // The ports' own sharing externalises too, and such a buffer goes again.
  v8::Local<v8::SharedArrayBuffer> ours =
      Run("var ours = new SharedArrayBuffer(8); ours").As<v8::SharedArrayBuffer>();
  EXPECT_FALSE(ours->IsExternal());
  EXPECT_EQ(Text("port1.postMessage(ours); port1.postMessage([ours, ours]); 'sent'"), "sent");
  EXPECT_TRUE(ours->IsExternal());

  Run("port1.close()");
  RunOnce();
  contents.Deleter()(contents.Data(), contents.ByteLength(), contents.DeleterData());
}

TEST_F(MessagingTest, MessagesAreDroppedWhileScriptMayNotBeCalled) {
  Run("var got = []; var { port1, port2 } = new messaging.MessageChannel();"
      "port2.onmessage = (m) => got.push(m); port2.start();"
      "port1.postMessage('during exit'); port1.postMessage('also');");
  env_->set_can_call_into_js(false);
  RunOnce();
  env_->set_can_call_into_js(true);
  Run("port1.postMessage('afterwards')");
  RunOnce();
  EXPECT_EQ(Text("got.join()"), "afterwards");
  Run("port1.close()");
  RunOnce();
}

}  // namespace
