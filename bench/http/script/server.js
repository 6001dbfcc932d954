'use strict';
// The hello-world server of the HTTP benchmark: writes its port to the file named first on
// its command line and serves until it is killed.
const fs = require('fs');
const http = require('http');
const server = http.createServer((req, res) => res.end('hello world'));
server.listen(0, '127.0.0.1', () => {
  fs.writeFileSync(process.argv[2], String(server.address().port));
});
