// The protocol the back end serves, declared once: each domain, type, command and event is
// defined here or by the domain files that follow with the declaration frontends read from
// /json/protocol, and each command with the handler that answers it. The dispatcher checks a
// request's parameters against the same declaration, and the build writes the description that
// /json/protocol serves by running these files (describeProtocol), so the two cannot disagree.
//
// A field is declared by a type text, or by {type, description, enum} when it needs more:
//   'string', 'integer', 'number', 'boolean', 'object', 'array', 'any'   the protocol's types
//   'RemoteObject', 'Runtime.RemoteObject'   a declared type, of this domain or named in full
//   'Location[]'   an array of that type;   '?string'   an optional field
// Fields are given as an object of name -> declaration, in the order they are described.
'use strict';

class ProtocolError {
  constructor(code, message, data) {
    this.code = code;
    this.message = message;
    this.data = data;
  }
}

function serverError(message) {
  return new ProtocolError(-32000, message);
}

const kPrimitiveTypes = new Set(['string', 'integer', 'number', 'boolean', 'object', 'array',
  'any']);

// domain name -> { name, description, experimental, types: Map, commands: Map, events: Map }
const domains = new Map();
// Full command name -> { declaration, handler }.
const methods = new Map();

function defineDomain(name, description, options = {}) {
  if (domains.has(name)) throw new Error(`the domain ${name} is defined twice`);
  domains.set(name, {
    name,
    description,
    experimental: !!options.experimental,
    types: new Map(),
    commands: new Map(),
    events: new Map(),
  });
}

// 'Debugger.paused' -> the Debugger domain and 'paused'.
function splitName(fullName) {
  const dot = fullName.indexOf('.');
  const domain = dot > 0 ? domains.get(fullName.slice(0, dot)) : undefined;
  if (!domain) throw new Error(`${fullName} names no defined domain`);
  return { domain, name: fullName.slice(dot + 1) };
}

// One field's declaration as {type, optional, description, enum, ref, items}: `ref` names the
// declared type in full, `items` is the element's declaration of an array.
function parseField(declaration, domainName) {
  const spec = typeof declaration === 'string' ? { type: declaration } : declaration;
  let text = spec.type;
  const field = { description: spec.description, enum: spec.enum, optional: false };
  if (text[0] === '?') {
    field.optional = true;
    text = text.slice(1);
  }
  const element = (typeText) => {
    if (kPrimitiveTypes.has(typeText)) return { type: typeText };
    return { type: 'ref', ref: typeText.includes('.') ? typeText : `${domainName}.${typeText}` };
  };
  if (text.endsWith('[]')) {
    field.type = 'array';
    field.items = element(text.slice(0, -2));
  } else {
    Object.assign(field, element(text));
  }
  return field;
}

function parseFields(fields, domainName) {
  const out = [];
  for (const name of Object.keys(fields || {})) {
    out.push(Object.assign({ name }, parseField(fields[name], domainName)));
  }
  return out;
}

// A type: {description, type, properties (fields), enum, items}.
function defineType(fullName, declaration) {
  const { domain, name } = splitName(fullName);
  const type = parseField(declaration.type, domain.name);
  type.description = declaration.description;
  type.enum = declaration.enum;
  if (declaration.properties) type.properties = parseFields(declaration.properties, domain.name);
  domain.types.set(name, type);
}

// A command: {description, parameters, returns, experimental}, answered by
// `handler(session, params, id)`, which returns the result object (undefined: an empty one),
// throws a ProtocolError, or returns kAnswerLater after arranging to answer `id` itself.
function defineMethod(fullName, declaration, handler) {
  const { domain, name } = splitName(fullName);
  if (methods.has(fullName)) throw new Error(`${fullName} is defined twice`);
  const command = {
    description: declaration.description,
    experimental: !!declaration.experimental,
    parameters: parseFields(declaration.parameters, domain.name),
    returns: parseFields(declaration.returns, domain.name),
  };
  domain.commands.set(name, command);
  methods.set(fullName, { command, domain: domain.name, handler });
}

// An event: {description, parameters}.
function defineEvent(fullName, declaration) {
  const { domain, name } = splitName(fullName);
  domain.events.set(name, {
    description: declaration.description,
    parameters: parseFields(declaration.parameters, domain.name),
  });
}

const kAnswerLater = Symbol('answer later');

// ----- Parameter checks -----

const kExpected = {
  string: 'string value expected',
  integer: 'integer value expected',
  number: 'double value expected',
  boolean: 'boolean value expected',
  object: 'object expected',
  array: 'array expected',
  any: 'value expected',
};

