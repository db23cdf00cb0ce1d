#!/usr/bin/env python3
"""The expected entry of every line of an IP address list's import file,
worked out with Python's ipaddress module: one output line per input line,
"Ip A", "Mask A M", "Range A B", "Name TEXT" or "Skip"."""
import ipaddress
import re
import sys


def addr(text):
    try:
        return ipaddress.IPv4Address(text)
    except ValueError:
        return None


def entry(line):
    line = line.strip(' ')
    if not line:
        return 'Skip'
    m = re.match(r'^([0-9.]+)( *)(.*)$', line)
    a = addr(m.group(1)) if m else None
    rest = m.group(3) if m else ''
    if a is None or (m.group(2) == '' and rest and rest[0] not in '-/'):
        return 'Name ' + line
    if rest == '':
        return f'Ip {a}'
    if rest[0] == '/':
        digits = re.match(r'^[0-9]*', rest[1:]).group(0)
        if digits == '' or int(digits) > 32:
            return 'Skip'
        net = ipaddress.IPv4Network(f'0.0.0.0/{int(digits)}')
        return f'Mask {a} {net.netmask}'
    if rest[0] == '-':
        b = addr(rest[1:].lstrip(' '))
        if b is None:
            return 'Name ' + line
        if b < a:
            return 'Skip'
        return f'Ip {a}' if b == a else f'Range {a} {b}'
    b = addr(rest)
    return f'Mask {a} {b}' if b is not None else 'Skip'


with open(sys.argv[1], encoding='utf-8') as f:
    for raw in f.read().split('\n')[:-1]:
        print(entry(raw))
