'use strict';
// The h2c hello-world server of the HTTP/2 benchmark: every stream is answered "hello world".
// Writes its port to the file named by the first argument; a file path as the second argument
// is answered from /file with respondWithFile.
const http2 = require('http2');
const fs = require('fs');
const [portFile, file] = process.argv.slice(2);
const server = http2.createServer();
server.on('stream', (stream, headers) => {
  if (file !== undefined && headers[':path'] === '/file') {
    stream.respondWithFile(file);
    return;
  }
  stream.respond({ 'content-type': 'text/plain' });
  stream.end('hello world');
});
server.listen(0, '127.0.0.1', () => fs.writeFileSync(portFile, String(server.address().port)));
