'use strict';
// The debugger's front door: the alias modules warn and give the internal ones; the command
// line's usage, a missing process for -p and a port that stays busy end it with their texts
// and exit code 1; a target that sends a masked frame leaves the REPL running, which then says
// to use `run`, and .exit ends it with 0.
const assert = require('assert');
const { spawn, spawnSync } = require('child_process');
const fs = require('fs');
const net = require('net');
const path = require('path');
const { fakeTarget } = require('../common/fake-inspector-target');
const { captureWarnings } = require('../common/warnings');

const warnings = captureWarnings();
for (const id of ['_inspect', 'internal/inspect_client', 'internal/inspect_repl']) {
  const alias = `zelk-inspect/lib/${id}`;
  assert.strictEqual(require(alias), require(`internal/deps/${alias}`));
  const warning = warnings.pop();
  assert.strictEqual(warning.name, 'DeprecationWarning');
  assert.strictEqual(warning.message,
                     `Requiring Zelk.js-bundled '${alias}' module is deprecated. ` +
                     'Please install the necessary module locally.');
}
// The modules load each other without warnings.
assert.deepStrictEqual(warnings, []);

const launcher = path.resolve('launcher.js');
fs.writeFileSync(launcher,
                 "require('zelk-inspect/lib/_inspect').start(process.argv.slice(2));\n");
fs.writeFileSync('app.js', 'console.log("ran");\n');

function runDebugger(args) {
  const result = spawnSync(process.execPath, [launcher, ...args],
                           { encoding: 'utf8', timeout: 20000 });
  // The alias's deprecation warning goes first.
  const stderr = result.stderr.split('\n').filter((line) => !line.includes('DEP0084'));
  return { status: result.status, stderr: stderr.join('\n'), stdout: result.stdout };
}

const usage = runDebugger([]);
assert.strictEqual(usage.status, 1);
const invokedAs = `${process.argv0} ${launcher}`;
assert.strictEqual(usage.stderr, `Usage: ${invokedAs} script.js\n` +
                   `       ${invokedAs} <host>:<port>\n       ${invokedAs} -p <pid>\n`);

const missing = runDebugger(['-p', '2147483646']);
assert.deepStrictEqual([missing.status, missing.stderr],
                       [1, "Target process: 2147483646 doesn't exist.\n"]);

// A port something listens on is never free: the kernel accepts while this test waits.
const busy = net.createServer().listen(0, '127.0.0.1', () => {
  const { port } = busy.address();
  const taken = runDebugger([`--port=${port}`, './app.js']);
  busy.close();
  assert.deepStrictEqual([taken.status, taken.stderr],
                         [1, `Timeout (2000) waiting for 127.0.0.1:${port} to be free\n`]);
  assert.ok(!taken.stdout.includes('ran'), taken.stdout);
  maskedPeer();
});

function maskedPeer() {
  const masked = Buffer.from([0x81, 0x82, 1, 2, 3, 4, 0x7a, 0x7f]);
  fakeTarget({ respond: () => [masked] }).then((server) => {
    const child = spawn(process.execPath, [launcher, `127.0.0.1:${server.address().port}`]);
    let stdout = '';
    let stage = 0;
    const timer = setTimeout(() => {
      child.kill();
      assert.fail(`the debugger hung at stage ${stage}: ${JSON.stringify(stdout)}`);
    }, 20000);
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      if (stage === 0 && stdout.includes('Masked server frame - not supported') &&
          stdout.includes('debug> ')) {
        stage = 1;
        child.stdin.write('c\n');
      } else if (stage === 1 && stdout.includes('Use `run` to start the app again.')) {
        stage = 2;
        child.stdin.write('.exit\n');
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      server.close();
      assert.strictEqual(stage, 2, stdout);
      assert.strictEqual(code, 0);
    });
  });
}
