'use strict';

// The part of acorn's interface that the runtime's modules use, over the engine's own parser
// (reached through the contextify binding). The engine's trees are turned into acorn's: its
// node types, and `start`/`end` offsets that run from a node's first token to its last, the
// keywords and parentheses included where the engine leaves them out.

const { parse: engineParse } = process.binding('contextify');

// Offsets where the lines of `text` start; the engine counts CR LF, CR, LF, U+2028 and U+2029.
function lineStarts(text) {
  const starts = [0];
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 10 || (c === 13 && text.charCodeAt(i + 1) !== 10) || c === 0x2028 || c === 0x2029)
      starts.push(i + 1);
  }
  return starts;
}

// The offset in `text` of the engine's error position (1-based line, 0-based column in UTF-16
// units).
function errorOffset(text, err) {
  const starts = lineStarts(text);
  const line = Math.min(Math.max(err.lineNumber | 0, 1), starts.length);
  return Math.min(starts[line - 1] + Math.max(err.columnNumber | 0, 0), text.length);
}

// The engine's tree of `text`, or the offset at which the engine gave up.
function tryParse(text) {
  try {
    return { tree: engineParse(text) };
  } catch (err) {
    if (!(err instanceof SyntaxError)) throw err;
    return { offset: errorOffset(text, err), message: err.message };
  }
}

function syntaxError(message, input, pos, raisedAt) {
  const starts = lineStarts(input);
  let line = starts.length;
  while (starts[line - 1] > pos) line--;
  const err = new SyntaxError(`${message} (${line}:${pos - starts[line - 1]})`);
  err.pos = pos;
  err.loc = { line, column: pos - starts[line - 1] };
  err.raisedAt = raisedAt;
  return err;
}

// ----- Scanning the text between nodes ---------------------------------------------------------

const isSpace = (c) => c === 32 || (c >= 9 && c <= 13) || c === 0xa0 || c === 0xfeff ||
                       c === 0x2028 || c === 0x2029 || (c >= 0x2000 && c <= 0x200a) ||
                       c === 0x1680 || c === 0x202f || c === 0x205f || c === 0x3000;
const isWordCode = (c) => (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) ||
                          c === 36 || c === 95 || c > 0x7f;

// The offset before white space and block comments that end at `pos`.
function skipBack(text, pos) {
  for (;;) {
    while (pos > 0 && isSpace(text.charCodeAt(pos - 1))) pos--;
    if (pos < 2 || text[pos - 1] !== '/' || text[pos - 2] !== '*') return pos;
    const open = text.lastIndexOf('/*', pos - 3);
    if (open < 0) return pos;
    pos = open;
  }
}

// The offset after white space and comments that start at `pos`.
function skipForward(text, pos) {
  for (;;) {
    while (pos < text.length && isSpace(text.charCodeAt(pos))) pos++;
    if (text[pos] !== '/') return pos;
    if (text[pos + 1] === '*') {
      const close = text.indexOf('*/', pos + 2);
      if (close < 0) return pos;
      pos = close + 2;
    } else if (text[pos + 1] === '/') {
      while (pos < text.length && !/[\n\r\u2028\u2029]/.test(text[pos])) pos++;
    } else {
      return pos;
    }
  }
}

// The start of `word` when it ends at `pos` (after skipping back over white space), else -1.
function wordBefore(text, pos, word) {
  const end = skipBack(text, pos);
  const start = end - word.length;
  if (start < 0 || text.slice(start, end) !== word) return -1;
  if (word !== '*' && start > 0 && isWordCode(text.charCodeAt(start - 1))) return -1;
  return start;
}

// Parentheses that text not covered by any child holds; comments do not count.
function parenBalance(text, start, end, kids) {
  let open = 0;
  let close = 0;
  const count = (from, to) => {
    if (to <= from) return;
    const gap = text.slice(from, to).replace(/\/\*[^]*?\*\/|\/\/[^\n\r\u2028\u2029]*/g, '');
    for (let i = 0; i < gap.length; i++) {
      if (gap[i] === '(') {
        open++;
      } else if (gap[i] === ')') {
        if (open > 0) open--;
        else close++;
      }
    }
  };
  let at = start;
  for (const child of kids) {
    count(at, child.start);
    at = Math.max(at, child.end);
  }
  count(at, end);
  return { open, close };
}

