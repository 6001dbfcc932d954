'use strict';
// The master's settings and forks: settings merged and announced, the worker's environment and
// id, inspector ports for workers of a master run with an inspector switch, and disconnect
// with no workers.
const cluster = require('cluster');

if (cluster.isWorker) {
  process.send({
    id: cluster.worker.id,
    extra: process.env.EXTRA,
    uniqueIdLeft: 'ZELK_UNIQUE_ID' in process.env,
    execArgv: process.execArgv,
    argv: process.argv.slice(2),
  });
  process.on('message', () => cluster.worker.disconnect());
} else {
  const { assert, once, throwsCode, run } = require('../child_process/cp-fixture');
  const report = async (worker) => {
    const [message] = await once(worker, 'message');
    worker.send('leave');
    await once(worker, 'exit');
    return message;
  };

  run([
    ['settings are merged and announced; a profiling worker gets a log file of its own',
     async () => {
      assert.strictEqual(cluster.isMaster, true);
      assert.strictEqual(cluster.isWorker, false);
      cluster.setupMaster({ args: ['one', 'two'] });
      const [settings] = await once(cluster, 'setup');
      assert.deepStrictEqual(settings.args, ['one', 'two']);
      assert.strictEqual(settings.exec, process.argv[1]);
      assert.strictEqual(settings.silent, false);
      cluster.setupMaster({ execArgv: ['--prof'] });
      assert.deepStrictEqual(cluster.settings.execArgv, ['--prof', '--logfile=v8-%p.log']);
      assert.deepStrictEqual(cluster.settings.args, ['one', 'two'], 'earlier settings stay');
      cluster.setupMaster({ execArgv: process.execArgv });
    }],

    ['a worker sees its id and environment, not the variable that made it one', async () => {
      const message = await report(cluster.fork({ EXTRA: 'given' }));
      assert.deepStrictEqual(message, { id: 1, extra: 'given', uniqueIdLeft: false,
                                        execArgv: process.execArgv, argv: ['one', 'two'] });
    }],

    ['with an inspector switch each worker gets the next inspector port', async () => {
      cluster.setupMaster({ execArgv: ['--expose-internals', '--inspect-port=9300'] });
      const first = await report(cluster.fork());
      const second = await report(cluster.fork());
      assert.strictEqual(first.execArgv.pop(), `--inspect-port=${process.debugPort + 1}`);
      assert.strictEqual(second.execArgv.pop(), `--inspect-port=${process.debugPort + 2}`);
      cluster.setupMaster({ inspectPort: () => 9400 });
      assert.strictEqual((await report(cluster.fork())).execArgv.pop(), '--inspect-port=9400');
      cluster.setupMaster({ inspectPort: 70000 });
      throwsCode(() => cluster.fork(), 'ERR_SOCKET_BAD_PORT', 'inspectPort');
      cluster.setupMaster({ execArgv: process.execArgv });
    }],

    ['disconnect with no workers calls back on a later tick', async () => {
      let called = false;
      cluster.disconnect(() => (called = true));
      assert.strictEqual(called, false);
      await new Promise((resolve) => setImmediate(resolve));
      assert.strictEqual(called, true);
    }],
  ], 30000);
}
