#!/usr/bin/python3
"""Writes into a folder the small DICOM files of the image shapes real archives send that the
viewer once showed wrong or refused, with pydicom's picture of each where pydicom reads it:

  palettes (8-bit entries one byte or one word each, 16-bit entries, 16-bit images, first mapped
  value, RLE), colour of 16 bits a sample (little and big endian, by plane, two frames, bits above
  the stored ones set, RLE), floating-point maps, 1-bit frames that end inside a byte (native, RLE,
  deflated frames), a JPEG 2000 codestream of signed samples under Pixel Representation 0,
  deflated frames of 16-bit grey and 8-bit colour, YBR_FULL_422 of two frames, lossy JPEG
  files that carry a native icon, and a grey multi-frame image whose icons are compressed as the
  image is (RLE and lossless JPEG; one icon in the image's Icon Image Sequence, one an item
  deeper), with its native twin and the frames' and icons' own bytes (NAME.frames.raw,
  NAME.icon.raw, NAME.nested.raw).

Reference pictures: NAME.fK.rgb (three bytes a pixel) or NAME.fK.raw (one byte a sample), frame K
counted from 1. The tests compare the viewer's picture with these and with DCMTK's.

Usage: /usr/bin/python3 tools/make_real_image_cases.py OUT_DIR"""

import copy
import os
import subprocess
import sys
import zlib

import numpy as np
import pydicom
import pydicom._uid_dict
from pydicom.data import get_testdata_file
from pydicom.datadict import tag_for_keyword
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate
from pydicom.pixel_data_handlers.util import apply_color_lut, convert_color_space
from pydicom.uid import ExplicitVRLittleEndian

from case_image import new_image

DEFLATED_FRAMES = "1.2.840.10008.1.2.8.1"
RLE = "1.2.840.10008.1.2.5"
# pydicom 2.3 does not know this transfer syntax; it must, to write encapsulated data under it.
pydicom._uid_dict.UID_dictionary.setdefault(
    DEFLATED_FRAMES,
    ("Deflated Image Frame Compression", "Transfer Syntax", "", "", "DeflatedImageFrameCompression"))

OUT = "."
UID_ROOT = "1.2.826.0.1.3680043.8.498.40."
counter = [0]


def uid():
    counter[0] += 1
    return UID_ROOT + str(counter[0])


def image(rows, columns, bits, samples=1, photometric="MONOCHROME2", frames=1, stored=None):
    return new_image(uid(), uid(), UID_ROOT + "1000", "Real^Images", "40", rows, columns, bits, stored or bits,
                     frames=frames, samples=samples, photometric=photometric)


def save(ds, name):
    path = os.path.join(OUT, name)
    ds.save_as(path, write_like_original=False)
    return path


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def reference(name, frames, suffix):
    """Writes each frame of `frames` (an array with a frame axis first) as NAME.fK.suffix."""
    for k, frame in enumerate(frames, start=1):
        with open(os.path.join(OUT, "%s.f%d.%s" % (name, k, suffix)), "wb") as f:
            f.write(np.ascontiguousarray(frame, dtype=np.uint8).tobytes())


def encapsulated(ds, syntax, frames):
    ds.file_meta.TransferSyntaxUID = syntax
    ds.PixelData = encapsulate(frames)
    ds["PixelData"].VR = "OB"
    ds["PixelData"].is_undefined_length = True
    return ds


def deflate(frame):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    data = c.compress(frame) + c.flush()
    return data + (b"\0" if len(data) % 2 else b"")


def packbits(data):
    """An RLE segment of literal runs only (as any encoder may write it)."""
    out = bytearray()
    for i in range(0, len(data), 128):
        chunk = data[i:i + 128]
        out.append(len(chunk) - 1)
        out += chunk
    return bytes(out)


def rle_one_segment(segment):
    header = np.zeros(16, "<u4")
    header[0] = 1
    header[1] = 64
    data = header.tobytes() + segment
    return data + (b"\0" if len(data) % 2 else b"")


# ---- palettes ----------------------------------------------------------------------------------