// ----- Nodes --------------------------------------------------------------------------------

const { children, isNode } = require('internal/deps/acorn/dist/walk');

// Makes the range of `node` run from its first token to its last: it holds its children, and
// parentheses around a first or last child that the engine left out.
function settle(text, node) {
  const kids = children(node);
  let start = node.start;
  let end = node.end;
  for (const child of kids) {
    if (!(start <= child.start)) start = child.start;
    if (!(end >= child.end)) end = child.end;
  }
  if (start === undefined) start = end = 0;
  const { open, close } = parenBalance(text, start, end, kids);
  for (let n = 0; n < close; n++) {
    const before = skipBack(text, start);
    if (text[before - 1] !== '(') break;
    start = before - 1;
  }
  for (let n = 0; n < open; n++) {
    const after = skipForward(text, end);
    if (text[after] !== ')') break;
    end = after + 1;
  }
  node.start = start;
  node.end = end;
  return node;
}

function node(type, start, end, props) {
  return Object.assign({ type, start, end }, props);
}

// ----- From the engine's tree to acorn's --------------------------------------------------------

// Literal values that a JSON copy of the engine's tree cannot hold arrive as marker objects.
function literal(text, n) {
  const out = node('Literal', n.start, n.end, { value: n.value, raw: text.slice(n.start, n.end) });
  const special = n.value !== null && typeof n.value === 'object' ? n.value.zelkLiteral : undefined;
  if (special === undefined) return out;
  if (special === 'regexp') {
    out.regex = { pattern: n.value.pattern, flags: n.value.flags };
    try {
      out.value = new RegExp(n.value.pattern, n.value.flags);
    } catch (e) {
      out.value = null;
    }
  } else if (special === 'bigint') {
    out.value = BigInt(n.value.digits);
    out.bigint = n.value.digits;
  } else {
    out.value = Number(n.value.number);
  }
  return out;
}

// The end of the template text that starts at `pos`: at the next unescaped "`" or "${".
function templateTextEnd(text, pos) {
  while (pos < text.length) {
    const c = text[pos];
    if (c === '\\') {
      pos += 2;
    } else if (c === '`' || (c === '$' && text[pos + 1] === '{')) {
      return pos;
    } else {
      pos++;
    }
  }
  return pos;
}

// A template from "`" at `start`, with its expressions (already converted).
function template(text, start, expressions, cooked) {
  const quasis = [];
  let at = start + 1;
  for (let i = 0; i <= expressions.length; i++) {
    const end = templateTextEnd(text, at);
    const raw = text.slice(at, end);
    const tail = i === expressions.length;
    quasis.push(node('TemplateElement', at, end, { value: { raw, cooked: cooked[i] }, tail }));
    if (tail) return node('TemplateLiteral', start, end + 1, { quasis, expressions });
    // Past the "}" that closes the substitution (and any parentheses around its expression).
    at = skipForward(text, expressions[i].end);
    while (text[at] === ')') at = skipForward(text, at + 1);
    if (text[at] === '}') at++;
  }
  return undefined;
}

class Converter {
  constructor(text) {
    this.text = text;
  }

  list(items, pattern) {
    return items.map((item) => (item === null ? null : this.convert(item, pattern)));
  }

  convert(n, pattern = false) {
    if (n === null || n === undefined) return null;
    const out = this.shape(n, pattern);
    return out.type === 'Literal' || out.type === 'TemplateElement' ? out : settle(this.text, out);
  }

