'use strict';

// What the http and https debug logs show of connection options and of an agent's connection
// key: the TLS material they may carry (private keys, their passphrases, certificates) is left
// out, as a debug log goes wherever standard error goes.

const kRedacted = '[redacted]';
const kSecretOptions = ['key', 'pfx', 'passphrase', 'cert', 'ca', 'ticketKeys'];

// `name` is a connection key and `plain` the part of it that names the destination alone (the
// key of a plain HTTP agent): anything after that part comes from TLS options.
function redactedKey(name, plain) {
  if (typeof name !== 'string') return name;
  if (typeof plain === 'string' && name.startsWith(plain)) {
    return name.length === plain.length ? name : plain + ':' + kRedacted;
  }
  return kRedacted;
}

// A shallow copy of `options` fit for the log; `plain` as for redactedKey. An agent in the
// options is shown by its kind alone: its own options, socket lists and session cache hold the
// same material.
function redactedOptions(options, plain) {
  if (options === null || typeof options !== 'object') return options;
  const copy = Object.assign({}, options);
  for (const name of kSecretOptions) {
    if (copy[name] !== undefined) copy[name] = kRedacted;
  }
  for (const name of ['agent', '_defaultAgent']) {
    const agent = copy[name];
    if (agent !== null && typeof agent === 'object') {
      copy[name] = `[${(agent.constructor && agent.constructor.name) || 'Object'}]`;
    }
  }
  if (copy._agentKey !== undefined) copy._agentKey = redactedKey(copy._agentKey, plain);
  return copy;
}

module.exports = { redactedKey, redactedOptions };
