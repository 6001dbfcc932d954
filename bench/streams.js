// Stream throughput: objects per second through a pipeline of three object-mode transforms,
// and bytes per second of 64 KiB chunks through a PassThrough.
'use strict';
const { Buffer } = require('buffer');
const { Readable, Writable, Transform, PassThrough, pipeline } = require('stream');

const objects = 300000;
const chunks = 200000;
const now = typeof dateNow === 'function' ? dateNow : Date.now;
const report = typeof print === 'function' ? print : (line) => process.stdout.write(line + '\n');

function objectSource(n) {
  let i = 0;
  return new Readable({
    objectMode: true,
    read() {
      // Fill up to the mark in one call, as a real source does.
      while (i < n) {
        if (!this.push({ i: i++ })) return;
      }
      this.push(null);
    },
  });
}

function objectStep() {
  return new Transform({ objectMode: true, transform(obj, enc, cb) { cb(null, obj); } });
}

function chunkSource(n, chunk) {
  let i = 0;
  return new Readable({
    read() {
      while (i < n) {
        i++;
        if (!this.push(chunk)) return;
      }
      this.push(null);
    },
  });
}

function sink(options, count) {
  return new Writable(Object.assign({ write(c, e, cb) { count(c); cb(); } }, options));
}

function runObjects(done) {
  let seen = 0;
  const start = now();
  pipeline(objectSource(objects), objectStep(), objectStep(), objectStep(),
           sink({ objectMode: true }, () => seen++), (err) => {
             if (err) throw err;
             const secs = (now() - start) / 1000;
             if (seen !== objects) throw new Error(`lost objects: ${seen} of ${objects}`);
             report(`streams.objects_through_3_transforms: ${Math.round(seen / secs)} objects/s ` +
                   `(${seen} in ${secs.toFixed(3)} s)`);
             done();
           });
}

function runBytes(done) {
  const chunk = Buffer.alloc(64 * 1024, 0x61);
  let bytes = 0;
  const start = now();
  pipeline(chunkSource(chunks, chunk), new PassThrough(), sink({}, (c) => { bytes += c.length; }),
           (err) => {
             if (err) throw err;
             const secs = (now() - start) / 1000;
             if (bytes !== chunks * chunk.length) throw new Error(`lost bytes: ${bytes}`);
             report(`streams.passthrough_64k: ${(bytes / secs / 1048576).toFixed(1)} MiB/s ` +
                   `(${bytes} bytes in ${secs.toFixed(3)} s)`);
             done();
           });
}

runObjects(() => runBytes(() => {}));
