// Stand-ins for the native bindings and engine extras that several areas of script tests need
// in the engine shell. Each addition stays small; a test adds its own with harness.addBinding.
'use strict';

// The runtime's engine layer provides V8's stack capture; the shell does not.
if (typeof Error.captureStackTrace !== 'function') {
  Error.captureStackTrace = function captureStackTrace(obj) {
    const stack = new Error().stack.split('\n').slice(1).join('\n');
    Object.defineProperty(obj, 'stack', { configurable: true, writable: true, value: stack });
  };
}

// libuv error names and texts, a few of them, with this machine's values.
harness.addBinding('uv', {
  errmap: new Map([
    [-2, ['ENOENT', 'no such file or directory']],
    [-13, ['EACCES', 'permission denied']],
    [-17, ['EEXIST', 'file already exists']],
    [-98, ['EADDRINUSE', 'address already in use']],
    [-111, ['ECONNREFUSED', 'connection refused']],
    [-3008, ['ENOTFOUND', 'getaddrinfo ENOTFOUND']],
  ]),
  UV_EAI_MEMORY: -3006,
  UV_EAI_NODATA: -3007,
  UV_EAI_NONAME: -3008,
  UV_ENOENT: -2,
});

harness.addBinding('buffer', { kMaxLength: 0x7fffffff });
