#!/usr/bin/python3
"""Writes tests/fixtures/charsets/: one small DICOM file per defined term of Specific Character
Set (0008,0005), and expected.tsv, the text pydicom decodes from each of their text elements and
from those of pydicom's own character-set files, for the character-set table tests.

Run with Debian's interpreter (it carries python3-pydicom):
    /usr/bin/python3 tools/gen_charset_fixtures.py

Each file holds a person name (0010,0010) and (0008,0090), two LO values (0008,0080) and
(0008,1030), one of them multi-valued, and a two-line LT (0020,4000), all written as raw bytes the
way a correct writer codes them: under a code-extension term the escape sequence is repeated after
every delimiter at which the sets switch back. Three kinds of file:
  - single-valued terms without escapes ("ISO_IR 144", "ISO 2022 IR 144", "GB18030", ...);
  - "ISO 2022 IR 6\\ISO 2022 IR n": the set is switched in by its escape sequence;
  - the Japanese, Korean and Chinese code extensions, and one value that switches between three
    single-byte sets.

expected.tsv, one line per element, tab-separated:
    source  tag  vr  text
source is "fixture:NAME" (this folder) or "pydicom:NAME" (pydicom's data/charset_files, only the
values that are not plain ASCII); tag is
"gggg,eeee"; text is the decoded value with blanks and control characters trimmed at both ends,
'%', TAB, LF and CR written as %25, %09, %0A and %0D. Person names are decoded per component group
and values split at "\\" as pydicom does (pydicom.charset.decode_bytes with its delimiters).

pydicom 2.3 predates the Latin-9 terms (ISO_IR 203, ESC - b) and keeps the escape sequence of
ISO 2022 IR 58 in its output; both are mended here the way later pydicom releases read them.
"""
import os

import pydicom
import pydicom.charset as pc
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.dataelem import DataElement
from pydicom.uid import ExplicitVRLittleEndian
from pydicom.valuerep import PN_DELIMS, TEXT_VR_DELIMS

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "tests", "fixtures", "charsets")
PYDICOM_CHARSETS = os.path.join(os.path.dirname(pydicom.__file__), "data", "charset_files")

ESC = b"\x1b"

# Later pydicom: Latin-9, and IR 58 decoded after its escape sequence is taken off.
pc.python_encoding["ISO_IR 203"] = "iso8859_15"
pc.python_encoding["ISO 2022 IR 203"] = "iso8859_15"
pc.CODES_TO_ENCODINGS[ESC + b"-b"] = "iso8859_15"
pc.ENCODINGS_TO_CODES["iso8859_15"] = ESC + b"-b"
pc.handled_encodings = ("iso2022_jp", "iso2022_jp_2")

# Single-byte sets: term number, Python codec, G1 escape, a name (family^given), a LO text.
SINGLE = [
    ("100", "latin_1", b"-A", "Buc^J\u00e9r\u00f4me", "\u00c4neas R\u00fcdiger"),
    ("101", "iso8859_2", b"-B", "Dvo\u0159\u00e1k^Anton\u00edn", "\u0141\u00f3d\u017a \u0160t\u011bp\u00e1n"),
    ("109", "iso8859_3", b"-C", "\u0120u\u017ceppi^\u0126abib", "\u011eenerali \u0109e\u0125o"),
    ("110", "iso8859_4", b"-D", "\u0100boli\u0146\u0161^\u0136\u0113ni\u0146\u0161", "\u0128ndri\u0137 \u012aela"),
    ("144", "iso8859_5", b"-L", "\u041b\u044e\u043a\u0441\u0435\u043c\u0431\u0443\u0440\u0433^\u0418\u0432\u0430\u043d",
     "\u041c\u043e\u0441\u043a\u0432\u0430 \u0401\u0436"),
    ("127", "iso8859_6", b"-G", "\u0642\u0628\u0627\u0646\u064a^\u0644\u0646\u0632\u0627\u0631", "\u0645\u0633\u062a\u0634\u0641\u0649"),
    ("126", "iso8859_7", b"-F", "\u0394\u03b9\u03bf\u03bd\u03c5\u03c3\u03b9\u03bf\u03c2^\u0395\u03bb\u03ad\u03bd\u03b7",
     "\u0391\u03b8\u03ae\u03bd\u03b1 \u03a9\u03c8"),
    ("138", "iso8859_8", b"-H", "\u05e9\u05e8\u05d5\u05df^\u05d3\u05d1\u05d5\u05e8\u05d4", "\u05d1\u05d9\u05ea \u05d7\u05d5\u05dc\u05d9\u05dd"),
    ("148", "iso8859_9", b"-M", "\u00d6zt\u00fcrk^A\u011f\u0131\u015f", "\u0130stanbul \u015ei\u015fli"),
    ("166", "tis_620", b"-T", "\u0e2a\u0e21\u0e0a\u0e32\u0e22^\u0e43\u0e08\u0e14\u0e35", "\u0e42\u0e23\u0e07\u0e1e\u0e22\u0e32\u0e1a\u0e32\u0e25"),
    ("203", "iso8859_15", b"-b", "B\u0153uf^\u017dofia", "\u0152uvre \u20ac \u0161"),
    ("13", "shift_jis", b")I", "\uff94\uff8f\uff80\uff9e^\uff80\uff9b\uff73", "\uff76\uff9e\uff73\uff7a\uff73"),
]


