// Errors of libuv, errno-style, host:port and DNS failures, and SystemError.
'use strict';
const { check } = require('../common/check');
const errors = require('internal/errors');

{
  const ctx = { errno: -2, syscall: 'rename', path: 'a', dest: 'b', extra: 1, message: 'no' };
  const e = errors.uvException(ctx);
  check(e.message, "ENOENT: no such file or directory, rename 'a' -> 'b'", 'uv message');
  check(e.code, 'ENOENT', 'uv code');
  check(e.errno, -2, 'uv errno copied');
  check(e.syscall, 'rename', 'uv syscall');
  check(e.extra, 1, 'uv extra field copied');
  check(e.path, 'a', 'uv path');
  check(e.dest, 'b', 'uv dest');
  check(e instanceof Error, true, 'uv error class');
  const bare = errors.uvException({ errno: -13, syscall: 'open' });
  check(bare.message, 'EACCES: permission denied, open', 'uv message without paths');
  check('path' in bare, false, 'no path without a path');
}

{
  const e = errors.dnsException(-3007, 'queryA', 'x');
  check(e.code, 'ENOTFOUND', 'dns code');
  check(e.errno, 'ENOTFOUND', 'dns errno');
  check(e.message, 'queryA ENOTFOUND x', 'dns message');
  check(e.hostname, 'x', 'dns hostname');
  const s = errors.dnsException('ESERVFAIL', 'querySrv');
  check(s.message, 'querySrv ESERVFAIL', 'dns string code');
  check('hostname' in s, false, 'no hostname');
}

{
  const e = errors.exceptionWithHostPort(-111, 'connect', '127.0.0.1', 0);
  check(e.message, 'connect ECONNREFUSED 127.0.0.1', 'port 0 left out');
  check('port' in e, false, 'no port property for 0');
  const p = errors.exceptionWithHostPort(-98, 'listen', '::1', 80, 'a:1');
  check(p.message, 'listen EADDRINUSE ::1:80 - Local (a:1)', 'host and port');
  check(p.port, 80, 'port');
  check(p.errno, 'EADDRINUSE', 'errno is the name');
  const n = errors.errnoException(-2, 'open', 'x.txt');
  check(n.message, 'open ENOENT x.txt', 'errno message');
  check(n.code + n.errno + n.syscall, 'ENOENTENOENTopen', 'errno fields');
}

{
  const ctx = { code: 'EBADF', errno: -9, syscall: 'uv_tty_init', message: 'bad file descriptor',
                path: 'p' };
  const e = new errors.codes.ERR_TTY_INIT_FAILED(ctx);
  check(e.message, 'TTY initialization failed: uv_tty_init returned EBADF (bad file descriptor) p',
        'system message');
  check(e.name, 'SystemError [ERR_TTY_INIT_FAILED]', 'system name');
  check(e.code, 'ERR_TTY_INIT_FAILED', 'system code');
  check(e.info, ctx, 'system info');
  check(e.path, 'p', 'system path');
  check(e.dest, undefined, 'system dest');
  check(e.errno, -9, 'system errno');
  e.syscall = 'other';
  check(ctx.syscall, 'other', 'syscall written through');
  check(e instanceof errors.SystemError, true, 'SystemError class');
  const d = new errors.codes.ERR_SYSTEM_ERROR({ code: 'X', syscall: 's', message: 'm', dest: 'd',
                                                path: 'p' });
  check(d.message, 'A system error occurred: s returned X (m) p => d', 'with destination');
}
