// Columns and offsets count UTF-16 units, as V8's do, where the engine counts characters: a
// character beyond the BMP (U+1F600 here) takes two columns before what is reported.
#include "engine_fixture.h"
#include "zelk-engine-parser.h"

namespace {

using engine_test::EngineTest;

class ColumnsTest : public EngineTest {
 protected:
  v8::Local<v8::Message> MessageOf(const char* source) {
    v8::TryCatch tc(isolate_);
    EXPECT_TRUE(Run(source).IsEmpty()) << source;
    EXPECT_TRUE(tc.HasCaught()) << source;
    return tc.Message();
  }
};

// "var s = '\u{1F600}'; " is 14 units long and 13 characters.
#define SMILE "\xF0\x9F\x98\x80"

TEST_F(ColumnsTest, StackFramesCountUnits) {
  struct Case {
    const char* source;
    const char* result;
  } cases[] = {
      {"var s = '" SMILE "'; var e = new Error('x'); e.stack.split('\\n')[1]",
       "    at test.js:1:23"},
      {"var s = '" SMILE SMILE "';\nfunction f() { return new Error(); }\nvar t = '" SMILE
       "'; f().stack.split('\\n').slice(1, 3).join()",
       "    at f (test.js:2:23),    at test.js:3:15"},
      {"Error.prepareStackTrace = (e, sites) => sites[0].getColumnNumber();\n"
       "var s = '" SMILE "'; var c = new Error().stack; Error.prepareStackTrace = undefined; c",
       "23"},
      // A constructor call after the character is still told apart from a plain call.
      {"function Foo() { this.e = new Error(); }\nvar s = '" SMILE
       "'; new Foo().e.stack.split('\\n')[2]",
       "    at test.js:2:15"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8(Eval(c.source)), c.result) << c.source;

  v8::Local<v8::Value> error = Eval("var s = '" SMILE "'; new Error()");
  v8::Local<v8::StackTrace> trace = v8::Exception::GetStackTrace(error);
  ASSERT_FALSE(trace.IsEmpty());
  EXPECT_EQ(trace->GetFrame(0)->GetColumn(), 15);
}

TEST_F(ColumnsTest, MessagesCountUnits) {
  struct Case {
    const char* source;
    int start_column;
    int start_position;
  } cases[] = {
      {"var t = '" SMILE SMILE "'; null.f", 16, 16},
      {"var t = '" SMILE "';\n  var u = '" SMILE "'; throw new Error('x')", 16, 30},
      {"var a = '" SMILE "'; var b = ;", 22, 22},
      {"var a = 1;\nvar b = '" SMILE SMILE "' + ;", 17, 28},
  };
  for (const auto& c : cases) {
    v8::Local<v8::Message> message = MessageOf(c.source);
    ASSERT_FALSE(message.IsEmpty()) << c.source;
    EXPECT_EQ(message->GetStartColumn(), c.start_column) << c.source;
    EXPECT_EQ(message->GetEndColumn(), c.start_column + 1) << c.source;
    EXPECT_EQ(message->GetStartPosition(), c.start_position) << c.source;
  }
  // Code the layer did not compile keeps the engine's excerpt of the line.
  v8::Local<v8::Message> message = MessageOf("eval(\"var a = '" SMILE "'; var b = ;\")");
  EXPECT_EQ(message->GetStartColumn(), 22);
}

TEST_F(ColumnsTest, ParsedRangesCountUnits) {
  v8::Local<v8::Object> options = v8::Object::New(isolate_);
  v8::Local<v8::Value> tree;
  ASSERT_TRUE(v8::zelk_ext::ParseSource(context_,
                                        Str("var s = '" SMILE "'; x;\ny; '" SMILE "' + z"), options)
                  .ToLocal(&tree));
  context_->Global()->Set(context_, Str("tree"), tree).FromJust();
  // x is at unit 14 (character 13); z at unit 10 of the second line (character 9), which
  // starts at unit 17.
  EXPECT_EQ(Utf8(Eval("var x = tree.body[1].expression; [x.range, x.loc.start.column].join()")),
            "14,15,14");
  EXPECT_EQ(Utf8(Eval("var z = tree.body[3].expression.right; [z.range, z.loc.start.column, "
                      "z.loc.end.column].join()")),
            "27,28,10,11");

  v8::TryCatch tc(isolate_);
  EXPECT_TRUE(
      v8::zelk_ext::ParseSource(context_, Str("'" SMILE "';\nvar b = '" SMILE "' + ;"), options)
          .IsEmpty());
  ASSERT_TRUE(tc.HasCaught());
  v8::Local<v8::Object> error = tc.Exception().As<v8::Object>();
  EXPECT_EQ(Utf8(error->Get(context_, Str("lineNumber")).ToLocalChecked()), "2");
  EXPECT_EQ(Utf8(error->Get(context_, Str("columnNumber")).ToLocalChecked()), "15");
}

}  // namespace
