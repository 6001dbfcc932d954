'use strict';

const { internalBinding } = require('internal/bootstrap/loaders');
const { getOptions, types } = internalBinding('options');
const { hasIntl, hasSmallICU, hasZelkOptions } = process.binding('config');
const { delimiter } = require('path');

// The type names by number: the inverse of `types`.
const typeLookup = [];
for (const key of Object.keys(types)) typeLookup[types[key]] = key;

// Environment variables the runtime reads, with their help texts.
const envVars = new Map([
  ['ZELK_DEBUG', { helpText: "','-separated list of core modules that should " +
    'print debug information' }],
  ['ZELK_DEBUG_NATIVE', { helpText: "','-separated list of C++ core debug " +
    'categories that should print debug output' }],
  ['ZELK_DISABLE_COLORS', { helpText: 'set to 1 to disable colors in the REPL' }],
  ['ZELK_EXTRA_CA_CERTS', { helpText: 'path to additional CA certificates file' }],
  ['ZELK_NO_WARNINGS', { helpText: 'set to 1 to silence process warnings' }],
  ['ZELK_PATH', { helpText: `'${delimiter}'-separated list of directories prefixed ` +
    'to the module search path' }],
  ['ZELK_PENDING_DEPRECATION', { helpText: 'set to 1 to emit pending deprecation ' +
    'warnings' }],
  ['ZELK_PRESERVE_SYMLINKS', { helpText: 'set to 1 to preserve symbolic links when ' +
    'resolving and caching modules' }],
  ['ZELK_REDIRECT_WARNINGS', { helpText: 'write warnings to path instead of stderr' }],
  ['ZELK_REPL_HISTORY', { helpText: 'path to the persistent REPL history file' }],
  ['ZELK_V8_COVERAGE', { helpText: 'directory to output v8 coverage JSON to' }],
  ['OPENSSL_CONF', { helpText: 'load OpenSSL configuration from file' }]
].concat(hasIntl ? [
  ['ZELK_ICU_DATA', { helpText: 'data path for ICU (Intl object) data' +
    (hasSmallICU ? '' : ' (will extend linked-in data)') }]
] : []).concat(hasZelkOptions ? [
  ['ZELK_OPTIONS', { helpText: 'set CLI options in the environment via a ' +
    'space-separated list' }]
] : []));

function indent(text, depth) {
  return text.replace(/^/gm, ' '.repeat(depth));
}

// Breaks lines at the last blank that keeps them within `width`; longer words stay whole.
function fold(text, width) {
  return text.replace(new RegExp(`([^\n]{0,${width}})( |$)`, 'g'),
                      (_, newLine, end) => newLine + (end === ' ' ? '\n' : ''));
}

function getArgDescription(type) {
  if (type === undefined) return undefined;
  switch (typeLookup[type]) {
    case 'kNoOp':
    case 'kV8Option':
    case 'kBoolean':
      return undefined;
    case 'kHostPort':
      return '[host:]port';
    case 'kInteger':
    case 'kString':
    case 'kStringList':
      return '...';
    default:
      require('assert').fail(`unknown option type ${type}`);
  }
}

function format({ options, aliases = new Map(), firstColumn, secondColumn }) {
  let text = '';
  let maxFirstColumnUsed = 0;

  // Each entry is a [name, info] pair, so this sorts by name.
  for (const [name, { helpText, type, value }] of [...options.entries()].sort()) {
    if (!helpText) continue;

    let displayName = name;
    const argDescription = getArgDescription(type);
    if (argDescription) displayName += `=${argDescription}`;

    for (const [from, to] of aliases) {
      // A short form such as -e goes before the long name it stands for.
      if (to.length === 1 && to[0] === name) displayName = `${from}, ${displayName}`;

      // An alias that accepts an optional value shows that value's kind in brackets.
      const targetInfo = options.get(to[0]);
      const targetArgDescription = targetInfo ? getArgDescription(targetInfo.type) : '...';
      if (from === `${name}=`) {
        displayName += `[=${targetArgDescription}]`;
      } else if (from === `${name} <arg>`) {
        displayName += ` [${targetArgDescription}]`;
      }
    }

    let displayHelpText = helpText;
    if (value === true) {
      // Tells the reader which of two opposite defaults this build has chosen.
      displayHelpText += ' (currently set)';
    }

    text += displayName;
    maxFirstColumnUsed = Math.max(maxFirstColumnUsed, displayName.length);
    if (displayName.length >= firstColumn) {
      text += '\n' + ' '.repeat(firstColumn);
    } else {
      text += ' '.repeat(firstColumn - displayName.length);
    }

    text += indent(fold(displayHelpText, secondColumn), firstColumn).trimLeft() + '\n';
  }

  if (maxFirstColumnUsed < firstColumn - 4) {
    // More than four spare columns after the longest name: print again, narrower.
    return format({ options, aliases, firstColumn: maxFirstColumnUsed + 2, secondColumn });
  }

  return text;
}

function print(stream) {
  const { options, aliases } = getOptions();

  // Three quarters of the terminal, never narrower than 70 columns.
  const width = Math.max(70, (stream.columns || 0) * 0.75);
  const firstColumn = Math.floor(width * 0.4);
  const secondColumn = Math.floor(width * 0.57);

  options.set('-', { helpText: 'script read from stdin (default; ' +
                               'interactive mode if a tty)' });
  options.set('--', { helpText: 'indicate the end of zelk options' });
  const text =
    'Usage: zelk [options] [ -e script | script.js | - ] [arguments]\n' +
    '       zelk inspect script.js [arguments]\n\n' +
    'Options:\n' +
    indent(format({ options, aliases, firstColumn, secondColumn }), 2) +
    '\nEnvironment variables:\n' +
    format({ options: envVars, firstColumn, secondColumn }) +
    '\nDocumentation can be found at https://zelkjs.org/docs/\n';

  // One write: a reader that stops early closes the pipe once, for one error at the most.
  stream.write(text);
}

module.exports = {
  print
};
