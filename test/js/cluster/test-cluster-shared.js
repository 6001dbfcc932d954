// Env: ZELK_CLUSTER_SCHED_POLICY=none
'use strict';
// Cluster with shared handles, with workers that rerun this file: every worker gets the
// master's listening socket itself and accepts on it, and workers leave by their own
// disconnect, by destroy on either side, by the master's disconnect, and when the master's
// channel goes away.
const cluster = require('cluster');
const net = require('net');

if (cluster.isWorker) {
  const server = net.createServer((socket) => socket.end(`worker ${cluster.worker.id}`));
  server.listen(0, '127.0.0.1', () => {
    process.send({ kind: server._handle.constructor.name, port: server.address().port });
  });
  process.on('message', (message) => {
    if (message === 'leave') cluster.worker.disconnect();
    if (message === 'destroy') cluster.worker.destroy();
  });
} else {
  const { assert, once, run } = require('../child_process/cp-fixture');
  const { handles } = require('internal/cluster/utils');
  const started = async () => {
    const worker = cluster.fork();
    const [report] = await once(worker, 'message');
    return [worker, report];
  };
  const exited = (worker) => once(worker, 'exit').then(([code, signal]) => ({
    code, signal, exitedAfterDisconnect: worker.exitedAfterDisconnect,
  }));

  run([
    ['every worker accepts on the one listening socket of the master', async () => {
      assert.strictEqual(cluster.schedulingPolicy, cluster.SCHED_NONE);
      const [[first, a], [second, b], [third, c]] =
        await Promise.all([started(), started(), started()]);
      assert.deepStrictEqual([a.kind, b.kind, c.kind], ['TCP', 'TCP', 'TCP']);
      assert.strictEqual(a.port, b.port);
      assert.strictEqual(a.port, c.port);
      assert.strictEqual(handles.size, 1);
      const text = await new Promise((resolve) => {
        let got = '';
        net.connect(a.port, '127.0.0.1').on('data', (d) => (got += d))
          .on('end', () => resolve(got));
      });
      assert.ok(/^worker [123]$/.test(text), text);

      // Leaving by its own request: servers closed, the master told, then the channel.
      first.send('leave');
      assert.deepStrictEqual(await exited(first), { code: 0, signal: null,
                                                    exitedAfterDisconnect: true });
      // destroy() in the worker.
      second.send('destroy');
      assert.deepStrictEqual(await exited(second), { code: 0, signal: null,
                                                     exitedAfterDisconnect: true });
      // disconnect() in the master.
      third.disconnect();
      assert.deepStrictEqual(await exited(third), { code: 0, signal: null,
                                                    exitedAfterDisconnect: true });
      assert.strictEqual(handles.size, 0);
    }],

    ['destroy from the master, and a worker whose master channel is lost', async () => {
      const [killed] = await started();
      killed.destroy('SIGKILL');
      const end = await exited(killed);
      assert.strictEqual(end.exitedAfterDisconnect, true);
      assert.ok(end.code === 0 || end.signal === 'SIGKILL', JSON.stringify(end));

      // The channel closes without the cluster's leave message: the worker quits at once,
      // although its server would keep it running.
      const [orphan] = await started();
      orphan.process.disconnect();
      assert.deepStrictEqual(await exited(orphan), { code: 0, signal: null,
                                                     exitedAfterDisconnect: false });
      assert.deepStrictEqual(cluster.workers, {});
    }],
  ], 30000);
}
