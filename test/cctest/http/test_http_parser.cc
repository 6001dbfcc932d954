// The http_parser binding: header batches and their flushing, texts split across inputs,
// trailers, parse errors, and parsers reading TCP sockets natively through the shared buffer.
#include <string>

#include "core/engine_environment.h"
#include "net/stream_base.h"
#include "net/streams_fixture.h"

namespace {

// Drives the HTTP parser binding from script and compares a text log of its callbacks with the
// expected sequence. HTTPParserTest defines a parser factory whose callbacks append to the script
// array `events`; a test feeds bytes through execute() and takes the log with Events().
// ConsumedParserTest adds a local TCP server, so that the parser gets its bytes from a socket
// through consume() instead. There `executed` shows what the parser took and `reads` what reached
// the socket's own handler. Clients have to be pushed into `clients`, because TearDown() closes
// the connections it finds in the arrays.
const ::testing::Environment* const engine_environment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment());

// In the log, 'u' stands for undefined and strings are JSON-quoted, so an empty URL ("") differs
// from an absent one. A 'complete' entry lists version, header pair count, method number, URL,
// status, status message, upgrade and keepAlive, in that order. A test can set `headResult` on a
// parser to choose what its head callback returns; unset, it returns 0.
class HTTPParserTest : public BindingTest {
 protected:
  // bytes() mentions Buffer before the last script defines it. That works because the name is
  // looked up when bytes() is called, which first happens in a test body, after the whole setup
  // has run.
  void SetUp() override {
    BindingTest::SetUp();
    // The bootstrap does not run here: the push helper it registers is made by hand.
    v8::Local<v8::Value> push = Run(
        "(function () { for (var i = 0; i < arguments.length; i++) this.push(arguments[i]); })");
    env_->set_push_values_to_array_function(push.As<v8::Function>());
    Install("http_parser", "binding");
    // `events` records every callback of a parser made by `parser(type)`.
    Run("var HTTPParser = binding.HTTPParser;"
        "var events = [];"
        "function show(v) { return v === undefined ? 'u' : JSON.stringify(v); }"
        "function parser(type) {"
        "  var p = new HTTPParser(type);"
        "  p[HTTPParser.kOnHeaders] = function (h, url) {"
        "    events.push('headers ' + h.length / 2 + ' ' + show(url));"
        "  };"
        "  p[HTTPParser.kOnHeadersComplete] = function (major, minor, h, method, url, status,"
        "                                               message, upgrade, keepAlive) {"
        "    events.push(['complete', major + '.' + minor, h === undefined ? 'u' : h.length / 2,"
        "                 show(method), show(url), show(status), show(message), upgrade,"
        "                 keepAlive].join(' '));"
        "    this.lastHeaders = h;"
        "    return this.headResult || 0;"
        "  };"
        "  p[HTTPParser.kOnBody] = function (b, start, len) {"
        "    events.push('body ' + b.toString('latin1', start, start + len));"
        "  };"
        "  p[HTTPParser.kOnMessageComplete] = function () { events.push('done'); };"
        "  return p;"
        "}"
        "function bytes(text) { return Buffer.from(text, 'latin1'); }"
        "function headerLines(n) {"
        "  var s = '';"
        "  for (var i = 0; i < n; i++) s += 'X-H' + i + ': v' + i + '\\r\\n';"
        "  return s;"
        "}");
    // Buffer is a global of the bootstrap; a Uint8Array with toString(latin1) will do.
    Run("var Buffer = { from: function (text) {"
        "  var b = new Uint8Array(text.length);"
        "  for (var i = 0; i < text.length; i++) b[i] = text.charCodeAt(i);"
        "  return b;"
        "} };"
        "Uint8Array.prototype.toString = function (enc, start, end) {"
        "  return String.fromCharCode.apply(null, this.subarray(start || 0, end));"
        "};");
  }

  // Returns the log joined by '|' and starts a new one, so an expectation sees just the callbacks
  // since the previous call. The callbacks look `events` up by name each time, which is why
  // replacing the array is enough.
  std::string Events() { return Text("var e = events.join('|'); events = []; e"); }
};

