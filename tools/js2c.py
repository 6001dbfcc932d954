#!/usr/bin/env python3
"""Generates the built-in module table from the script sources under lib/.

Every module id becomes two static character arrays (the id and the source) in the
executable's read-only data, plus the SHA-256 digest of the source's UTF-8 text.

Sources are stored as UTF-16 code units by default: the engine's external strings are
two-byte, so only two-byte text can be used in place, while one-byte text is widened
into a fresh copy every time a string is made over it (each `natives` object, each
context's per-context script). With --storage=mixed a pure-ASCII source takes one byte
per character instead, which halves its size in the executable.
"""

import argparse
import hashlib
import json
import os
import re
import sys

# The table order is also the enumeration order of the `natives` object.
MODULE_IDS = """
internal/per_context internal/bootstrap/cache internal/bootstrap/loaders internal/bootstrap/zelk
async_hooks assert buffer child_process console constants crypto cluster dgram dns domain events
fs _third_party_main http http2 _http_agent _http_client _http_common _http_incoming
_http_outgoing _http_server https inspector module net os path perf_hooks process punycode
querystring readline repl stream _stream_readable _stream_writable _stream_duplex
_stream_transform _stream_passthrough _stream_wrap string_decoder sys timers tls _tls_common
_tls_wrap trace_events tty url util v8 vm worker_threads zlib internal/assert
internal/async_hooks internal/buffer internal/cli_table internal/child_process
internal/cluster/child internal/cluster/master internal/cluster/round_robin_handle
internal/cluster/shared_handle internal/cluster/utils internal/cluster/worker
internal/crypto/certificate internal/crypto/cipher internal/crypto/diffiehellman
internal/crypto/hash internal/crypto/pbkdf2 internal/crypto/random internal/crypto/scrypt
internal/crypto/sig internal/crypto/util internal/constants internal/dgram
internal/dns/promises internal/dns/utils internal/domexception internal/encoding
internal/errors internal/error-serdes internal/fixed_queue internal/freelist
internal/fs/promises internal/fs/read_file_context internal/fs/streams
internal/fs/sync_write_stream internal/fs/utils internal/fs/watchers internal/http
internal/inspector_async_hook internal/linkedlist internal/modules/cjs/helpers
internal/modules/cjs/loader internal/modules/esm/loader
internal/modules/esm/create_dynamic_module internal/modules/esm/default_resolve
internal/modules/esm/module_job internal/modules/esm/module_map
internal/modules/esm/translators internal/safe_globals internal/net internal/print_help
internal/process/esm_loader internal/process/main_thread_only internal/process/next_tick
internal/process/per_thread internal/process/promises internal/process/stdio
internal/process/warning internal/process/worker_thread_only internal/querystring
internal/process/write-coverage internal/process/coverage internal/readline internal/repl
internal/repl/await internal/repl/recoverable internal/socket_list internal/test/binding
internal/test/heap internal/test/unicode internal/timers internal/tls
internal/trace_events_async_hooks internal/tty internal/url internal/util
internal/util/comparisons internal/util/inspector internal/util/types internal/http2/core
internal/http2/compat internal/http2/util internal/v8_prof_polyfill internal/v8_prof_processor
internal/validators internal/stream_base_commons internal/vm/source_text_module
internal/worker internal/streams/lazy_transform internal/streams/async_iterator
internal/streams/buffer_list internal/streams/duplexpair internal/streams/legacy
internal/streams/destroy internal/streams/state internal/streams/pipeline
internal/streams/end-of-stream internal/wrap_js_stream
internal/deps/v8/tools/splaytree v8/tools/splaytree
internal/deps/v8/tools/codemap v8/tools/codemap
internal/deps/v8/tools/consarray v8/tools/consarray
internal/deps/v8/tools/csvparser v8/tools/csvparser
internal/deps/v8/tools/profile v8/tools/profile
internal/deps/v8/tools/profile_view v8/tools/profile_view
internal/deps/v8/tools/logreader v8/tools/logreader
internal/deps/v8/tools/arguments v8/tools/arguments
internal/deps/v8/tools/tickprocessor v8/tools/tickprocessor
internal/deps/v8/tools/SourceMap v8/tools/SourceMap
internal/deps/v8/tools/tickprocessor-driver v8/tools/tickprocessor-driver
internal/deps/zelk-inspect/lib/_inspect zelk-inspect/lib/_inspect
internal/deps/zelk-inspect/lib/internal/inspect_client zelk-inspect/lib/internal/inspect_client
internal/deps/zelk-inspect/lib/internal/inspect_repl zelk-inspect/lib/internal/inspect_repl
internal/deps/acorn/dist/acorn internal/deps/acorn/dist/walk config
""".split() + """
internal/fs/realpath internal/url/search_params internal/util/inspect internal/debug_redaction
""".split()  # internal modules split out of the ones above, after the first 187

