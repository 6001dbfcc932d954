// The runtime's side of bench_url (bench/url/url_parse.cc), which writes its list of 10,000
// URLs to a file and runs this script with the file's path: new URL of every URL of the list,
// the relative ones against the list's base, in URLs per CPU second (and per wall second).
//
//   zelk-test bench/url/url.js <list> [seconds]
'use strict';
const fs = require('fs');

const [file, secondsArg] = process.argv.slice(2);
if (file === undefined) {
  console.log('bench/url/url.js: run by bench_url, which gives it its list and baseline');
  return;
}
const seconds = Number(secondsArg) || 2;

const lines = fs.readFileSync(file, 'utf8').split('\n');
const base = lines[0].slice(2);
const texts = [];
const bases = [];
for (let i = 1; i < lines.length; i++) {
  if (lines[i] === '') continue;
  texts.push(lines[i].slice(2));
  bases.push(lines[i][0] === 'R' ? base : undefined);
}

function cpuSeconds() {
  const { user, system } = process.cpuUsage();
  return (user + system) / 1e6;
}

function wallSeconds() {
  const [s, ns] = process.hrtime();
  return s + ns / 1e9;
}

// One pass over the list; returns the number of inputs that are no URL.
function pass() {
  let failed = 0;
  for (let i = 0; i < texts.length; i++) {
    try {
      new URL(texts[i], bases[i]);
    } catch (e) {
      failed++;
    }
  }
  return failed;
}

const failed = pass();
let parsed = 0;
const cpuStart = cpuSeconds();
const wallStart = wallSeconds();
do {
  pass();
  parsed += texts.length;
} while (wallSeconds() - wallStart < seconds);
const cpu = cpuSeconds() - cpuStart;
const wall = wallSeconds() - wallStart;
console.log(`new URL: ${(parsed / cpu).toFixed(0)} URLs/s per CPU second, ` +
            `${(parsed / wall).toFixed(0)} URLs/s wall, ${failed} failed per pass of ` +
            `${texts.length}`);