TEST_F(HTTPParserTest, BindingCarriesTheConstantsAndTheMethodTable) {
  // The two sets of numbers overlap: REQUEST and kOnHeaders are both 0. The first is an argument
  // to the constructor, the second a property key on the parser, so they are not interchangeable
  // despite being equal.
  EXPECT_EQ(Text("[HTTPParser.REQUEST, HTTPParser.RESPONSE, HTTPParser.kOnHeaders,"
                 " HTTPParser.kOnHeadersComplete, HTTPParser.kOnBody,"
                 " HTTPParser.kOnMessageComplete, HTTPParser.kOnExecute].join()"),
            "0,1,0,1,2,3,4");
  // The index into this table is the method number that a request head reports: GET is entry 1
  // here and shows up as 1 in the logs below.
  EXPECT_EQ(Text("binding.methods.length + ' ' + binding.methods[0] + ' ' +"
                 " binding.methods[1] + ' ' + binding.methods[24] + ' ' + binding.methods[33]"),
            "34 DELETE GET M-SEARCH SOURCE");
}

TEST_F(HTTPParserTest, RequestAndResponseHeadsCarryOnlyTheirOwnFields) {
  Run("var p = parser(HTTPParser.REQUEST);"
      "var text = 'POST /a?b HTTP/1.1\\r\\nHost: x\\r\\nContent-Length: 3\\r\\n\\r\\nabc';"
      "var n = p.execute(bytes(text));");
  EXPECT_EQ(Text("n === text.length"), "true");
  EXPECT_EQ(Events(), "complete 1.1 2 3 \"/a?b\" u u false true|body abc|done");
  // Headers come as one flat array of alternating names and values, which is why the log halves
  // its length to count pairs.
  EXPECT_EQ(Text("p.lastHeaders.join()"), "Host,x,Content-Length,3");

  Run("var r = parser(HTTPParser.RESPONSE);"
      "r.execute(bytes('HTTP/1.0 404 Not Here\\r\\nContent-Length: 0\\r\\n\\r\\n'));");
  // A response leaves method and URL undefined. keepAlive is false because HTTP/1.0 closes by
  // default. The zero Content-Length lets the message end at once; without a length, a response
  // body would run to the end of the connection and 'done' would not be logged yet.
  EXPECT_EQ(Events(), "complete 1.0 1 u u 404 \"Not Here\" false false|done");
}

TEST_F(HTTPParserTest, TextsSplitAcrossExecutionsArriveWhole) {
  // The name, the value and the URL each break across the two inputs, and the first input's
  // Buffer is overwritten before the second is parsed.
  Run("var p = parser(HTTPParser.REQUEST);"
      "var pieces = ['GET /long/pa', 'th HTTP/1.1\\r\\nX-Spl', 'it: one two\\r\\nX-B: ',"
      "              'after\\r\\n\\r\\n'];"
      "var whole = pieces.map(function (piece) {"
      "  var input = bytes(piece); var n = p.execute(input); input.fill(0);"
      "  return n === piece.length;"
      "});");
  // Each piece counts as fully consumed even where it stops in the middle of a token, so a caller
  // has nothing to send again.
  EXPECT_EQ(Text("whole.join()"), "true,true,true,true");
  // There is no separate 'headers' entry: a token split across inputs does not by itself cause an
  // early flush.
  EXPECT_EQ(Events(), "complete 1.1 2 1 \"/long/path\" u u false true|done");
  EXPECT_EQ(Text("p.lastHeaders.join()"), "X-Split,one two,X-B,after");
}