def code(text, codec):
    return text.encode(codec)


def escaped(text, codec, esc):
    """A text whose non-ASCII runs are switched in by `esc` after each name delimiter."""
    parts = []
    for comp in text.split("^"):
        raw = code(comp, codec)
        parts.append(ESC + esc + raw if any(b >= 0x80 for b in raw) else raw)
    return b"^".join(parts)


def write(name, charset, elements):
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.file_meta.MediaStorageSOPInstanceUID = "1.2.826.0.1.3680043.8.498.1"
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.add(DataElement(0x00080005, "CS", charset))
    ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID
    for tag, vr, raw in elements:
        if len(raw) % 2:
            raw += b" "
        ds.add(DataElement(tag, vr, raw))
    ds.Modality = "OT"
    ds.StudyInstanceUID = "1.2.826.0.1.3680043.8.498.2"
    ds.SeriesInstanceUID = "1.2.826.0.1.3680043.8.498.3"
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.Rows = 2
    ds.Columns = 3
    ds.BitsAllocated = 8
    ds.BitsStored = 8
    ds.HighBit = 7
    ds.PixelRepresentation = 0
    ds.PixelData = bytes(range(6))
    ds.preamble = b"\0" * 128
    ds.save_as(os.path.join(OUT, name), write_like_original=False)


def elements(pn, pn2, lo, lo_multi, lt):
    return [(0x00100010, "PN", pn), (0x00080090, "PN", pn2), (0x00080080, "LO", lo),
            (0x00081030, "LO", lo_multi), (0x00204000, "LT", lt)]


def single_byte_files():
    for number, codec, esc, name, text in SINGLE:
        enc = lambda t: code(t, codec)
        # Without escapes: the set of the (single) term is in force from the start.
        plain = elements(enc(name), enc(name.split("^")[0]), enc(text), enc(text) + b"\\" + enc(name.replace("^", " ")),
                         b"Line " + enc(text) + b"\r\n" + enc(name.replace("^", " ")))
        write(f"iso_ir_{number}.dcm", f"ISO_IR {number}", plain)
        write(f"iso2022_ir_{number}.dcm", f"ISO 2022 IR {number}", plain)
        # Switched in by its escape after the default repertoire, again after each delimiter.
        sw = ESC + esc
        ext = elements(b"Name^" + escaped(name.split("^")[0], codec, esc) + b"=" + escaped(name, codec, esc),
                       escaped(name, codec, esc), b"Ward " + sw + enc(text),
                       sw + enc(text) + b"\\" + b"plain\\" + sw + enc(name.replace("^", " ")),
                       sw + enc(text) + b"\r\n" + b"second " + sw + enc(name.replace("^", " ")))
        write(f"iso2022_ir_6_ir_{number}.dcm", f"ISO 2022 IR 6\\ISO 2022 IR {number}", ext)
    write("iso2022_ir_6.dcm", "ISO 2022 IR 6", elements(b"Doe^John", b"Roe^Jane", b"General", b"A\\B", b"One\r\nTwo"))
    write("iso_ir_6.dcm", "ISO_IR 6", elements(b"Doe^John", b"Roe^Jane", b"General", b"A\\B", b"One\r\nTwo"))


def jis(text):
    """JIS X 0208 in G0 between ESC $ B and ESC ( B."""
    raw = text.encode("iso2022_jp")
    return raw if raw.endswith(ESC + b"(B") else raw + ESC + b"(B"


