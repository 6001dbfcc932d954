'use strict';

// The part of acorn's interface that the runtime's modules use, over the engine's own parser
// (reached through the contextify binding). Trees are the engine's ESTree-like ones; every node
// carries `start` and `end` offsets into the whole input in place of the engine's locations.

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

// The offset of the engine's error position (1-based line, 0-based column counted in code
// points) in `text`.
function errorOffset(text, err) {
  const starts = lineStarts(text);
  const line = Math.min(Math.max(err.lineNumber | 0, 1), starts.length);
  let offset = starts[line - 1];
  for (let n = err.columnNumber | 0; n > 0 && offset < text.length; n--) {
    const c = text.charCodeAt(offset);
    const next = text.charCodeAt(offset + 1);
    offset += c >= 0xd800 && c < 0xdc00 && next >= 0xdc00 && next < 0xe000 ? 2 : 1;
  }
  return offset;
}

// The parse tree of `text`, or the offset at which the engine gave up.
function tryParse(text) {
  try {
    return { tree: engineParse(text) };
  } catch (err) {
    if (!(err instanceof SyntaxError)) throw err;
    return { offset: errorOffset(text, err), message: err.message };
  }
}

// Replaces the engine's locations by offsets shifted by `shift`.
function setOffsets(node, shift) {
  if (Array.isArray(node)) {
    for (const child of node) setOffsets(child, shift);
    return;
  }
  if (node === null || typeof node !== 'object') return;
  if (typeof node.type === 'string' && Array.isArray(node.range)) {
    node.start = node.range[0] + shift;
    node.end = node.range[1] + shift;
    delete node.range;
    delete node.loc;
  }
  for (const key of Object.keys(node)) setOffsets(node[key], shift);
}

function syntaxError(message, input, pos) {
  const starts = lineStarts(input);
  let line = starts.length;
  while (starts[line - 1] > pos) line--;
  const err = new SyntaxError(`${message} (${line}:${pos - starts[line - 1]})`);
  err.pos = pos;
  err.loc = { line, column: pos - starts[line - 1] };
  // Where the scan stopped: past the token at `pos`.
  const token = /^(?:[\w$]+|\s*$|[^])/.exec(input.slice(pos))[0];
  err.raisedAt = pos + (token.trim() === '' ? 0 : token.length);
  return err;
}

// The expression that `text` starts with, when the first `end` characters hold exactly one.
function parsePrefix(text, end) {
  const { tree } = tryParse(`(${text.slice(0, Math.max(end, 0))}\n)`);
  if (tree === undefined || tree.body.length !== 1 || tree.body[0].type !== 'ExpressionStatement')
    return undefined;
  return tree.body[0].expression;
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
      setOffsets(expression, pos - 1);
      return expression;
    }
  }
  if (first === undefined) throw syntaxError('Unexpected token', input, input.length);
  throw syntaxError(first.message, input, pos + Math.max(first.offset - 1, 0));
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
  parseExpressionAt,
};
