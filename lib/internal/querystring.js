'use strict';

// Tables shared by the query-string and URL modules.

// "%00" to "%FF", indexed by character code.
const hexTable = new Array(256);
for (let i = 0; i < 256; ++i) {
  hexTable[i] = '%' + ((i < 16 ? '0' : '') + i.toString(16)).toUpperCase();
}

// 1 for the character codes of 0-9, A-F and a-f.
const isHexTable = new Int8Array(256);
for (const range of [[48, 57], [65, 70], [97, 102]]) {
  for (let code = range[0]; code <= range[1]; ++code) isHexTable[code] = 1;
}

module.exports = {
  hexTable,
  isHexTable,
};
