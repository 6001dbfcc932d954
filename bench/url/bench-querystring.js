// querystring.parse of a long query (2,000 pairs of mixed plain, "+"-spaced and
// percent-escaped text), in the runtime's test runner or the engine shell:
//
//   zelk-test bench/url/bench-querystring.js [seconds]
//   js102 test/shell/harness.js lib bench/url/bench-querystring.js
'use strict';
if (typeof harness !== 'undefined') {
  // The harness looks for its shared stand-ins beside test files; load them from here.
  require('../../test/shell/bindings.js');
  require('../../test/js/querystring/buffer-stand-in');
}
const qs = require('querystring');

const values = ['1', 'hello+world', 'caf%C3%A9', 'a%20b%20c', 'plain-text_value', '%E2%82%AC5',
                'x', 'utm_campaign_spring_2018'];
const parts = [];
for (let i = 0; i < 2000; i++) parts.push(`key${i % 300}=${values[i % values.length]}`);
const query = parts.join('&');

const seconds = Number(typeof scriptArgs !== 'undefined' ? scriptArgs[2] : process.argv[2]) || 2;
let runs = 0;
let keys = 0;
const start = Date.now();
let elapsed = 0;
do {
  for (let i = 0; i < 10; i++) keys += Object.keys(qs.parse(query)).length;
  runs += 10;
  elapsed = (Date.now() - start) / 1000;
} while (elapsed < seconds);

const report = typeof print === 'function' ? print : (line) => console.log(line);
report(`querystring.parse: ${(runs / elapsed).toFixed(0)} parses/s of ${query.length} chars ` +
      `(${(runs * query.length / elapsed / 1e6).toFixed(1)} MB/s, ` +
      `${(runs * 2000 / elapsed / 1e6).toFixed(2)} M pairs/s), ${keys / runs} keys`);
