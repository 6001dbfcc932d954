'use strict';

// Kept as a module whose text needs two bytes per character.
module.exports = '✓';