def jis_x0212(text):
    raw = text.encode("iso2022_jp_2")
    assert ESC + b"$(D" in raw, text
    return raw if raw.endswith(ESC + b"(B") else raw + ESC + b"(B"


def g1(text, codec, esc):
    return ESC + esc + text.encode(codec)


def multi_byte_files():
    yamada = (b"Yamada^Tarou=" + jis("\u5c71\u7530") + b"^" + jis("\u592a\u90ce") + b"=" +
              jis("\u3084\u307e\u3060") + b"^" + jis("\u305f\u308d\u3046"))
    write("iso2022_ir_87.dcm", "\\ISO 2022 IR 87",
          elements(yamada, jis("\u5c71\u7530") + b"^" + jis("\u82b1\u5b50"),
                   b"Tokyo " + jis("\u75c5\u9662\uff3c\u301c\u2500"),  # also a solidus, a wave dash, a box line
                   jis("\u653e\u5c04\u7dda\u79d1") + b"\\" + b"CT\\" + jis("\u30c6\u30b9\u30c8"),
                   jis("\u4e00\u884c\u76ee") + b"\r\n" + jis("\u4e8c\u884c\u76ee")))
    kana = "\uff94\uff8f\uff80\uff9e^\uff80\uff9b\uff73".encode("shift_jis")
    write("iso2022_ir_13_ir_87.dcm", "ISO 2022 IR 13\\ISO 2022 IR 87",
          elements(kana + b"=" + jis("\u5c71\u7530") + b"^" + jis("\u592a\u90ce"), kana,
                   "\uff76\uff9e\uff73".encode("shift_jis") + b" " + jis("\u75c5\u9662"),
                   jis("\u653e\u5c04") + b"\\" + "\uff76\uff9e".encode("shift_jis"),
                   jis("\u4e00") + b"\r\n" + "\uff76".encode("shift_jis")))
    # JIS X 0212 beside JIS X 0208: U+4E02 and U+4E04 exist only in JIS X 0212.
    write("iso2022_ir_87_ir_159.dcm", "\\ISO 2022 IR 87\\ISO 2022 IR 159",
          elements(b"Sato^Ichi=" + jis("\u4f50\u85e4") + b"^" + jis_x0212("\u4e02"),
                   jis_x0212("\u4e02\u4e04") + b"^" + jis("\u4e00"),
                   b"Clinic " + jis_x0212("\u4e04") + jis("\u75c5"),
                   jis_x0212("\u4e02") + b"\\" + jis("\u4e00"),
                   jis_x0212("\u4e02") + b"\r\n" + jis("\u4e8c")))
    ks = lambda t: g1(t, "euc_kr", b"$)C")
    write("iso2022_ir_149.dcm", "\\ISO 2022 IR 149",
          elements(b"Hong^Gildong=" + ks("\u6d2a") + b"^" + ks("\u5409\u6d1e") + b"=" + ks("\ud64d") + b"^" + ks("\uae38\ub3d9"),
                   ks("\uae40\ud76c\uc911"), b"Seoul " + ks("\ubcd1\uc6d0"),
                   ks("\uc601\uc0c1\uc758\ud559\uacfc") + b"\\CT\\" + ks("\uac80\uc0ac"),
                   ks("\uccab \uc904") + b"\r\n" + ks("\ub458\uc9f8 \uc904")))
    gb = lambda t: g1(t, "gb2312", b"$)A")
    write("iso2022_ir_58.dcm", "\\ISO 2022 IR 58",
          elements(b"Zhang^XiaoDong=" + gb("\u5f20") + b"^" + gb("\u5c0f\u4e1c") + b"=" + b"zhang^xiaodong",
                   gb("\u738b") + b"^" + gb("\u5c0f\u4e1c"), b"Beijing " + gb("\u533b\u9662"),
                   gb("\u653e\u5c04\u79d1") + b"\\CT\\" + gb("\u68c0\u67e5"),
                   gb("\u7b2c\u4e00\u884c") + b"\r\n" + gb("\u7b2c\u4e8c\u884c")))
    # Switching among three single-byte sets inside one value.
    write("iso2022_ir_100_ir_126_ir_144.dcm", "ISO 2022 IR 100\\ISO 2022 IR 126\\ISO 2022 IR 144",
          elements("J\u00e9r\u00f4me^".encode("latin_1") + g1("\u0394\u03b9\u03bf", "iso8859_7", b"-F") + b"^" +
                   g1("\u0418\u0432\u0430\u043d", "iso8859_5", b"-L"),
                   g1("\u0391\u03b8", "iso8859_7", b"-F") + b"^" + "\u00c9le".encode("latin_1"),
                   "Caf\u00e9 ".encode("latin_1") + g1("\u0394 ", "iso8859_7", b"-F") + g1("\u041b ", "iso8859_5", b"-L") +
                   g1("\u00e9", "latin_1", b"-A"),
                   g1("\u03a9", "iso8859_7", b"-F") + b"\\" + "\u00fc".encode("latin_1"),
                   g1("\u03a8", "iso8859_7", b"-F") + b"\r\n" + "\u00f1".encode("latin_1")))
    # The stand-alone multi-byte sets: no code extensions.
    for name, charset, codec in (("iso_ir_192.dcm", "ISO_IR 192", "utf-8"), ("gb18030.dcm", "GB18030", "gb18030"),
                                 ("gbk.dcm", "GBK", "gbk")):
        enc = lambda t: t.encode(codec)
        extra = "\U00020000 \u20ac" if codec != "gbk" else "\u4e2d\u6587"
        # A character whose second byte is 0x5C ("\") in GBK and GB18030, in the LT value.
        trail5c = next(chr(c) for c in range(0x4E00, 0x9FA5) if chr(c).encode("gbk")[1] == 0x5C)
        write(name, charset,
              elements(enc("Wang^XiaoDong=\u738b^\u5c0f\u6771"), enc("\u674e^\u96f7"),
                       enc("\u533b\u9662 " + extra), enc("\u653e\u5c04\u79d1\\CT"),
                       enc("\u7b2c\u4e00\u884c " + trail5c + "\r\n\u7b2c\u4e8c\u884c")))


