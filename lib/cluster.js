'use strict';

// One master process starts workers that share its server ports. A worker is a runtime that
// the master forked with ZELK_UNIQUE_ID set; it sees the worker side of this module.

module.exports = 'ZELK_UNIQUE_ID' in process.env ?
  require('internal/cluster/child') : require('internal/cluster/master');
