#!/usr/bin/python3
"""Writes tests/fixtures/dataset_expectations.txt: for every DICOM file of Debian's python3-pydicom
(data/test_files with its dicomdirtests folder, and data/charset_files), the elements as pydicom
reads them, those inside sequence items too, in the form the viewer's own reader stores them.

Run with Debian's interpreter (it carries pydicom):  /usr/bin/python3 tools/gen_dataset_expectations.py

Format, one record per line, fields separated by a tab:
  F <relative path> <status>      status: ok (read as is), force (read only when forced), error
  E <path> <VR> <value>           one element of the file above
  D <path> <text>                 for PN, SH, LO, ST, LT and UT: pydicom's decoded text, trimmed,
                                  with the character set of the item that holds the element
A path is the element's tag "gggg,eeee" at the top level; inside an item, the sequence's path, "/",
the item's number (from 1), "/" and the tag.
Values: numbers as "\\"-separated decimal text (floats with 15 significant digits), text as its
bytes up to the first zero byte, binary values (OB, OW, OF, OD, OL, OV, AT) whole with OB/OW
padded to even length, UN whole, sequences as "SQ <item count>". Bytes outside
printable ASCII and "%" are written %XX; values longer than 48 bytes as "#<length>:<fnv1a-64 hex>".
"""

import os
import struct
import sys
import warnings

import pydicom
from pydicom.errors import InvalidDicomError

warnings.simplefilter("ignore")

ROOT = os.path.join(os.path.dirname(pydicom.__file__), "data")
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "dataset_expectations.txt")
SKIP_EXT = (".txt", ".json", ".dump", ".gz")


def fnv1a(data: bytes) -> str:
    h = 0xCBF29CE484222325
    for b in data:
        h ^= b
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h


def escape(data: bytes) -> str:
    if len(data) > 48:
        return "#%d:%s" % (len(data), fnv1a(data))
    out = []
    for b in data:
        if 33 <= b <= 126 and b != ord("%"):
            out.append(chr(b))
        else:
            out.append("%%%02X" % b)
    return "".join(out)


def format_general(v: float) -> str:
    """15 significant digits; fixed notation for 1e-5 <= |v| with at most 15 digits before the
    point, else mantissa + "E" + exponent; trailing zeros and point dropped."""
    if v != v:
        return "NAN"
    if v in (float("inf"), float("-inf")):
        return "INF" if v > 0 else "-INF"
    if v == 0:
        return "0"
    mant, exp = ("%.14e" % v).split("e")
    exp = int(exp)
    neg = mant.startswith("-")
    digits = mant.lstrip("-").replace(".", "").rstrip("0") or "0"
    sign = "-" if neg else ""
    if abs(v) >= 1e-5 and exp < 15:
        if exp >= 0:
            intpart = digits[: exp + 1].ljust(exp + 1, "0")
            frac = digits[exp + 1:]
            return sign + intpart + ("." + frac if frac else "")
        return sign + "0." + "0" * (-exp - 1) + digits
    m = digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
    return sign + m + "E" + ("-" if exp < 0 else "") + str(abs(exp))


def numbers(vr, raw: bytes, little: bool) -> str:
    size = {"US": 2, "SS": 2, "UL": 4, "SL": 4, "FL": 4, "FD": 8, "SV": 8, "UV": 8}[vr]
    code = {"US": "H", "SS": "h", "UL": "I", "SL": "i", "FL": "f", "FD": "d", "SV": "q", "UV": "Q"}[vr]
    if vr in ("FL", "FD") and len(raw) <= 2:
        return ""
    n = len(raw) // size
    vals = struct.unpack(("<" if little else ">") + code * n, raw[: n * size])
    if vr in ("FL", "FD"):
        return "\\".join(format_general(float(x)) for x in vals)
    return "\\".join(str(x) for x in vals)


def count_fragments(raw: bytes, little: bool) -> int:
    pos, n = 0, 0
    fmt = "<HHI" if little else ">HHI"
    while pos + 8 <= len(raw):
        g, e, length = struct.unpack(fmt, raw[pos:pos + 8])
        if (g, e) != (0xFFFE, 0xE000):
            break
        n += 1
        pos += 8 + length
    return n


def vr_text(vr) -> str:
    return str(getattr(vr, "value", vr))


def element_line(tag, elem, raw_value, little: bool, padding_known: bool = True) -> str:
    vr = vr_text(elem.VR)
    if vr == "SQ":
        return "E\t%s\tSQ\tSQ %d" % (tag, len(elem.value))
    if raw_value is None:
        raw_value = b""
    if elem.tag == 0x7FE00010 and getattr(elem, "is_undefined_length", False):
        return "E\t%s\tSQ\tSQ %d" % (tag, count_fragments(raw_value, little))
    if vr in ("US", "SS", "UL", "SL", "FL", "FD", "SV", "UV"):
        return "E\t%s\t%s\t%s" % (tag, vr, escape(numbers(vr, raw_value, little).encode()))
    if vr in ("OB", "OW", "OF", "OD", "OL", "OV", "AT", "UN"):
        data = raw_value + (b"\0" if vr in ("OB", "OW") and len(raw_value) % 2 else b"")
        return "E\t%s\t%s\t%s" % (tag, vr, escape(data))
    cut = raw_value.split(b"\0", 1)[0]
    # "~": pydicom had already converted the value, so its trailing spaces are unknown.
    return "E\t%s\t%s%s\t%s" % (tag, vr, "" if padding_known else "~", escape(cut))


