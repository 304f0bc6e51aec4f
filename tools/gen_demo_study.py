#!/usr/bin/python3
"""Writes the demo study: one patient, one study, five series with fixed UIDs.

  1. CT, 20 slices made from pydicom's CT_small.dcm (first in UID order)
  2. MR, 12 slices made from pydicom's MR_small.dcm
  3. a multi-frame secondary capture of 12 frames (16-bit grey)
  4. a structured report (pydicom's test-SR.dcm under the demo's UIDs)
  5. an encapsulated PDF document (a small PDF written here, wrapped by dcmtk's pdf2dcm)

Every slice and frame differs from its neighbours, so panes that show neighbouring images never
look alike. Beside the DICOM files go "demo-study.json", which names each series' UID,
description, kind ("image", "sr", "pdf") and number of pane entries (frames), and the overlay
script "OverlayMapping.script" that the archive serves to the viewer.

Usage: /usr/bin/python3 tools/gen_demo_study.py <folder>"""

import json
import os
import subprocess
import sys
import tempfile

import numpy as np
import pydicom
from pydicom.data import get_testdata_file
from pydicom.uid import ExplicitVRLittleEndian

ROOT = "1.2.826.0.1.3680043.8.498.7021"
STUDY = ROOT + ".1"
FRAME_OF_REFERENCE = ROOT + ".4"
SERIES = {n: "%s.2.%d" % (ROOT, n) for n in range(1, 6)}
STUDY_DESCRIPTION = "VeX demo study"
PATIENT = ("Demo^Patient", "VEXDEMO", "19700101", "O")

CT_STORAGE = "1.2.840.10008.5.1.4.1.1.2"
MR_STORAGE = "1.2.840.10008.5.1.4.1.1.4"
MF_GREY_WORD_SC = "1.2.840.10008.5.1.4.1.1.7.3"


def sop_uid(series, index):
    # Numbers from 101 keep the text order of the UIDs the order of the images.
    return "%s.3.%d.%d" % (ROOT, series, 101 + index)


def common(ds, series, index, description, modality):
    ds.file_meta.MediaStorageSOPInstanceUID = sop_uid(series, index)
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.SOPInstanceUID = sop_uid(series, index)
    ds.StudyInstanceUID = STUDY
    ds.SeriesInstanceUID = SERIES[series]
    ds.StudyDescription = STUDY_DESCRIPTION
    ds.SeriesDescription = description
    ds.SeriesNumber = series
    ds.InstanceNumber = index + 1
    ds.Modality = modality
    ds.StudyDate = ds.SeriesDate = "20260101"
    ds.StudyTime = ds.SeriesTime = "120000"
    ds.StudyID = "1"
    ds.AccessionNumber = "VEX0001"
    ds.PatientName, ds.PatientID, ds.PatientBirthDate, ds.PatientSex = PATIENT


def varied_slice(base, i, count):
    """The base picture shifted and overlaid with a bright disc that wanders and grows."""
    rows, cols = base.shape
    out = np.roll(base.astype(np.int32), shift=(i * 3, i * 2), axis=(0, 1))
    y, x = np.mgrid[0:rows, 0:cols]
    cy = rows * (0.25 + 0.5 * i / max(1, count - 1))
    cx = cols * 0.5
    radius = rows * (0.06 + 0.10 * i / max(1, count - 1))
    disc = (y - cy) ** 2 + (x - cx) ** 2 < radius ** 2
    span = int(base.max()) - int(base.min())
    out[disc] = int(base.max()) - span // 8
    return out


def window_of(pixels, slope=1.0, intercept=0.0):
    lo = float(pixels.min()) * slope + intercept
    hi = float(pixels.max()) * slope + intercept
    return "%d" % round((lo + hi) / 2), "%d" % max(1, round(hi - lo))


def image_series(source, series, count, description, modality, sop_class, spacing):
    base_ds = pydicom.dcmread(get_testdata_file(source))
    base = base_ds.pixel_array
    signed = int(base_ds.PixelRepresentation) == 1
    files = []
    for i in range(count):
        ds = pydicom.dcmread(get_testdata_file(source))
        common(ds, series, i, description, modality)
        ds.SOPClassUID = sop_class
        ds.file_meta.MediaStorageSOPClassUID = sop_class
        ds.FrameOfReferenceUID = FRAME_OF_REFERENCE
        pixels = varied_slice(base, i, count)
        pixels = pixels.astype("<i2" if signed else "<u2")
        ds.PixelData = pixels.tobytes()
        ds.BitsAllocated, ds.BitsStored, ds.HighBit = 16, 16, 15
        slope = float(getattr(ds, "RescaleSlope", 1) or 1)
        intercept = float(getattr(ds, "RescaleIntercept", 0) or 0)
        ds.WindowCenter, ds.WindowWidth = window_of(pixels, slope, intercept)
        position = [float(v) for v in getattr(ds, "ImagePositionPatient", [0, 0, 0])]
        position[2] = round(i * spacing, 3)
        ds.ImagePositionPatient = ["%g" % v for v in position]
        ds.ImageOrientationPatient = ["1", "0", "0", "0", "1", "0"]
        ds.SliceLocation = "%g" % position[2]
        ds.SliceThickness = "%g" % spacing
        files.append(ds)
    return files


