'use strict';
// The hello-world HTTPS server of the benchmark: writes its port to the file named first and
// serves until it is killed.
//
//   https-server.js <port file> <cert dir>
const fs = require('fs');
const https = require('https');
const [portFile, dir] = process.argv.slice(2);
const server = https.createServer({
  key: fs.readFileSync(`${dir}/key.pem`),
  cert: fs.readFileSync(`${dir}/cert.pem`),
  ciphers: 'ECDHE-RSA-AES128-GCM-SHA256',
}, (req, res) => res.end('hello world'));
server.listen(0, '127.0.0.1', () => fs.writeFileSync(portFile, String(server.address().port)));
