#!/usr/bin/env python3
"""Appends an application payload to a zelk executable.

    package.py --base out/zelk --out app [--entry FILE | --entry-text TEXT]
               [--resource KEY=FILE ...] [--resource-dir DIR[=KEY] ...]

The entry script (a file, the given text, or standard input when neither is given) is stored
as the resource "./__ovix_stdin.js"; further resources are stored under their keys as given
(relative, starting with "./"). --resource-dir stores every regular file under DIR, in sorted
order, under KEY (the directory's own name when no KEY is given) joined with its path inside
DIR, so that an application and its packages are packaged by one command. The result is the
base executable followed by the generated payload code, the resources back to back and the
32-byte footer: the sentinel "<ovix~~sentinel>" and the code and resource sizes as
little-endian doubles. Problems are reported in one line on standard error, with exit code 1.
"""
import argparse
import json
import os
import shutil
import stat
import struct
import sys
import tempfile

SENTINEL = b"<ovix~~sentinel>"
ENTRY_KEY = "./__ovix_stdin.js"
TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "payload", "payload.js")
PLACEHOLDER = "/* OVIX_MANIFEST */ {}"


class PackageError(Exception):
    """A problem with what the packager was given, reported in one line."""


def read_file(path, what):
    try:
        with open(path, "rb") as f:
            return f.read()
    except IsADirectoryError:
        raise PackageError(f"{what} {path!r} is a directory, not a file")
    except OSError as e:
        raise PackageError(f"cannot read {what} {path!r}: {e.strerror}")


def payload_code(manifest):
    template = read_file(TEMPLATE, "the payload template").decode("utf-8")
    if template.count(PLACEHOLDER) != 1:
        raise PackageError("the payload template must hold the manifest placeholder once")
    return template.replace(PLACEHOLDER, json.dumps(manifest, separators=(",", ":"))).encode()


def resource_key(key):
    """The stored form "./PATH" of a key, which must name a file by a normal relative path: the
    runtime finds resources by their resolved paths, so "a//b" or "a/./b" would be stored
    under one name and found under another, and "", "." or "./" name no file at all."""
    key = key.replace(os.sep, "/")
    inside = key[2:] if key.startswith("./") else key
    parts = inside.split("/")
    if key.startswith("/") or ".." in parts:
        raise PackageError(f"resource key {key!r} must be a relative path inside the application")
    if any(part in ("", ".") for part in parts):
        raise PackageError(f"resource key {key!r} must be a normal path to a file "
                           "(no empty or '.' parts)")
    return "./" + inside


def directory_resources(spec):
    """(key, path) of every regular file under the directory of a --resource-dir spec."""
    directory, sep, key = spec.partition("=")
    if not sep:
        key = os.path.basename(os.path.normpath(directory))
    if not os.path.isdir(directory):
        raise PackageError(f"--resource-dir {directory!r} is not a directory")
    found = []
    for parent, dirs, files in os.walk(directory):
        for name in files:
            path = os.path.join(parent, name)
            if not stat.S_ISREG(os.stat(path).st_mode):
                continue
            inside = os.path.relpath(path, directory).replace(os.sep, "/")
            found.append((resource_key(key.rstrip("/") + "/" + inside), path))
    return sorted(found)


def open_base(path):
    try:
        base = open(path, "rb")
    except OSError as e:
        raise PackageError(f"cannot read base executable {path!r}: {e.strerror}")
    if not stat.S_ISREG(os.fstat(base.fileno()).st_mode):
        base.close()
        raise PackageError(f"base executable {path!r} is not a file")
    return base


def copy_base(base, out):
    """Copies the base into the output, in the kernel where it can: the base is large (the
    runtime and the libraries it carries), the payload is small."""
    out.flush()
    left = os.fstat(base.fileno()).st_size
    try:
        while left > 0:
            n = os.copy_file_range(base.fileno(), out.fileno(), left)
            if n == 0:
                raise OSError("the base executable got shorter")
            left -= n
    except (AttributeError, OSError):
        # No such call here, or none between these files: copied through this process.
        base.seek(0)
        out.seek(0)
        out.truncate()
        shutil.copyfileobj(base, out, 1 << 20)


def write_packaged(out_path, base, parts):
    """Writes the base and the parts through a private temporary file beside the output, then
    renames it."""
    folder = os.path.dirname(os.path.abspath(out_path))
    try:
        fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(out_path) + ".", dir=folder)
    except OSError as e:
        raise PackageError(f"cannot write in {folder!r}: {e.strerror}")
    try:
        with os.fdopen(fd, "wb") as out:
            copy_base(base, out)
            out.seek(0, os.SEEK_END)
            for part in parts:
                out.write(part)
        mode = os.fstat(base.fileno()).st_mode & 0o777
        os.chmod(tmp, mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
        os.replace(tmp, out_path)
    except OSError as e:
        os.unlink(tmp)
        raise PackageError(f"cannot write {out_path!r}: {e.strerror}")


def package(args):
    if args.entry_text is not None:
        entry = args.entry_text.encode()
    elif args.entry:
        entry = read_file(args.entry, "entry")
    else:
        entry = sys.stdin.buffer.read()

    blobs = [(ENTRY_KEY, entry)]
    for spec in args.resource:
        key, sep, path = spec.partition("=")
        if not sep:
            raise PackageError(f"--resource takes KEY=FILE, not {spec!r}")
        blobs.append((resource_key(key), read_file(path, "resource")))
    for spec in args.resource_dir:
        for key, path in directory_resources(spec):
            blobs.append((key, read_file(path, "resource")))

    manifest, offset = {}, 0
    for key, data in blobs:
        if key in manifest:
            raise PackageError(f"resource {key!r} given twice")
        manifest[key] = [offset, len(data)]
        offset += len(data)

    code = payload_code(manifest)
    footer = SENTINEL + struct.pack("<dd", float(len(code)), float(offset))
    with open_base(args.base) as base:
        write_packaged(args.out, base, [code] + [data for _, data in blobs] + [footer])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--base", required=True, help="the zelk executable to extend")
    parser.add_argument("--out", required=True, help="the packaged executable to write")
    parser.add_argument("--entry", help="entry script file (default: standard input)")
    parser.add_argument("--entry-text", help="entry script text")
    parser.add_argument("--resource", action="append", default=[], metavar="KEY=FILE")
    parser.add_argument("--resource-dir", action="append", default=[], metavar="DIR[=KEY]")
    args = parser.parse_args()
    try:
        package(args)
    except PackageError as e:
        sys.exit(f"package.py: {e}")


if __name__ == "__main__":
    main()
