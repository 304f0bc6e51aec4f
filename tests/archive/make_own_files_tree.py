#!/usr/bin/python3
"""Writes a folder tree as a user's own export looks: sub-folders, compressed files of several
transfer syntaxes, native files the lossless JPEG encoder should not touch, two files with one
SOP Instance UID, files without a Study or Series Instance UID, text without a character set,
a dataset whose elements are all UN, a file of sequences nested 100,000 levels deep, a DICOMDIR
and a file that is no DICOM at all.

Usage: make_own_files_tree.py <folder>"""

import io
import os
import shutil
import struct
import sys

import pydicom
from pydicom.data import get_testdata_file
from pydicom.dataelem import DataElement
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.filebase import DicomBytesIO
from pydicom.filewriter import write_dataset, write_file_meta_info

ROOT = "1.2.826.0.1.3680043.8.498.4141."
out = sys.argv[1]


def path(relative):
    p = os.path.join(out, relative)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    return p


def copy(name, relative):
    shutil.copyfile(get_testdata_file(name), path(relative))


def renamed(name, relative, suffix, change=None):
    ds = pydicom.dcmread(get_testdata_file(name))
    ds.SOPInstanceUID = ROOT + suffix
    ds.file_meta.MediaStorageSOPInstanceUID = ROOT + suffix
    if change:
        change(ds)
    ds.save_as(path(relative))


def no_study(ds):
    del ds.StudyInstanceUID


def empty_series(ds):
    ds.SeriesInstanceUID = ""


def undeclared_latin(ds):
    del ds.SpecificCharacterSet
    ds[0x00081030] = DataElement(0x00081030, "LO", b"IRM c\xe9r\xe9brale")
    ds[0x0008103E] = DataElement(0x0008103E, "LO", b"Prix \x80 5")


def declared_latin(ds):
    ds.SpecificCharacterSet = "ISO_IR 100"
    ds[0x00081030] = DataElement(0x00081030, "LO", b"IRM c\xe9r\xe9brale")


def all_un(name, relative, suffix):
    """The file with every element of its dataset as UN, as some archives store them: each value
    is the element's implicit VR little endian encoding (sequences of defined length)."""
    ds = pydicom.dcmread(get_testdata_file(name))
    ds.SOPInstanceUID = ROOT + suffix
    ds.file_meta.MediaStorageSOPInstanceUID = ROOT + suffix
    ds.SeriesInstanceUID = ROOT + suffix + ".1"
    ds.SpecificCharacterSet = "ISO_IR 100"
    ds[0x00081030] = DataElement(0x00081030, "LO", b"Thorax \xe9tude")
    ds[0x0008103E] = DataElement(0x0008103E, "LO", b"Serie \xe0 plat")
    for elem in ds:
        if elem.VR == "SQ":
            elem.is_undefined_length = False
            for item in elem.value:
                item.is_undefined_length_sequence_item = False
    body = DicomBytesIO()
    body.is_little_endian = True
    body.is_implicit_VR = True
    write_dataset(body, ds)
    raw = body.getvalue()
    dataset = b""
    pos = 0
    while pos < len(raw):
        group, element, length = struct.unpack_from("<HHI", raw, pos)
        dataset += struct.pack("<HH", group, element) + b"UN\x00\x00" + struct.pack("<I", length)
        dataset += raw[pos + 8:pos + 8 + length]
        pos += 8 + length
    meta = DicomBytesIO()
    meta.is_little_endian = True
    meta.is_implicit_VR = False
    ds.file_meta.TransferSyntaxUID = "1.2.840.10008.1.2.1"
    write_file_meta_info(meta, ds.file_meta)
    with open(path(relative), "wb") as f:
        f.write(b"\x00" * 128 + b"DICM" + meta.getvalue() + dataset)


def nested(relative, levels):
    """A file whose sequences nest `levels` deep (explicit VR, undefined lengths throughout)."""
    ds = Dataset()
    ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.SOPInstanceUID = ROOT + "9"
    ds.file_meta = FileMetaDataset()
    ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    ds.file_meta.TransferSyntaxUID = "1.2.840.10008.1.2.1"
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    out = io.BytesIO()
    ds.save_as(out, write_like_original=False)
    opening = b"\x08\x00\x15\x11SQ\x00\x00\xff\xff\xff\xff" + b"\xfe\xff\x00\xe0\xff\xff\xff\xff"
    closing = b"\xfe\xff\x0d\xe0\x00\x00\x00\x00" + b"\xfe\xff\xdd\xe0\x00\x00\x00\x00"
    with open(path(relative), "wb") as f:
        f.write(out.getvalue() + opening * levels + closing * levels)


copy("CT_small.dcm", "a/ct.dcm")
copy("MR_small.dcm", "a/mr/native.dcm")
renamed("MR_small_jpeg_ls_lossless.dcm", "a/mr/ls.dcm", "1")
renamed("MR_small_jp2klossless.dcm", "a/mr/j2k.dcm", "2")
renamed("MR_small_RLE.dcm", "a/mr/rle.dcm", "3")
copy("liver_1frame.dcm", "b/liver.dcm")
copy("SC_ybr_full_422_uncompressed.dcm", "b/ybr.dcm")
# The same SOP Instance UID as a/mr/native.dcm, later in path order.
copy("MR_small_RLE.dcm", "z/mr_copy.dcm")
renamed("CT_small.dcm", "c/no_study.dcm", "4", no_study)
renamed("CT_small.dcm", "c/no_series.dcm", "5", empty_series)
renamed("CT_small.dcm", "c/latin.dcm", "6", undeclared_latin)
renamed("CT_small.dcm", "c/latin_declared.dcm", "7", declared_latin)
all_un("CT_small.dcm", "d/all_un.dcm", "8")
nested("d/nested.dcm", 100000)
shutil.copyfile(os.path.join(os.path.dirname(get_testdata_file("CT_small.dcm")), "dicomdirtests", "DICOMDIR"),
                path("DICOMDIR"))
with open(path("notes.txt"), "w") as f:
    f.write("exported by hand\n")
# The stand-in's own files are served through their endpoints, not listed.
with open(path("OverlayMapping.script"), "w") as f:
    f.write("\n")
with open(path("thumbs/x.jpg"), "wb") as f:
    f.write(b"\xff\xd8\xff\xd9")