def decode(raw, charsets, vr):
    encodings = pc.convert_encodings(charsets)
    raw = raw.rstrip(b"\0 ")
    if vr == "PN":
        text = "\\".join("=".join(pc.decode_bytes(g, encodings, PN_DELIMS) for g in v.split(b"="))
                         for v in raw.split(b"\\"))
    elif vr in ("LT", "ST", "UT"):
        text = pc.decode_bytes(raw, encodings, TEXT_VR_DELIMS)
    else:
        text = "\\".join(pc.decode_bytes(v, encodings, TEXT_VR_DELIMS) for v in raw.split(b"\\"))
    text = text.strip("".join(chr(c) for c in range(33)))
    return text.replace("%", "%25").replace("\t", "%09").replace("\n", "%0A").replace("\r", "%0D")


def expectations(source, path, coded_only=False):
    ds = pydicom.dcmread(path)
    charsets = ds.get("SpecificCharacterSet", "")  # converts (0008,0005) alone
    charsets = list(charsets) if isinstance(charsets, pydicom.multival.MultiValue) else [charsets]
    rows = []
    for tag in sorted(ds.keys()):
        raw = ds.get_item(tag)  # still the stored bytes: the raw element, never converted
        vr = raw.VR or pydicom.datadict.dictionary_VR(tag)
        if vr not in ("PN", "SH", "LO", "ST", "LT", "UT", "UC") or tag.group == 0x0002:
            continue
        if coded_only and all(0x20 <= b < 0x7F for b in raw.value.rstrip(b"\0 ")):
            continue
        rows.append(f"{source}\t{tag.group:04X},{tag.elem:04X}\t{vr}\t{decode(raw.value, charsets, vr)}")
    return rows


def main():
    os.makedirs(OUT, exist_ok=True)
    for f in os.listdir(OUT):
        if f.endswith(".dcm"):
            os.remove(os.path.join(OUT, f))
    single_byte_files()
    multi_byte_files()
    rows = ["# source\ttag\tvr\ttext (written by tools/gen_charset_fixtures.py)"]
    for f in sorted(os.listdir(OUT)):
        if f.endswith(".dcm"):
            rows += expectations("fixture:" + f, os.path.join(OUT, f))
    for f in sorted(os.listdir(PYDICOM_CHARSETS)):
        if f.endswith(".dcm") and not f.startswith("chrSQ"):  # their names sit inside sequences
            rows += expectations("pydicom:" + f, os.path.join(PYDICOM_CHARSETS, f), coded_only=True)
    with open(os.path.join(OUT, "expected.tsv"), "w", encoding="utf-8", newline="\n") as out:
        out.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main()
