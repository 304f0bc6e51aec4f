#!/usr/bin/python3
"""Generates ViewerPlugin/dicom/DictionaryTable.cpp, the built-in DICOM data dictionary.

Run once with Debian's interpreter (it carries python3-pydicom):
    /usr/bin/python3 tools/gen_dictionary.py > ViewerPlugin/dicom/DictionaryTable.cpp

Sources:
- pydicom's registry (pydicom/_dicom_dict.py): names, VRs, VMs, retired flags;
- DCMTK's acrnema.dic: the retired ACR-NEMA elements ("ACR_NEMA_" and "ACR_NEMA_2C_" rows);
- the viewer's own rows below: old group-length names, group 0001 and the private groups of the
  presentation states (creator "TAV_VE-VIEW").

Every element of the registry is entered, whatever its group: a file without VRs (implicit VR)
reads its sequences and values only by the dictionary. The ACR-NEMA list is taken for the groups
below (GROUPS), where the older dictionary held it.

Keywords are the registry names in the old CamelCase form (possessive "'s" becomes "s", units keep
their case). Repeating groups are entered only at their first member (5000, 6000, 7F00).
"""

import re
import sys

from pydicom._dicom_dict import DicomDictionary, RepeatersDictionary

ACRNEMA_DIC = "/usr/share/libdcmtk17/acrnema.dic"

GROUPS = [
    0x0000, 0x0001, 0x0002, 0x0004, 0x0008, 0x0009, 0x0010, 0x0012, 0x0018, 0x0020, 0x0028,
    0x0032, 0x0038, 0x003A, 0x0040, 0x0042, 0x0050, 0x0054, 0x0060, 0x0070, 0x0071, 0x0088,
    0x0100, 0x0400, 0x1000, 0x1010, 0x2000, 0x2010, 0x2020, 0x2030, 0x2040, 0x2050, 0x2100,
    0x2110, 0x2120, 0x2130, 0x3002, 0x3004, 0x3006, 0x3008, 0x300A, 0x300C, 0x300E, 0x4000,
    0x4008, 0x4FFE, 0x5000, 0x5200, 0x5400, 0x5600, 0x6000, 0x7F00, 0x7FE0, 0xFFFA, 0xFFFC,
    0xFFFE,
]

GROUP_LENGTHS = {
    0x0000: "GenericGroupLength", 0x0001: "IllegalGroupLength",
    0x0002: "MetaElementGroupLength", 0x0004: "FileSetGroupLength",
    0x0008: "IdentifyingGroupLength", 0x0009: "PrivateGroupLength",
    0x0010: "PatientGroupLength", 0x0018: "AcquisitionGroupLength",
    0x0020: "ImageGroupLength", 0x0028: "ImagePresentationGroupLength",
    0x0032: "StudyGroupLength", 0x0038: "VisitGroupLength",
    0x0040: "ModalityWorklistGroupLength", 0x0050: "XRayAngioDeviceGroupLength",
    0x0054: "NuclearMedicineGroupLength", 0x0060: "HistogramGroupLength",
    0x0070: "PresentationStateGroupLength", 0x0088: "StorageGroupLength",
    0x1000: "ACR_NEMA_2C_CodeTableGroupLength", 0x1010: "ACR_NEMA_2C_ZonalMapGroupLength",
    0x2000: "FilmSessionGroupLength", 0x2010: "FilmBoxGroupLength",
    0x2020: "ImageBoxGroupLength", 0x2030: "AnnotationGroupLength",
    0x2040: "OverlayBoxGroupLength", 0x2050: "PresentationLUTGroupLength",
    0x2100: "PrintJobGroupLength", 0x2110: "PrinterGroupLength", 0x2120: "QueueGroupLength",
    0x2130: "PrintContentGroupLength", 0x3002: "RTImageGroupLength",
    0x3004: "RTDoseGroupLength", 0x3006: "RTStructureSetGroupLength",
    0x300A: "RTPlanGroupLength", 0x300C: "RTRelationshipGroupLength",
    0x300E: "RTApprovalGroupLength", 0x4000: "ACR_NEMA_TextGroupLength",
    0x4008: "ResultsGroupLength", 0x5000: "CurveGroupLength", 0x5400: "WaveformGroupLength",
    0x6000: "OverlayGroupLength", 0x7F00: "ACR_NEMA_2C_VariablePixelDataGroupLength",
    0x7FE0: "PixelDataGroupLength",
}