TEST_F(HTTPParserTest, HeaderBatchesFlushAtTheThirtySecondName) {
  // 31 pairs fit one batch; with 32 the first 31 go ahead when the 32nd name begins, the
  // 32nd with the URL at the end of the block, and the head itself carries neither.
  struct Case {
    // Number of header lines that headerLines() generates for the request.
    int pairs;
    const char* events;
  } cases[] = {
      {31, "complete 1.1 31 1 \"/\" u u false true|done"},
      {32, "headers 31 \"/\"|headers 1 \"\"|complete 1.1 u 1 u u u false true|done"},
      {70,
       "headers 31 \"/\"|headers 31 \"\"|headers 8 \"\"|complete 1.1 u 1 u u u false true|done"},
  };
  // With 70 pairs, 31 go ahead when the 32nd name begins, 31 more when the 63rd does, and the
  // remaining 8 at the end of the block. The URL travels with the first batch and later batches
  // carry an empty string.
  for (const Case& c : cases) {
    Run(("var p = parser(HTTPParser.REQUEST);"
         "p.execute(bytes('GET / HTTP/1.1\\r\\n' + headerLines(" +
         std::to_string(c.pairs) + ") + '\\r\\n'));")
            .c_str());
    EXPECT_EQ(Events(), c.events) << c.pairs << " pairs";
  }
}

TEST_F(HTTPParserTest, EarlyFlushLastsUntilReinitialize) {
  Run("var p = parser(HTTPParser.REQUEST);"
      "p.execute(bytes('GET /1 HTTP/1.1\\r\\n' + headerLines(32) + '\\r\\n'));"
      "events = [];"
      "p.execute(bytes('GET /2 HTTP/1.1\\r\\nA: b\\r\\n\\r\\n'));");
  // The second request has one header, far below a full batch, yet it still comes through
  // kOnHeaders: the flush during the first request changed how this parser delivers later heads as
  // well.
  EXPECT_EQ(Events(), "headers 1 \"/2\"|complete 1.1 u 1 u u u false true|done");
  Run("p.reinitialize(HTTPParser.REQUEST);"
      "p.execute(bytes('GET /3 HTTP/1.1\\r\\nA: b\\r\\n\\r\\n'));");
  // After reinitialize() the pair and the URL are back in the head callback.
  EXPECT_EQ(Events(), "complete 1.1 1 1 \"/3\" u u false true|done");
}

TEST_F(HTTPParserTest, TrailersArriveJustBeforeTheMessageEnds) {
  Run("var p = parser(HTTPParser.RESPONSE);"
      "p.execute(bytes('HTTP/1.1 200 OK\\r\\nTransfer-Encoding: chunked\\r\\n\\r\\n"
      "3\\r\\nabc\\r\\n0\\r\\nX-Sum: 1\\r\\nX-Other: 2\\r\\n\\r\\n'));");
  // The head counts one pair, its Transfer-Encoding line. The two lines after the zero-sized chunk
  // form their own batch, with an empty URL since a response has none.
  EXPECT_EQ(Events(), "complete 1.1 1 u u 200 \"OK\" false true|body abc|headers 2 \"\"|done");
}

TEST_F(HTTPParserTest, HeadResultsSteerTheParser) {
  // 2 ends the message at its head: the bytes after it are left, and that is no error.
  Run("var p = parser(HTTPParser.REQUEST); p.headResult = 2;"
      "var text = 'GET / HTTP/1.1\\r\\nContent-Length: 4\\r\\n\\r\\nbody';"
      "var r = p.execute(bytes(text));");
  EXPECT_EQ(Text("r === text.length - 4"), "true");
  // No body entry appears although Content-Length announced 4 bytes.
  EXPECT_EQ(Events(), "complete 1.1 1 1 \"/\" u u false true|done");
  Run("var u = parser(HTTPParser.REQUEST); u.headResult = 2;"
      "var text = 'GET / HTTP/1.1\\r\\nConnection: Upgrade\\r\\nUpgrade: ws\\r\\n\\r\\nraw';"
      "var r = u.execute(bytes(text));");
  // The 3 bytes left over are 'raw', which follow the upgrade request and are not HTTP. The return
  // value tells the caller where they start.
  EXPECT_EQ(Text("r === text.length - 3"), "true");
  EXPECT_EQ(Events(), "complete 1.1 2 1 \"/\" u u true true|done");
  // A head answered with something other than a number stops the parser with its own error.
  Run("var q = parser(HTTPParser.REQUEST); q.headResult = 'no';"
      "var e = q.execute(bytes('GET / HTTP/1.1\\r\\n\\r\\n'));");
  EXPECT_EQ(Text("e.message + ' ' + e.code"), "Parse Error HPE_CB_headers_complete");
}

