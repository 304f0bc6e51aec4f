#!/usr/bin/python3
"""Writes tests/fixtures/pane_load_expectations.tsv: what loading each listed pydicom file into a
pane must give: header values as pydicom reads them, and an FNV-1a 64-bit hash of the frame's
samples in little-endian order (pixel data decoded by pydicom; JPEG and JPEG-LS files first
expanded by DCMTK's dcmdjpeg / dcmdjpls, since pydicom has no decoder of its own for them)."""
import os
import subprocess
import sys
import tempfile

import numpy
import pydicom

CASES = [  # file, frame
    ("CT_small.dcm", 1),
    ("MR_small.dcm", 1),
    ("MR_small_bigendian.dcm", 1),
    ("SC_rgb_small_odd.dcm", 1),
    ("MR_small_RLE.dcm", 1),
    ("SC_rgb_rle_2frame.dcm", 2),
    ("MR_small_jpeg_ls_lossless.dcm", 1),
    ("SC_rgb_jpeg_gdcm.dcm", 1),
]
EXPANDERS = {"1.2.840.10008.1.2.4.80": "dcmdjpls", "1.2.840.10008.1.2.4.81": "dcmdjpls"}


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for b in data:
        h ^= b
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def decoded(path):
    ds = pydicom.dcmread(path)
    ts = str(ds.file_meta.TransferSyntaxUID)
    if ts.startswith("1.2.840.10008.1.2.4."):
        tool = EXPANDERS.get(ts, "dcmdjpeg")
        out = tempfile.NamedTemporaryFile(suffix=".dcm", delete=False).name
        subprocess.run([tool, path, out], check=True)
        ds = pydicom.dcmread(out)
        os.unlink(out)
    return ds


def main():
    data = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")
    target = sys.argv[1] if len(sys.argv) > 1 else "tests/fixtures/pane_load_expectations.tsv"
    rows = ["# file\tframe\tcolumns\trows\tframes\tsamples\tbits_allocated\tbits_stored\tsigned\tphotometric"
            "\tslope\tintercept\twindow_width\twindow_center\tsop_instance_uid\tframe_hash"]
    for name, frame in CASES:
        ds = decoded(os.path.join(data, name))
        arr = ds.pixel_array
        frames = int(getattr(ds, "NumberOfFrames", 1) or 1)
        if frames > 1:
            arr = arr[frame - 1]
        bits = int(ds.BitsAllocated)
        if bits == 16:
            arr = arr.astype("<i2" if int(ds.PixelRepresentation) else "<u2")
        photometric = str(ds.PhotometricInterpretation)
        code = {"MONOCHROME1": 1, "MONOCHROME2": 2}.get(photometric, 4 if photometric.startswith("Y") else 3)
        ww = ds.get("WindowWidth")
        wc = ds.get("WindowCenter")
        first = lambda v: float(v[0] if isinstance(v, pydicom.multival.MultiValue) else v)
        width = round(first(ww)) if ww is not None else -666
        center = round(first(wc)) if wc is not None else -666
        if width <= 1:
            width = center = -666
        rows.append("\t".join(str(v) for v in [
            name, frame, ds.Columns, ds.Rows, frames, ds.SamplesPerPixel, bits, ds.BitsStored,
            int(ds.get("PixelRepresentation", 0)), code, float(ds.get("RescaleSlope", 1)),
            float(ds.get("RescaleIntercept", 0)), width, center, ds.SOPInstanceUID,
            "%016x" % fnv1a64(numpy.ascontiguousarray(arr).tobytes())]))
    with open(target, "w") as f:
        f.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main()