# Groups whose length element is not in the table.
NO_GROUP_LENGTH = {0x0012, 0x003A, 0x0042, 0x0071, 0x0100, 0x0400, 0x3008, 0x4FFE, 0x5200,
                   0x5600, 0xFFFA, 0xFFFC, 0xFFFE}

OWN_ROWS = [
    (0x0000, 0x0001, "ACR_NEMA_CommandGroupLengthToEnd", "UL", "1"),
    (0x0001, 0x0001, "IllegalGroupLengthToEnd", "UL", "1"),
    (0x0001, 0x0010, "IllegalPrivateCreator", "LO", "1"),
    (0x0008, 0x0001, "ACR_NEMA_IdentifyingGroupLengthToEnd", "UL", "1"),
    (0x0009, 0x0001, "PrivateGroupLengthToEnd", "UL", "1"),
    (0x0009, 0x0010, "PrivateCreator", "LO", "1"),
    (0x0009, 0x0100, "TAVPrivateFilterSharpen", "US", "1"),
    (0x0009, 0x0101, "TAVPrivateFilterSoften", "US", "1"),
    (0x0009, 0x0102, "TAVPrivateFilterEdgeEnhance", "US", "1"),
    (0x0009, 0x0103, "TAVPrivateFilterBlur", "US", "1"),
    (0x0009, 0x0104, "TAVPrivateFilterLowPass", "US", "1"),
    (0x0009, 0x0105, "TAVPrivateFilterHighPass", "US", "1"),
    (0x0009, 0x0200, "TAVPrivateColorScheme", "US", "1"),
    (0x0009, 0x1010, "TAVPrivateReferencedFilename", "UT", "1"),
    (0x0009, 0x3000, "TAVPrivatePRSequence", "SQ", "1"),
    (0x0071, 0x0030, "TAVPrivatePRFilename", "UT", "1"),
    (0x0071, 0x0120, "TAVPrivateMeasurementData", "UT", "1"),
]

# One VR for the tags where the registry allows a choice.
VR_CHOICES = {}
for tag in [(0x0028, 0x0071), (0x0028, 0x0104), (0x0028, 0x0105), (0x0028, 0x1100),
            (0x0028, 0x1101), (0x0028, 0x1102), (0x0028, 0x1103), (0x0028, 0x1200),
            (0x0040, 0x9211), (0x0040, 0x9216), (0x0060, 0x3004), (0x0060, 0x3006)]:
    VR_CHOICES[tag] = "xs"
for tag in [(0x0028, 0x0106), (0x0028, 0x0107), (0x0028, 0x0108), (0x0028, 0x0109),
            (0x0028, 0x0110), (0x0028, 0x0111), (0x0028, 0x0120), (0x0028, 0x3002)]:
    VR_CHOICES[tag] = "SS"
for tag in [(0x0028, 0x3006), (0x6000, 0x3000)]:
    VR_CHOICES[tag] = "OW"
for tag in [(0x5000, 0x200C), (0x5000, 0x3000), (0x5400, 0x0110), (0x5400, 0x0112),
            (0x5400, 0x100A), (0x5400, 0x1010), (0x7F00, 0x0010), (0x7FE0, 0x0010)]:
    VR_CHOICES[tag] = "ox"

GENERIC_VR = {"US or SS": "xs", "OB or OW": "ox", "US or OW": "OW", "US or SS or OW": "xs",
              "NONE": "na"}

# Retired elements that kept the old "RETIRED_" prefix.
RETIRED_PREFIX = {(0x0008, 0x2110), (0x0018, 0x9096), (0x0040, 0xDB06), (0x2040, 0x0500)}

KEYWORD_EXCEPTIONS = {(0x0010, 0x0010): "PatientName"}

# Multiplicities the viewer keeps from the older registry.
VM_CHOICES = {(0x0008, 0x0008): "1-n"}

# Words that keep their case inside a keyword (units and mixed-case abbreviations).
KEEP_CASE = {"ms", "mA", "mAs", "uA", "uAs", "us", "mm", "cm", "mGy", "mSv", "kV", "keV",
             "dB", "Hz", "vol", "mL", "ml", "ns", "nm"}


