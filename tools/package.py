#!/usr/bin/env python3
"""Appends an application payload to a zelk executable.

    package.py --base out/zelk --out app [--entry FILE | --entry-text TEXT]
               [--resource KEY=FILE ...]

The entry script (a file, the given text, or standard input when neither is given) is stored
as the resource "./__ovix_stdin.js"; further resources are stored under their keys as given
(relative, starting with "./"). The result is the base executable followed by the generated
payload code, the resources back to back and the 32-byte footer: the sentinel
"<ovix~~sentinel>" and the code and resource sizes as little-endian doubles.
"""
import argparse
import json
import os
import stat
import struct
import sys

SENTINEL = b"<ovix~~sentinel>"
ENTRY_KEY = "./__ovix_stdin.js"
TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "payload", "payload.js")
PLACEHOLDER = "/* OVIX_MANIFEST */ {}"


def payload_code(manifest):
    with open(TEMPLATE, encoding="utf-8") as f:
        template = f.read()
    if template.count(PLACEHOLDER) != 1:
        sys.exit("package.py: the payload template must hold the manifest placeholder once")
    return template.replace(PLACEHOLDER, json.dumps(manifest, separators=(",", ":"))).encode()


def resource_key(key):
    key = key.replace(os.sep, "/")
    if key.startswith("/") or ".." in key.split("/"):
        sys.exit(f"package.py: resource key {key!r} must be a relative path inside the application")
    return key if key.startswith("./") else "./" + key


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--base", required=True, help="the zelk executable to extend")
    parser.add_argument("--out", required=True, help="the packaged executable to write")
    parser.add_argument("--entry", help="entry script file (default: standard input)")
    parser.add_argument("--entry-text", help="entry script text")
    parser.add_argument("--resource", action="append", default=[], metavar="KEY=FILE")
    args = parser.parse_args()

    if args.entry_text is not None:
        entry = args.entry_text.encode()
    elif args.entry:
        with open(args.entry, "rb") as f:
            entry = f.read()
    else:
        entry = sys.stdin.buffer.read()

    blobs = [(ENTRY_KEY, entry)]
    for spec in args.resource:
        key, sep, path = spec.partition("=")
        if not sep:
            sys.exit(f"package.py: --resource takes KEY=FILE, not {spec!r}")
        with open(path, "rb") as f:
            blobs.append((resource_key(key), f.read()))

    manifest, offset = {}, 0
    for key, data in blobs:
        if key in manifest:
            sys.exit(f"package.py: resource {key!r} given twice")
        manifest[key] = [offset, len(data)]
        offset += len(data)

    code = payload_code(manifest)
    with open(args.base, "rb") as f:
        base = f.read()
    tmp = args.out + ".tmp"
    with open(tmp, "wb") as out:
        out.write(base)
        out.write(code)
        for _, data in blobs:
            out.write(data)
        out.write(SENTINEL + struct.pack("<dd", float(len(code)), float(offset)))
    mode = os.stat(args.base).st_mode
    os.chmod(tmp, mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    os.replace(tmp, args.out)


if __name__ == "__main__":
    main()