# The modules a start-up that prints one line loads, in that order (process.moduleLoadList).
# Their texts, and their stencils in the compile cache, are laid out first and together: the
# system maps file pages in runs of several, so scattered ones cost the runs around them too.
# Only the layout follows this list; a module missing from it still works.
STARTUP_MODULES = """
internal/per_context internal/bootstrap/loaders internal/bootstrap/zelk events
internal/async_hooks internal/errors util internal/util internal/util/inspect
internal/util/types internal/encoding internal/buffer internal/validators buffer
internal/process/per_thread internal/process/main_thread_only internal/process/stdio assert
internal/util/comparisons internal/assert internal/constants internal/process/warning
internal/process/next_tick internal/process/promises internal/fixed_queue
internal/inspector_async_hook timers internal/linkedlist internal/timers
internal/modules/cjs/loader vm fs path internal/fs/utils internal/fs/realpath
internal/modules/cjs/helpers console internal/fs/sync_write_stream stream
internal/streams/pipeline internal/streams/end-of-stream internal/streams/legacy
_stream_readable internal/streams/buffer_list internal/streams/destroy internal/streams/state
_stream_writable _stream_duplex _stream_transform _stream_passthrough internal/url
internal/url/search_params internal/querystring _third_party_main module net internal/net
internal/stream_base_commons tty internal/tty
""".split()

DEPS_PREFIX = 'internal/deps/'
ALIAS_PARENTS = ('internal/deps/v8/tools/', 'internal/deps/zelk-inspect/lib/')

ALIAS_TEMPLATE = """'use strict';
process.emitWarning(
  'Requiring Zelk.js-bundled \\'{alias}\\' module is deprecated. ' +
  'Please install the necessary module locally.', 'DeprecationWarning', 'DEP0084');
module.exports = require('{target}');
"""

MISSING_TEMPLATE = """'use strict';
throw new Error('The built-in module \\'{id}\\' is not part of this build');
"""

# The build configuration that becomes process.config.
CONFIG = {
    'target_defaults': {
        'cflags': [],
        'default_configuration': 'Release',
        'defines': [],
        'include_dirs': [],
        'libraries': [],
    },
    'variables': {
        'asan': 0,
        'build_v8_with_gn': 'false',
        'coverage': 'false',
        'debug_nghttp2': 'false',
        'enable_lto': 'false',
        'force_dynamic_crt': 0,
        'host_arch': 'x64',
        'icu_data_in': '../../deps/icu-small/source/data/in/icudt62l.dat',
        'icu_endianness': 'l',
        'icu_gyp_path': 'tools/icu/icu-generic.gyp',
        'icu_locales': 'en,root',
        'icu_path': 'deps/icu-small',
        'icu_small': 'true',
        'icu_ver_major': '62',
        'llvm_version': '0',
        'zelk_byteorder': 'little',
        'zelk_debug_lib': 'false',
        'zelk_enable_d8': 'false',
        'zelk_enable_v8_vtunejit': 'false',
        'zelk_install_kobu': 'true',
        'zelk_module_version': 64,
        'zelk_no_browser_globals': 'false',
        'zelk_prefix': '/usr/local',
        'zelk_release_urlbase': '',
        'zelk_shared': 'false',
        'zelk_shared_cares': 'false',
        'zelk_shared_http_parser': 'false',
        'zelk_shared_libuv': 'false',
        'zelk_shared_nghttp2': 'false',
        'zelk_shared_openssl': 'false',
        'zelk_shared_zlib': 'false',
        'zelk_tag': '',
        'zelk_target_type': 'executable',
        'zelk_use_bundled_v8': 'true',
        'zelk_use_dtrace': 'true',
        'zelk_use_etw': 'false',
        'zelk_use_openssl': 'true',
        'zelk_use_pch': 'false',
        'zelk_use_perfctr': 'false',
        'zelk_use_v8_platform': 'true',
        'zelk_with_ltcg': 'false',
        'zelk_without_zelk_options': 'false',
        'openssl_fips': '',
        'openssl_no_asm': 0,
        'shlib_suffix': 'so.64',
        'target_arch': 'x64',
        'v8_enable_gdbjit': 0,
        'v8_enable_i18n_support': 1,
        'v8_enable_inspector': 1,
        'v8_no_strict_aliasing': 1,
        'v8_optimized_debug': 0,
        'v8_promise_internal_field_count': 1,
        'v8_random_seed': 0,
        'v8_trace_maps': 0,
        'v8_typed_array_max_size_in_heap': 0,
        'v8_use_snapshot': 'true',
        'want_separate_host_toolset': 0,
        'xcode_version': '0',
    },
}


