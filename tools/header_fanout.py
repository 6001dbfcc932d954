#!/usr/bin/env python3
"""Counts the objects of a build that depend on each of some headers, from the dependency
records ninja keeps (`ninja -t deps`), so that one can see how much a change to a header
rebuilds. A header's count is the number of objects that include it, directly or not; the
runtime's own objects (those under src/) are counted apart from all of them (tests and
benchmarks besides).

    tools/header_fanout.py [--build DIR] [HEADER ...]

HEADER is named from src/ (core/env.h); without one, the headers of the subsystems that
every object once depended on through the Environment. The records exist only for objects
built since the build directory was made, so run it after a full build.
"""
import argparse
import os
import subprocess
import sys

DEFAULT_HEADERS = [
    "inspector/agent.h",
    "inspector/session.h",
    "worker/worker.h",
    "worker/messaging.h",
    "module/package_config.h",
    "start/platform.h",
    "http2/http2_state.h",
]


def read_deps(build):
    """Maps each object to the set of files it depends on, as ninja records them."""
    text = subprocess.run(["ninja", "-C", build, "-t", "deps"], check=True, capture_output=True,
                          text=True).stdout
    deps = {}
    current = None
    for line in text.splitlines():
        if not line.strip():
            current = None
        elif not line[0].isspace():
            current = deps.setdefault(line.split(":", 1)[0], set())
        elif current is not None:
            current.add(os.path.normpath(os.path.join(build, line.strip())))
    return deps


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="out", help="the build directory (default: out)")
    parser.add_argument("headers", nargs="*", default=DEFAULT_HEADERS)
    args = parser.parse_args()

    root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    deps = read_deps(os.path.abspath(args.build))
    if not deps:
        sys.exit("no dependency records in %s: build it first" % args.build)
    runtime = {obj for obj in deps if obj.startswith("src/")}
    print("%-28s %8s %8s   (of %d runtime objects, %d in all)" %
          ("header", "runtime", "all", len(runtime), len(deps)))
    for header in args.headers:
        path = os.path.join(root, "src", header)
        users = {obj for obj, files in deps.items() if path in files}
        print("%-28s %8d %8d" % (header, len(users & runtime), len(users)))


if __name__ == "__main__":
    main()
