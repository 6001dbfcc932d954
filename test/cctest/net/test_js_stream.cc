// JSStream's reads: one delivery of a buffer becomes as many reads as the listener on top needs
// to take it, each in memory of the listener's own.
#include "net/js_stream.h"

#include <string>

#include "core/base_object-inl.h"
#include "streams_fixture.h"

namespace {

// Hands out at most 64 KiB per read and records the sizes it is given.
class CappedListener : public zelk::StreamListener {
 public:
  uv_buf_t OnStreamAlloc(size_t suggested_size) override {
    const size_t size = suggested_size < 65536 ? suggested_size : 65536;
    return uv_buf_init(static_cast<char*>(malloc(size)), static_cast<unsigned int>(size));
  }
  void OnStreamRead(ssize_t nread, const uv_buf_t& buf) override {
    reads += std::to_string(nread) + ";";
    if (nread > 0) sum += static_cast<unsigned char>(buf.base[nread - 1]);
    free(buf.base);
  }
  std::string reads;
  int sum = 0;
};

class JSStreamTest : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    Install("js_stream", "js_stream");
    Run("var handle = new js_stream.JSStream();"
        "var data = new Uint8Array(100000);"
        "data[65535] = 7; data[99999] = 9;");
    stream_ = zelk::BaseObject::FromJSObject<zelk::JSStream>(
        context()->Global()->Get(context(), Str("handle")).ToLocalChecked().As<v8::Object>());
    ASSERT_NE(stream_, nullptr);
  }
  zelk::JSStream* stream_ = nullptr;
};

TEST_F(JSStreamTest, ABufferLargerThanTheListenerTakesComesAsSeveralReads) {
  CappedListener listener;
  stream_->PushStreamListener(&listener);
  Run("handle.readBuffer(data); handle.readBuffer(new Uint8Array(0)); handle.emitEOF();");
  EXPECT_EQ(listener.reads, "65536;34464;" + std::to_string(UV_EOF) + ";");
  EXPECT_EQ(listener.sum, 16);
  EXPECT_EQ(Text("handle.bytesRead"), "100000");
  stream_->RemoveStreamListener(&listener);
}

TEST_F(JSStreamTest, TheDefaultListenerTakesABufferInOneRead) {
  Run("var sizes = []; handle.onread = function (n, b) { sizes.push(n + ':' + (b && b[n - 1])); };"
      "handle.readBuffer(data);");
  EXPECT_EQ(Text("sizes.join()"), "100000:9");
}

}  // namespace