TEST_F(HTTPParserTest, MalformedInputIsAParseErrorNotAThrow) {
  struct Case {
    // Pasted into a single-quoted script string: the doubled backslashes become escapes there, and
    // a quote character in an input would end the string early.
    const char* input;
    // The error code and bytesParsed, separated by a space.
    const char* code;
  } cases[] = {
      {"GOT / HTTP/1.1\\r\\n\\r\\n", "HPE_INVALID_METHOD 1"},
      {"GET / HTTP/9.x\\r\\n\\r\\n", "HPE_INVALID_VERSION 13"},
      {"GET / HTTP/1.1\\r\\nBad(Name: x\\r\\n\\r\\n", "HPE_INVALID_HEADER_TOKEN 19"},
      {"GET / HTTP/1.1\\r\\nContent-Length: 1x\\r\\n\\r\\n", "HPE_INVALID_CONTENT_LENGTH 33"},
      {"POST / HTTP/1.1\\r\\nTransfer-Encoding: chunked\\r\\n\\r\\nzz\\r\\n",
       "HPE_INVALID_CHUNK_SIZE 47"},
      {"POST / HTTP/1.1\\r\\nContent-Length: 3\\r\\nTransfer-Encoding: chunked\\r\\n\\r\\n",
       "HPE_UNEXPECTED_CONTENT_LENGTH 65"},
      {"POST / HTTP/1.1\\r\\nTransfer-Encoding: gzip\\r\\n\\r\\n",
       "HPE_INVALID_TRANSFER_ENCODING 43"},
  };
  // bytesParsed is the offset of the refused byte. In the header token case the request line takes
  // 16 bytes and "Bad" 3 more, so '(' sits at 19. A conflict found once the headers are complete
  // points at the final newline instead: 17 + 25 bytes of lines put the closing CR at 42 and the
  // LF at 43 for gzip.
  for (const Case& c : cases) {
    Run(("var p = parser(HTTPParser.REQUEST);"
         "var e = p.execute(bytes('" +
         std::string(c.input) + "'));")
            .c_str());
    EXPECT_EQ(Text("e instanceof Error ? e.message + ': ' + e.code + ' ' + e.bytesParsed : e"),
              std::string("Parse Error: ") + c.code)
        << c.input;
    // Discards callbacks that ran before the error. The bad chunk size, for one, is met after its
    // head has already been logged.
    Events();
  }
  // A head over 80 KiB overflows; input that ends inside a message fails at finish().
  Run("var p = parser(HTTPParser.REQUEST);"
      "var e = p.execute(bytes('GET / HTTP/1.1\\r\\nX: ' + 'a'.repeat(81920) + '\\r\\n'));"
      "var q = parser(HTTPParser.REQUEST);"
      "q.execute(bytes('POST / HTTP/1.1\\r\\nContent-Length: 9\\r\\n\\r\\nab'));"
      "var f = q.finish();");
  // q received 2 of its 9 body bytes. finish() is given no input, so its error counts 0 bytes.
  EXPECT_EQ(Text("e.code + ' ' + (f.code + ' ' + f.bytesParsed)"),
            "HPE_HEADER_OVERFLOW HPE_INVALID_EOF_STATE 0");
  // A paused parser refuses input until it is resumed.
  Run("var s = parser(HTTPParser.REQUEST); s.pause();"
      "var paused = s.execute(bytes('GET / HTTP/1.1\\r\\n\\r\\n')).code;"
      "s.resume();"
      "var after = s.execute(bytes('GET / HTTP/1.1\\r\\n\\r\\n'));");
  // 18 is the length of the whole request, which the script passes again after resume().
  EXPECT_EQ(Text("paused + ' ' + after"), "HPE_PAUSED 18");
}

