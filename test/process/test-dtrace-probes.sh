#!/usr/bin/env bash
# The statically defined probes of provider "zelk": the runtime library's notes list all eight, and
# under a debugger that watches them (which raises their semaphores) each fires with the fields
# of the objects the scripts pass, a shape error throws, and the collection probes fire.
source "$(dirname "$0")/common.sh"

probes=$(readelf -n "$out/libzelk-runtime.so" | sed -n 's/^ *Name: //p' | sort | tr '\n' ' ')
expected="gc__done gc__start http__client__request http__client__response http__server__request \
http__server__response net__server__connection net__stream__end "
[ "$probes" = "$expected" ] || fail "the notes list '$probes'"
[ "$(readelf -n "$out/libzelk-runtime.so" | grep -c 'Provider: zelk')" = 8 ] || fail "not eight probes of zelk"

if ! command -v gdb >/dev/null || ! gdb -batch -nx -ex run --args /bin/true >/dev/null 2>&1; then
  echo "skipped: no debugger that may trace a process here"
  [ "$failures" -eq 0 ] || exit 1
  exit 77
fi

cat >"$dir/script.js" <<'SCRIPT'
const net = require('net');
const socket = { _handle: { fd: 7 }, remoteAddress: '127.0.0.2', remotePort: 4321, bufferSize: 5 };
DTRACE_HTTP_SERVER_REQUEST(
  { url: '/path', method: 'POST', headers: { 'x-forwarded-for': '10.0.0.1' } }, socket);
DTRACE_HTTP_SERVER_REQUEST({ url: '/bare', method: 'GET', headers: {} }, socket);
DTRACE_HTTP_SERVER_RESPONSE({ remoteAddress: '127.0.0.3', remotePort: 99, bufferSize: 1 });
DTRACE_HTTP_CLIENT_REQUEST({ _header: 'GET /a HTTP/1.1\r\nHost: example\r\n\r\n' },
                           { fd: 9, host: 'example', port: 80, bufferSize: 0 });
DTRACE_HTTP_CLIENT_RESPONSE({ fd: 11, bufferSize: 3 }, { host: 'origin', port: 8080 });
try {
  DTRACE_HTTP_SERVER_REQUEST(1, socket);
} catch (err) {
  console.log(`shape error: ${err.name} ${err.code} ${err.message}`);
}
gc();
const server = net.createServer((s) => { s.end(); server.close(); });
server.listen(0, '127.0.0.1', () => {
  const client = net.connect(server.address().port, '127.0.0.1');
  client.resume();
  client.on('end', () => client.destroy());
});
SCRIPT

cat >"$dir/gdb.commands" <<'GDB'
set pagination off
set confirm off
set print thread-events off
set print inferior-events off
set breakpoint pending on
break -probe-stap zelk:http__server__request
commands
silent
printf "http__server__request version=%d url=%s method=%s xff=[%s] remote=%s port=%d m=%s u=%s fd=%d buffered=%d\n", *(int*)$_probe_arg0, *(char**)((char*)$_probe_arg0+8), *(char**)((char*)$_probe_arg0+16), *(char**)((char*)$_probe_arg0+24), (char*)$_probe_arg2, (int)$_probe_arg3, (char*)$_probe_arg4, (char*)$_probe_arg5, (int)$_probe_arg6, ((int*)$_probe_arg1)[4]
continue
end
break -probe-stap zelk:http__server__response
commands
silent
printf "http__server__response remote=%s port=%d fd=%d conn_fd=%d buffered=%d\n", (char*)$_probe_arg1, (int)$_probe_arg2, (int)$_probe_arg3, *(int*)$_probe_arg0, ((int*)$_probe_arg0)[4]
continue
end
break -probe-stap zelk:http__client__request
commands
silent
printf "http__client__request url=%s method=%s remote=%s port=%d m=%s u=%s fd=%d\n", *(char**)$_probe_arg0, *(char**)((char*)$_probe_arg0+8), (char*)$_probe_arg2, (int)$_probe_arg3, (char*)$_probe_arg4, (char*)$_probe_arg5, (int)$_probe_arg6
continue
end
break -probe-stap zelk:http__client__response
commands
silent
printf "http__client__response remote=%s port=%d fd=%d buffered=%d\n", (char*)$_probe_arg1, (int)$_probe_arg2, (int)$_probe_arg3, ((int*)$_probe_arg0)[4]
continue
end
break -probe-stap zelk:net__server__connection
commands
silent
printf "net__server__connection remote=%s port=%d fd=%d conn_port=%d\n", (char*)$_probe_arg1, (int)$_probe_arg2, (int)$_probe_arg3, ((int*)$_probe_arg0)[1]
continue
end
break -probe-stap zelk:net__stream__end
commands
silent
printf "net__stream__end remote=%s fd=%d\n", (char*)$_probe_arg1, (int)$_probe_arg3
continue
end
tbreak -probe-stap zelk:gc__start
commands
silent
printf "gc__start probe, %d arguments\n", $_probe_argc
continue
end
tbreak -probe-stap zelk:gc__done
commands
silent
printf "gc__done probe, %d arguments\n", $_probe_argc
continue
end
run
GDB

timeout 120 gdb -batch -nx -x "$dir/gdb.commands" --args "$out/zelk-test" --expose-gc \
  "$dir/script.js" >"$dir/log" 2>&1 || fail "gdb exit status $?"
expect() {
  grep -qxF "$1" "$dir/log" || fail "no line '$1'"
}
expect "http__server__request version=1 url=/path method=POST xff=[10.0.0.1] remote=127.0.0.2 port=4321 m=POST u=/path fd=7 buffered=5"
expect "http__server__request version=1 url=/bare method=GET xff=[] remote=127.0.0.2 port=4321 m=GET u=/bare fd=7 buffered=5"
expect "http__server__response remote=127.0.0.3 port=99 fd=-1 conn_fd=-1 buffered=1"
expect "http__client__request url=/a method=GET remote=example port=80 m=GET u=/a fd=9"
expect "http__client__response remote=origin port=8080 fd=11 buffered=3"
expect "shape error: TypeError ERR_INVALID_ARG_TYPE expected object for arg0 to contain string member url"
expect "gc__start probe, 3 arguments"
expect "gc__done probe, 3 arguments"
grep -qE '^net__server__connection remote=127\.0\.0\.1 port=[1-9][0-9]* fd=[0-9]+ conn_port=[1-9]' \
  "$dir/log" || fail "no accepted connection"
grep -qE '^net__stream__end remote=127\.0\.0\.1 fd=' "$dir/log" || fail "no stream end"
[ "$(grep -c '^http__server__request' "$dir/log")" = 2 ] || fail "the failed call fired"
[ "$failures" -eq 0 ] || head -40 "$dir/log"

[ "$failures" -eq 0 ]