function hasType(value, type) {
  switch (type) {
    case 'string':
      return typeof value === 'string';
    case 'integer':
      return Number.isInteger(value);
    case 'number':
      return typeof value === 'number';
    case 'boolean':
      return typeof value === 'boolean';
    case 'object':
      return typeof value === 'object' && value !== null && !Array.isArray(value);
    case 'array':
      return Array.isArray(value);
    default:
      return value !== undefined;
  }
}

function resolveType(ref) {
  const { domain, name } = splitName(ref);
  const type = domain.types.get(name);
  if (!type) throw new Error(`${ref} is not defined`);
  return type;
}

// Adds the errors of `value` against a field's declaration to `errors`, under `path`.
function checkValue(value, field, path, errors, depth = 0) {
  let type = field;
  while (type.type === 'ref') type = resolveType(type.ref);
  if (!hasType(value, type.type)) {
    errors.push(`${path}: ${kExpected[type.type]}`);
    return;
  }
  if (depth > 32) return;
  if (type.type === 'array' && type.items) {
    value.forEach((item, index) => checkValue(item, type.items, `${path}.${index}`, errors,
      depth + 1));
  } else if (type.type === 'object' && type.properties) {
    checkFields(value, type.properties, `${path}.`, errors, depth + 1);
  }
}

function checkFields(object, fields, prefix, errors, depth = 0) {
  for (const field of fields) {
    const value = object[field.name];
    if (value === undefined && field.optional) continue;
    checkValue(value, field, `${prefix}${field.name}`, errors, depth);
  }
}

// Null when `params` match the command's parameters, else the errors' text
// ("path: message; ...").
function checkParams(params, command) {
  if (!hasType(params, 'object')) return 'params: object expected';
  const errors = [];
  checkFields(params, command.parameters, '', errors);
  return errors.length ? errors.join('; ') : null;
}

// ----- The description -----

// A reference as the description writes it: without the domain's name within its own domain.
function refText(ref, domainName) {
  return ref.startsWith(`${domainName}.`) ? ref.slice(domainName.length + 1) : ref;
}

// A declaration's type as the description writes it: "type" (with "items" and "enum") or
// "$ref".
function describeType(field, domainName) {
  if (field.type === 'ref') return { $ref: refText(field.ref, domainName) };
  const out = { type: field.type };
  if (field.enum) out.enum = field.enum;
  if (field.items) out.items = describeType(field.items, domainName);
  return out;
}

function describeFields(fields, domainName) {
  return fields.map((field) => {
    const out = { name: field.name };
    if (field.description) out.description = field.description;
    if (field.optional) out.optional = true;
    return Object.assign(out, describeType(field, domainName));
  });
}

// {name, description, experimental, parameters, returns} of a command or an event.
function describeMember(name, member, domainName) {
  const out = { name };
  if (member.description) out.description = member.description;
  if (member.experimental) out.experimental = true;
  if (member.parameters.length) out.parameters = describeFields(member.parameters, domainName);
  if (member.returns && member.returns.length) {
    out.returns = describeFields(member.returns, domainName);
  }
  return out;
}

// The domains as {"domains": [...]}, in the order of their names: the document /json/protocol
// serves (the build runs this).
function describeProtocol() {
  const names = Array.from(domains.keys()).sort();
  const described = names.map((domainName) => {
    const domain = domains.get(domainName);
    const entry = { domain: domainName };
    if (domain.description) entry.description = domain.description;
    if (domain.experimental) entry.experimental = true;
    if (domain.types.size) {
      entry.types = Array.from(domain.types, ([id, type]) => {
        const out = { id };
        if (type.description) out.description = type.description;
        Object.assign(out, describeType(type, domainName));
        if (type.properties) out.properties = describeFields(type.properties, domainName);
        return out;
      });
    }
    entry.commands =
      Array.from(domain.commands, ([name, command]) => describeMember(name, command, domainName));
    if (domain.events.size) {
      entry.events = Array.from(domain.events, ([name, e]) => describeMember(name, e, domainName));
    }
    return entry;
  });
  return JSON.stringify({ domains: described });
}

// ----- Schema -----

defineDomain('Schema', 'What the back end serves.');

defineType('Schema.Domain', {
  type: 'object',
  description: 'A domain served, with the version of its description.',
  properties: {
    name: { type: 'string', description: "The domain's name." },
    version: { type: 'string', description: "The version of the domain's description." },
  },
});

defineMethod('Schema.getDomains', {
  description: 'The domains the back end serves.',
  returns: { domains: { type: 'Domain[]', description: 'The domains served.' } },
}, () => ({
  domains: Array.from(domains.keys()).sort().map((name) => ({ name, version: '1.3' })),
}));
