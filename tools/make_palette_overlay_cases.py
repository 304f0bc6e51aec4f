#!/usr/bin/python3
"""Writes into a folder small DICOM files of grey images with a supplemental palette and of
images with several overlay planes, with the picture each must give:

  supplemental palettes: an Enhanced CT of two frames (Pixel Presentation MIXED, per-frame
  windows), the same as 12-bit lossy JPEG and as lossless JPEG (the palette kept beside the
  compressed frames), an 8-bit image and a signed one whose palette starts below 0. Reference
  NAME.fK.rgb: DICOM's rule computed here from the file's own bytes: a stored value inside the
  palette's range (first mapped value .. first + entries - 1) shows the palette's entry (16-bit
  entries by their high byte), any other value the grey of DICOM's linear window function over
  its rescaled value. The stored values of a JPEG file are those DCMTK's dcmdjpeg decodes.

  overlay planes: groups 6000 and 6002 as Overlay Data, the same two in the pixel data's unused
  high bits (both also big endian and lossless JPEG, NAME_big.dcm and NAME_jll.dcm, whose
  references are NAME's), 6000-6006 two of each kind, frames of a multi-frame overlay (which need not start on
  a byte) on a three-frame image, an 8-bit image of two frames and an RGB image with a plane in
  6002. Reference
  NAME.fK.mask: one byte a pixel, 1 where a plane covers the pixel (pydicom's overlay_array for
  Overlay Data, the samples' bits for planes held in them); NAME.fK.grey: the frame's grey under
  the file's window without overlays, for the RGB image its RGB bytes.

Usage: /usr/bin/python3 tools/make_palette_overlay_cases.py OUT_DIR"""

import os
import subprocess
import sys

import numpy as np
import pydicom
from pydicom.dataelem import DataElement
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian

from case_image import new_image

OUT = "."
UID_ROOT = "1.2.826.0.1.3680043.8.498.46."
counter = [0]


def uid():
    counter[0] += 1
    return UID_ROOT + str(counter[0])


def image(rows, columns, bits, stored, sop_class="1.2.840.10008.5.1.4.1.1.7", frames=1, signed=False,
          samples=1, photometric="MONOCHROME2"):
    return new_image(uid(), uid(), UID_ROOT + "1000", "Planes^Palettes", "46", rows, columns, bits, stored,
                     sop_class=sop_class, frames=frames, signed=signed, samples=samples, photometric=photometric)


def path(name):
    return os.path.join(OUT, name)


def save(ds, name):
    ds.save_as(path(name), write_like_original=False)


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def write(name, frame, suffix, array):
    with open(path("%s.f%d.%s" % (name, frame, suffix)), "wb") as f:
        f.write(np.ascontiguousarray(array, dtype=np.uint8).tobytes())


def linear_window(x, center, width):
    """DICOM's linear VOI function (PS3.3 C.11.2.1.2) onto 0..255, halves to even."""
    width = max(width, 1.0)
    low = center - 0.5 - (width - 1) / 2
    high = center - 0.5 + (width - 1) / 2
    out = np.empty(x.shape, dtype=np.int64)
    for i, v in np.ndenumerate(x):
        if v <= low:
            out[i] = 0
        elif v > high:
            out[i] = 255
        else:
            out[i] = int(round(((v - (center - 0.5)) / (width - 1) + 0.5) * 255))
    return out


# ---- supplemental palettes ---------------------------------------------------------------------

def set_palette(ds, entries, first, entry_bits, words, signed):
    """Palette tables from three arrays of `entries` words each."""
    for k, colour in enumerate(("Red", "Green", "Blue")):
        ds.add(DataElement(tag_of(colour + "PaletteColorLookupTableDescriptor"), "SS" if signed else "US",
                           [entries, first, entry_bits]))
        ds.add(DataElement(tag_of(colour + "PaletteColorLookupTableData"), "OW",
                           np.asarray(words[k], dtype="<u2").tobytes()))


def tag_of(keyword):
    return pydicom.datadict.tag_for_keyword(keyword)


def palette_entries(ds, bits):
    """The three tables' entries as display bytes, straight from the file's bytes."""
    out = []
    for colour in ("Red", "Green", "Blue"):
        words = np.frombuffer(ds[tag_of(colour + "PaletteColorLookupTableData")].value, dtype="<u2").astype(np.int64)
        out.append(words >> 8 if bits == 16 else words)
    return out


