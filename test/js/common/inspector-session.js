// An in-process inspector session for tests, with post(), which returns a call's result or
// throws its protocol error: an in-process session answers before post returns, also when the
// call is made from within a listener of one of its notifications.
'use strict';
const assert = require('assert');
const inspector = require('inspector');

function connectSession() {
  const session = new inspector.Session();
  session.connect();
  function post(method, params) {
    let answer;
    session.post(method, params, (error, result) => { answer = { error, result }; });
    assert.ok(answer, `${method} answered at once`);
    if (answer.error) throw Object.assign(new Error(answer.error.message), answer.error);
    return answer.result;
  }
  return { session, post };
}

module.exports = { connectSession };