  // The name of an identifier the engine gave no position: it ends at `end`, or it is the first
  // occurrence at or after `from`.
  identifier(n, { end, from }) {
    const name = n.name;
    let start;
    if (end !== undefined) {
      start = end - name.length;
    } else {
      start = this.text.indexOf(name, from);
      if (start < 0) start = from;
    }
    return node('Identifier', start, start + name.length, { name });
  }

  key(n) {
    if (n.type === 'ComputedName') return { key: this.convert(n.name), computed: true };
    if (n.type === 'Identifier' && n.name[0] === '#') {
      return {
        key: node('PrivateIdentifier', n.start, n.end, { name: n.name.slice(1) }),
        computed: false,
      };
    }
    return { key: this.convert(n), computed: false };
  }

  // Widens a method's range over its modifiers ("static", "async", "*", "get", "set").
  modifiers(start, { isStatic, isAsync, generator, kind }) {
    const steps = [];
    if (kind === 'get' || kind === 'set') steps.push(kind);
    if (generator) steps.push('*');
    if (isAsync) steps.push('async');
    if (isStatic) steps.push('static');
    for (const word of steps) {
      const at = wordBefore(this.text, start, word);
      if (at >= 0) start = at;
    }
    return start;
  }

  // A function; methods have their value start at the parameters, as acorn's.
  func(type, n, { method = false, start: forcedStart } = {}) {
    const params = n.params.map((p, i) => {
      const param = this.convert(p, true);
      const dflt = n.defaults && n.defaults[i];
      if (!dflt) return param;
      const right = this.convert(dflt);
      return settle(this.text, node('AssignmentPattern', param.start, right.end, {
        left: param, right,
      }));
    });
    if (n.rest) {
      const argument = this.convert(n.rest, true);
      const dots = skipBack(this.text, argument.start) - 3;
      params.push(node('RestElement', this.text.startsWith('...', dots) ? dots : argument.start,
                       argument.end, { argument }));
    }
    let start = n.start;
    let id = null;
    if (!method && n.id && type !== 'ArrowFunctionExpression') {
      id = node('Identifier', n.start, n.start + n.id.name.length, { name: n.id.name });
    }
    if (method) {
      start = forcedStart;
    } else if (type !== 'ArrowFunctionExpression') {
      // The engine starts a function at its name or its "*"; acorn at "async" or "function".
      let at = start;
      if (n.generator && this.text[at] !== '*') {
        const star = wordBefore(this.text, at, '*');
        if (star >= 0) at = star;
      }
      const keyword = this.text.startsWith('function', at) ? at :
        wordBefore(this.text, at, 'function');
      if (keyword >= 0) {
        start = keyword;
        const async = n.async ? wordBefore(this.text, keyword, 'async') : -1;
        if (async >= 0) start = async;
      }
    }
    const body = this.convert(n.body);
    return node(type, start, n.end, {
      id, params, body,
      generator: !!n.generator, async: !!n.async, expression: !!n.expression,
    });
  }

  // A method's value: its function from the "(" after the key.
  methodValue(fn, keyEnd) {
    let paren = skipForward(this.text, keyEnd);
    if (this.text[paren] === ']') paren = skipForward(this.text, paren + 1);
    return this.func('FunctionExpression', fn, { method: true, start: paren });
  }

  classBody(members, from, end) {
    const brace = this.text.indexOf('{', skipForward(this.text, from));
    const body = members.map((m) => this.classMember(m));
    return node('ClassBody', brace < 0 ? from : brace, end, { body });
  }

  classMember(m) {
    if (m.type === 'StaticClassBlock') {
      const block = this.convert(m.body);
      const at = wordBefore(this.text, block.start, 'static');
      return node('StaticBlock', at >= 0 ? at : m.start, block.end, { body: block.body });
    }
    const { key, computed } = this.key(m.name);
    if (m.type === 'ClassField') {
      const keyStart = computed ? m.name.start : key.start;
      const at = wordBefore(this.text, keyStart, 'static');
      return node('PropertyDefinition', at >= 0 ? at : keyStart, m.end, {
        key, computed, static: at >= 0, value: this.convert(m.init),
      });
    }
    // ClassMethod
    const fn = m.body;
    let kind = m.kind;
    if (kind === 'method' && !m.static && !computed && key.type === 'Identifier' &&
        key.name === 'constructor') {
      kind = 'constructor';
    }
    const start = this.modifiers(m.start, {
      isStatic: m.static, isAsync: fn.async, generator: fn.generator, kind,
    });
    return node('MethodDefinition', start, m.end, {
      key, computed, kind, static: !!m.static, value: this.methodValue(fn, m.name.end),
    });
  }

