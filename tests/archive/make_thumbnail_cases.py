#!/usr/bin/env python3
"""Files whose thumbnails the archive stand-in makes, and the check of those thumbnails.

make_thumbnail_cases.py make OUT
    OUT/tree/: pydicom's JPEG-LS and JPEG 2000 MR slices, a 16-bit palette image made from the MR
    slice and compressed as JPEG-LS by gdcmconv, pydicom's 32-bit RGB RLE image, and a 1-bit
    image in RLE and in deflated image frames; each under a SOP Instance UID of its own (the
    file's name without ".dcm").
    OUT/ref/<uid>.npy: its picture as pydicom decodes it (RLE) or GDCM does (gdcmconv --raw, read
    by pydicom), the palette applied by numpy: the reference, computed apart from the stand-in's
    code.
make_thumbnail_cases.py frames OUT
    OUT/tree/, OUT/ref/ as for make, of multi-frame images whose first frame alone is whole, the
    others garbage fragments no decoder takes: RGB in RLE (DCMTK's decoder), a non-square RGB
    image in lossless JPEG made by dcmcjpeg (DCMTK's decoder) with one fragment a frame and with
    three fragments a frame behind a Basic Offset Table, the MR slices in JPEG 2000 and, three
    fragments a frame behind an offset table, in JPEG-LS (the library's decoders); and the lossless
    JPEG image whole, three fragments a frame without an offset table. The reference is the first
    frame of the source as pydicom or GDCM decodes it.
make_thumbnail_cases.py misfit OUT
    OUT/tree/: files whose pixel data cannot hold the image their header declares (native data
    too short for the dimensions, the frames, the bits or the colour; compressed streams of a few
    kilobytes declaring 65535 x 65535 pixels, also in an icon; fewer fragments than frames)
    beside files of the same shapes that hold their image (pydicom's, and a plain non-square
    slice), each under a SOP Instance UID of its own.
    OUT/cases.txt: one line "<uid> <verdict> <name>" each, the verdict from the file's own values:
    picture, native-short (rows x columns x frames x bits x samples beyond the native pixel data's
    length), fragments-short (fewer fragments than frames) or stream-short (gigabytes declared
    over a stream of kilobytes).
make_thumbnail_cases.py check OUT
    For each OUT/thumbs/<uid>.jpg (decoded by djpeg): the correlation of its samples with the
    reference sampled down to the thumbnail's size; one line "<uid> <correlation>" each.
"""
import os
import shutil
import struct
import subprocess
import sys
import zlib

import numpy as np
import pydicom
import pydicom.data
import pydicom.encaps
import pydicom.filebase
from pydicom.encaps import encapsulate
from pydicom.filebase import DicomFileLike
from pydicom.filewriter import write_dataset, write_file_meta_info
from pydicom.uid import ExplicitVRLittleEndian

ROOT = "1.2.826.0.1.3680043.8.498.5252."


def testfile(name):
    return pydicom.data.get_testdata_file(name)


def native(path, scratch):
    """The pixel array as pydicom decodes the file (RLE, native), else as GDCM does (JPEG-LS,
    JPEG 2000; GDCM lays out the segments of 32-bit RLE wrongly)."""
    ds = pydicom.dcmread(path)
    try:
        return ds, ds.pixel_array
    except (NotImplementedError, RuntimeError):
        pass
    raw = os.path.join(scratch, "raw.dcm")
    subprocess.run(["gdcmconv", "--raw", path, raw], check=True)
    ds = pydicom.dcmread(raw)
    return ds, ds.pixel_array


def palette16(out):
    ds = pydicom.dcmread(testfile("MR_small.dcm"))
    a = ds.pixel_array.astype(np.int64)
    a = (a - a.min()) * 4095 // max(1, int(a.max() - a.min()))
    ds.PhotometricInterpretation = "PALETTE COLOR"
    ds.PixelRepresentation = 0
    ds.BitsStored = 16
    ds.HighBit = 15
    for k in ("WindowCenter", "WindowWidth", "RescaleIntercept", "RescaleSlope"):
        if k in ds:
            delattr(ds, k)
    ds.PixelData = a.astype("<u2").tobytes()
    ds["PixelData"].VR = "OW"
    n = 4096
    i = np.arange(n)
    for tag in (0x00281101, 0x00281102, 0x00281103):
        ds.add_new(tag, "US", [n, 0, 16])
    # A ramp in red, the reverse in green, a wave in blue: no channel is another's copy.
    ds.add_new(0x00281201, "OW", (i * 16).astype("<u2").tobytes())
    ds.add_new(0x00281202, "OW", ((n - 1 - i) * 16).astype("<u2").tobytes())
    ds.add_new(0x00281203, "OW", ((np.sin(i / 300.0) + 1) * 30000).astype("<u2").tobytes())
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.save_as(out, write_like_original=False)


