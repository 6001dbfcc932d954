'use strict';

// The platform's and OpenSSL's numbers as one flat, writable object, for code written before
// they moved to os.constants, fs.constants and crypto.constants. The zlib and trace tables
// are not part of it; where two tables share a name, the later one wins.

const constants = process.binding('constants');

Object.assign(exports,
              constants.os.dlopen,
              constants.os.errno,
              constants.os.priority,
              constants.os.signals,
              constants.fs,
              constants.crypto);
