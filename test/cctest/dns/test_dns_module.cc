// The dns script modules over the real binding, with resolvers pointed at the tests' server:
// answers and their errors as script sees them, server lists, cancel and the promise API.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/internals.h"
#include "dns_fixture.h"

namespace {

using namespace dnstest;  // NOLINT(build/namespaces): the record builders

// Runs the script dns modules end to end: SetUp puts `loader`, `dns`, `SERVER` and the helpers
// `record` and `settle` into the context, a test registers canned answers on server_, and script
// then starts its queries. Each outcome lands in the script object `results` under the test's key,
// and Result runs the loop until that key appears and returns its JSON. Failures are stored as
// [code, message], callback answers as the array of arguments after `err`, and promise values
// bare. A test therefore needs a key of its own for each query.
class DnsModuleTest : public DnsTest {
 protected:
  // The base goes first because the later steps use isolate_ and env_. The globals and the cache
  // entries must be in place before the script requires 'dns', and `process.emitWarning` is
  // replaced before that too, so that warnings are collected in `warnings`.
  void SetUp() override {
    DnsTest::SetUp();
    v8::TryCatch try_catch(isolate_);
    v8::Local<v8::Function> main;
    v8::Local<v8::Value> loader;
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its loader.
    ASSERT_TRUE(zelk::LoadLoaders(env_, &try_catch, &main).ToLocal(&loader));
    SetGlobal("loader", loader);
    SetGlobal("process", env_->process_object());
    // Stand-ins for what the runtime cannot load here yet: the modules reach Buffer only for
    // synchronous pipe writes, which these tests never make.
    Run("process.binding('buffer').kMaxLength = 0x7fffffff;"
        "loader.NativeModule._cache.buffer = { loaded: true, exports: { Buffer: {} } };"
        "loader.NativeModule._cache['internal/util/types'] ="
        "  { loaded: true, exports: loader.internalBinding('types') };"
        "process.env = {};"
        "var warnings = [];"
        "process.emitWarning = (...args) => warnings.push(args.join(' '));"
        "var dns = loader.NativeModule.require('dns');"
        "var SERVER = '127.0.0.1:' + PORT;"
        "var results = {};"
        "function record(key) {"
        "  return (err, ...rest) => { results[key] = err ? [err.code, err.message] : rest; };"
        "}"
        "function settle(key, promise) {"
        "  promise.then((v) => { results[key] = v; }, (e) => { results[key] = [e.code, e.message]; "
        "});"
        "}");
  }

  void SetGlobal(const char* name, v8::Local<v8::Value> value) {
    context()
        ->Global()
        ->Set(context(),
              v8::String::NewFromUtf8(isolate_, name, v8::NewStringType::kNormal).ToLocalChecked(),
              value)
        .Check();
  }

