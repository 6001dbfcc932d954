'use strict';

// --prof-process: the engine writes no tick log (--prof records nothing) and the tick processor
// is not carried, so there is nothing to process.

process.stderr.write('Profile processing is unsupported in this build: the engine writes no ' +
                     'tick log.\n');
process.exitCode = 1;
process.reallyExit(1);
