'use strict';
// How a child starts: the program looked up in the PATH of the child's own environment, a
// script without an interpreter line run by the shell, files that cannot be run, stdio slots
// that swap descriptors, ignored standard streams, default signal handling, a new session
// when detached, and the user and group switch.
const { assert, once, closed, run } = require('./cp-fixture');
const { spawn, spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

function script(name, text, mode = 0o755) {
  fs.writeFileSync(name, text, { mode });
  fs.chmodSync(name, mode);
  return path.resolve(name);
}

run([
  ['the program is found in the PATH the child is given', async () => {
    fs.mkdirSync('bin-a');
    fs.mkdirSync('bin-b');
    script('bin-a/zelk-probe', '#!/bin/sh\necho not runnable\n', 0o644);
    script('bin-b/zelk-probe', '#!/bin/sh\necho from b\n');
    const env = { PATH: `${path.resolve('bin-a')}:${path.resolve('bin-b')}` };
    assert.strictEqual(String(spawnSync('zelk-probe', { env }).stdout), 'from b\n');
    assert.strictEqual(spawnSync('zelk-probe').error.code, 'ENOENT');
    const onlyDenied = spawnSync('zelk-probe', { env: { PATH: path.resolve('bin-a') } });
    assert.strictEqual(onlyDenied.error.code, 'EACCES');
  }],

  ['a script without an interpreter line runs through the shell; a plain file cannot run',
   async () => {
    const plain = script('no-interpreter', 'echo through sh "$1"\n');
    assert.strictEqual(String(spawnSync(plain, ['arg']).stdout), 'through sh arg\n');
    const denied = script('not-executable', 'echo no\n', 0o644);
    assert.strictEqual(spawnSync(denied).error.code, 'EACCES');
    const child = spawn(denied);
    const [err] = await once(child, 'error');
    assert.strictEqual(err.code, 'EACCES');
    assert.strictEqual(child.stdout, undefined, 'no streams for a child that never ran');
  }],

  ['stdio slots may swap descriptors and ignored standard streams are /dev/null', async () => {
    // Two slots get each other's descriptors, numbers below the slot count (bash writes to
    // descriptors above 9).
    const a = fs.openSync('a.txt', 'w');
    const b = fs.openSync('b.txt', 'w');
    const stdio = new Array(Math.max(a, b) + 1).fill('ignore');
    stdio[a] = b;
    stdio[b] = a;
    const r = spawnSync('/bin/bash', ['-c', `echo to-${a} >&${a}; echo to-${b} >&${b}`], { stdio });
    assert.strictEqual(r.status, 0);
    fs.closeSync(a);
    fs.closeSync(b);
    assert.strictEqual(fs.readFileSync('a.txt', 'utf8'), `to-${b}\n`);
    assert.strictEqual(fs.readFileSync('b.txt', 'utf8'), `to-${a}\n`);

    const ignored = spawnSync('/bin/sh', ['-c', 'cat; echo $? >&2; echo out'],
                              { stdio: ['ignore', 'ignore', 'pipe'] });
    assert.strictEqual(String(ignored.stderr), '0\n');
    assert.strictEqual(ignored.status, 0);
  }],

  ['the child starts with default signal handling, nothing blocked', async () => {
    const r = spawnSync('grep', ['-E', '^Sig(Ign|Blk)', '/proc/self/status'], { encoding: 'utf8' });
    assert.strictEqual(r.stdout, 'SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n');
  }],

  ['a detached child leads a session of its own', async () => {
    const probe = 'read pid comm state ppid pgrp session rest < /proc/$$/stat; echo $pid $session';
    const sessionOf = (options) =>
      String(spawnSync('/bin/sh', ['-c', probe], options).stdout).trim().split(' ');
    const [pid, session] = sessionOf({ detached: true });
    assert.strictEqual(session, pid);
    const [attachedPid, attachedSession] = sessionOf({});
    assert.notStrictEqual(attachedSession, attachedPid);
  }],

  ['uid and gid switch the child to that user and group', async () => {
    if (process.getuid() !== 0) return;
    const r = spawnSync('/bin/sh', ['-c', 'id -u; id -g; id -G'], { uid: 65534, gid: 65534 });
    assert.strictEqual(String(r.stdout), '65534\n65534\n65534\n');
    const child = spawn('id', ['-u'], { uid: 65534 });
    let text = '';
    child.stdout.on('data', (d) => (text += d));
    assert.strictEqual((await closed(child)).code, 0);
    assert.strictEqual(text, '65534\n');
  }],
]);
