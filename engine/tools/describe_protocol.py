#!/usr/bin/env python3
"""Writes the description of the protocol domains the debugger back end serves.

The back end's scripts declare every domain, type, command and event beside the handlers that
answer them (engine/src/debugger/js/protocol.js); this runs them in the engine's shell and
writes what their describeProtocol() returns, {"domains": [...]}, after checking that every
type a declaration names is declared.

    describe_protocol.py --shell js102 --out engine_protocol.json script.js...
"""

import argparse
import json
import subprocess
import sys


def references(value):
    """Every "$ref" below a description value."""
    if isinstance(value, dict):
        for key, item in value.items():
            if key == '$ref':
                yield item
            else:
                yield from references(item)
    elif isinstance(value, list):
        for item in value:
            yield from references(item)


def check(document):
    declared = set()
    for domain in document['domains']:
        for declared_type in domain.get('types', []):
            declared.add(f"{domain['domain']}.{declared_type['id']}")
    for domain in document['domains']:
        for ref in references(domain):
            full = ref if '.' in ref else f"{domain['domain']}.{ref}"
            if full not in declared:
                sys.exit(f"{domain['domain']}: {ref} is not a declared type")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--shell', required=True)
    parser.add_argument('--out', required=True)
    parser.add_argument('scripts', nargs='+')
    args = parser.parse_args()

    command = [args.shell]
    for script in args.scripts:
        command += ['-f', script]
    command += ['-e', 'print(describeProtocol())']
    ran = subprocess.run(command, capture_output=True, text=True)
    if ran.returncode != 0:
        sys.exit(f'{args.shell} failed: {ran.stderr.strip()}')
    document = json.loads(ran.stdout)
    check(document)
    text = json.dumps(document, indent=2) + '\n'
    try:
        with open(args.out, encoding='utf-8') as existing:
            if existing.read() == text:
                return
    except OSError:
        pass
    with open(args.out, 'w', encoding='utf-8') as out:
        out.write(text)


if __name__ == '__main__':
    main()
