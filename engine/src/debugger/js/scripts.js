// Scripts as the protocol names them. A script id is the engine layer's id of the compiled
// script when the layer knows it (so that stack traces, exceptions and profiles agree), else a
// fresh one; every session sees the same id for one source.
'use strict';

// ScriptSource id (Debugger.Source.id, SavedFrame's source id) -> protocol script id.
const scriptIdBySource = new Map();
const takenScriptIds = new Set();

function assignScriptId(sourceId, layerId) {
  let id = scriptIdBySource.get(sourceId);
  if (id !== undefined) return id;
  if (!layerId || takenScriptIds.has(layerId)) layerId = host.newScriptId();
  takenScriptIds.add(layerId);
  scriptIdBySource.set(sourceId, layerId);
  return layerId;
}

function scriptIdOfSourceId(sourceId, layerId) {
  return assignScriptId(sourceId, layerId);
}

// The URL frontends see: none for code made by eval, the Function constructor or evaluation.
function protocolURL(source) {
  if (source.displayURL) return source.displayURL;
  const type = source.introductionType;
  if (type === 'eval' || type === 'Function' || type === 'debugger eval' ||
      type === 'javascriptURL') {
    return '';
  }
  const url = source.url;
  return url && url !== 'debugger eval code' ? url : '';
}

function isInternalSource(source) {
  const url = source.url;
  return typeof url === 'string' && url.startsWith(kInternalURLPrefix);
}

function scriptIdOfSource(source) {
  const url = protocolURL(source);
  return assignScriptId(source.id, url ? host.scriptIdFor(url, source.startLine) : 0);
}

// A source's text; the layer's copy when the engine kept none.
function sourceText(source) {
  let text;
  try {
    text = source.text;
  } catch (e) {
    text = undefined;
  }
  if (typeof text === 'string' && text !== '[no source]') return text;
  const layerText = host.scriptSource(scriptIdOfSource(source));
  return typeof layerText === 'string' ? layerText : '';
}

// 40 hexadecimal digits identifying a text (five 32-bit FNV-1a sums with different seeds).
function textHash(text) {
  const seeds = [0x811c9dc5, 0x01000193, 0x9e3779b9, 0x7f4a7c15, 0x85ebca6b];
  let out = '';
  for (const seed of seeds) {
    let h = seed >>> 0;
    for (let i = 0; i < text.length; i++) {
      h ^= text.charCodeAt(i);
      h = Math.imul(h, 0x01000193) >>> 0;
    }
    out += h.toString(16).padStart(8, '0');
  }
  return out;
}

// Where each line of `text` starts.
function lineStarts(text) {
  const starts = [0];
  for (let i = 0; i < text.length; i++) {
    if (text.charCodeAt(i) === 10) starts.push(i + 1);
  }
  return starts;
}

// The UTF-16 offset of a 1-based line and 0-based column of a source's text.
function offsetOf(starts, line, column) {
  const start = starts[Math.max(0, Math.min(line - 1, starts.length - 1))];
  return start + column;
}

Object.assign(Session.prototype, {
  scriptIdOfScript(script) {
    const source = script.source;
    return source ? String(this.rememberSource(source)) : null;
  },

  rememberSource(source) {
    const id = scriptIdOfSource(source);
    if (!this.sources.has(String(id))) this.sources.set(String(id), source);
    return id;
  },

  sourceById(scriptId) {
    const source = this.sources.get(scriptId);
    if (!source) throw serverError(`No script for id: ${scriptId}`);
    return source;
  },

  // Debugger.scriptParsed for a source, once per session.
  reportSource(source, global) {
    if (isInternalSource(source) || this.reported.has(source.id)) return false;
    this.reported.add(source.id);
    const scriptId = String(this.rememberSource(source));
    const text = sourceText(source);
    const starts = lineStarts(text);
    const startLine = Math.max(0, (source.startLine || 1) - 1);
    const contextId = this.contextIdOfGlobal(global);
    const record = contexts.get(contextId);
    const params = {
      scriptId,
      url: protocolURL(source),
      startLine,
      startColumn: 0,
      endLine: startLine + starts.length - 1,
      endColumn: text.length - starts[starts.length - 1],
      executionContextId: contextId,
      hash: textHash(text),
    };
    if (record && record.auxData) {
      try {
        params.executionContextAuxData = JSON.parse(record.auxData);
      } catch (e) {
        // left out
      }
    }
    params.isLiveEdit = false;
    params.sourceMapURL = source.sourceMapURL || '';
    params.hasSourceURL = !!source.displayURL;
    params.isModule = source.introductionType === 'importedModule';
    params.length = text.length;
    this.notify('Debugger.scriptParsed', params);
    return true;
  },
});
