'use strict';
// Volume on one session: a thousand streams at once, and 64 MiB bodies both ways whose reader
// pauses: the peer stops at the stream's window until the reader resumes, and every byte
// arrives in order. Files sent with respondWithFile arrive whole, and only their range, both to
// a peer whose windows are wide open (the file is read in large chunks) and to a paused reader
// with the default windows.
const crypto = require('crypto');
const fs = require('fs');
const {
  assert, run, serve, close, connect, fetch, once, until, FRAME, frame,
  headerBlock, requestHeaders, openRaw,
} = require('./h2-fixture');

const kBody = 64 * 1024 * 1024;
const kWindow = 65535;

function digest(chunks) {
  const hash = crypto.createHash('sha256');
  for (const chunk of chunks) hash.update(chunk);
  return hash.digest('hex');
}

// A body of `size` bytes in 1 MiB pieces of varying content, with its digest.
function makeBody(size) {
  const pieces = [];
  for (let offset = 0; offset < size; offset += 1 << 20) {
    pieces.push(Buffer.alloc(Math.min(1 << 20, size - offset), String(offset % 251)));
  }
  return [pieces, digest(pieces)];
}

// Writes the pieces with back-pressure, then ends.
function writeAll(stream, pieces) {
  let i = 0;
  (function next() {
    while (i < pieces.length) {
      if (!stream.write(pieces[i++])) return stream.once('drain', next);
    }
    stream.end();
  })();
}