def descriptor(ds):
    d = ds[tag_of("RedPaletteColorLookupTableDescriptor")].value
    first = int(d[1])
    if ds.PixelRepresentation == 1 and first >= 32768:
        first -= 65536
    return int(d[0]) or 65536, first, int(d[2])


def stored_values(file_name):
    """The stored values of every frame, signed as the file says, its unused bits masked off."""
    ds = pydicom.dcmread(file_name)
    if ds.file_meta.TransferSyntaxUID != ExplicitVRLittleEndian:
        native = file_name + ".native"
        run("dcmdjpeg", file_name, native)
        ds = pydicom.dcmread(native)
        os.remove(native)
    frames = int(getattr(ds, "NumberOfFrames", 1))
    raw = np.frombuffer(ds.PixelData, dtype="<u2" if ds.BitsAllocated == 16 else np.uint8).astype(np.int64)
    raw = raw[: frames * ds.Rows * ds.Columns] & ((1 << ds.BitsStored) - 1)
    if ds.PixelRepresentation == 1:
        raw = np.where(raw >= 1 << (ds.BitsStored - 1), raw - (1 << ds.BitsStored), raw)
    return raw.reshape(frames, ds.Rows, ds.Columns)


def frame_window(ds, frame):
    """Window and rescale of frame `frame` (from 1): the per-frame groups, else the shared ones,
    else the top level."""
    def macro(keyword):
        for seq in ("PerFrameFunctionalGroupsSequence", "SharedFunctionalGroupsSequence"):
            if seq in ds:
                item = ds[seq][frame - 1 if seq.startswith("PerFrame") else 0]
                if keyword in item:
                    return item[keyword][0]
        return ds
    voi = macro("FrameVOILUTSequence")
    rescale = macro("PixelValueTransformationSequence")
    return (float(voi.WindowCenter), float(voi.WindowWidth), float(getattr(rescale, "RescaleSlope", 1)),
            float(getattr(rescale, "RescaleIntercept", 0)))


def supplemental_reference(name, source_for_window):
    ds = pydicom.dcmread(path(name + ".dcm"))
    entries, first, bits = descriptor(ds)
    tables = palette_entries(ds, bits)
    window_ds = pydicom.dcmread(source_for_window)
    for k, frame in enumerate(stored_values(path(name + ".dcm")), start=1):
        center, width, slope, intercept = frame_window(window_ds, k)
        grey = linear_window(frame * slope + intercept, center, width)
        inside = (frame >= first) & (frame < first + entries)
        index = np.clip(frame - first, 0, entries - 1)
        rgb = np.stack([np.where(inside, tables[c][index], grey) for c in range(3)], axis=-1)
        write(name, k, "rgb", rgb)


