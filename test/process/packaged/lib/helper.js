'use strict';
// A resource module: its own relative requires resolve inside the virtual tree.
module.exports = { name: 'helper', deep: require('../data/sub/deep.json'), file: __filename };