def is_alias(module_id):
    if module_id.startswith(DEPS_PREFIX):
        return False
    return any((DEPS_PREFIX + module_id).startswith(p) for p in ALIAS_PARENTS)


def read_source(lib, module_id):
    """The module's text: its file under lib/, or a generated stand-in."""
    path = os.path.join(lib, module_id + '.js')
    if os.path.isfile(path):
        with open(path, 'r', encoding='utf-8') as f:
            return f.read()
    if module_id == 'config':
        return json.dumps(CONFIG, indent=2) + '\n'
    if module_id == '_third_party_main':
        return "'use strict';\n"
    return MISSING_TEMPLATE.format(id=module_id)


def stem(module_id):
    return module_id.replace('/', '_').replace('-', '_')


def one_byte_literal(text):
    """A C string literal, split into one literal per source line."""
    out = ['"']
    for ch in text:
        code = ord(ch)
        if ch == '\\':
            out.append('\\\\')
        elif ch == '"':
            out.append('\\"')
        elif ch == '?':
            out.append('\\?')
        elif ch == '\n':
            out.append('\\n"\n"')
        elif 32 <= code < 127:
            out.append(ch)
        else:
            out.append('\\%03o' % code)
    out.append('"')
    return ''.join(out)


def two_byte_units(text):
    data = text.encode('utf-16-le')
    return [data[i] | (data[i + 1] << 8) for i in range(0, len(data), 2)]


def two_byte_initializer(units):
    lines = []
    for i in range(0, len(units), 16):
        lines.append(','.join(str(u) for u in units[i:i + 16]))
    return '{\n' + ',\n'.join(lines) + '}'


def module_sources(lib):
    sources = {m: read_source(lib, m) for m in MODULE_IDS}
    digests = {m: hashlib.sha256(s.encode('utf-8')).hexdigest() for m, s in sources.items()}
    # Aliases forward to their target and carry the target's digest.
    for m in MODULE_IDS:
        if is_alias(m):
            target = DEPS_PREFIX + m
            sources[m] = ALIAS_TEMPLATE.format(alias=m, target=target)
            digests[m] = digests[target]
    return sources, digests


def layout_order():
    """The module ids in the order their texts are laid out: the start-up modules first."""
    first = [m for m in STARTUP_MODULES if m in MODULE_IDS]
    return first + [m for m in MODULE_IDS if m not in first]


