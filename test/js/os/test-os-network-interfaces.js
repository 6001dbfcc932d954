'use strict';
// networkInterfaces(): the listing the binding makes, each record with its CIDR text. The
// binding's listing is replaced before the module loads, so that the netmasks are known.
const assert = require('assert');

const binding = process.binding('os');
const real = binding.getInterfaceAddresses;
const record = (address, netmask, family) => ({ address, netmask, family });
let fake = true;
binding.getInterfaceAddresses = (ctx) => (!fake ? real(ctx) : {
  a: [record('10.1.2.3', '255.255.255.0', 'IPv4'), record('10.1.2.4', '255.0.255.0', 'IPv4'),
      record('10.0.0.1', '255.255.255.254', 'IPv4'), record('10.0.0.2', '255.255.255.255', 'IPv4'),
      record('10.0.0.3', '255.255.253.0', 'IPv4')],
  b: [record('fd00::1', 'ffff:ffff:ffff:ffff::', 'IPv6'), record('fd00::2', '::', 'IPv6'),
      record('fd00::3', 'ffff:0:ffff::', 'IPv6'), record('x', '', '<unknown>')],
});
const os = require('os');
const cidrs = Object.values(os.networkInterfaces()).map((list) => list.map((r) => r.cidr));
assert.deepStrictEqual(cidrs, [
  ['10.1.2.3/24', null, '10.0.0.1/31', '10.0.0.2/32', null],
  ['fd00::1/64', 'fd00::2/0', null, 'x/0'],
]);

// The real listing: the loopback interface is there, internal, in both families' forms.
fake = false;
const lo = os.networkInterfaces().lo;
assert(lo, 'a loopback interface');
const v4 = lo.find((r) => r.family === 'IPv4');
assert.deepStrictEqual(v4, {
  address: '127.0.0.1', netmask: '255.0.0.0', family: 'IPv4', mac: '00:00:00:00:00:00',
  internal: true, cidr: '127.0.0.1/8',
});
const v6 = lo.find((r) => r.family === 'IPv6');
if (v6) {
  assert.deepStrictEqual(Object.keys(v6),
                         ['address', 'netmask', 'family', 'mac', 'scopeid', 'internal', 'cidr']);
  assert.strictEqual(v6.cidr, '::1/128');
}
for (const list of Object.values(os.networkInterfaces())) {
  for (const r of list) assert(/^([0-9a-f]{2}:){5}[0-9a-f]{2}$/.test(r.mac), r.mac);
}