def container_encoding(ds) -> str:
    return "latin-1"


def display_line(tag, elem, raw, encodings) -> str:
    """The decoded text of a character-set element, as a viewer shows it: values joined by "\\",
    blanks and control characters trimmed at both ends, UTF-8."""
    value = elem.value
    if vr_text(elem.VR) == "PN" and raw is not None:
        # The stored text as it stands (pydicom's PersonName drops empty trailing groups).
        text = "\\".join(pydicom.charset.decode_bytes(part, encodings, {0x5E, 0x3D}) for part in raw.split(b"\\"))
        text = text.split("\0", 1)[0]
        value = text
    if isinstance(value, (list, tuple, pydicom.multival.MultiValue)):
        text = "\\".join(str(v) for v in value)
    elif value is None:
        text = ""
    else:
        text = str(value)
    text = text.strip("".join(chr(c) for c in range(33)))
    return "D\t%s\t%s" % (tag, escape(text.encode("utf-8")))


def raw_bytes(ds, tag, little):
    """The element's value bytes as they stand in the file (pydicom has already converted a few
    meta elements: those are encoded back)."""
    raw = ds.get_item(tag)
    if isinstance(raw, pydicom.dataelem.RawDataElement):
        return raw.value
    vr = vr_text(raw.VR)
    value = raw.value
    if vr == "SQ":
        return None
    if vr in ("PN", "SH", "LO", "ST", "LT", "UT", "UC") and not isinstance(value, bytes):
        return str(value).encode(container_encoding(ds))
    if value is None or value == "" or value == []:
        return b""
    if isinstance(value, bytes):
        return value
    if vr in ("US", "SS", "UL", "SL", "FL", "FD"):
        code = {"US": "H", "SS": "h", "UL": "I", "SL": "i", "FL": "f", "FD": "d"}[vr]
        vals = list(value) if isinstance(value, (list, tuple, pydicom.multival.MultiValue)) else [value]
        return struct.pack(("<" if little else ">") + code * len(vals), *vals)
    if isinstance(value, (list, tuple, pydicom.multival.MultiValue)):
        return "\\".join(str(v) for v in value).encode("latin-1")
    return str(value).encode("latin-1")


def describe(path: str):
    try:
        ds = pydicom.dcmread(path)
        status = "ok"
    except InvalidDicomError:
        try:
            ds = pydicom.dcmread(path, force=True)
            status = "force"
        except Exception:
            return "error", []
    except Exception:
        return "error", []
    lines = []
    try:
        meta = getattr(ds, "file_meta", None)
        little = ds.is_little_endian if ds.is_little_endian is not None else True
        parts = []
        if meta is not None:
            parts.append((meta, True))
        parts.append((ds, little))
        def walk(container, le, prefix, decoded):
            for tag in sorted(container.keys()):
                was_raw = isinstance(container.get_item(tag), pydicom.dataelem.RawDataElement)
                raw = raw_bytes(container, tag, le)
                elem = container[tag]
                path = prefix + "%04X,%04X" % (elem.tag.group, elem.tag.element)
                lines.append(element_line(path, elem, raw, le, was_raw))
                if vr_text(elem.VR) in ("PN", "SH", "LO", "ST", "LT", "UT") and decoded:
                    try:
                        lines.append(display_line(path, elem, raw, container._character_set))
                    except LookupError:
                        pass  # a character set pydicom does not know: no decoded text to compare
                if vr_text(elem.VR) == "SQ" and elem.tag != 0x7FE00010:
                    for number, item in enumerate(elem.value, 1):
                        walk(item, le, "%s/%d/" % (path, number), decoded)

        for container, le in parts:
            walk(container, le, "", container is ds)
    except Exception as e:
        print(path, "unreadable by pydicom:", e, file=sys.stderr)
        return "error", []
    return status, lines


def main():
    files = []
    for sub in ("test_files", "test_files/dicomdirtests", "charset_files"):
        base = os.path.join(ROOT, sub)
        for folder, dirs, names in os.walk(base):
            dirs.sort()
            if sub == "test_files":
                dirs.clear()  # its dicomdirtests folder is walked on its own
            for name in sorted(names):
                full = os.path.join(folder, name)
                if not name.endswith(SKIP_EXT):
                    files.append((os.path.relpath(full, ROOT), full))
    with open(OUT, "w", encoding="ascii", newline="\n") as out:
        out.write("# Generated by tools/gen_dataset_expectations.py from python3-pydicom %s\n" % pydicom.__version__)
        for rel, full in files:
            status, lines = describe(full)
            out.write("F\t%s\t%s\n" % (rel, status))
            for line in lines:
                out.write(line + "\n")
    print("wrote", OUT, file=sys.stderr)


if __name__ == "__main__":
    main()
