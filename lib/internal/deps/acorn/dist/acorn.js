'use strict';

// The part of acorn's interface that the runtime's modules use, over the engine's own parser
// (reached through the contextify binding). Trees are the engine's ESTree-like ones; every node
// gains `start` and `end` offsets into the parsed text.

const { parse: engineParse } = process.binding('contextify');

function lineStarts(text) {
  const starts = [0];
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 10 || (c === 13 && text.charCodeAt(i + 1) !== 10) || c === 0x2028 || c === 0x2029)
      starts.push(i + 1);
  }
  return starts;
}

// Adds offsets (shifted by `base`) to every node that carries a location.
function addOffsets(node, starts, base) {
  if (Array.isArray(node)) {
    for (const child of node) addOffsets(child, starts, base);
    return;
  }
  if (node === null || typeof node !== 'object') return;
  if (node.loc && typeof node.type === 'string') {
    node.start = base + starts[node.loc.start.line - 1] + node.loc.start.column;
    node.end = base + starts[node.loc.end.line - 1] + node.loc.end.column;
  }
  for (const key of Object.keys(node)) {
    if (key !== 'loc') addOffsets(node[key], starts, base);
  }
}

function tryParse(text) {
  try {
    return engineParse(text);
  } catch (err) {
    if (err instanceof SyntaxError) return undefined;
    throw err;
  }
}

function syntaxError(message, input, pos) {
  const err = new SyntaxError(message);
  err.pos = pos;
  // Where the scan stopped: past the word at `pos`, or one character on.
  const word = /^[\w$]+/.exec(input.slice(pos));
  err.raisedAt = pos + (word ? word[0].length : 1);
  return err;
}

// The longest prefix of `text` that parses as a program. The engine's parser reports no
// position for its errors, so prefixes are tried from the longest down, first at line ends.
function parseLongestPrefix(text) {
  const whole = tryParse(text);
  if (whole !== undefined) return { tree: whole, length: text.length };
  for (let end = text.lastIndexOf('\n'); end > 0; end = text.lastIndexOf('\n', end - 1)) {
    const tree = tryParse(text.slice(0, end));
    if (tree !== undefined && tree.body.length !== 0) return { tree, length: end };
  }
  const firstLineEnd = text.indexOf('\n') === -1 ? text.length : text.indexOf('\n');
  for (let end = Math.min(firstLineEnd, 3000); end > 0; end--) {
    const tree = tryParse(text.slice(0, end));
    if (tree !== undefined && tree.body.length !== 0) return { tree, length: end };
  }
  return undefined;
}

// Parses one expression starting at offset `pos` of `input` and ignores what follows it.
function parseExpressionAt(input, pos = 0) {
  input = String(input);
  const text = input.slice(pos);
  const lead = /^\s*/.exec(text)[0].length;
  const found = parseLongestPrefix(text);
  if (found === undefined || found.tree.body[0].type !== 'ExpressionStatement')
    throw syntaxError('Unexpected token', input, pos + lead);
  const statement = found.tree.body[0];
  addOffsets(statement, lineStarts(text), pos);
  // Like acorn, a parenthesised expression's range is that of its inside.
  return statement.expression;
}

const idStart = /[$_\p{ID_Start}]/u;
const idContinue = /[$\u200c\u200d\p{ID_Continue}]/u;

function isIdentifierStart(code, astral) {
  if (code < 65) return code === 36;
  if (code < 91) return true;
  if (code < 97) return code === 95;
  if (code < 123) return true;
  if (code <= 0xffff) return code >= 0xaa && idStart.test(String.fromCharCode(code));
  if (astral === false) return false;
  return idStart.test(String.fromCodePoint(code));
}

function isIdentifierChar(code, astral) {
  if (code < 48) return code === 36;
  if (code < 58) return true;
  if (code < 65) return false;
  if (code < 91) return true;
  if (code < 97) return code === 95;
  if (code < 123) return true;
  if (code <= 0xffff) return code >= 0xaa && idContinue.test(String.fromCharCode(code));
  if (astral === false) return false;
  return idContinue.test(String.fromCodePoint(code));
}

module.exports = {
  isIdentifierChar,
  isIdentifierStart,
  parseExpressionAt,
};
