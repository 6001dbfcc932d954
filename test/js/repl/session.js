// Drives a REPL over a stream pair: each line is typed once the previous answer is complete (the
// output ends in a prompt again), and each answer is the output up to that prompt.
'use strict';
const repl = require('repl');
const { PassThrough } = require('stream');

const trailingPrompts = /(?:> |\.\.\.(?:\.\.)* )+$/;

function start(options = {}) {
  const input = options.input || new PassThrough();
  const output = options.output || new PassThrough();
  const server = repl.start(Object.assign({ input, output, terminal: false }, options));
  const state = { server, input, output, text: '' };
  output.setEncoding('utf8');
  output.on('data', (d) => { state.text += d; });
  return state;
}

// Types `lines` one by one; resolves with the answers (trailing prompts taken off) and the
// state, whose `prompts` holds the prompt that ended each answer.
function type(state, lines) {
  const answers = [];
  const prompts = [];
  return new Promise((resolve, reject) => {
    const next = () => {
      if (lines.length === 0) return resolve({ answers, prompts, state });
      state.text = '';
      state.input.write(`${lines.shift()}\n`);
      const deadline = Date.now() + 10000;
      (function poll() {
        const match = trailingPrompts.exec(state.text);
        if (match) {
          answers.push(state.text.slice(0, match.index).replace(/\n$/, ''));
          prompts.push(match[0]);
          return setImmediate(next);
        }
        if (Date.now() > deadline) return reject(new Error(`no prompt after: ${JSON.stringify(state.text)}`));
        setTimeout(poll, 2);
      })();
    };
    // The first prompt is already there.
    setImmediate(next);
  });
}

// A fresh server typed `lines`; its answers.
async function answers(lines, options) {
  const state = start(options);
  const result = await type(state, lines.slice());
  state.server.close();
  return result.answers;
}

module.exports = { start, type, answers };
