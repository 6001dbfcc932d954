// The chain of ring buffers behind the next-tick queue.
'use strict';
const { check } = require('../common/check');
const FixedQueue = require('internal/fixed_queue');

const q = new FixedQueue();
check(q.isEmpty(), true, 'new queue is empty');
check(q.shift(), null, 'shift of an empty queue');
const first = q.head;
for (let i = 0; i < 2047; i++) q.push(i);
check(q.head, first, '2047 items fit one buffer');
q.push(2047);
check(q.head !== first && first.next === q.head && q.tail === first, true, '2048th: a second buffer');
let ok = true;
for (let i = 0; i < 2048; i++) ok = ok && q.shift() === i;
check(ok, true, 'items come back in order');
check(q.head === q.tail && q.isEmpty(), true, 'one empty buffer is head and tail');
check(q.shift(), null, 'empty again');

// Wrapping around inside one buffer.
for (let round = 0; round < 3; round++) {
  for (let i = 0; i < 1500; i++) q.push(round * 10000 + i);
  let inOrder = true;
  for (let i = 0; i < 1500; i++) inOrder = inOrder && q.shift() === round * 10000 + i;
  check(inOrder, true, `wrapped round ${round}`);
}
check(q.head === q.tail, true, 'wrapping needs no new buffer');