TEST_F(HTTPParserTest, AThrowingCallbackStopsTheExecution) {
  Run("var p = parser(HTTPParser.REQUEST);"
      "p[HTTPParser.kOnBody] = function () { throw new Error('body'); };"
      "var caught, result = 'none';"
      "try { result = p.execute(bytes('POST / HTTP/1.1\\r\\nContent-Length: 2\\r\\n\\r\\nab')); }"
      "catch (e) { caught = e.message; }");
  // The exception leaves through execute() itself, unlike a parse error, which is returned;
  // `result` therefore keeps its initial value.
  EXPECT_EQ(Text("caught + ' ' + result"), "body none");
  // The head was logged before the throw. No 'done' follows, even though the input held the
  // complete body.
  EXPECT_EQ(Events(), "complete 1.1 1 3 \"/\" u u false true");
}

class ConsumedParserTest : public HTTPParserTest {
 protected:
  // The server binds to port 0, so the system picks a free port and getsockname() reads it back
  // for the clients. Connecting is asynchronous: a test has to wait until `accepted` has filled
  // before using it. attach() calls consume() before readStart(), so that the first bytes already
  // go to the parser.
  void SetUp() override {
    HTTPParserTest::SetUp();
    Install("stream_wrap", "stream_wrap");
    Install("tcp_wrap", "tcp_wrap");
    // `pair()` connects a client to an accepted socket; `reads` records the socket's own
    // onread, `executed` each kOnExecute with the current read's bytes.
    Run("var TCP = tcp_wrap.TCP, constants = tcp_wrap.constants;"
        "var server = new TCP(constants.SERVER);"
        "server.bind('127.0.0.1', 0); server.listen(8);"
        "var addr = {}; server.getsockname(addr);"
        "var accepted = [];"
        "server.onconnection = function (status, handle) { accepted.push(handle); };"
        "var reads = [], executed = [], clients = [];"
        "function pair() {"
        "  var client = new TCP(constants.SOCKET);"
        "  client.connect(new tcp_wrap.TCPConnectWrap(), '127.0.0.1', addr.port);"
        "  return client;"
        "}"
        "function send(client, text) {"
        "  client.writeLatin1String(new stream_wrap.WriteWrap(), text);"
        "}"
        "function attach(handle, p) {"
        "  handle.onread = function (n, b) { reads.push(n > 0 ? b.toString() : n); };"
        "  p[HTTPParser.kOnExecute] = function (r) {"
        "    executed.push(r + ':' + this.getCurrentBuffer().length);"
        "  };"
        "  p.consume(handle._externalStream);"
        "  handle.readStart();"
        "}");
  }

  void TearDown() override {
    Run("server.close(); accepted.forEach(function (h) { h.close(); });"
        "clients.forEach(function (c) { c.close(); });");
    // Closing a libuv handle completes in a later turn of the loop, so the loop has to run between
    // the closes and the base class's teardown.
    RunLoop();
    HTTPParserTest::TearDown();
  }
};

TEST_F(ConsumedParserTest, ReadsGoToTheParserUntilUnconsumed) {
  Run("clients.push(pair());");
  ASSERT_TRUE(RunUntil("accepted.length === 1"));
  // The request is 17 + 19 + 2 + 2 = 40 bytes, which is where the 40:40 below comes from: the
  // result, then the length of the current buffer during the callback.
  Run("var p = parser(HTTPParser.REQUEST); attach(accepted[0], p);"
      "send(clients[0], 'POST / HTTP/1.1\\r\\nContent-Length: 2\\r\\n\\r\\nhi');");
  ASSERT_TRUE(RunUntil("executed.length === 1"));
  EXPECT_EQ(Events(), "complete 1.1 1 3 \"/\" u u false true|body hi|done");
  // kOnExecute saw the read's result and a copy of its bytes; afterwards nothing is current.
  EXPECT_EQ(Text("executed[0] + ' ' + p.getCurrentBuffer().length + ' ' + reads.length"),
            "40:40 0 0");

  // The second unconsume() checks that repeating the call on a parser that has already let go is
  // accepted.
  Run("p.unconsume(); p.unconsume(); send(clients[0], 'raw');");
  ASSERT_TRUE(RunUntil("reads.length === 1"));
  EXPECT_EQ(Text("reads[0] + ' ' + executed.length"), "raw 1");

  // Consumed again, the end of the stream still reaches the socket's own handler.
  Run("p.consume(accepted[0]._externalStream);"
      "clients[0].shutdown(new stream_wrap.ShutdownWrap());");
  ASSERT_TRUE(RunUntil("reads.length === 2"));
  // At the end of the stream n is negative, so attach()'s onread records the code itself rather
  // than text.
  EXPECT_EQ(Text("reads[1]"), std::to_string(UV_EOF));
  // Still 1 from the first request: kOnExecute did not run for the end of the stream, though the
  // parser was consuming again.
  EXPECT_EQ(Text("executed.length"), "1");
  Run("p.close();");
}

