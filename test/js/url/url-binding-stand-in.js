// Until the runtime runs these tests: the url binding's constants and helpers, without the
// native parser (tests that parse URLs wait for the runtime).
'use strict';

const flags = {
  URL_FLAGS_NONE: 0, URL_FLAGS_FAILED: 0x01, URL_FLAGS_CANNOT_BE_BASE: 0x02,
  URL_FLAGS_INVALID_PARSE_STATE: 0x04, URL_FLAGS_TERMINATED: 0x08, URL_FLAGS_SPECIAL: 0x10,
  URL_FLAGS_HAS_USERNAME: 0x20, URL_FLAGS_HAS_PASSWORD: 0x40, URL_FLAGS_HAS_HOST: 0x80,
  URL_FLAGS_HAS_PATH: 0x100, URL_FLAGS_HAS_QUERY: 0x200, URL_FLAGS_HAS_FRAGMENT: 0x400,
  URL_FLAGS_IS_DEFAULT_SCHEME_PORT: 0x800,
};
const states = [
  'kSchemeStart', 'kScheme', 'kNoScheme', 'kSpecialRelativeOrAuthority', 'kPathOrAuthority',
  'kRelative', 'kRelativeSlash', 'kSpecialAuthoritySlashes', 'kSpecialAuthorityIgnoreSlashes',
  'kAuthority', 'kHost', 'kHostname', 'kPort', 'kFile', 'kFileSlash', 'kFileHost', 'kPathStart',
  'kPath', 'kCannotBeBase', 'kQuery', 'kFragment',
];
const binding = Object.assign({}, flags);
states.forEach((name, i) => { binding[name] = i; });

binding.constructors = [];
binding.setURLConstructor = (fn) => { binding.constructors.push(fn); };
binding.toUSVString = (str, start) => {
  let out = str.slice(0, start);
  for (let i = start; i < str.length; i++) {
    const c = str.charCodeAt(i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < str.length &&
        (str.charCodeAt(i + 1) & 0xFC00) === 0xDC00) {
      out += str[i] + str[i + 1];
      i++;
    } else {
      out += c >= 0xD800 && c <= 0xDFFF ? '\uFFFD' : str[i];
    }
  }
  return out;
};
const needsParser = () => { throw new Error('the URL parser is native'); };
binding.parse = needsParser;
binding.encodeAuth = needsParser;
binding.domainToASCII = needsParser;
binding.domainToUnicode = needsParser;

harness.addBinding('url', binding);
module.exports = binding;