// Reads a stream paused at first: resolves with the bytes received while paused once nothing
// more arrives, then resumes; `done` resolves with { length, digest }.
function pausedReader(stream) {
  const chunks = [];
  let length = 0;
  stream.pause();
  stream.on('data', (d) => {
    chunks.push(d);
    length += d.length;
  });
  const done = new Promise((resolve) => stream.on('end', () => resolve({ length, digest: digest(chunks) })));
  const whilePaused = (async () => {
    // Whatever the window lets through is buffered by the readable side.
    await until(() => stream.readableLength > 0, 'first data');
    let last = -1;
    while (stream.readableLength !== last) {
      last = stream.readableLength;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    const buffered = stream.readableLength;
    stream.resume();
    return buffered;
  })();
  return { whilePaused, done };
}

// A file of 3 MiB and an odd tail, its content varying byte by byte.
const kFile = 'file.bin';
const kFileSize = 3 * 1024 * 1024 + 4321;
const fileContent = Buffer.alloc(kFileSize);
for (let i = 0; i < kFileSize; i++) fileContent[i] = (i * 31 + (i >> 12)) & 0xff;
fs.writeFileSync(kFile, fileContent);

// A server answering every stream with the file, with the options its path names as JSON.
function fileServer() {
  return serve((stream, headers) => {
    stream.on('error', () => {});
    stream.respondWithFile(kFile, {}, JSON.parse(decodeURIComponent(headers[':path'].slice(1))));
  });
}

const kMaxWindow = 2 ** 31 - 1;
const END_STREAM = 1;
const END_HEADERS = 4;
const SETTINGS_INITIAL_WINDOW_SIZE = 4;

run([
  ['respondWithFile to a peer with the widest windows', async () => {
    const [server, port] = await fileServer();
    const ranges = [{}, { offset: 1000, length: 2 * 1024 * 1024 + 7 }, { offset: kFileSize - 10 }];
    for (const range of ranges) {
      const peer = openRaw(port, [[SETTINGS_INITIAL_WINDOW_SIZE, kMaxWindow]]);
      const update = Buffer.alloc(4);
      update.writeUInt32BE(kMaxWindow - 65535);
      peer.send(frame(FRAME.WINDOW_UPDATE, 0, 0, update));
      const path = `/${encodeURIComponent(JSON.stringify(range))}`;
      peer.send(frame(FRAME.HEADERS, END_HEADERS | END_STREAM, 1,
                      headerBlock(requestHeaders(path))));
      const frames = await peer.until(
        (all) => all.some((f) => f.type === FRAME.DATA && f.id === 1 && (f.flags & END_STREAM)),
        'the end of the file');
      const body = Buffer.concat(frames.filter((f) => f.type === FRAME.DATA && f.id === 1)
                                       .map((f) => f.payload));
      const start = range.offset || 0;
      const end = range.length === undefined ? kFileSize : start + range.length;
      assert.strictEqual(body.length, end - start, JSON.stringify(range));
      assert(body.equals(fileContent.subarray(start, end)), JSON.stringify(range));
      peer.socket.destroy();
    }
    await close(server);
  }],

  ['respondWithFile to a paused reader with the default windows', async () => {
    const [server, port] = await fileServer();
    const client = connect(port);
    const req = client.request({ ':path': `/${encodeURIComponent('{}')}` });
    const reader = pausedReader(req);
    const buffered = await reader.whilePaused;
    assert(buffered <= kWindow, `${buffered} bytes passed a paused reader`);
    const got = await reader.done;
    assert.strictEqual(got.length, kFileSize);
    assert.strictEqual(got.digest, digest([fileContent]));
    client.close();
    await close(server);
  }],

  ['a thousand streams on one session', async () => {
    const [server, port] = await serve((stream, headers) => {
      stream.respond();
      stream.end(`answer ${headers[':path']}`);
    });
    const client = connect(port);
    await once(client, 'connect');
    const results = await Promise.all(
      Array.from({ length: 1000 }, (_, i) => fetch(client, { ':path': `/${i}` })));
    results.forEach((res, i) => assert.strictEqual(res.body.toString(), `answer /${i}`));
    assert.strictEqual(new Set(results.map((res) => res.stream.id)).size, 1000);
    client.close();
    await close(server);
  }],

  ['64 MiB up to a paused server reader, then 64 MiB down to a paused client reader', async () => {
    const [pieces, expected] = makeBody(kBody);
    let upload;
    const [server, port] = await serve((stream, headers) => {
      if (headers[':path'] === '/up') {
        upload = pausedReader(stream);
        upload.done.then(() => {
          stream.respond();
          stream.end('stored');
        });
        return;
      }
      stream.respond();
      writeAll(stream, pieces);
    });
    const client = connect(port);

    const up = client.request({ ':method': 'POST', ':path': '/up' });
    writeAll(up, pieces);
    up.resume();
    await until(() => upload !== undefined, 'upload stream');
    const bufferedUp = await upload.whilePaused;
    assert(bufferedUp <= kWindow, `${bufferedUp} bytes passed a paused reader`);
    const received = await upload.done;
    assert.strictEqual(received.length, kBody);
    assert.strictEqual(received.digest, expected);
    await once(up, 'end');

    const down = client.request({ ':path': '/down' });
    const reader = pausedReader(down);
    const bufferedDown = await reader.whilePaused;
    assert(bufferedDown <= kWindow, `${bufferedDown} bytes passed a paused reader`);
    const got = await reader.done;
    assert.strictEqual(got.length, kBody);
    assert.strictEqual(got.digest, expected);

    client.close();
    await close(server);
  }],

  ['a session timeout waits while a large write makes progress', async () => {
    const [pieces] = makeBody(8 * 1024 * 1024);
    // Once the last write is done the session is idle: a time-out may come then, not before.
    let written = false;
    const [server, port] = await serve((stream) => {
      stream.respond();
      stream.on('finish', () => { written = true; });
      writeAll(stream, pieces);
    });
    const timeouts = [];
    // Long beside the reader's pauses, so that a collection on a busy machine is no silence.
    server.setTimeout(500, (session) => timeouts.push(written));
    const client = connect(port);
    const req = client.request({ ':path': '/' });
    let length = 0;
    let pauses = 0;
    // A slow reader: the write takes many time-out periods, yet keeps moving.
    req.on('data', (d) => {
      length += d.length;
      if (++pauses % 4 !== 0) return;
      req.pause();
      setTimeout(() => req.resume(), 20);
    });
    await once(req, 'end');
    assert.strictEqual(length, 8 * 1024 * 1024);
    assert.deepStrictEqual(timeouts.filter((afterWrites) => !afterWrites), []);
    client.close();
    await close(server);
  }],
], 60000);
