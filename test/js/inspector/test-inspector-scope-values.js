'use strict';
// The variables of a paused frame's scopes: each comes with its value, or with none when the
// engine no longer has it (a closure's variable that no function kept, once its frame is
// gone) or has none yet (a `let` before its declaration), never with a value it does not
// hold; a variable that really is undefined says so.
const assert = require('assert');
const { connectSession } = require('../common/inspector-session');

const { session, post } = connectSession();

let seen;
session.on('Debugger.paused', ({ params }) => {
  seen = {};
  for (const scope of params.callFrames[0].scopeChain) {
    if (scope.type !== 'local' && scope.type !== 'closure') continue;
    const { result } = post('Runtime.getProperties', { objectId: scope.object.objectId });
    for (const { name, value, writable } of result) {
      if (!/^v_/.test(name)) continue;
      seen[name] = value ? String(value.value ?? value.type) : 'unavailable';
      assert.strictEqual(writable, !!value, name);
    }
  }
  post('Debugger.resume');
});
post('Debugger.enable');

/* eslint-disable no-debugger, prefer-const, no-unused-vars, no-var */
const cases = [
  [function outerLet() {
    let v_kept = 1, v_dropped = 2, v_undefined;
    return () => { debugger; return [v_kept, v_undefined]; };
  }, { v_kept: '1', v_dropped: 'unavailable', v_undefined: 'undefined' }],
  [function outerConst() {
    const v_kept = 'k', v_dropped = 'd', v_undefined = undefined;
    return function inner() { debugger; return [v_kept, v_undefined]; };
  }, { v_kept: 'k', v_dropped: 'unavailable', v_undefined: 'undefined' }],
  [function outerVar(v_param, v_dropped) {
    var v_local = 3;
    return () => { debugger; return v_param + v_local; };
  }, { v_param: '1', v_local: '3', v_dropped: 'unavailable' }],
  [function outerLive() {
    return () => {
      let v_set = 'set', v_unset;
      debugger;
      let v_later = 4;
      return [v_set, v_unset, v_later];
    };
  }, { v_set: 'set', v_unset: 'undefined', v_later: 'unavailable' }],
];
/* eslint-enable no-debugger, prefer-const, no-unused-vars, no-var */

for (const [outer, expected] of cases) {
  seen = null;
  outer(1, 2)();
  assert.deepStrictEqual(seen, expected, `${outer.name} ${JSON.stringify(seen)}`);
}
session.disconnect();