TEST_F(ConsumedParserTest, AReadWhileTheSharedBufferIsLentGetsABlockOfItsOwn) {
  Run("clients.push(pair(), pair());");
  ASSERT_TRUE(RunUntil("accepted.length === 2"));
  Run("var p0 = parser(HTTPParser.REQUEST), p1 = parser(HTTPParser.REQUEST);"
      "attach(accepted[0], p0); attach(accepted[1], p1);"
      "var s0 = accepted[0]._externalStream, s1 = accepted[1]._externalStream;");
  // Two reads in flight at once: the first borrows the 64 KiB buffer, the second cannot.
  auto stream = [&](const char* name) {
    // A cast from a void pointer checks nothing, so `name` has to be a script variable that holds
    // an _externalStream value.
    return static_cast<zelk::StreamBase*>(Run(name).As<v8::External>()->Value());
  };
  zelk::ReadBufferLender& lender = env_->read_buffer_lender();
  constexpr auto kParserBlock = zelk::ReadBufferLender::kParserBlock;
  zelk::StreamBase* first = stream("s0");
  zelk::StreamBase* second = stream("s1");
  // Allocation and read are called by hand instead of by the loop, which makes the overlap
  // certain. The suggested 1024 is ignored for the lent block, which is handed out whole.
  uv_buf_t lent = first->NotifyAlloc(1024);
  EXPECT_EQ(lent.len, 65536u);
  EXPECT_TRUE(lender.IsBlock(kParserBlock, lent.base));
  EXPECT_TRUE(lender.lent(kParserBlock));
  uv_buf_t own = second->NotifyAlloc(1024);
  // The fallback block has just the suggested size, unlike the lent one.
  EXPECT_EQ(own.len, 1024u);
  EXPECT_FALSE(lender.IsBlock(kParserBlock, own.base));

  const std::string a = "GET /a HTTP/1.1\r\n\r\n";
  const std::string b = "GET /b HTTP/1.1\r\n\r\n";
  memcpy(own.base, b.data(), b.size());
  // The later allocation finishes first, to show that giving back a private block does not end the
  // loan still held by the other stream.
  second->NotifyRead(static_cast<ssize_t>(b.size()), own);  // frees its block
  EXPECT_TRUE(lender.lent(kParserBlock));
  memcpy(lent.base, a.data(), a.size());
  // Finishing this read is what returns the shared block, as the next check shows.
  first->NotifyRead(static_cast<ssize_t>(a.size()), lent);
  EXPECT_FALSE(lender.lent(kParserBlock));
  // The log follows the order of the NotifyRead() calls, not of the allocations, so /b comes
  // before /a.
  EXPECT_EQ(Events(),
            "complete 1.1 0 1 \"/b\" u u false true|done|"
            "complete 1.1 0 1 \"/a\" u u false true|done");
  // Both requests are 19 bytes long, and each callback saw exactly its own read as the current
  // buffer.
  EXPECT_EQ(Text("executed.join()"), "19:19,19:19");

  // A read of nothing is dropped, and the buffer is free again.
  lent = first->NotifyAlloc(10);
  // Zero bytes means nothing to read yet, not the end of the stream. The loan must end here too,
  // or the shared block would stay taken for later reads.
  first->NotifyRead(0, lent);
  EXPECT_FALSE(lender.lent(kParserBlock));
  // Neither the parser's callback nor the socket's own handler ran for the empty read.
  EXPECT_EQ(Text("executed.length + ' ' + reads.length"), "2 0");
  Run("p0.close(); p1.close();");
}

}  // namespace
