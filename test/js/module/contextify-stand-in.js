// A stand-in contextify binding for the shell: scripts compile through the shell's parser and run
// with the shell's evaluate, contexts are marked sandboxes, and every call is recorded so tests
// can see the positional arguments the vm module hands over.
'use strict';

const calls = [];
const contexts = new WeakMap();

// Direct eval inside `with` lets code read the sandbox's properties as free names.
// eslint-disable-next-line no-new-func
const runWithSandbox = new Function('__sandbox', '__code', 'with (__sandbox) return eval(__code);');

class ContextifyScript {
  constructor(...args) {
    calls.push(['new', ...args]);
    const [code, filename, lineOffset = 0] = args;
    Reflect.parse(code, { source: filename, line: lineOffset + 1 });
    this.code = code;
    this.filename = filename;
    this.lineOffset = lineOffset;
  }

  runInThisContext(...args) {
    calls.push(['runInThisContext', ...args]);
    if (binding.onRun) binding.onRun();
    return evaluate(this.code, { fileName: this.filename, lineNumber: this.lineOffset + 1 });
  }

  runInContext(sandbox, ...args) {
    calls.push(['runInContext', sandbox, ...args]);
    if (binding.onRun) binding.onRun();
    return runWithSandbox(sandbox, this.code);
  }

  createCachedData() {
    return new Uint8Array(0);
  }
}

const binding = Object.assign(process.binding('contextify'), {
  ContextifyScript,
  makeContext(...args) {
    calls.push(['makeContext', ...args]);
    contexts.set(args[0], args.slice(1));
  },
  isContext: (object) => contexts.has(object),
  compileFunction(...args) {
    calls.push(['compileFunction', ...args]);
    const [code, , , , , , , extensions, params = []] = args;
    return runWithSandbox(Object.assign({}, ...extensions),
                          `(function (${params.join(', ')}) {${code}\n})`);
  },
  calls,
  contextArgs: (sandbox) => contexts.get(sandbox),
  onRun: null,
});

try {
  process.binding('config');
} catch (e) {
  harness.addBinding('config', {});
}

module.exports = binding;
