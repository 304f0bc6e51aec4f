#!/usr/bin/python3
"""Writes a folder tree as a user's own export looks: sub-folders, compressed files of several
transfer syntaxes, native files the lossless JPEG encoder should not touch, two files with one
SOP Instance UID, files without a Study or Series Instance UID, text without a character set,
a DICOMDIR and a file that is no DICOM at all.

Usage: make_own_files_tree.py <folder>"""

import os
import shutil
import sys

import pydicom
from pydicom.data import get_testdata_file
from pydicom.dataelem import DataElement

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
shutil.copyfile(os.path.join(os.path.dirname(get_testdata_file("CT_small.dcm")), "dicomdirtests", "DICOMDIR"),
                path("DICOMDIR"))
with open(path("notes.txt"), "w") as f:
    f.write("exported by hand\n")
# The stand-in's own files are served through their endpoints, not listed.
with open(path("OverlayMapping.script"), "w") as f:
    f.write("\n")
with open(path("thumbs/x.jpg"), "wb") as f:
    f.write(b"\xff\xd8\xff\xd9")
