#!/usr/bin/python3
"""Writes tests/fixtures/header_expectations.tsv: what pydicom reads from each of its own test
files, in the conventions of the image information record, for the header reader's table test.

Run with Debian's interpreter (it carries python3-pydicom):
    /usr/bin/python3 tools/gen_header_expectations.py > tests/fixtures/header_expectations.tsv

One line per file, tab-separated:
    file  status  rows  columns  bits_allocated  bits_stored  signed  samples  photometric
    spacing_y  spacing_x  window_center  window_width  slope  intercept  orientation  position
    study_uid  series_uid  sop_uid  frames  transfer_syntax  pixel_offset  pixel_length
pixel_offset and pixel_length are the file position and length of the Pixel Data value when it
is stored natively (not encapsulated, not deflated), else "-".
status is "ok"; "forced" when pydicom reads the file only with force=True (no preamble or no meta
group); "rejected" when it cannot read the header even then (the other columns are then "-"). Absent values are "-". Numbers follow the record: photometric 1 MONOCHROME1,
2 MONOCHROME2, 4 YBR forms, 3 any other; bits stored at least 8; frames at least 1; window values
rounded halves to even, -666 when absent; a rescale slope below 0.00001 reads 1.
"""
import os
import sys

import pydicom
from pydicom.errors import InvalidDicomError

DATA = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")


def first(v):
    if v is None:
        return None
    try:
        return v[0]
    except TypeError:
        return v


def num(v):
    return "-" if v is None else repr(float(v))


def text_list(v):
    if v is None:
        return "-"
    try:
        return "\\".join(repr(float(x)) for x in v)
    except TypeError:
        return repr(float(v))


def photometric(p):
    if p is None:
        return 2
    p = "".join(c for c in str(p) if c.isalnum())
    if p == "MONOCHROME1":
        return 1
    if p == "MONOCHROME2":
        return 2
    return 4 if p.startswith("Y") else 3


def row(name):
    path = os.path.join(DATA, name)
    status = "ok"
    try:
        pydicom.dcmread(path, stop_before_pixels=True)
    except Exception:
        status = "forced"
    try:
        ds = pydicom.dcmread(path, stop_before_pixels=True, force=True)
        for elem in ds:  # a broken element raises here
            pass
        return [name, status] + values(ds) + pixel_position(path, ds)
    except Exception:
        return [name, "rejected"] + ["-"] * 22


def pixel_position(path, ds):
    meta = getattr(ds, "file_meta", None)
    ts = str(meta.get("TransferSyntaxUID", "")) if meta is not None else ""
    if ts and ts not in ("1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2"):
        return ["-", "-"]
    full = pydicom.dcmread(path, force=True, defer_size=16)
    elem = full.get_item(0x7FE00010)
    if elem is None:
        return ["-", "-"]
    if getattr(elem, "value_tell", None) is not None:  # not parsed yet
        return [str(elem.value_tell), str(elem.length)]
    if elem.is_undefined_length or getattr(elem, "file_tell", None) is None:
        return ["-", "-"]
    # A deferred element's file_tell is the position of its value.
    return [str(elem.file_tell), str(len(elem.value or b""))]


def digits(v):
    """The sign and digit characters of a number text as an integer, as the record reads IS."""
    t = "".join(c for c in str(v) if c.isdigit() or c in "+-")
    try:
        return int(t)
    except ValueError:
        return None


def values(ds):
    g = ds.get
    spacing = g("PixelSpacing")
    sy = sx = None
    if spacing is not None:
        vals = list(spacing) if isinstance(spacing, (list, pydicom.multival.MultiValue)) else [spacing]
        sy = vals[0]
        sx = vals[1] if len(vals) > 1 else vals[0]
    wc, ww = first(g("WindowCenter")), first(g("WindowWidth"))
    slope = g("RescaleSlope")
    slope = 1.0 if slope is None or float(slope) < 0.00001 else float(slope)
    intercept = g("RescaleIntercept")
    bits_stored = g("BitsStored")
    # The record takes bits allocated of 1, 8, 12 and 16 (24 reads as three 8-bit samples) and
    # keeps its default for others; bits stored above 16 read as 24 with three samples.
    bits_allocated = g("BitsAllocated", 16)
    samples = g("SamplesPerPixel", 1)
    if bits_allocated == 24:
        bits_allocated, samples = 8, 3
    elif bits_allocated not in (1, 8, 12, 16):
        bits_allocated = 16
    if bits_stored is not None and int(bits_stored) > 16:
        bits_stored, samples = 24, 3
    frames = g("NumberOfFrames")
    meta = getattr(ds, "file_meta", None)
    ts = str(meta.get("TransferSyntaxUID", "")) if meta is not None else ""
    frames = digits(frames) if frames is not None else None
    return [
        str(g("Rows", 1)), str(g("Columns", 1)),
        str(bits_allocated),
        str(max(8, int(bits_stored)) if bits_stored is not None else 16),
        "-" if g("PixelRepresentation") is None else str(int(g("PixelRepresentation") != 0)),
        str(samples),
        str(photometric(g("PhotometricInterpretation"))),
        num(sy), num(sx),
        str(round(float(wc))) if wc is not None else "-666",
        str(round(float(ww))) if ww is not None else "-666",
        repr(slope), num(intercept if intercept is not None else 0.0),
        text_list(g("ImageOrientationPatient")), text_list(g("ImagePositionPatient")),
        str(g("StudyInstanceUID", "-")), str(g("SeriesInstanceUID", "-")), str(g("SOPInstanceUID", "-")),
        str(max(1, frames)) if frames is not None else "1",
        ts or "-",
    ]


def main():
    names = sorted(n for n in os.listdir(DATA) if n.endswith(".dcm"))
    out = sys.stdout
    out.write("# generated by tools/gen_header_expectations.py from pydicom %s\n" % pydicom.__version__)
    for n in names:
        out.write("\t".join(row(n)) + "\n")


if __name__ == "__main__":
    main()
