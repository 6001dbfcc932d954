'use strict';
// What one request costs in the parser binding, and what its crossings into script add: a
// three-header GET parsed with no callbacks set (the native parse alone), with empty script
// callbacks (the crossings: a header array built through the push helper and two callbacks),
// and with the pooled parser of the http scripts (an IncomingMessage filed per request).
const { HTTPParser } = process.binding('http_parser');
const { parsers } = require('_http_common');

const request = Buffer.from('GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n' +
                            'User-Agent: bench\r\nAccept: */*\r\n\r\n');
const N = 200000;

function perRequest(parser) {
  for (let i = 0; i < 5000; i++) parser.execute(request);
  const start = process.hrtime.bigint();
  for (let i = 0; i < N; i++) parser.execute(request);
  return Number(process.hrtime.bigint() - start) / N;
}

const bare = new HTTPParser(HTTPParser.REQUEST);
const native = perRequest(bare);

const empty = new HTTPParser(HTTPParser.REQUEST);
empty[HTTPParser.kOnHeadersComplete] = () => 0;
empty[HTTPParser.kOnMessageComplete] = () => {};
const crossings = perRequest(empty);

const pooled = parsers.alloc();
pooled.reinitialize(HTTPParser.REQUEST);
pooled.onIncoming = () => 0;
const scripts = perRequest(pooled);

console.log(`parse alone: ${native.toFixed(0)} ns/request`);
console.log(`with empty callbacks: ${crossings.toFixed(0)} ns/request ` +
            `(${(crossings - native).toFixed(0)} ns of crossings)`);
console.log(`with the http scripts' callbacks: ${scripts.toFixed(0)} ns/request ` +
            `(${(scripts - crossings).toFixed(0)} ns of message filing)`);
