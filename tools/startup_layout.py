#!/usr/bin/env python3
"""Writes the linker script that lays the functions start-up runs side by side.

The system maps a program's code in runs of sixteen pages around each page it touches, so
start-up code scattered over the runtime library kept nearly all of its two megabytes resident,
though start-up runs about a sixth of it. Compiled with a section per function, the functions
named here go first and together, in an output section of their own before the rest.

The functions are those the shipped file runs while it prints "wat" with its standard output on
/dev/null, on a pipe and on a terminal, as valgrind's callgrind reports them (valgrind is not a
build dependency: only this tool needs it). Run it again when start-up changes (a function no
longer named falls back among the others, which costs memory, not correctness):

  startup_layout.py --exe out/zelk-wat --objects out/src/libzelk_runtime.a \\
      --objects out/engine/libzelk_engine.a \\
      --objects out/src/CMakeFiles/zelk_runtime_library.dir/zelk_main.cc.o \\
      --out src/start/startup_text.ld
"""

import argparse
import os
import pty
import re
import subprocess
import sys
import tempfile

HEADER = """\
/* The functions start-up runs, together at the start of the runtime library's code: written by
   tools/startup_layout.py (run it again when start-up changes), read by the linker with the
   default script (INSERT). */
"""


def executed_functions(exe, stdout_kind, workdir):
    """The names of the functions `exe` runs, with its standard output of the given kind."""
    profile = os.path.join(workdir, 'callgrind.' + stdout_kind)
    command = ['valgrind', '--tool=callgrind', '--demangle=no', '--callgrind-out-file=' + profile,
               exe]
    if stdout_kind == 'terminal':
        primary, secondary = pty.openpty()
        subprocess.run(command, stdin=subprocess.DEVNULL, stdout=secondary,
                       stderr=subprocess.DEVNULL, check=True)
        os.close(secondary)
        os.close(primary)
    else:
        target = subprocess.DEVNULL if stdout_kind == 'null' else subprocess.PIPE
        subprocess.run(command, stdin=subprocess.DEVNULL, stdout=target,
                       stderr=subprocess.DEVNULL, check=True)
    names = {}
    functions = set()
    # Callgrind names a function in full once, then by its number: "fn=(12) name", "fn=(12)".
    pattern = re.compile(r'^c?fn=\((\d+)\)(?: (.*))?$')
    with open(profile) as profile_file:
        for line in profile_file:
            match = pattern.match(line.rstrip('\n'))
            if not match:
                continue
            if match.group(2) is not None:
                names[match.group(1)] = match.group(2)
            if line.startswith('fn='):
                functions.add(names[match.group(1)])
    return functions


def code_sections(objects):
    """The names of every per-function code section in the objects and archives."""
    sections = set()
    for path in objects:
        listing = subprocess.run(['readelf', '-SW', path], check=True, capture_output=True,
                                 text=True).stdout
        sections.update(re.findall(r'\] (\.text\.\S+)', listing))
    return sections


def sections_of(name, sections):
    """The sections that hold the function `name`: a constructor or destructor that callgrind
    names by one of its variants may lie in the section of another (complete, base, unified)."""
    candidates = ['.text.' + name]
    if re.search(r'[CD][0-9][EI]', name):
        candidates += ['.text.' + re.sub(r'([CD])[0-9]([EI])', r'\g<1>%s\2' % variant, name, 1)
                       for variant in '01245']
    return [section for section in candidates if section in sections]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--exe', required=True)
    parser.add_argument('--objects', action='append', required=True)
    parser.add_argument('--out', required=True)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as workdir:
        functions = set()
        for stdout_kind in ('null', 'pipe', 'terminal'):
            functions |= executed_functions(args.exe, stdout_kind, workdir)
    sections = code_sections(args.objects)
    chosen = sorted({s for name in functions for s in sections_of(name, sections)})
    # Static constructors and main come first, by their sections' common prefix.
    chosen = [s for s in chosen if not s.startswith('.text.startup')]

    with open(args.out, 'w') as out:
        out.write(HEADER)
        out.write('SECTIONS\n{\n  .text.zelk_startup :\n  {\n')
        out.write('    *(.text.startup .text.startup.*)\n')
        # The C library's entry point and the compiler's processor checks, which run before
        # main and have no section per function.
        for library_code in ('*crt1.o', '*libgcc.a:*', '*libc_nonshared.a:*'):
            out.write('    %s(.text .text.*)\n' % library_code)
        for section in chosen:
            out.write('    *(%s)\n' % section)
        out.write('  }\n}\nINSERT BEFORE .text;\n')
    print('%s: %d functions' % (args.out, len(chosen)), file=sys.stderr)


if __name__ == '__main__':
    main()
