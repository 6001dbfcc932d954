'use strict';
// Loading Z-API addons, the environment they share, the last-error record and the
// pending-exception rule.
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { addon, status } = require('./addons');

const env = require(addon('zapi_env'));

// A register function that returns null leaves module.exports; one exported by symbol whose
// initialiser returns a new object replaces it, and both addons get the same env.
assert.strictEqual(typeof env.envId, 'function');
const entry = require(addon('zapi_entry'));
assert.strictEqual(entry.entry, 'symbol');
assert.strictEqual(entry.ignored, undefined);
assert.strictEqual(entry.envId(), env.envId());

// A throwing initialiser's error reaches require.
assert.throws(() => require(addon('zapi_throwing_init')),
              { name: 'TypeError [ERR_INIT]', code: 'ERR_INIT', message: 'init failed' });

// A library with no entry, and a file that is no shared object.
assert.throws(() => require(addon('no_register')), { message: 'Module did not self-register.' });
const bogus = path.join(process.cwd(), 'bogus.zelk');
fs.writeFileSync(bogus, 'not a shared object');
assert.throws(() => require(bogus), (e) => e instanceof Error && e.message.includes(bogus));

// The last-error record.
assert.deepStrictEqual(env.lastError('bigint-of-number'),
                       { code: status.bigint_expected, message: 'A bigint was expected' });
assert.deepStrictEqual(env.lastError('success'), { code: status.ok, message: null });
assert.deepStrictEqual(env.lastError('null-result'),
                       { code: status.invalid_arg, message: 'Invalid argument',
                         returned: status.invalid_arg });

// After a throw, light-frame functions still work and full-frame ones refuse; the error
// reaches script when the callback returns.
assert.throws(() => env.throwThenCall(),
              { name: 'Error [ERR_FIRST]', code: 'ERR_FIRST', message: 'thrown first' });
assert.deepStrictEqual(env.recorded(), [status.ok, status.pending_exception]);

assert.strictEqual(env.versions(), '3 10.11.0 zelk');
assert.strictEqual(process.versions.zapi, '3');

// zapi_fatal_exception goes down the uncaught-exception path.
const seen = [];
process.on('uncaughtException', (e) => seen.push(e.message));
assert.strictEqual(env.fatalException(new Error('handed over')), status.ok);
assert.deepStrictEqual(seen, ['handed over']);
