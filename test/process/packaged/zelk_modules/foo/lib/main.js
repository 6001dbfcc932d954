'use strict';
module.exports = { packaged: 'foo', file: __filename };