def multiframe_series(series, frames, description):
    base_ds = pydicom.dcmread(get_testdata_file("CT_small.dcm"))
    base = base_ds.pixel_array.astype(np.int32)
    base = base - base.min()
    stack = np.stack([varied_slice(base, i, frames) for i in range(frames)]).clip(0, 4095).astype("<u2")
    ds = pydicom.dcmread(get_testdata_file("CT_small.dcm"))
    for keyword in ("RescaleIntercept", "RescaleSlope", "ImagePositionPatient", "ImageOrientationPatient",
                    "SliceLocation", "SliceThickness", "FrameOfReferenceUID", "KVP"):
        if keyword in ds:
            delattr(ds, keyword)
    common(ds, series, 0, description, "OT")
    ds.SOPClassUID = MF_GREY_WORD_SC
    ds.file_meta.MediaStorageSOPClassUID = MF_GREY_WORD_SC
    ds.ConversionType = "WSD"
    ds.NumberOfFrames = frames
    ds.FrameIncrementPointer = 0x00181063  # Frame Time
    ds.FrameTime = "100"
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 0
    ds.WindowCenter, ds.WindowWidth = window_of(stack)
    ds.PixelData = stack.tobytes()
    return [ds]


def sr_series(series, description):
    ds = pydicom.dcmread(get_testdata_file("test-SR.dcm"))
    common(ds, series, 0, description, "SR")
    return [ds]


def tiny_pdf():
    """One A5 page: a title, two lines of text and a grey bar, with a correct cross-reference."""
    text = ("BT /F1 20 Tf 40 520 Td (VeX demo document) Tj ET\n"
            "BT /F1 12 Tf 40 490 Td (An encapsulated PDF in the demo study.) Tj ET\n"
            "BT /F1 12 Tf 40 470 Td (Shown by the viewer in its own pane.) Tj ET\n"
            "0.3 0.3 0.3 rg 40 380 340 60 re f\n"
            "0 0 0.6 rg 40 300 150 50 re f\n").encode("ascii")
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 420 595] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(text) + text + b"endstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def pdf_series(series, description, work):
    pdf = os.path.join(work, "demo.pdf")
    wrapped = os.path.join(work, "demo-pdf.dcm")
    with open(pdf, "wb") as f:
        f.write(tiny_pdf())
    subprocess.run(["pdf2dcm", "-q", "+t", "VeX demo document", "+pn", PATIENT[0], "+pi", PATIENT[1],
                    pdf, wrapped], check=True)
    ds = pydicom.dcmread(wrapped)
    common(ds, series, 0, description, "DOC")
    return [ds]


# Which header values the panes print in their corners, for every SOP class.
OVERLAY_SCRIPT = """BEGIN
SOPClassUID={ALL};
LeftTopLabel1=[0010,0010];
LeftTopLabel2=[0010,0020];
RightTopLabel1=[0008,1030];
RightTopLabel2=[0008,103E];
RightBottomLabel1=Im: [0020,0013];
LeftBottomLabel4=W{WINWIDTH} / C{WINCEN};
Color=15790320;
"""


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: gen_demo_study.py <folder>\n")
        return 2
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    plan = [
        (1, "CT demo 20 slices", "image",
         image_series("CT_small.dcm", 1, 20, "CT demo 20 slices", "CT", CT_STORAGE, 2.5)),
        (2, "MR demo 12 slices", "image",
         image_series("MR_small.dcm", 2, 12, "MR demo 12 slices", "MR", MR_STORAGE, 4.0)),
        (3, "Multi-frame demo 12 frames", "image", multiframe_series(3, 12, "Multi-frame demo 12 frames")),
        (4, "SR demo report", "sr", sr_series(4, "SR demo report")),
    ]
    with tempfile.TemporaryDirectory() as work:
        plan.append((5, "PDF demo document", "pdf", pdf_series(5, "PDF demo document", work)))
    manifest = {"study": STUDY, "description": STUDY_DESCRIPTION, "series": []}
    for number, description, kind, datasets in plan:
        entries = 0
        for index, ds in enumerate(datasets):
            ds.save_as(os.path.join(folder, "S%d_%03d.dcm" % (number, index + 1)), write_like_original=False)
            entries += int(getattr(ds, "NumberOfFrames", 1) or 1) if kind == "image" else 1
        manifest["series"].append({"uid": SERIES[number], "number": number, "description": description,
                                   "kind": kind, "images": len(datasets), "entries": entries})
    with open(os.path.join(folder, "OverlayMapping.script"), "w", encoding="ascii", newline="\r\n") as f:
        f.write(OVERLAY_SCRIPT)
    with open(os.path.join(folder, "demo-study.json"), "w", encoding="utf-8") as f:
        json.dump(manifest, f, indent=2)
        f.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