def one_bit(out, uid, syntax, declared=64):
    """A 64 x 64 1-bit image (a disc beside a bar, as a segmentation holds it), its one frame as
    RLE (one segment: PackBits of the packed bits) or deflated (RFC 1951); returns the bits. With
    `declared`, the header states that many rows and columns over the same frame."""
    y, x = np.mgrid[0:64, 0:64]
    bits = (((x - 24) ** 2 + (y - 30) ** 2) < 15 ** 2) | ((x > 48) & (x < 56) & (y > 8))
    packed = np.packbits(bits.astype(np.uint8).ravel(), bitorder="little").tobytes()
    if syntax == "1.2.840.10008.1.2.5":
        runs = b"".join(bytes([len(packed[i:i + 128]) - 1]) + packed[i:i + 128] for i in range(0, len(packed), 128))
        frame = struct.pack("<16I", 1, 64, *([0] * 14)) + runs
    else:
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        frame = c.compress(packed) + c.flush()
    ds = pydicom.dcmread(testfile("MR_small.dcm"))
    for k in ("WindowCenter", "WindowWidth", "RescaleIntercept", "RescaleSlope"):
        if k in ds:
            delattr(ds, k)
    ds.Rows = ds.Columns = declared
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.BitsAllocated = 1
    ds.BitsStored = 1
    ds.HighBit = 0
    ds.PixelRepresentation = 0
    ds.PixelData = encapsulate([frame])
    ds["PixelData"].VR = "OB"
    ds["PixelData"].is_undefined_length = True
    ds.SOPInstanceUID = uid
    ds.file_meta.MediaStorageSOPInstanceUID = uid
    ds.file_meta.TransferSyntaxUID = syntax
    # Written by hand: pydicom 2.3 knows no deflated image frames.
    with open(out, "wb") as f:
        f.write(b"\0" * 128 + b"DICM")
        fp = DicomFileLike(f)
        write_file_meta_info(fp, ds.file_meta, enforce_standard=True)
        fp.is_little_endian = True
        fp.is_implicit_VR = False
        write_dataset(fp, ds)
    return bits.astype(np.float64)


def apply_palette(ds, a):
    planes = []
    for colour in ("Red", "Green", "Blue"):
        desc = ds[f"{colour}PaletteColorLookupTableDescriptor"].value
        first = desc[1]
        data = np.frombuffer(ds[f"{colour}PaletteColorLookupTableData"].value, dtype="<u2")
        idx = np.clip(a.astype(np.int64) - first, 0, len(data) - 1)
        planes.append(data[idx].astype(np.float64))
    return np.stack(planes, axis=-1)


def make(out):
    tree = os.path.join(out, "tree")
    ref = os.path.join(out, "ref")
    scratch = os.path.join(out, "scratch")
    for d in (tree, ref, scratch):
        os.makedirs(d, exist_ok=True)
    cases = [
        ("1", testfile("MR_small_jpeg_ls_lossless.dcm")),
        ("2", testfile("MR_small_jp2klossless.dcm")),
        ("3", None),  # the 16-bit palette, JPEG-LS
        ("4", testfile("SC_rgb_rle_32bit.dcm")),
        ("5", "1.2.840.10008.1.2.5"),  # 1 bit, RLE
        ("6", "1.2.840.10008.1.2.8.1"),  # 1 bit, deflated image frames
    ]
    for suffix, source in cases:
        uid = ROOT + suffix
        target = os.path.join(tree, uid + ".dcm")
        if source is not None and source.startswith("1.2.840."):
            bits = one_bit(target, uid, source)
            np.save(os.path.join(ref, uid + ".npy"), bits)
            continue
        if source is None:
            plain = os.path.join(scratch, "palette.dcm")
            palette16(plain)
            subprocess.run(["gdcmconv", "--jpegls", plain, os.path.join(scratch, "palette-ls.dcm")], check=True)
            source = os.path.join(scratch, "palette-ls.dcm")
        ds = pydicom.dcmread(source)
        ds.SOPInstanceUID = uid
        ds.file_meta.MediaStorageSOPInstanceUID = uid
        ds.save_as(target)
        decoded, a = native(target, scratch)
        if decoded.PhotometricInterpretation == "PALETTE COLOR":
            a = apply_palette(decoded, a)
        np.save(os.path.join(ref, uid + ".npy"), a.astype(np.float64))
    shutil.rmtree(scratch)