  // The JSON of what arrived under `key`.
  std::string Result(const std::string& key) {
    // The `in` test asks only whether the key exists, whatever its value. "(nothing)" is not JSON,
    // so a query that never finished cannot match an expected answer. The key is pasted between
    // single quotes and must not contain one.
    if (!RunUntil("'" + key + "' in results")) return "(nothing)";
    return Text("JSON.stringify(results['" + key + "'])");
  }
};

TEST_F(DnsModuleTest, ResolverAnswersAndErrors) {
  // Differing TTLs show that each address is paired with its own.
  server_.Answer("host.test", kA, {{"", kA, 60, A("192.0.2.1")}, {"", kA, 90, A("192.0.2.2")}});
  server_.Answer("host.test", kMx, {{"", kMx, 60, Mx(10, "mx.test")}});
  // The TXT record is registered under ANY only, so resolveAny finds it while resolveTxt for the
  // same name fails below.
  server_.Answer("host.test", kAny, {{"", kTxt, 60, Txt({"t"})}});
  server_.Answer("9.2.0.192.in-addr.arpa", kPtr, {{"", kPtr, 60, Name("nine.test")}});
  // All six queries start before any result is awaited; they may finish in any order since each
  // has its own key.
  Run("var r = new dns.Resolver(); r.setServers([SERVER]);"
      "r.resolve4('host.test', { ttl: true }, record('a'));"
      "r.resolve('host.test', 'MX', record('mx'));"
      "r.resolveAny('host.test', record('any'));"
      "r.resolveTxt('host.test', record('txt'));"
      "r.resolve6('nx.test', record('nx'));"
      "r.reverse('192.0.2.9', record('reverse'));");
  // The outer brackets are the callback's argument list from `record`, the inner ones the answer
  // itself.
  EXPECT_EQ(Result("a"),
            R"([[{"address":"192.0.2.1","ttl":60},{"address":"192.0.2.2","ttl":90}]])");
  EXPECT_EQ(Result("mx"), R"([[{"exchange":"mx.test","priority":10}]])");
  EXPECT_EQ(Result("any"), R"([[{"entries":["t"],"type":"TXT"}]])");
  EXPECT_EQ(Result("txt"), R"(["ENOTFOUND","queryTxt ENOTFOUND host.test"])");
  EXPECT_EQ(Result("nx"), R"(["ENOTFOUND","queryAaaa ENOTFOUND nx.test"])");
  EXPECT_EQ(Result("reverse"), R"([["nine.test"]])");
  // A string that is no address throws from the call itself instead of reaching the callback; the
  // message is the value of the catch block.
  EXPECT_EQ(Text("try { r.reverse('example', () => {}) } catch (e) { e.message }"),
            "getHostByAddr EINVAL example");
}

TEST_F(DnsModuleTest, ServerListsAndTheirErrors) {
  // The query for this name has to stay unanswered, so that it is still pending when setServers
  // and cancel are tried.
  server_.Hold("slow.test", kA);
  Run("var r = new dns.Resolver();"
      "r.setServers(['192.0.2.1', '[2001:db8::1]:5353', '192.0.2.2:5300', '2001:db8::2']);");
  // The list comes back as it was given: entries set without a port are printed without one, and
  // an IPv6 address gets brackets only together with a port.
  EXPECT_EQ(Text("r.getServers().join()"),
            "192.0.2.1,[2001:db8::1]:5353,192.0.2.2:5300,2001:db8::2");
  EXPECT_EQ(Text("try { r.setServers(['example']) } catch (e) { e.code + ' ' + e.message }"),
            "ERR_INVALID_IP_ADDRESS Invalid IP address: example");
  // The rejected list changed nothing; the four servers set before are still there.
  EXPECT_EQ(Text("r.getServers().length"), "4");

  // Pending queries keep the servers; cancel ends them.
  Run("r.setServers([SERVER]); r.resolve4('slow.test', record('slow'));");
  EXPECT_EQ(Text("try { r.setServers(['192.0.2.1']) } catch (e) { e.code + ' ' + e.message }"),
            "ERR_DNS_SET_SERVERS_FAILED c-ares failed to set servers: \"There are pending "
            "queries.\" [192.0.2.1]");
  // The refused change also leaves the current server in place.
  EXPECT_EQ(Text("r.getServers().join()"), "127.0.0.1:" + std::to_string(server_.port()));
  Run("r.cancel();");
  EXPECT_EQ(Result("slow"), R"(["ECANCELLED","queryA ECANCELLED slow.test"])");
  // This works only after the wait for 'slow' above: once its callback has run, nothing is pending
  // and the servers can be replaced.
  EXPECT_EQ(Text("r.setServers(['192.0.2.1']); r.getServers().join()"), "192.0.2.1");
}

TEST_F(DnsModuleTest, ModuleLevelServersAndPromises) {
  server_.Answer("host.test", kAaaa, {{"", kAaaa, 30, Aaaa("2001:db8::5")}});
  // The numbers all differ, so two swapped SOA fields would show in the JSON.
  server_.Answer("host.test", kSoa, {{"", kSoa, 60, Soa("ns.test", "root.test", 7, 1, 2, 3, 4)}});
  // The servers are set before the first query. `dns` and `promises` are set up by the one
  // dns.setServers call, while `pr` is a separate resolver and needs its own.
  Run("var promises = dns.promises;"
      "dns.setServers([SERVER]);"
      "dns.resolve6('host.test', record('six'));"
      "settle('ttl', promises.resolve6('host.test', { ttl: true }));"
      "var pr = new promises.Resolver(); pr.setServers([SERVER]);"
      "settle('soa', pr.resolve('host.test', 'SOA'));"
      "settle('err', pr.resolveNs('nx.test'));");
  const std::string server = "127.0.0.1:" + std::to_string(server_.port());
  EXPECT_EQ(Text("dns.getServers().join()"), server);
  EXPECT_EQ(Text("promises.getServers().join()"), server);
  // `&&` yields the warning text only if both reads give the same object, otherwise "false". The
  // text has no second entry, so repeated use of dns.promises warns once.
  EXPECT_EQ(Text("dns.promises === promises && warnings.join()"),
            "The dns.promises API is experimental ExperimentalWarning");
  // The same record in two shapes: the callback form is wrapped in the argument list, while the
  // promise form below is the bare value.
  EXPECT_EQ(Result("six"), R"([["2001:db8::5"]])");
  EXPECT_EQ(Result("ttl"), R"([{"address":"2001:db8::5","ttl":30}])");
  EXPECT_EQ(
      Result("soa"),
      R"({"nsname":"ns.test","hostmaster":"root.test","serial":7,"refresh":1,"retry":2,"expire":3,"minttl":4})");
  EXPECT_EQ(Result("err"), R"(["ENOTFOUND","queryNs ENOTFOUND nx.test"])");
}

TEST_F(DnsModuleTest, LookupThroughTheSystem) {
  Run("dns.lookup('localhost', { family: 4 }, record('one'));"
      "dns.lookup('localhost', { family: 4, all: true }, record('all'));"
      "dns.lookupService('127.0.0.1', 22, record('service'));"
      "settle('promise', dns.promises.lookup('localhost', 4));");
  // The callback gets address and family as two arguments; with `all` it gets a single array, and
  // the promise gives one object.
  EXPECT_EQ(Result("one"), R"(["127.0.0.1",4])");
  EXPECT_EQ(Result("all"), R"([[{"address":"127.0.0.1","family":4}]])");
  EXPECT_EQ(Result("service"), R"(["localhost","ssh"])");
  EXPECT_EQ(Result("promise"), R"({"address":"127.0.0.1","family":4})");
}

// The synchronous write of standard pipes over the real fs binding: the bytes reach the
// descriptor, and a failure is the libuv exception whose errno is its code.
TEST_F(DnsModuleTest, SyncPipeWriteOverTheFsBinding) {
  // mkstemp overwrites the X's in place, so this must be a writable array; afterwards it holds the
  // name that unlink needs.
  char path[] = "/tmp/zelk-sync-write-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // `self` plays the socket, of which the test supplies only the byte counter. The bytes 104, 105,
  // 10 are "hi\n"; the second write goes to descriptor -1 and must fail.
  Run(("var net = loader.NativeModule.require('internal/net');"
       "var self = { _handle: { bytesWritten: 0 } }, seen = [];"
       "net.makeSyncWrite(" +
       std::to_string(fd) +
       ").call(self, new Uint8Array([104, 105, 10]),"
       "  'buffer', (err) => seen.push(err));"
       "net.makeSyncWrite(-1).call(self, new Uint8Array([1]), 'buffer', (err) => seen.push(err));")
          .c_str());
  // 3 bytes from the first write plus 1 from the second: the failed write is counted as well.
  // Success calls back with undefined.
  EXPECT_EQ(Text("seen[0] === undefined && self._handle.bytesWritten"), "4");
  EXPECT_EQ(Text("[seen[1].code, seen[1].errno, seen[1].syscall, seen[1].message].join()"),
            "EBADF,EBADF,write,EBADF: bad file descriptor, write");
  // Zero-filled and longer than the 3 bytes read, so the content ends in a NUL for the string
  // comparison.
  char content[8] = {};
  // pread takes an explicit offset, so the file position left by the write does not matter.
  EXPECT_EQ(pread(fd, content, sizeof(content), 0), 3);
  EXPECT_STREQ(content, "hi\n");
  close(fd);
  unlink(path);
}

}  // namespace
