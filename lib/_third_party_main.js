'use strict';

// Finds the application payload appended to this executable, publishes its layout as the
// write-once `process.__ovix`, and runs the payload code as a CommonJS module.
//
// File layout: [executable][payload code][resources][footer]. The 32-byte footer is the
// sentinel "<ovix~~sentinel>" followed by the code size and the resource size as little-endian
// doubles. Positions are taken from the end of the file, so a moved or renamed executable still
// finds its payload.

const fs = require('fs');
const { Buffer } = require('buffer');

const kSentinel = '<ovix~~sentinel>';
const kFooterSize = 32;

// A size read from the footer: a whole, non-negative, finite number of bytes.
function isByteCount(n) {
  return Number.isSafeInteger(n) && n >= 0;
}

function readPayloadLayout(fd, fileSize) {
  if (fileSize < kFooterSize) return null;
  const footer = Buffer.alloc(kFooterSize);
  if (fs.readSync(fd, footer, 0, kFooterSize, fileSize - kFooterSize) !== kFooterSize) return null;
  if (footer.toString('latin1', 0, 16) !== kSentinel) return null;
  const contentSize = footer.readDoubleLE(16);
  const resourceSize = footer.readDoubleLE(24);
  if (!isByteCount(contentSize) || !isByteCount(resourceSize)) return null;
  if (contentSize + resourceSize > fileSize - kFooterSize) return null;
  const contentStart = fileSize - kFooterSize - resourceSize - contentSize;
  return { contentSize, contentStart, resourceSize, resourceStart: contentStart + contentSize };
}

function defineOvixHeader(stat, layout) {
  let header = null;
  Object.defineProperty(process, '__ovix', {
    enumerable: false,
    configurable: false,
    get() {
      return header;
    },
    set(value) {
      if (header !== null) throw new Error('This property is readonly');
      header = Object.freeze(Object.assign({}, value, {
        blobPath: process.execPath,
        layout: Object.assign({ stat }, layout),
      }));
    },
  });
}

function readFully(fd, buffer, position) {
  let done = 0;
  while (done < buffer.length) {
    const n = fs.readSync(fd, buffer, done, buffer.length - done, position + done);
    if (n === 0) break;
    done += n;
  }
  return done;
}

function run() {
  const execPath = process.execPath;
  const fd = fs.openSync(execPath, 'r');
  const stat = fs.statSync(execPath);
  const layout = readPayloadLayout(fd, stat.size);
  // A bare string rather than an Error: the uncaught-exception report prints just that text.
  // No finally block closes the descriptor on the way out: the process ends with the exception
  // anyway, and a rethrow from a finally block would be reported there instead of here.
  if (layout === null) throw 'Invalid Ovix binary';
  defineOvixHeader(stat, layout);
  const code = Buffer.alloc(layout.contentSize);
  const Module = require('module');
  if (readFully(fd, code, layout.contentStart) !== layout.contentSize) {
    throw 'Invalid Ovix binary';
  }
  fs.closeSync(fd);
  // No file name and no cache entry: relative requires of the payload resolve against the
  // working directory.
  const payload = new Module(execPath, null);
  payload._compile(code.toString('utf8'), execPath);
}

run();