def palette(name, bits, stored, entries, first, entry_bits, layout, frames=1, rows=20, columns=30):
    ds = image(rows, columns, bits, photometric="PALETTE COLOR", frames=frames, stored=stored)
    ds.Modality = "US"
    n = entries or 65536
    i = np.arange(n, dtype=np.int64)
    top = (1 << entry_bits) - 1
    red = i * top // max(n - 1, 1)
    green = ((i * 7) % n) * top // max(n - 1, 1)
    blue = top - red
    for colour, values in zip(("Red", "Green", "Blue"), (red, green, blue)):
        setattr(ds, colour + "PaletteColorLookupTableDescriptor", [entries, first, entry_bits])
        if layout == "us":  # read as numbers, as a file that says so in its VR
            ds.add_new(tag_for_keyword(colour + "PaletteColorLookupTableData"), "US", [int(v) for v in values])
            continue
        if layout == "bytes":
            data = values.astype(np.uint8).tobytes()
        elif layout == "high":  # 8-bit entries in the words' high bytes (and low bytes)
            data = ((values << 8) | values).astype("<u2").tobytes()
        else:
            data = values.astype("<u2").tobytes()
        setattr(ds, colour + "PaletteColorLookupTableData", data + (b"\0" if len(data) % 2 else b""))
    count = rows * columns * frames
    top_index = (1 << stored) - 1
    indices = (np.arange(count, dtype=np.int64) * 37 + first // 2) % (top_index + 1)
    ds.PixelData = indices.astype(np.uint8 if bits == 8 else "<u2").tobytes()
    save(ds, name + ".dcm")
    if layout == "us":
        return  # pydicom's apply_color_lut takes bytes only
    ds = pydicom.dcmread(os.path.join(OUT, name + ".dcm"))
    rgb = apply_color_lut(ds.pixel_array, ds)
    # pydicom gives 16-bit values for entries stored in words: 16-bit entries (and 8-bit ones
    # that do not fit a byte) show by their high byte, as DCMTK shows them.
    if rgb.dtype != np.uint8 and (entry_bits == 16 or rgb.max() > 255):
        rgb = rgb >> 8
    reference(name, rgb.reshape(frames, rows, columns, 3), "rgb")


def palettes():
    palette("pal8_bytes", 8, 8, 256, 0, 8, "bytes")
    palette("pal8_words", 8, 8, 256, 0, 8, "words")
    palette("pal8_high", 8, 8, 256, 0, 8, "high")
    palette("pal8_entries16", 8, 8, 256, 0, 16, "words")
    palette("pal8_first", 8, 8, 200, 40, 8, "bytes")
    palette("pal16", 16, 16, 0, 0, 16, "words", frames=2)
    palette("pal16_first", 16, 12, 4096, 100, 16, "words")
    palette("pal16_us", 16, 16, 4096, 0, 16, "us")
    run("dcmcrle", os.path.join(OUT, "pal16.dcm"), os.path.join(OUT, "pal16_rle.dcm"))
    segmented_palette("pal8_segmented16", 16)
    segmented_palette("pal8_segmented8", 8)


def segmented_palette(name, entry_bits, rows=20, columns=30):
    """An 8-bit image whose palette comes only as segmented data (as ultrasound scanners write
    it): discrete runs, linear ramps, and an indirect copy of the first two segments."""
    ds = image(rows, columns, 8, photometric="PALETTE COLOR")
    ds.Modality = "US"
    top = (1 << entry_bits) - 1
    for k, colour in enumerate(("Red", "Green", "Blue")):
        setattr(ds, colour + "PaletteColorLookupTableDescriptor", [256, 0, entry_bits])
        low = [0, top // 7, top // 3 + k, top // 2]
        segments = [0, 4] + low                       # discrete: four values
        segments += [1, 60, top - 5 * k]              # linear up to near the top
        segments += [1, 37, top // 5 + 11 * k]        # linear down (not an even step)
        segments += [2, 2, 0, 0]                      # indirect: the first two segments again
        segments += [0, 3, 5, top, 9]                 # discrete
        segments += [1, 256 - 4 - 60 - 37 - 64 - 3, top // 9]  # linear to the table's end
        if entry_bits == 8:
            # 8-bit data: the indirect offset takes four bytes.
            out = []
            i = 0
            while i < len(segments):
                if segments[i] == 2:
                    out += [2, segments[i + 1], 0, 0, 0, 0]
                    i += 4
                else:
                    length = segments[i + 1]
                    width = length if segments[i] == 0 else 1
                    out += segments[i:i + 2 + width]
                    i += 2 + width
            data = bytes(out)
        else:
            data = np.array(segments, dtype="<u2").tobytes()
        setattr(ds, "Segmented" + colour + "PaletteColorLookupTableData", data + (b"\0" if len(data) % 2 else b""))
    ds.PixelData = ((np.arange(rows * columns, dtype=np.int64) * 37) % 256).astype(np.uint8).tobytes()
    save(ds, name + ".dcm")
    ds = pydicom.dcmread(os.path.join(OUT, name + ".dcm"))
    rgb = apply_color_lut(ds.pixel_array, ds)
    if entry_bits == 16:
        rgb = rgb >> 8
    reference(name, rgb.reshape(1, rows, columns, 3).astype(np.uint8), "rgb")


# ---- colour of more than 8 bits a sample ------------------------------------------------------

def deep_colour():
    rows, columns = 12, 10
    values = (np.arange(rows * columns * 3 * 2, dtype=np.int64) * 7919) % 65536
    ds = image(rows, columns, 16, samples=3, photometric="RGB", frames=2)
    ds.PixelData = values.astype("<u2").tobytes()
    save(ds, "rgb16.dcm")
    run("dcmconv", "+tb", os.path.join(OUT, "rgb16.dcm"), os.path.join(OUT, "rgb16_big.dcm"))
    run("dcmcrle", os.path.join(OUT, "rgb16.dcm"), os.path.join(OUT, "rgb16_rle.dcm"))
    planar = copy.deepcopy(ds)
    planar.PlanarConfiguration = 1
    frames = values.reshape(2, rows * columns, 3)
    planar.PixelData = np.concatenate([f.T.reshape(-1) for f in frames]).astype("<u2").tobytes()
    save(planar, "rgb16_planar.dcm")
    # 12 bits stored, the bits above them set: they are no part of the value.
    twelve = image(rows, columns, 16, samples=3, photometric="RGB", stored=12)
    twelve.PixelData = ((values[: rows * columns * 3] % 4096) | 0xF000).astype("<u2").tobytes()
    save(twelve, "rgb12.dcm")


# ---- samples the viewer does not show ----------------------------------------------------------

def unshown():
    ds = image(8, 9, 32)
    del ds.PixelRepresentation
    ds.FloatPixelData = np.linspace(-1, 1, 72).astype("<f4").tobytes()
    save(ds, "float_map.dcm")
    ds = image(8, 9, 64)
    del ds.PixelRepresentation
    ds.DoubleFloatPixelData = np.linspace(-1, 1, 72).astype("<f8").tobytes()
    save(ds, "double_map.dcm")
    ds = image(6, 7, 16, samples=3, photometric="YBR_FULL")
    ds.PixelData = ((np.arange(6 * 7 * 3, dtype=np.int64) * 2111) % 65536).astype("<u2").tobytes()
    save(ds, "ybr16.dcm")


# ---- 1-bit frames ------------------------------------------------------------------------------

def one_bit():
    for rows, columns, name in ((5, 7, "onebit_5x7"), (510, 510, "onebit_510")):
        frames = 3
        pixels = rows * columns
        bits = np.random.default_rng(rows).integers(0, 2, size=pixels * frames).astype(np.uint8)
        ds = image(rows, columns, 1, frames=frames)
        packed = np.packbits(bits, bitorder="little").tobytes()
        ds.PixelData = packed + (b"\0" if len(packed) % 2 else b"")
        save(ds, name + ".dcm")
        arr = pydicom.dcmread(os.path.join(OUT, name + ".dcm")).pixel_array
        reference(name, arr.reshape(frames, rows, columns), "raw")
        # Each frame compressed on its own starts on a byte of its own.
        per_frame = [np.packbits(bits[k * pixels:(k + 1) * pixels], bitorder="little").tobytes() for k in range(frames)]
        save(encapsulated(copy.deepcopy(ds), RLE, [rle_one_segment(packbits(f)) for f in per_frame]), name + "_rle.dcm")
        save(encapsulated(copy.deepcopy(ds), DEFLATED_FRAMES, [deflate(f) for f in per_frame]), name + "_dfl.dcm")
        if rows == 5:
            # Damaged: frame 2's segment ends early; a header of two segments.
            frames_rle = [rle_one_segment(packbits(f)) for f in per_frame]
            frames_rle[1] = frames_rle[1][:66]
            save(encapsulated(copy.deepcopy(ds), RLE, frames_rle), name + "_rle_short.dcm")
            frames_rle = [rle_one_segment(packbits(f)) for f in per_frame]
            frames_rle[0] = b"\x02" + frames_rle[0][1:]
            save(encapsulated(copy.deepcopy(ds), RLE, frames_rle), name + "_rle_two.dcm")


# ---- JPEG 2000 of signed samples under Pixel Representation 0 ---------------------------------

def signed_jpeg2000():
    ct = pydicom.dcmread(get_testdata_file("CT_small.dcm"))
    # As a scanner stores it: air at -1024 and below, no intercept.
    stored = ct.pixel_array.astype(np.int32) - 1024
    ct.PixelData = stored.astype("<i2").tobytes()
    ct.RescaleIntercept = 0
    ct.save_as(os.path.join(OUT, "ct_signed.dcm"))
    run("gdcmconv", "--j2k", os.path.join(OUT, "ct_signed.dcm"), os.path.join(OUT, "ct_signed_j2k.dcm"))
    ds = pydicom.dcmread(os.path.join(OUT, "ct_signed_j2k.dcm"))
    ds.PixelRepresentation = 0
    ds.save_as(os.path.join(OUT, "ct_j2k_signed_pr0.dcm"))


# ---- deflated frames ---------------------------------------------------------------------------

def deflated_frames():
    mr = pydicom.dcmread(get_testdata_file("MR_small.dcm"))
    frames = [mr.PixelData, mr.PixelData[::-1]]
    native = copy.deepcopy(mr)
    native.NumberOfFrames = 2
    native.PixelData = b"".join(frames)
    native.save_as(os.path.join(OUT, "mr2.dcm"))
    ds = copy.deepcopy(native)
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    save(encapsulated(ds, DEFLATED_FRAMES, [deflate(f) for f in frames]), "mr2_dfl.dcm")
    rgb = pydicom.dcmread(get_testdata_file("SC_rgb_rle_2frame.dcm"))
    rgb.decompress()
    rgb.save_as(os.path.join(OUT, "rgb2.dcm"))
    rgb = pydicom.dcmread(os.path.join(OUT, "rgb2.dcm"))
    size = rgb.Rows * rgb.Columns * 3
    frames = [rgb.PixelData[k * size:(k + 1) * size] for k in range(2)]
    save(encapsulated(copy.deepcopy(rgb), DEFLATED_FRAMES, [deflate(f) for f in frames]), "rgb2_dfl.dcm")


# ---- YBR_FULL_422 ------------------------------------------------------------------------------

def ybr_422():
    ds = pydicom.dcmread(get_testdata_file("SC_ybr_full_422_uncompressed.dcm"))
    first = ds.PixelData
    # Frame 2: the first with its rows in reverse order.
    row = ds.Columns * 2
    second = b"".join(first[r * row:(r + 1) * row] for r in reversed(range(ds.Rows)))
    ds.NumberOfFrames = 2
    ds.PixelData = first + second
    ds.SOPInstanceUID = uid()
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    ds.save_as(os.path.join(OUT, "ybr422_2f.dcm"))
    arr = pydicom.dcmread(os.path.join(OUT, "ybr422_2f.dcm")).pixel_array
    reference("ybr422_2f", convert_color_space(arr, "YBR_FULL", "RGB"), "rgb")
    # The same two frames as deflated image frames (two bytes a pixel each).
    ds = pydicom.dcmread(os.path.join(OUT, "ybr422_2f.dcm"))
    size = ds.Rows * ds.Columns * 2
    frames = [ds.PixelData[k * size:(k + 1) * size] for k in range(2)]
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    save(encapsulated(ds, DEFLATED_FRAMES, [deflate(f) for f in frames]), "ybr422_2f_dfl.dcm")


# ---- lossy JPEG with a native icon -------------------------------------------------------------

def jpeg_with_icon():
    for source, name in (("SC_rgb_jpeg_dcmtk.dcm", "icon_jpeg8"), ("JPEG-lossy.dcm", "icon_jpeg12")):
        ds = pydicom.dcmread(get_testdata_file(source))
        icon = Dataset()
        icon.Rows = 4
        icon.Columns = 6
        icon.SamplesPerPixel = 1
        icon.PhotometricInterpretation = "MONOCHROME2"
        icon.BitsAllocated = 8
        icon.BitsStored = 8
        icon.HighBit = 7
        icon.PixelRepresentation = 0
        icon.PixelData = bytes(range(24))
        icon["PixelData"].VR = "OB"
        ds.IconImageSequence = [icon]
        ds.save_as(os.path.join(OUT, name + ".dcm"))


# ---- a grey multi-frame image with compressed icons --------------------------------------------

def multi_frame_with_icons():
    from pydicom.pixel_data_handlers.rle_handler import rle_encode_frame
    ds = pydicom.dcmread(get_testdata_file("MR_small_RLE.dcm"))
    a = ds.pixel_array.astype(np.int32)
    frames = [a, a[::-1], a // 2 + 300]
    ds.NumberOfFrames = 3
    encapsulated(ds, RLE, [rle_encode_frame(f.astype("<i2")) for f in frames])
    with open(os.path.join(OUT, "mr3_icon.frames.raw"), "wb") as f:
        f.write(b"".join(fr.astype("<i2").tobytes() for fr in frames))

    def icon(rows, columns, step, name):
        item = Dataset()
        item.SamplesPerPixel = 1
        item.PhotometricInterpretation = "MONOCHROME2"
        item.Rows = rows
        item.Columns = columns
        item.BitsAllocated = 8
        item.BitsStored = 8
        item.HighBit = 7
        item.PixelRepresentation = 0
        pixels = ((np.arange(rows * columns) * step) % 256).astype(np.uint8).reshape(rows, columns)
        item.PixelData = encapsulate([rle_encode_frame(pixels)])
        item["PixelData"].VR = "OB"
        item["PixelData"].is_undefined_length = True
        with open(os.path.join(OUT, "mr3_icon.%s.raw" % name), "wb") as f:
            f.write(pixels.tobytes())
        return item

    ds.IconImageSequence = [icon(24, 32, 7, "icon")]
    referenced = Dataset()
    referenced.ReferencedSOPClassUID = ds.SOPClassUID
    referenced.ReferencedSOPInstanceUID = ds.SOPInstanceUID
    referenced.IconImageSequence = [icon(10, 16, 13, "nested")]
    ds.ReferencedImageSequence = [referenced]
    rle = save(ds, "mr3_icon_rle.dcm")
    native = os.path.join(OUT, "mr3_icon.dcm")
    run("dcmdrle", rle, native)
    run("dcmcjpeg", native, os.path.join(OUT, "mr3_icon_jpegll.dcm"))


def main():
    global OUT
    OUT = sys.argv[1]
    os.makedirs(OUT, exist_ok=True)
    palettes()
    deep_colour()
    unshown()
    one_bit()
    signed_jpeg2000()
    deflated_frames()
    ybr_422()
    jpeg_with_icon()
    multi_frame_with_icons()


if __name__ == "__main__":
    main()
