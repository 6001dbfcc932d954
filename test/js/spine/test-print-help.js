// The --help text over the real option tables: column layout, aliases next to their targets,
// "(currently set)", wrapping and the environment section.
// Flags: --expose-internals --zero-fill-buffers
'use strict';

const { print } = require('internal/print_help');

function check(cond, what, text) {
  if (!cond) throw new Error(`failed: ${what}\n${text}`);
}

function render(columns) {
  let text = '';
  print({ write: (s) => { text += s; }, columns });
  return text;
}

const text = render(undefined);
const lines = text.split('\n');
const line = (start) => lines.find((l) => l.startsWith(start));

check(text.startsWith('Usage: zelk [options] [ -e script | script.js | - ] [arguments]\n' +
                      '       zelk inspect script.js [arguments]\n\nOptions:\n'), 'usage', text);
// Names in column 3, help texts in column 31 without a terminal.
check(line('  -e, --eval=...') === '  -e, --eval=...' + ' '.repeat(14) + 'evaluate script',
      'alias and value description', text);
check(line('  -p, --print [...]') !== undefined, 'print with argument', text);
check(line('  --inspect[=[host:]port]') !== undefined, 'inspect with = value', text);
check(line('  --debug-port, --inspect-port=[host:]port') ===
      '  --debug-port, --inspect-port=[host:]port', 'long name on its own line', text);
check(lines[lines.indexOf('  --debug-port, --inspect-port=[host:]port') + 1] ===
      ' '.repeat(30) + 'set host:port for inspector', 'help text on the next line', text);
check(!text.includes('--expose-internals'), 'options without help are not shown', text);
check(line('  -   ') !== undefined && line('  --    ') !== undefined, 'stdin and end entries', text);
// "-" sorts before "--", and "--inspect" before "--inspect-port".
check(text.indexOf('\n  -  ') < text.indexOf('\n  --  '), 'sort order of - and --', text);
check(text.indexOf('--inspect[') < text.indexOf('--inspect-port'), 'sort order', text);
// A long help text wraps within 39 columns, continued in column 31.
{
  const i = lines.findIndex((l) => l.startsWith('  --zero-fill-buffers'));
  check(lines[i].length <= 30 + 39 && lines[i + 1].startsWith(' '.repeat(30) + 'Buffer') === false &&
        lines[i + 1].startsWith(' '.repeat(30)) && !lines[i + 1].startsWith(' '.repeat(31)),
        'wrapped help text', text);
  check(lines.slice(i, i + 4).join(' ').replace(/ +/g, ' ').trim() ===
        '--zero-fill-buffers automatically zero-fill all newly allocated Buffer and SlowBuffer ' +
        'instances (currently set)', 'wrapped text is complete', text);
}
// The option section ends with a line of two spaces, then the environment section, unindented.
check(text.includes('\n  \nEnvironment variables:\nOPENSSL_CONF' + ' '.repeat(16) +
                    'load OpenSSL configuration from file\n'), 'environment section', text);
check(line('ZELK_DEBUG ') === 'ZELK_DEBUG' + ' '.repeat(18) +
      "','-separated list of core modules that", 'environment columns', text);
check(line('ZELK_PATH').includes("':'-separated list"), 'path delimiter', text);
check(line('ZELK_ICU_DATA') === 'ZELK_ICU_DATA' + ' '.repeat(15) +
      'data path for ICU (Intl object) data', 'ICU row', text);
check(line('ZELK_OPTIONS') !== undefined, 'options row', text);
check(text.endsWith('\n\nDocumentation can be found at https://zelkjs.org/docs/\n'), 'end', text);

// With 120 columns the help texts start in column 37.
{
  const wide = render(120).split('\n');
  const l = wide.find((s) => s.startsWith('  -e, --eval=...'));
  check(l === '  -e, --eval=...' + ' '.repeat(36 - 14) + 'evaluate script', 'wide layout',
        wide.join('\n'));
}
