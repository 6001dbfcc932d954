// querystring.parse of a long query (2,000 pairs of mixed plain, "+"-spaced and
// percent-escaped text) in parses per CPU second, beside the least a script parser does: the
// query split at "&" and "=" with each part given to decodeURIComponent. Run by bench_url:
//
//   zelk-test bench/url/bench-querystring.js [seconds]
'use strict';
const qs = require('querystring');

const values = ['1', 'hello+world', 'caf%C3%A9', 'a%20b%20c', 'plain-text_value', '%E2%82%AC5',
                'x', 'utm_campaign_spring_2018'];
const parts = [];
for (let i = 0; i < 2000; i++) parts.push(`key${i % 300}=${values[i % values.length]}`);
const query = parts.join('&');
const seconds = Number(process.argv[2]) || 2;

function splitAndDecode(text) {
  const out = Object.create(null);
  for (const pair of text.split('&')) {
    const eq = pair.indexOf('=');
    out[decodeURIComponent(pair.slice(0, eq).replace(/\+/g, ' '))] =
        decodeURIComponent(pair.slice(eq + 1).replace(/\+/g, ' '));
  }
  return out;
}

function cpuSeconds() {
  const { user, system } = process.cpuUsage();
  return (user + system) / 1e6;
}

// Parses per CPU second of `parse`, run for about `seconds`; `keys` counts what it made.
function measure(parse) {
  parse(query);
  let runs = 0;
  let keys = 0;
  const start = cpuSeconds();
  let elapsed = 0;
  do {
    for (let i = 0; i < 10; i++) keys += Object.keys(parse(query)).length;
    runs += 10;
    elapsed = cpuSeconds() - start;
  } while (elapsed < seconds);
  return { rate: runs / elapsed, keys: keys / runs };
}

const parsed = measure(qs.parse);
const baseline = measure(splitAndDecode);
console.log(`querystring.parse: ${parsed.rate.toFixed(0)} parses/s per CPU second of ` +
            `${query.length} chars (${(parsed.rate * query.length / 1e6).toFixed(1)} MB/s, ` +
            `${(parsed.rate * 2000 / 1e6).toFixed(2)} M pairs/s), ${parsed.keys} keys`);
console.log(`split and decodeURIComponent: ${baseline.rate.toFixed(0)} parses/s per CPU ` +
            `second, ${baseline.keys} keys`);