def generate(sources, digests, storage):
    out = [
        '// Generated by tools/js2c.py from lib/. Do not edit.',
        '#include <cstddef>',
        '#include <cstdint>',
        '',
        '#include "binding/javascript.h"',
        '',
        'namespace zelk {',
        'namespace builtins {',
        'namespace {',
        '',
    ]
    # Every id is read at start-up (the natives object is made then), few texts are: the ids
    # lie together, before the texts.
    for m in MODULE_IDS:
        out.append('const char raw_%s_key[] = %s;' % (stem(m), one_byte_literal(m)))
    out.append('')
    entries = {}
    for m in layout_order():
        text = sources[m]
        s = stem(m)
        two_byte = storage == 'two-byte' or not text.isascii()
        if two_byte:
            units = two_byte_units(text)
            out.append('const uint16_t raw_%s_value[] = %s;' % (s, two_byte_initializer(units + [0])))
            length = len(units)
        else:
            out.append('const char raw_%s_value[] = %s;' % (s, one_byte_literal(text)))
            length = len(text)
        out.append('')
        entries[m] = ('  {raw_%s_key, %d, raw_%s_value, %d, %s, "%s"},' %
                      (s, len(m), s, length, 'true' if two_byte else 'false', digests[m]))

    out += [
        '}  // namespace',
        '',
        'const ModuleSource kModules[] = {',
    ] + [entries[m] for m in MODULE_IDS] + [
        '};',
        'const size_t kModuleCount = sizeof(kModules) / sizeof(kModules[0]);',
        'static_assert(sizeof(kModules) / sizeof(kModules[0]) == %d, "module count");' %
        len(MODULE_IDS),
        '',
        '}  // namespace builtins',
        '}  // namespace zelk',
        '',
    ]
    return '\n'.join(out)


# The scripts the runtime compiles from the table, under the names it compiles them with: the
# per-context script without one, the two bootstrap scripts as they are, and every module but
# the configuration (JSON text) inside the loader's wrapper.
UNWRAPPED_SCRIPTS = {
    'internal/per_context': '',
    'internal/bootstrap/loaders': 'internal/bootstrap/loaders.js',
    'internal/bootstrap/zelk': 'internal/bootstrap/zelk.js',
}
NOT_COMPILED = ('config',)
WRAPPER_RE = re.compile(r"NativeModule\.wrapper = \[\s*"
                        r"'((?:[^'\\]|\\.)*)',\s*'((?:[^'\\]|\\.)*)',\s*\];")


def loader_wrapper(sources):
    """The head and tail that the loader script puts around a module's text."""
    match = WRAPPER_RE.search(sources['internal/bootstrap/loaders'])
    if match is None:
        sys.exit('js2c.py: no NativeModule.wrapper in internal/bootstrap/loaders')
    return [json.loads('"%s"' % part.replace('"', '\\"')) for part in match.groups()]


def compiled_scripts(sources):
    head, tail = loader_wrapper(sources)
    for m in layout_order():
        if m in UNWRAPPED_SCRIPTS:
            yield UNWRAPPED_SCRIPTS[m], sources[m]
        elif m not in NOT_COMPILED:
            yield m + '.js', head + sources[m] + tail


def write_scripts(path, sources):
    """Each script as its name, its length in UTF-16 code units and its UTF-16LE text, for the
    engine's compile-cache generator."""
    with open(path + '.tmp', 'wb') as f:
        for name, text in compiled_scripts(sources):
            data = text.encode('utf-16-le')
            f.write(b'%s\n%d\n' % (name.encode(), len(data) // 2))
            f.write(data + b'\n')
    os.replace(path + '.tmp', path)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('--lib', required=True, help='directory of the script sources')
    parser.add_argument('--out', required=True, help='the C++ file to write')
    parser.add_argument('--storage', choices=('mixed', 'two-byte'), default='two-byte',
                        help='store every source as UTF-16 (two-byte), or ASCII sources one '
                        'byte per character (mixed)')
    parser.add_argument('--scripts', help='also write the compiled scripts for the engine\'s '
                        'compile-cache generator to this file')
    parser.add_argument('--asan', action='store_true',
                        help='the build has AddressSanitizer (process.config.variables.asan)')
    args = parser.parse_args()
    if args.asan:
        CONFIG['variables']['asan'] = 1
    assert len(set(MODULE_IDS)) == len(MODULE_IDS) and MODULE_IDS[186] == 'config'
    sources, digests = module_sources(args.lib)
    text = generate(sources, digests, args.storage)
    if args.scripts:
        write_scripts(args.scripts, sources)
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    tmp = args.out + '.tmp'
    with open(tmp, 'w', encoding='ascii') as f:
        f.write(text)
    os.replace(tmp, args.out)
    return 0


if __name__ == '__main__':
    sys.exit(main())
