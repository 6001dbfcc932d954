// The runtime's side of bench_spawn (bench/spawn/spawn_baseline.cc), which runs this script and
// prints each figure beside the C program's: children of /bin/true started and waited for one
// after another, by spawnSync with the default pipes and by spawn until its 'close', and forks
// of the runtime itself with one message round trip each, all per second.
'use strict';
const { spawn, spawnSync, fork } = require('child_process');

if (process.argv[2] === 'echo') {
  process.once('message', (m) => process.send(m, () => process.disconnect()));
  return;
}

const kSeconds = 1.5;

function seconds() {
  const [s, ns] = process.hrtime();
  return s + ns / 1e9;
}

function report(name, count, elapsed) {
  console.log(`${name}: ${(count / elapsed).toFixed(1)} per second`);
}

// Runs `step(done)` one after another for about kSeconds; then reports and calls `next`.
function repeat(name, step, next) {
  const start = seconds();
  let count = 0;
  (function again() {
    const elapsed = seconds() - start;
    if (elapsed >= kSeconds) {
      report(name, count, elapsed);
      return next();
    }
    count++;
    step(again);
  })();
}

function syncRuns(next) {
  repeat('spawnSync', (done) => {
    const r = spawnSync('/bin/true');
    if (r.status !== 0) throw new Error(`status ${r.status}`);
    done();
  }, next);
}

function asyncRuns(next) {
  repeat('spawn', (done) => {
    spawn('/bin/true').on('close', (code) => {
      if (code !== 0) throw new Error(`code ${code}`);
      done();
    });
  }, next);
}

function forkRuns(next) {
  repeat('fork', (done) => {
    const child = fork(__filename, ['echo']);
    child.once('message', (m) => {
      if (m !== 'ping') throw new Error(`reply ${m}`);
    });
    child.on('close', done);
    child.send('ping');
  }, next);
}

syncRuns(() => asyncRuns(() => forkRuns(() => {})));