def enhanced_ct():
    rows, columns, frames = 20, 30, 2
    ds = image(rows, columns, 16, 12, sop_class="1.2.840.10008.5.1.4.1.1.2.1", frames=frames)
    ds.Modality = "CT"
    ds.ImageType = ["DERIVED", "PRIMARY", "PERFUSION", "NONE"]
    ds.PixelPresentation = "MIXED"
    ds.VolumetricProperties = "VOLUME"
    ds.VolumeBasedCalculationTechnique = "NONE"
    shared = Dataset()
    transform = Dataset()
    transform.RescaleIntercept = -1024
    transform.RescaleSlope = 1
    transform.RescaleType = "HU"
    shared.PixelValueTransformationSequence = [transform]
    measures = Dataset()
    measures.PixelSpacing = [0.5, 0.5]
    measures.SliceThickness = 1
    shared.PixelMeasuresSequence = [measures]
    ds.SharedFunctionalGroupsSequence = [shared]
    per_frame = []
    for center, width in ((40, 400), (300, 1500)):
        item = Dataset()
        voi = Dataset()
        voi.WindowCenter = center
        voi.WindowWidth = width
        item.FrameVOILUTSequence = [voi]
        per_frame.append(item)
    ds.PerFrameFunctionalGroupsSequence = per_frame
    # The palette maps 1000..1255; entry 60 (stored 1060) is (1, 112, 255) by the high bytes.
    rng = np.random.default_rng(46)
    words = rng.integers(0, 65536, size=(3, 256))
    words[:, 60] = [0x01A0, 0x7011, 0xFFFF]
    set_palette(ds, 256, 1000, 16, words, False)
    i = np.arange(frames * rows * columns, dtype=np.int64)
    values = (i * 29 + (i // (rows * columns)) * 500) % 4096
    values = values.reshape(frames, rows, columns)
    # Rows 5 to 9: values around and inside the palette's range; the first pixel stored 1060.
    values[:, 5:10, :] = 990 + (np.arange(5 * columns).reshape(5, columns) * 3) % 280
    values[:, 0, 0] = 1060
    ds.PixelData = values.astype("<u2").tobytes()
    save(ds, "supp_ct.dcm")
    supplemental_reference("supp_ct", path("supp_ct.dcm"))
    # Compressed copies. DCMTK's lossy encoder drops a grey image's palette; the file keeps it,
    # as other encoders write it.
    for name, options in (("supp_ct_j12", ["+ee"]), ("supp_ct_jll", [])):
        run("dcmcjpeg", *options, path("supp_ct.dcm"), path(name + ".dcm"))
        copy = pydicom.dcmread(path(name + ".dcm"))
        for keyword in ("PaletteColorLookupTableDescriptor", "PaletteColorLookupTableData"):
            for colour in ("Red", "Green", "Blue"):
                element = ds[tag_of(colour + keyword)]
                copy.add(DataElement(element.tag, element.VR, element.value))
        copy.save_as(path(name + ".dcm"))
        supplemental_reference(name, path("supp_ct.dcm"))


def eight_bit():
    rows, columns = 15, 21
    ds = image(rows, columns, 8, 8)
    ds.WindowCenter = 128
    ds.WindowWidth = 100
    words = np.stack([np.arange(64) * 4, 255 - np.arange(64) * 2, (np.arange(64) * 37) % 256])
    set_palette(ds, 64, 100, 8, words, False)
    ds.PixelData = ((np.arange(rows * columns) * 7) % 256).astype(np.uint8).tobytes()
    save(ds, "supp_8bit.dcm")
    supplemental_reference("supp_8bit", path("supp_8bit.dcm"))


def signed():
    rows, columns = 16, 12
    ds = image(rows, columns, 16, 16, signed=True)
    ds.WindowCenter = 0
    ds.WindowWidth = 1000
    ds.RescaleIntercept = 0
    ds.RescaleSlope = 1
    rng = np.random.default_rng(7)
    words = rng.integers(0, 65536, size=(3, 200))
    set_palette(ds, 200, -100, 16, words, True)
    values = (np.arange(rows * columns, dtype=np.int64) * 23) % 600 - 300
    ds.PixelData = values.astype("<i2").tobytes()
    save(ds, "supp_signed.dcm")
    supplemental_reference("supp_signed", path("supp_signed.dcm"))


# ---- overlay planes ----------------------------------------------------------------------------

def overlay_plane(ds, group, rows, columns, origin, bits=None, bit_position=None, frames=None, frame_origin=None):
    """Overlay group `group`: Overlay Data when `bits` (frames x rows x columns) is given, else a
    plane in bit `bit_position` of the samples."""
    def add(element, vr, value):
        ds.add(DataElement((group << 16) | element, vr, value))
    add(0x0010, "US", rows)
    add(0x0011, "US", columns)
    add(0x0040, "CS", "G")
    add(0x0050, "SS", list(origin))
    if frames is not None:
        add(0x0015, "IS", str(frames))
    if frame_origin is not None:
        add(0x0051, "US", frame_origin)
    if bits is not None:
        add(0x0100, "US", 1)
        add(0x0102, "US", 0)
        packed = np.packbits(np.asarray(bits, dtype=np.uint8).ravel(), bitorder="little").tobytes()
        add(0x3000, "OW", packed + (b"\0" if len(packed) % 2 else b""))
    else:
        add(0x0100, "US", ds.BitsAllocated)
        add(0x0102, "US", bit_position)


def shape(rows, columns, seed):
    return np.random.default_rng(seed).integers(0, 2, size=(rows, columns)).astype(bool)


def place(mask, plane, origin):
    """Marks `plane` (rows x columns) into `mask` at `origin` (row, column from 1), clipped."""
    r0, c0 = origin[0] - 1, origin[1] - 1
    for (r, c), on in np.ndenumerate(plane):
        y, x = r0 + r, c0 + c
        if on and 0 <= y < mask.shape[0] and 0 <= x < mask.shape[1]:
            mask[y, x] = True


def overlay_case(name, rows, columns, data_planes, bit_planes, frames=1, bits=16):
    """data_planes: (group, origin, [frame arrays], frames, frame_origin); bit_planes: (group, bit
    position, full-size bool arrays a frame)."""
    ds = image(rows, columns, bits, 12 if bits == 16 else 8, frames=frames)
    ds.WindowCenter = 1000 if bits == 16 else 128
    ds.WindowWidth = 4000 if bits == 16 else 256
    values = (np.arange(frames * rows * columns, dtype=np.int64) * 13) % (1000 if bits == 16 else 200)
    values = values.reshape(frames, rows, columns)
    samples = values.copy()
    for group, position, planes in bit_planes:
        overlay_plane(ds, group, rows, columns, (1, 1), bit_position=position)
        samples |= np.stack(planes).astype(np.int64) << position
    for group, origin, planes, plane_frames, frame_origin in data_planes:
        overlay_plane(ds, group, planes[0].shape[0], planes[0].shape[1], origin, bits=np.stack(planes),
                      frames=plane_frames, frame_origin=frame_origin)
    ds.PixelData = samples.astype("<u2" if bits == 16 else np.uint8).tobytes()
    save(ds, name + ".dcm")
    read = pydicom.dcmread(path(name + ".dcm"))
    for k in range(frames):
        mask = np.zeros((rows, columns), dtype=bool)
        for group, position, planes in bit_planes:
            mask |= planes[k]
        for group, origin, planes, plane_frames, frame_origin in data_planes:
            # pydicom's planes, frame by frame.
            plane = read.overlay_array(group)
            if plane.ndim == 2:
                plane = plane[np.newaxis]
            index = 0 if plane_frames is None else k + 1 - (frame_origin or 1)
            if 0 <= index < plane.shape[0]:
                place(mask, plane[index], origin)
        write(name, k + 1, "mask", mask)
        write(name, k + 1, "grey", linear_window(values[k], float(ds.WindowCenter), float(ds.WindowWidth)))


def overlays():
    rows, columns = 24, 40
    a, b = shape(5, 7, 1), shape(8, 12, 2)
    overlay_case("ov_data", rows, columns, [(0x6000, (2, 3), [a], None, None), (0x6002, (18, 33), [b], None, None)], [])
    full = [shape(rows, columns, 3) & shape(rows, columns, 4)]
    other = [shape(rows, columns, 5) & shape(rows, columns, 6)]
    overlay_case("ov_bits", rows, columns, [], [(0x6000, 12, full), (0x6002, 13, other)])
    # The same planes in big endian files (Overlay Data words and samples byte-swapped), and as
    # lossless JPEG (DCMTK's encoder keeps the samples' high bits), as the archive may send them.
    for name in ("ov_data", "ov_bits"):
        run("dcmconv", "+tb", path(name + ".dcm"), path(name + "_big.dcm"))
        run("dcmcjpeg", path(name + ".dcm"), path(name + "_jll.dcm"))
    overlay_case("ov_mixed", rows, columns, [(0x6000, (2, 3), [a], None, None), (0x6004, (12, 20), [b], None, None)],
                 [(0x6002, 14, full), (0x6006, 15, other)])
    # Three frames: a one-frame plane on every frame, a plane of two 5 x 7 frames (35 bits each)
    # from image frame 2 on, and a plane in the samples' bits, each frame its own.
    frames_bits = [shape(rows, columns, 10 + k) & shape(rows, columns, 20 + k) for k in range(3)]
    overlay_case("ov_frames", rows, columns,
                 [(0x6000, (1, 1), [shape(4, 6, 7)], None, None),
                  (0x6002, (10, 30), [shape(5, 7, 8), shape(5, 7, 9)], 2, 2)],
                 [(0x6004, 13, frames_bits)], frames=3)
    overlay_case("ov_8bit", 15, 21, [(0x6002, (3, 4), [shape(6, 9, 11)], None, None)], [], frames=2, bits=8)
    rgb_overlay()


def rgb_overlay():
    rows, columns = 10, 14
    ds = image(rows, columns, 8, 8, samples=3, photometric="RGB")
    pixels = ((np.arange(rows * columns * 3) * 11) % 200).astype(np.uint8).reshape(rows, columns, 3)
    plane = shape(4, 5, 12)
    overlay_plane(ds, 0x6002, 4, 5, (6, 9), bits=plane[np.newaxis])
    ds.PixelData = pixels.tobytes()
    save(ds, "ov_rgb.dcm")
    mask = np.zeros((rows, columns), dtype=bool)
    place(mask, pydicom.dcmread(path("ov_rgb.dcm")).overlay_array(0x6002), (6, 9))
    write("ov_rgb", 1, "mask", mask)
    write("ov_rgb", 1, "grey", pixels)


def main():
    global OUT
    OUT = sys.argv[1]
    os.makedirs(OUT, exist_ok=True)
    enhanced_ct()
    eight_bit()
    signed()
    overlays()


if __name__ == "__main__":
    main()