  property(p, pattern) {
    if (p.type === 'SpreadExpression') {
      const argument = this.convert(p.expression, pattern);
      return node(pattern ? 'RestElement' : 'SpreadElement', p.start, p.end, { argument });
    }
    if (p.type === 'PrototypeMutation') {
      const quoted = /^['"]/.test(this.text[p.start]);
      const key = quoted ?
        literal(this.text, { start: p.start, end: p.start + 11, value: '__proto__' }) :
        node('Identifier', p.start, p.start + 9, { name: '__proto__' });
      return node('Property', p.start, p.end, {
        key, value: this.convert(p.value), kind: 'init',
        method: false, shorthand: false, computed: false,
      });
    }
    const { key, computed } = this.key(p.key);
    const fn = p.value;
    if (p.method || p.kind === 'get' || p.kind === 'set') {
      const start = this.modifiers(p.start, {
        isAsync: fn.async, generator: fn.generator, kind: p.kind,
      });
      return node('Property', start, p.end, {
        key, computed, kind: p.kind, method: !!p.method, shorthand: false,
        value: this.methodValue(fn, p.key.end),
      });
    }
    const value = this.convert(p.value, pattern);
    const shorthand = !!p.shorthand || (value.type === 'AssignmentPattern' &&
                                         value.left.start === p.key.start && !computed);
    return node('Property', p.start, p.end, {
      key, computed, kind: 'init', method: false, shorthand, value,
    });
  }

  shape(n, pattern) {
    const text = this.text;
    switch (n.type) {
      case 'Program':
        return node('Program', 0, text.length, { body: this.list(n.body), sourceType: 'script' });
      case 'Literal':
        if (typeof n.value === 'string' && text[n.start] === '`') {
          return template(text, n.start, [], [n.value]);
        }
        return literal(text, n);
      case 'TemplateLiteral': {
        const expressions = [];
        const cooked = [];
        n.elements.forEach((e, i) => {
          if (i % 2 === 0) cooked.push(e.value);
          else expressions.push(this.convert(e));
        });
        return template(text, n.elements[0].start, expressions, cooked);
      }
      case 'TaggedTemplate': {
        const [site, ...rest] = n.arguments;
        const quasi = template(text, site.start, rest.map((e) => this.convert(e)), site.cooked);
        return node('TaggedTemplateExpression', n.start, n.end, {
          tag: this.convert(n.callee), quasi,
        });
      }
      case 'UnaryExpression':
        if (n.operator === 'await') {
          return node('AwaitExpression', n.start, n.end, { argument: this.convert(n.argument) });
        }
        break;
      case 'FunctionDeclaration':
      case 'FunctionExpression':
      case 'ArrowFunctionExpression':
        return this.func(n.type, n);
      case 'ClassStatement':
      case 'ClassExpression': {
        const id = n.id ? this.convert(n.id) : null;
        const superClass = this.convert(n.superClass);
        const from = superClass ? superClass.end : id ? id.end : n.start + 5;
        return node(n.type === 'ClassStatement' ? 'ClassDeclaration' : 'ClassExpression',
                    n.start, n.end, { id, superClass, body: this.classBody(n.body, from, n.end) });
      }
      case 'ObjectExpression':
      case 'ObjectPattern':
        return node(n.type, n.start, n.end, {
          properties: n.properties.map((p) => this.property(p, n.type === 'ObjectPattern')),
        });
      case 'ArrayPattern':
        return node('ArrayPattern', n.start, n.end, { elements: this.list(n.elements, true) });
      case 'SpreadExpression': {
        const argument = this.convert(n.expression, pattern);
        return node(pattern ? 'RestElement' : 'SpreadElement', n.start, n.end, { argument });
      }
      case 'AssignmentExpression': {
        const left = this.convert(n.left, true);
        const right = this.convert(n.right);
        if (pattern && n.operator === '=') {
          return node('AssignmentPattern', n.start, n.end, { left, right });
        }
        return node('AssignmentExpression', n.start, n.end, { operator: n.operator, left, right });
      }
      case 'VariableDeclarator':
        return node(n.type, n.start, n.end, {
          id: this.convert(n.id, true), init: this.convert(n.init),
        });
      case 'CatchClause':
        return node(n.type, n.start, n.end, {
          param: this.convert(n.param, true), body: this.convert(n.body),
        });
      case 'ForInStatement':
      case 'ForOfStatement': {
        const out = node(n.type, n.start, n.end, {
          left: this.convert(n.left, true), right: this.convert(n.right), body: this.convert(n.body),
        });
        if (n.type === 'ForOfStatement') {
          out.await = /^for\s*await\b/.test(text.slice(n.start, n.start + 40));
        }
        return out;
      }
      case 'MemberExpression':
      case 'OptionalMemberExpression': {
        const object = this.convert(n.object);
        const property = n.computed ? this.convert(n.property) :
          n.property.name[0] === '#' ?
            node('PrivateIdentifier', n.end - n.property.name.length, n.end,
                 { name: n.property.name.slice(1) }) :
            this.identifier(n.property, { end: n.end });
        return node('MemberExpression', n.start, n.end, {
          object, property, computed: !!n.computed,
          optional: n.type === 'OptionalMemberExpression',
        });
      }
      case 'CallExpression':
      case 'OptionalCallExpression':
        return node('CallExpression', n.start, n.end, {
          callee: this.convert(n.callee), arguments: this.list(n.arguments),
          optional: n.type === 'OptionalCallExpression',
        });
      case 'OptionalExpression':
        return node('ChainExpression', n.start, n.end, { expression: this.convert(n.expression) });
      case 'CallImport':
        return node('ImportExpression', n.start, n.end, { source: this.convert(n.arguments[0]) });
      case 'LabeledStatement':
        return node(n.type, n.start, n.end, {
          label: this.identifier(n.label, { from: n.start }), body: this.convert(n.body),
        });
      case 'BreakStatement':
      case 'ContinueStatement':
        return node(n.type, n.start, n.end, {
          label: n.label ?
            this.identifier(n.label, { from: n.start + (n.type === 'BreakStatement' ? 5 : 8) }) :
            null,
        });
      case 'SwitchStatement':
        return node(n.type, n.start, n.end, {
          discriminant: this.convert(n.discriminant), cases: this.list(n.cases),
        });
      case 'Identifier':
        if (n.start === undefined) return this.identifier(n, { from: 0 });
        break;
    }
    // Everything else has acorn's shape already; only its children are converted.
    const out = {};
    for (const key of Object.keys(n)) {
      const value = n[key];
      if (Array.isArray(value)) {
        out[key] = value.map((v) => (isEngineNode(v) ? this.convert(v, pattern) : v));
      } else {
        out[key] = isEngineNode(value) ? this.convert(value, pattern) : value;
      }
    }
    return out;
  }
}

function isEngineNode(value) {
  return value !== null && typeof value === 'object' && typeof value.type === 'string';
}

// Replaces the engine's locations by offsets shifted by `shift`.
function setOffsets(n, shift) {
  if (Array.isArray(n)) {
    for (const child of n) setOffsets(child, shift);
    return;
  }
  if (n === null || typeof n !== 'object') return;
  if (typeof n.type === 'string') {
    if (Array.isArray(n.range)) {
      n.start = n.range[0] + shift;
      n.end = n.range[1] + shift;
    }
    delete n.range;
    delete n.loc;
  }
  for (const key of Object.keys(n)) setOffsets(n[key], shift);
}

function shiftOffsets(n, shift) {
  if (Array.isArray(n)) {
    for (const child of n) shiftOffsets(child, shift);
    return;
  }
  if (n === null || typeof n !== 'object') return;
  if (isNode(n)) {
    n.start += shift;
    n.end += shift;
  }
  for (const key of Object.keys(n)) {
    if (key !== 'value' || isNode(n[key])) shiftOffsets(n[key], shift);
  }
}

// acorn's tree of the engine's tree of `text`.
function toAcorn(tree, text) {
  setOffsets(tree, 0);
  return new Converter(text).convert(tree);
}

// parse(text, { ecmaVersion }): the program's tree. The engine reads the syntax of its own
// version whatever the option asks for.
function parse(input, options) {
  const text = String(input);
  const result = tryParse(text);
  if (result.tree === undefined) {
    throw syntaxError(result.message, text, result.offset, result.offset);
  }
  return toAcorn(result.tree, text);
}

// The offset of the SyntaxError that parse() would throw for `input`, or undefined when it
// parses: for callers that want only where the parser gave up, without the tree or the error.
function syntaxErrorOffset(input) {
  return tryParse(String(input)).offset;
}

// The expression that `text` starts with, when the first `end` characters hold exactly one.
function parsePrefix(text, end) {
  const wrapped = `(${text.slice(0, Math.max(end, 0))}\n)`;
  const { tree } = tryParse(wrapped);
  if (tree === undefined || tree.body.length !== 1 || tree.body[0].type !== 'ExpressionStatement')
    return undefined;
  return toAcorn(tree, wrapped).body[0].expression;
}

// Parses one expression starting at offset `pos` of `input` and ignores what follows it.
// Inside an opened bracket the engine stops where the expression ends and reports that place;
// the text before it is then parsed on its own. A text that closes "(" itself, or whose end the
// engine finds only past a stray ")", is read inside "[" instead.
function parseExpressionAt(input, pos = 0) {
  input = String(input);
  const text = input.slice(pos);
  let first;
  for (const open of ['(', '[']) {
    const stop = tryParse(open + text);
    if (stop.tree !== undefined) continue;
    if (first === undefined) first = stop;
    const expression = parsePrefix(text, stop.offset - 1);
    if (expression !== undefined) {
      shiftOffsets(expression, pos - 1);
      return expression;
    }
  }
  if (first === undefined) throw syntaxError('Unexpected token', input, input.length, input.length);
  const at = pos + Math.max(first.offset - 1, 0);
  // Where the scan stopped: past the token at `at`.
  const token = /^(?:[\w$]+|\s*$|[^])/.exec(input.slice(at))[0];
  throw syntaxError(first.message, input, at, at + (token.trim() === '' ? 0 : token.length));
}

const idStart = /[$_\p{ID_Start}]/u;
const idContinue = /[$\u200c\u200d\p{ID_Continue}]/u;

// Code points beyond ASCII by their Unicode properties; astral ones only when `astral` allows.
function isNonAsciiIdentifierCode(code, astral, pattern) {
  if (code <= 0xffff) return code >= 0xaa && pattern.test(String.fromCharCode(code));
  return astral !== false && pattern.test(String.fromCodePoint(code));
}

function isIdentifierStart(code, astral) {
  if (code < 65) return code === 36;
  if (code < 91) return true;
  if (code < 97) return code === 95;
  if (code < 123) return true;
  return isNonAsciiIdentifierCode(code, astral, idStart);
}

function isIdentifierChar(code, astral) {
  if (code < 58) return code >= 48 || code === 36;
  if (code < 123) return isIdentifierStart(code, astral);
  return isNonAsciiIdentifierCode(code, astral, idContinue);
}

module.exports = {
  isIdentifierChar,
  isIdentifierStart,
  parse,
  parseExpressionAt,
  syntaxErrorOffset,
};