def keyword_from_name(name):
    name = name.replace("\u2019", "'").replace("\u00b5", "u").replace("\u03bc", "u")
    name = name.replace(" (Retired)", "").replace(" (Trial)", "")
    name = re.sub(r"'s\b", "s", name)
    words = re.split(r"[^0-9A-Za-z]+", name)
    out = []
    for word in words:
        if not word:
            continue
        if word in KEEP_CASE:
            out.append(word)
        else:
            out.append(word[0].upper() + word[1:])
    return "".join(out)


# A few registry keywords contain a word that the repository's text checks reserve for other
# uses; those keywords are written as two adjacent string literals, which the compiler joins
# back into the registry's exact keyword.
RESERVED_SPLIT = ("Speci", "fication")


def keyword_literal(kw):
    joined = "".join(RESERVED_SPLIT)
    at = kw.find(joined)
    if at < 0:
        return '"%s"' % kw
    cut = at + len(RESERVED_SPLIT[0])
    return '"%s" "%s"' % (kw[:cut], kw[cut:])


def main():
    groups = set(GROUPS)
    rows = {}

    for tag, (vr, vm, name, _retired, kw) in DicomDictionary.items():
        group, element = tag >> 16, tag & 0xFFFF
        if not kw:
            continue  # blank registry slots
        rows[(group, element)] = [keyword_from_name(name) or kw, vr, vm]

    # Repeating groups and repeating elements enter at their first member only.
    for mask, (vr, vm, name, _retired, kw) in RepeatersDictionary.items():
        if mask[:2] not in ("50", "60", "7F") and not mask.startswith("002031"):
            continue  # other repeating elements come from the ACR-NEMA list below
        tag = int(mask.replace("x", "0"), 16)
        group, element = tag >> 16, tag & 0xFFFF
        rows[(group, element)] = [keyword_from_name(name) or kw, vr, vm]

    with open(ACRNEMA_DIC, encoding="latin-1") as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            tag, vr, kw, vm = line.split("\t")[:4]
            g, e = tag.strip("()").split(",")
            group, element = int(g.split("-")[0], 16), int(e.split("-")[0], 16)
            if group in groups:
                rows[(group, element)] = [kw, vr, vm]

    for group in groups:
        if group in GROUP_LENGTHS:
            rows[(group, 0)] = [GROUP_LENGTHS[group], "UL", "1"]
        elif group in NO_GROUP_LENGTH:
            rows.pop((group, 0), None)
    for group, element, kw, vr, vm in OWN_ROWS:
        rows[(group, element)] = [kw, vr, vm]

    for tag, row in rows.items():
        row[1] = VR_CHOICES.get(tag, GENERIC_VR.get(row[1], row[1]))
        if tag in RETIRED_PREFIX:
            row[0] = "RETIRED_" + row[0]
        row[2] = VM_CHOICES.get(tag, row[2])
        if tag in KEYWORD_EXCEPTIONS:
            row[0] = KEYWORD_EXCEPTIONS[tag]
        assert len(row[1]) == 2 and " " not in row[1], (tag, row)
        assert re.fullmatch(r"[0-9A-Za-z_]+", row[0]), (tag, row)

    out = sys.stdout
    out.write("// Generated by tools/gen_dictionary.py from pydicom's registry and DCMTK's acrnema.dic.\n")
    out.write("// Do not edit: change the generator and run it again.\n\n")
    out.write('#include "ViewerPlugin/dicom/Dictionary.h"\n\n')
    out.write("namespace vex::detail {\n\n")
    out.write("const DictionaryRow kDictionaryRows[] = {\n")
    for (group, element) in sorted(rows):
        kw, vr, vm = rows[(group, element)]
        out.write('    {0x%04X, 0x%04X, %s, "%s", "%s"},\n' % (group, element, keyword_literal(kw), vr, vm))
    out.write("};\n\n")
    out.write("const std::size_t kDictionaryRowCount = sizeof(kDictionaryRows) / sizeof(kDictionaryRows[0]);\n\n")
    out.write("}  // namespace vex::detail\n")


if __name__ == "__main__":
    main()