FRAMES = "1.2.826.0.1.3680043.8.498.5254."
# A fragment no decoder takes for a frame: a JPEG start of image, then bytes of no stream.
GARBAGE = b"\xFF\xD8" + bytes((i * 37 + 11) & 0x7F for i in range(998))


def jpeg_lossless_rgb(scratch):
    """Three 64 x 96 RGB frames, each another picture (ramps, a disc, the same turned), in
    lossless JPEG by dcmcjpeg; returns the file's path."""
    ds = pydicom.dcmread(testfile("SC_rgb_rle.dcm"))
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    y, x = np.mgrid[0:64, 0:96]
    first = np.stack([x * 255 // 95, y * 255 // 63, (((x - 60) ** 2 + (y - 25) ** 2) < 400) * 200 + 20], axis=-1)
    frames = np.stack([first, first[::-1, ::-1], np.roll(first, 40, axis=1)]).astype(np.uint8)
    ds.Rows, ds.Columns = 64, 96
    ds.NumberOfFrames = 3
    ds.PlanarConfiguration = 0
    ds.PixelData = frames.tobytes()
    ds["PixelData"].VR = "OB"
    ds["PixelData"].is_undefined_length = False
    plain = os.path.join(scratch, "rgb.dcm")
    ds.save_as(plain)
    encoded = os.path.join(scratch, "rgb-jpeg.dcm")
    subprocess.run(["dcmcjpeg", "+e1", plain, encoded], check=True)
    return encoded


def frame_fragments(ds):
    """The frames of a file with one fragment a frame."""
    fp = pydicom.filebase.DicomBytesIO(ds.PixelData)
    fp.is_little_endian = True
    fragments = list(pydicom.encaps.generate_pixel_data_fragment(fp))[1:]
    assert len(fragments) == int(ds.get("NumberOfFrames", 1))
    return fragments


def frames(out):
    tree = os.path.join(out, "tree")
    ref = os.path.join(out, "ref")
    scratch = os.path.join(out, "scratch")
    for d in (tree, ref, scratch):
        os.makedirs(d, exist_ok=True)
    jpeg = jpeg_lossless_rgb(scratch)
    # (source, how its frames are held: the first alone or all three, fragments a frame, an offset table)
    cases = [
        ("1", testfile("SC_rgb_rle_2frame.dcm"), "first", 1, True),
        ("2", jpeg, "first", 1, True),
        ("3", jpeg, "first", 3, True),
        ("4", jpeg, "all", 3, False),
        ("5", testfile("MR_small_jp2klossless.dcm"), "first", 1, True),
        ("6", testfile("MR_small_jpeg_ls_lossless.dcm"), "first", 3, True),
    ]
    for suffix, source, held, per_frame, table in cases:
        uid = FRAMES + suffix
        target = os.path.join(tree, uid + ".dcm")
        decoded, a = native(source, scratch)
        if int(decoded.get("NumberOfFrames", 1)) > 1:
            a = a[0]
        np.save(os.path.join(ref, uid + ".npy"), a.astype(np.float64))
        ds = pydicom.dcmread(source)
        fragments = frame_fragments(ds)
        if held == "first":
            fragments = [fragments[0], GARBAGE, GARBAGE]
        ds.NumberOfFrames = 3
        ds.PixelData = encapsulate(fragments, fragments_per_frame=per_frame, has_bot=table)
        ds["PixelData"].VR = "OB"
        ds["PixelData"].is_undefined_length = True
        save_as_uid(ds, target, uid)
    shutil.rmtree(scratch)


MISFIT = "1.2.826.0.1.3680043.8.498.5253."


def save_as_uid(ds, out, uid):
    ds.SOPInstanceUID = uid
    ds.file_meta.MediaStorageSOPInstanceUID = uid
    ds.save_as(out)


def native_verdict(path):
    """native-short when the native pixel data hold fewer bytes than the header's image needs."""
    ds = pydicom.dcmread(path)
    samples = ds.SamplesPerPixel
    if samples == 3 and ds.PhotometricInterpretation in ("YBR_FULL_422", "YBR_PARTIAL_422"):
        samples = 2  # two luminances share one pair of chrominances
    bits = ds.Rows * ds.Columns * int(ds.get("NumberOfFrames", 1)) * ds.BitsAllocated * samples
    return "native-short" if len(ds.PixelData) < (bits + 7) // 8 else "picture"


def fragments_verdict(path):
    ds = pydicom.dcmread(path)
    fp = pydicom.filebase.DicomBytesIO(ds.PixelData)
    fp.is_little_endian = True
    fragments = list(pydicom.encaps.generate_pixel_data_fragment(fp))[1:]  # less the offset table
    return "fragments-short" if len(fragments) < int(ds.get("NumberOfFrames", 1)) else "picture"


def rle_icon(declared):
    """An icon image item: one 8-bit RLE segment of 64 zeros, its header stating `declared` rows
    and columns."""
    icon = pydicom.Dataset()
    icon.Rows = icon.Columns = declared
    icon.SamplesPerPixel = 1
    icon.PhotometricInterpretation = "MONOCHROME2"
    icon.BitsAllocated = icon.BitsStored = 8
    icon.HighBit = 7
    icon.PixelRepresentation = 0
    frame = struct.pack("<16I", 1, 64, *([0] * 14)) + bytes([256 - 63, 0])
    icon.PixelData = encapsulate([frame])
    icon["PixelData"].VR = "OB"
    icon["PixelData"].is_undefined_length = True
    return icon


def misfit(out):
    tree = os.path.join(out, "tree")
    os.makedirs(tree, exist_ok=True)
    lines = []
    n = [0]

    def add(name, make, verdict):
        n[0] += 1
        uid = MISFIT + str(n[0])
        path = os.path.join(tree, uid + ".dcm")
        make(path, uid)
        lines.append("%s %s %s" % (uid, verdict(path) if callable(verdict) else verdict, name))

    def edited(source, change):
        def make(path, uid):
            ds = pydicom.dcmread(testfile(source))
            change(ds)
            save_as_uid(ds, path, uid)
        return make

    def mr_native(rows, columns, pixels, frames=None, bits=16):
        def change(ds):
            for k in ("WindowCenter", "WindowWidth"):
                if k in ds:
                    delattr(ds, k)
            ds.Rows, ds.Columns = rows, columns
            if frames is not None:
                ds.NumberOfFrames = frames
            if bits == 1:
                ds.BitsAllocated = ds.BitsStored = 1
                ds.HighBit = 0
                ds.PixelRepresentation = 0
            ds.PixelData = pixels
            ds["PixelData"].VR = "OB" if bits == 1 else "OW"
        return change

    mr = pydicom.dcmread(testfile("MR_small.dcm")).PixelData  # 64 x 64, 16 bits
    ramp = (np.arange(48 * 64, dtype="<u2") * 13).tobytes()
    # Native data too short: the 910-byte file of 65535 x 65535 16-bit pixels, 2.5 of 5 frames,
    # half the bits of a 1-bit image, RGB over 4:2:2 data.
    add("65535x65535_16-bit_in_412_bytes", edited("MR_small.dcm", mr_native(65535, 65535, bytes(412))), native_verdict)
    add("5_frames_declared_2.5_held", edited("MR_small.dcm", mr_native(64, 64, (mr * 3)[:20480], frames=5)), native_verdict)
    add("1-bit_64x64_with_half_its_bits", edited("MR_small.dcm", mr_native(64, 64, mr[:256], bits=1)), native_verdict)
    add("RGB_declared_over_4:2:2_data", edited("SC_ybr_full_422_uncompressed.dcm",
                                               lambda ds: setattr(ds, "PhotometricInterpretation", "RGB")), native_verdict)
    # Compressed: gigabytes declared over kilobytes of stream, and fewer fragments than frames.
    def huge(ds):
        ds.Rows = ds.Columns = 65535
    add("RLE_65535x65535_over_6_KB", edited("MR_small_RLE.dcm", huge), "stream-short")
    add("JPEG_2000_65535x65535_over_4_KB", edited("MR_small_jp2klossless.dcm", huge), "stream-short")
    add("1-bit_deflated_frames_65535x65535_over_74_bytes",
        lambda path, uid: one_bit(path, uid, "1.2.840.10008.1.2.8.1", declared=65535), "stream-short")

    def huge_icon(ds):
        ds.IconImageSequence = pydicom.Sequence([rle_icon(65535)])
    add("RLE_icon_65535x65535_over_2_bytes", edited("MR_small_RLE.dcm", huge_icon), "stream-short")
    add("RLE_3_frames_declared_1_fragment", edited("MR_small_RLE.dcm", lambda ds: setattr(ds, "NumberOfFrames", 3)),
        fragments_verdict)
    # The same shapes holding their image.
    add("plain_64x48_slice", edited("MR_small.dcm", mr_native(48, 64, ramp)), native_verdict)
    add("1-bit_64x64_whole", edited("MR_small.dcm", mr_native(64, 64, mr[:512], bits=1)), native_verdict)
    add("YBR_FULL_422_native", edited("SC_ybr_full_422_uncompressed.dcm", lambda ds: None), native_verdict)
    add("MR_RLE", edited("MR_small_RLE.dcm", lambda ds: None), fragments_verdict)
    add("MR_JPEG_2000", edited("MR_small_jp2klossless.dcm", lambda ds: None), fragments_verdict)
    add("RLE_icon_64x64", edited("MR_small_RLE.dcm", lambda ds: setattr(ds, "IconImageSequence",
                                                                          pydicom.Sequence([rle_icon(8)]))), "picture")
    add("RT_dose_15_frames_32-bit_RLE", edited("rtdose_rle.dcm", lambda ds: None), fragments_verdict)
    add("RGB_2_frames_RLE", edited("SC_rgb_rle_2frame.dcm", lambda ds: None), fragments_verdict)
    add("12-bit_JPEG_1024x256", edited("JPGExtended.dcm", lambda ds: None), fragments_verdict)
    add("deflated_dataset_512x512", edited("image_dfl.dcm", lambda ds: None), native_verdict)
    with open(os.path.join(out, "cases.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


def read_pnm(data):
    # P5 / P6 with a maxval below 256.
    parts = []
    pos = 0
    while len(parts) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        parts.append(data[pos:end])
        pos = end
    pos += 1
    kind, w, h = parts[0], int(parts[1]), int(parts[2])
    channels = 3 if kind == b"P6" else 1
    a = np.frombuffer(data[pos:pos + w * h * channels], dtype=np.uint8).astype(np.float64)
    return a.reshape(h, w, channels) if channels == 3 else a.reshape(h, w)


def sample_down(a, h, w):
    """The mean of each of h x w blocks (the reference at the thumbnail's size)."""
    rows = np.linspace(0, a.shape[0], h + 1).astype(int)
    cols = np.linspace(0, a.shape[1], w + 1).astype(int)
    out = np.zeros((h, w) + a.shape[2:])
    for y in range(h):
        for x in range(w):
            out[y, x] = a[rows[y]:max(rows[y + 1], rows[y] + 1), cols[x]:max(cols[x + 1], cols[x] + 1)].mean(axis=(0, 1))
    return out


def check(out):
    thumbs = os.path.join(out, "thumbs")
    for name in sorted(os.listdir(thumbs)):
        uid = name[:-4]
        pnm = subprocess.run(["djpeg", "-pnm", os.path.join(thumbs, name)], check=True, capture_output=True).stdout
        t = read_pnm(pnm)
        r = np.load(os.path.join(out, "ref", uid + ".npy"))
        if r.ndim == 3 and t.ndim == 2:
            r = r.mean(axis=2)
        if t.ndim == 3 and r.ndim == 2:
            t = t.mean(axis=2)
        r = sample_down(r, t.shape[0], t.shape[1])
        c = np.corrcoef(r.ravel(), t.ravel())[0, 1] if t.std() > 0 and r.std() > 0 else 0.0
        print(uid, "%.4f" % c, "%dx%d" % (t.shape[1], t.shape[0]))


if __name__ == "__main__":
    {"make": make, "check": check, "misfit": misfit, "frames": frames}[sys.argv[1]](sys.argv[2])
