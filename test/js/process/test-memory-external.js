'use strict';
// Flags: --expose-gc
// process.memoryUsage().external counts the contents of ArrayBuffers, Buffers included, and
// falls again once they are collected.
const assert = require('assert');

const MiB = 1 << 20;
const before = process.memoryUsage().external;
let buffers = [];
for (let i = 0; i < 70; i++) buffers.push(Buffer.alloc(MiB));
let plain = new ArrayBuffer(10 * MiB);
const held = process.memoryUsage().external;
assert.ok(held - before >= 70 * MiB, `${held} - ${before}`);

buffers = null;
plain = null;
global.gc();
const after = process.memoryUsage().external;
assert.ok(held - after >= 70 * MiB, `${held} -> ${after}`);
