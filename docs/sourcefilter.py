#!/usr/bin/env python3
"""Doxygen's view of a source file: its documentation blocks, the definitions they document
and the named namespaces around them. Everything else (helpers, private classes, bodies)
becomes blank lines, so that line numbers stay and only what is documented is seen: a helper
added to a source never counts as undocumented API."""
import re
import sys

NAMESPACE_OPEN = re.compile(r'^\s*(inline\s+)?namespace(\s+([\w:]+))?\s*\{\s*(//.*)?$')
LITERALS = re.compile(r'"(\\.|[^"\\])*"|\'(\\.|[^\'\\])*\'')


def braces(line):
    code = LITERALS.sub('', line.split('//')[0])
    return code.count('{'), code.count('}')


def main(path):
    lines = open(path, encoding='utf-8').read().split('\n')
    out = [''] * len(lines)
    stack = []  # one entry per open namespace: its name, None for an anonymous one
    depth = 0  # braces open outside namespaces (bodies, classes) that are not shown
    i = 0
    while i < len(lines):
        line = lines[i]
        m = NAMESPACE_OPEN.match(line) if depth == 0 else None
        if m:
            stack.append(m.group(3))
            if m.group(3) and None not in stack:
                out[i] = 'namespace %s {' % m.group(3)
            i += 1
            continue
        if depth == 0 and stack and re.match(r'^\}\s*(//.*)?$', line):
            name = stack.pop()
            if name and None not in stack:
                out[i] = '}'
            i += 1
            continue
        if depth == 0 and line.lstrip().startswith('/*!') and None not in stack:
            # The block, then the definition it documents (if one follows).
            while True:
                out[i] = lines[i]
                if '*/' in lines[i]:
                    break
                i += 1
            i += 1
            while i < len(lines) and (not lines[i].strip() or lines[i].lstrip().startswith('//')):
                i += 1
            if (i >= len(lines) or lines[i].lstrip().startswith('/*!')
                    or NAMESPACE_OPEN.match(lines[i]) or lines[i].startswith('}')):
                continue
            level = 0
            while i < len(lines):
                opened, closed = braces(lines[i])
                if level == 0 and opened == 0:
                    out[i] = lines[i]
                    if lines[i].rstrip().endswith(';'):
                        break
                    i += 1
                    continue
                if level == 0:
                    head = lines[i]
                    if opened == closed:
                        out[i] = head
                        break
                    out[i] = head[:head.index('{') + 1]
                level += opened - closed
                if level <= 0:
                    out[i] = (out[i] + ' }') if out[i] else '}'
                    break
                i += 1
            i += 1
            continue
        opened, closed = braces(line)
        depth = max(0, depth + opened - closed)
        i += 1
    sys.stdout.write('\n'.join(out))


main(sys.argv[1])
