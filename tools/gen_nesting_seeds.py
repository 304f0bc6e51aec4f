#!/usr/bin/env python3
"""Writes the deep-nesting seeds of the "dicom.dll" fuzz target into tests/fixtures/fuzz/dicomlib/:
files whose sequences nest past the library's limit of 64 levels, whole or cut short, in explicit
VR, implicit VR and inside UN (the same shapes the library's test generates at 100,000 levels).

    python3 tools/gen_nesting_seeds.py tests/fixtures/fuzz/dicomlib
"""
import os
import struct
import sys


def short(group, element, vr, value):
    return struct.pack('<HH2sH', group, element, vr, len(value)) + value


def nesting_file(levels, kind, truncated):
    implicit = kind == 'implicit'
    meta = struct.pack('<HH2sHI', 2, 1, b'OB', 0, 2) + b'\0\1'
    meta += short(2, 2, b'UI', b'1.2.840.10008.5.1.4.1.1.7\0')
    meta += short(2, 3, b'UI', b'1.2.3.4\0')
    meta += short(2, 0x10, b'UI', b'1.2.840.10008.1.2\0' if implicit else b'1.2.840.10008.1.2.1\0')
    out = b'\0' * 128 + b'DICM' + struct.pack('<HH2sHI', 2, 0, b'UL', 4, len(meta)) + meta
    for group, element, value in ((8, 0x16, b'1.2.840.10008.5.1.4.1.1.7\0'), (8, 0x18, b'1.2.3.4\0')):
        out += struct.pack('<HHI', group, element, len(value)) + value if implicit else short(group, element, b'UI', value)
    for i in range(levels):
        out += struct.pack('<HH', 0x40, 0xA730)
        if kind == 'explicit' or (kind == 'un' and i == 0):
            out += (b'UN' if kind == 'un' else b'SQ') + b'\0\0'
        out += struct.pack('<IHHI', 0xFFFFFFFF, 0xFFFE, 0xE000, 0xFFFFFFFF)
    out += struct.pack('<HHIHHI', 0xFFFE, 0xE00D, 0, 0xFFFE, 0xE0DD, 0) * levels
    return out[:len(out) // 2] if truncated else out


def main():
    folder = sys.argv[1]
    for kind, truncated in (('explicit', False), ('implicit', True), ('un', False)):
        name = 'deep_nesting_%s%s.dcm' % (kind, '_truncated' if truncated else '')
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(nesting_file(100, kind, truncated))


if __name__ == '__main__':
    main()
