/*
 * Builds the bytes of a DICOM header, ending with the pixel data element's own header, from a
 * DICOMdata record, and can write them to a file. CompleteDicomRecord first fills empty required
 * fields and replaces non-picture classes. ComposeDicomHeader then picks one character set and
 * passes the elements, group by group in ascending tag order, through THeaderBlock. THeaderBlock
 * appends tag, VR and length in little-endian order and patches each group's length when the group
 * closes. Numbers go through FormatDecimalString and its helpers so decimal strings stay within 16
 * characters. TurnPatientOrientation rewrites an orientation for a mirrored or turned picture.
 */
#include "ViewerPlugin/view/writers/DicomWriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/dicom/BaseObjects.h"
#include "ViewerPlugin/dicom/Uid.h"
#include "platform/FileIo.h"

namespace vex {
namespace {

constexpr const char* kDefaultTime = "124500.000000";
// The longest value a 16-bit length can hold and stay even.
constexpr size_t kMaxShortValue = 0xFFFE;

// Classes whose objects are not pictures: structured reports and key object selections (88.x),
// encapsulated documents (104.x), presentation states (11.x), waveforms (9.x) and raw data (66.x).
// A file written from what a pane shows is always a picture with pixel data, and readers stop
// early on a report class, so such a picture goes out as a secondary capture.
bool IsNonPictureClass(std::string_view sopClass) {
    // Only classes under this storage root count, so a UID outside it is never rewritten.
    constexpr std::string_view kStorage = "1.2.840.10008.5.1.4.1.1.";
    if (sopClass.substr(0, kStorage.size()) != kStorage) return false;
    const std::string_view rest = sopClass.substr(kStorage.size());
    // A family matches the whole remainder, or a prefix of it followed by a dot. So rest "88.22"
    // matches "88", while "99" does not match "9" because the character after it is not a dot.
    for (std::string_view family : {"88", "104", "11", "9", "66"})
        if (rest == family || (rest.size() > family.size() && rest.substr(0, family.size()) == family &&
                               rest[family.size()] == '.'))
            return true;
    return false;
}

bool IsCrOrDx(const std::string& sopClass) {
    // Picks out the two classes for which ComposeDicomHeader adds the extra group 0018 elements.
    return sopClass == "1.2.840.10008.5.1.4.1.1.1" || sopClass == "1.2.840.10008.5.1.4.1.1.1.1";
}

// The code points of valid UTF-8 text, or false.
bool DecodeUtf8(std::string_view s, std::vector<uint32_t>& out) {
    out.clear();
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<uint8_t>(s[i]);
        int extra = 0;
        uint32_t cp = 0;
        // The lead byte gives the number of continuation bytes and its payload bits. For C3 A9,
        // 0xC3 gives extra 1 and cp 3, then (3 << 6) | 0x29 gives 0xE9.
        if (c < 0x80) cp = c;
        else if ((c & 0xE0) == 0xC0) extra = 1, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) extra = 2, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) extra = 3, cp = c & 0x07;
        else return false;
        // A sequence cut off by the end of the text fails instead of reading past it.
        if (i + extra >= s.size() && extra > 0) return false;
        for (int k = 1; k <= extra; ++k) {
            const auto d = static_cast<uint8_t>(s[i + static_cast<size_t>(k)]);
            // Each continuation byte must have the form 10xxxxxx.
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        out.push_back(cp);
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

// Latin-1 bytes of the text when every character has one (graphic characters only), else false.
bool ToLatin1(std::string_view s, std::string& out) {
    std::vector<uint32_t> cps;
    if (!DecodeUtf8(s, cps)) return false;
    out.clear();
    for (uint32_t cp : cps) {
        // Code points above 0xFF and the C1 controls 0x80 to 0x9F reject the whole text; invalid
        // UTF-8 has already failed above. For example, é (0xE9) becomes one byte, while a euro
        // sign fails.
        if (cp > 0xFF || (cp >= 0x80 && cp < 0xA0)) return false;
        out.push_back(static_cast<char>(cp));
    }
    return true;
}

// The composer: elements appended to a growing block, groups closed with their length.
class THeaderBlock {
public:
    // The element layout and whether free texts stay UTF-8 are fixed here for the whole block.
    explicit THeaderBlock(bool explicitVR, bool utf8) : explicit_(explicitVR), utf8_(utf8) {}

    std::vector<uint8_t> Bytes;

    // Writes a zero group length as a placeholder and marks where the counted bytes begin. Only
    // one start is kept, so each BeginGroup needs its EndGroup before the next BeginGroup.
    void BeginGroup(uint16_t group) {
        UL(group, 0x0000, 0);
        groupStart_ = Bytes.size();
    }
    void EndGroup() {
        // Counts every byte after the group length element, up to the end of the block.
        const uint32_t length = static_cast<uint32_t>(Bytes.size() - groupStart_);
        // The group length element's value is its last four bytes.
        const size_t at = groupStart_ - 4;
        // Patches the placeholder in little-endian order.
        for (int i = 0; i < 4; ++i) Bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
    }
    void US(uint16_t g, uint16_t e, uint32_t v) {
        Header(g, e, "US", 2);
        Put16(static_cast<uint16_t>(v));
    }
    void UL(uint16_t g, uint16_t e, uint32_t v) {
        Header(g, e, "UL", 4);
        Put32(v);
    }
    void OB(uint16_t g, uint16_t e, std::string_view bytes) {
        Header(g, e, "OB", static_cast<uint32_t>(bytes.size()));
        Bytes.insert(Bytes.end(), bytes.begin(), bytes.end());
    }
    // A text value: UIDs padded with NUL, other texts with a space; person names and other free
    // texts in the header's character set.
    void Text(uint16_t g, uint16_t e, const char* vr, std::string_view text) {
        std::string value(text);
        const std::string_view v(vr);
        const bool freeText = v == "PN" || v == "LO" || v == "SH" || v == "LT" || v == "ST";
        // Without a UTF-8 header, free texts become Latin-1 bytes; a text that cannot be converted
        // keeps its UTF-8 bytes.
        if (freeText && !utf8_) {
            std::string latin;
            if (ToLatin1(value, latin)) value = latin;
        }
        // The cap keeps the length within the 16-bit length field of explicit VR.
        if (value.size() > kMaxShortValue) {
            size_t cut = kMaxShortValue;
            // Whole characters only: a UTF-8 continuation byte is never the first one left out.
            if (utf8_)
                while (cut > 0 && (static_cast<uint8_t>(value[cut]) & 0xC0) == 0x80) --cut;
            value.resize(cut);
        }
        // Every value has an even length. For example, "1.2.3" gets a NUL and becomes 6 bytes,
        // "ORIGINAL" stays 8, and "NO ID" gets a space.
        if (value.size() % 2 != 0) value.push_back(v == "UI" ? '\0' : ' ');
        Header(g, e, vr, static_cast<uint32_t>(value.size()));
        Bytes.insert(Bytes.end(), value.begin(), value.end());
    }
    // The pixel data element's header: its value (length bytes) follows from the caller.
    void PixelHeader(const char* vr, uint32_t length) { Header(0x7FE0, 0x0010, vr, length); }

private:
    void Put16(uint16_t v) {
        Bytes.push_back(static_cast<uint8_t>(v));
        Bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    void Put32(uint32_t v) {
        for (int i = 0; i < 4; ++i) Bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    // In explicit VR the tag is followed by the two VR letters. OB, OW, SQ, UN and UT then take
    // two zero bytes and a 32-bit length; other VRs take a 16-bit length. In implicit VR only the
    // tag and a 32-bit length are written.
    void Header(uint16_t g, uint16_t e, std::string_view vr, uint32_t length) {
        Put16(g);
        Put16(e);
        if (!explicit_) {
            Put32(length);
            return;
        }
        Bytes.push_back(static_cast<uint8_t>(vr[0]));
        Bytes.push_back(static_cast<uint8_t>(vr[1]));
        if (vr == "OB" || vr == "OW" || vr == "SQ" || vr == "UN" || vr == "UT") {
            Put16(0);
            Put32(length);
        } else {
            Put16(static_cast<uint16_t>(length));
        }
    }

    bool explicit_;
    bool utf8_;
    size_t groupStart_ = 0;
};

// Uses fixed notation with the given decimals when it fits the 16 characters of a decimal string,
// otherwise the general form. Non-finite values become "0".
std::string Decimal(double v, int decimals) {
    if (!std::isfinite(v)) return "0";
    const std::string s = FormatFixed(v, decimals, 8);
    return s.size() <= 16 ? s : FormatDecimalString(v);
}

// A single-precision value as the shortest text that reads back as it.
std::string FloatDecimalString(float v) {
    // Works on the float, so 0.1f goes out as its short float text rather than the longer
    // expansion of its double value.
    if (!std::isfinite(v)) return "0";
    const std::string s = FormatFloatShortest(v);
    return s.size() <= 16 ? s : FormatDecimalString(v);
}

}  // namespace

// Tries precisions from 17 downward and returns the first text of at most 16 characters that
// parses back to exactly v. When none reads back exactly, it keeps the highest-precision text that
// fitted, or "0" if none fitted.
std::string FormatDecimalString(double v) {
    if (!std::isfinite(v)) return "0";
    std::string best;
    for (int p = 17; p >= 1; --p) {
        std::string s = FormatGeneral(v, p);
        if (s.size() > 16) continue;
        double back = 0.0;
        const auto r = std::from_chars(s.data(), s.data() + s.size(), back);
        if (r.ec == std::errc() && back == v) return s;
        if (best.empty()) best = s;
    }
    return best.empty() ? "0" : best;
}

// Gives each field that ComposeDicomHeader needs a default when empty, and sends classes that are
// not pictures out as secondary capture.
void CompleteDicomRecord(DICOMdata& d) {
    if (d.PatientName.empty()) d.PatientName = "NO NAME";
    if (d.PatientID.empty()) d.PatientID = "NO ID";
    if (d.StudyDate.empty()) d.StudyDate = "20020202";
    if (d.AcquisitionTime.empty()) d.AcquisitionTime = kDefaultTime;
    if (d.ImageTime.empty()) d.ImageTime = kDefaultTime;
    if (d.SOPClassUID.empty() || IsNonPictureClass(d.SOPClassUID)) d.SOPClassUID = kSecondaryCaptureClass;
    // The patient ID is filled above before it is passed here, so that argument is never empty.
    if (d.SOPInstanceUID.empty() || d.SOPInstanceUID == "666")
        d.SOPInstanceUID = GenerateUID(TdcmBaseObj::GetUIDRoot(), 4, d.PatientID);
}

bool TurnPatientOrientation(std::string& value, bool flipRight, bool flipDown, double angle) {
    // Reduces the angle to 0..359. For example, -90 gives ((-90 % 360) + 360) % 360 = 270, three
    // quarter turns. A non-finite angle gives 1, and quarter is then false.
    const int64_t turn = std::isfinite(angle) ? ((Round(angle) % 360) + 360) % 360 : 1;
    const bool quarter = std::isfinite(angle) && static_cast<double>(Round(angle)) == angle && turn % 90 == 0;
    // With no mirror and no turn, the value is kept as it is, unchecked.
    if (!flipRight && !flipDown && turn == 0 && quarter) return true;
    // Only whole multiples of 90 degrees map onto direction letters. On every false return, value
    // is left unchanged because it is assigned only at the end.
    if (!quarter) return false;
    const size_t sep = value.find('\\');
    // Requires exactly one backslash, separating the row direction from the column direction.
    if (sep == std::string::npos || value.find('\\', sep + 1) != std::string::npos) return false;
    std::string row = value.substr(0, sep), column = value.substr(sep + 1);
    // The opposite direction, letter by letter.
    auto opposite = [](std::string& d) {
        if (d.empty()) return false;
        for (char& c : d) {
            switch (c) {
                case 'L': c = 'R'; break;
                case 'R': c = 'L'; break;
                case 'A': c = 'P'; break;
                case 'P': c = 'A'; break;
                case 'H': c = 'F'; break;
                case 'F': c = 'H'; break;
                default: return false;
            }
        }
        return true;
    };
    // Mirrors first, then the turn, clockwise: a quarter turn makes the rows run against the
    // old columns, and the columns along the old rows.
    if (flipRight && !opposite(row)) return false;
    if (flipDown && !opposite(column)) return false;
    // Worked through, L\P turned by 90 becomes A\L: the new rows take the opposite of the old
    // column "P", and the new column takes the old row "L".
    for (int64_t q = 0; q < turn / 90; ++q) {
        std::string rows = column;
        if (!opposite(rows)) return false;
        column = row;
        row = rows;
    }
    // Every letter must name a direction, also where nothing was turned.
    std::string check = row + column;
    if (!opposite(check)) return false;
    value = row + "\\" + column;
    return true;
}

std::vector<uint8_t> ComposeDicomHeader(const DICOMdata& info, bool explicitVR, std::string_view voiFunction) {
    // Works on a copy, so the caller's record keeps its empty fields.
    DICOMdata d = info;
    CompleteDicomRecord(d);
    // One character set for the whole header: Latin-1 when every free text has it.
    bool utf8 = false;
    // The character set is decided before any element is written, because THeaderBlock fixes it at
    // construction and (0008,0005) must name it. A single text outside Latin-1, or one with
    // invalid UTF-8, switches the whole header to ISO_IR 192.
    for (const std::string* t : {&d.PatientName, &d.PatientID, &d.AccessionNumber, &d.InstitutionName,
                                 &d.ReferringPhysician, &d.StudyDescription, &d.SeriesDescription,
                                 &d.PerformingPhysician, &d.StudyID, &d.ImageComments}) {
        std::string latin;
        if (!ToLatin1(*t, latin)) utf8 = true;
    }
    THeaderBlock h(explicitVR, utf8);
    if (explicitVR) {
        // Explicit-VR output starts with the 128-byte zero preamble and the DICM prefix, followed
        // by the file meta group.
        h.Bytes.assign(128, 0);
        for (char c : std::string_view("DICM")) h.Bytes.push_back(static_cast<uint8_t>(c));
        h.BeginGroup(0x0002);
        h.OB(0x0002, 0x0001, std::string_view("\x00\x01", 2));
        h.Text(0x0002, 0x0002, "UI", d.SOPClassUID);
        h.Text(0x0002, 0x0003, "UI", d.SOPInstanceUID);
        h.Text(0x0002, 0x0010, "UI", kExplicitLittleEndian);
        h.Text(0x0002, 0x0012, "UI", kImplementationClassUID);
        h.Text(0x0002, 0x0013, "SH", kImplementationVersion);
        h.EndGroup();
    }
    const bool crdx = IsCrOrDx(d.SOPClassUID);
    h.BeginGroup(0x0008);
    h.Text(0x0008, 0x0005, "CS", utf8 ? "ISO_IR 192" : "ISO_IR 100");
    h.Text(0x0008, 0x0008, "CS", "ORIGINAL\\PRIMARY\\OTHER");
    // Only the implicit form carries the ACR-NEMA recognition code; it has no preamble or meta
    // group.
    if (!explicitVR) h.Text(0x0008, 0x0010, "LO", "ACR-NEMA 2.0");
    h.Text(0x0008, 0x0012, "DA", d.StudyDate);
    h.Text(0x0008, 0x0013, "TM", d.AcquisitionTime);
    h.Text(0x0008, 0x0016, "UI", d.SOPClassUID);
    h.Text(0x0008, 0x0018, "UI", d.SOPInstanceUID);
    h.Text(0x0008, 0x0020, "DA", d.StudyDate);
    h.Text(0x0008, 0x0021, "DA", d.StudyDate);
    h.Text(0x0008, 0x0030, "TM", d.AcquisitionTime);
    h.Text(0x0008, 0x0031, "TM", d.AcquisitionTime);
    h.Text(0x0008, 0x0032, "TM", d.AcquisitionTime);
    h.Text(0x0008, 0x0033, "TM", d.ImageTime);
    h.Text(0x0008, 0x0050, "SH", d.AccessionNumber);
    // An empty modality goes out as OT, and the conversion type is written only for secondary
    // capture.
    h.Text(0x0008, 0x0060, "CS", d.Modality.empty() ? std::string("OT") : d.Modality);
    if (d.SOPClassUID == kSecondaryCaptureClass) h.Text(0x0008, 0x0064, "CS", "WSD");
    h.Text(0x0008, 0x0070, "LO", "TAV");
    h.Text(0x0008, 0x0080, "LO", d.InstitutionName);
    h.Text(0x0008, 0x0090, "PN", d.ReferringPhysician);
    h.Text(0x0008, 0x1030, "LO", d.StudyDescription);
    h.Text(0x0008, 0x103E, "LO", d.SeriesDescription);
    h.Text(0x0008, 0x1050, "PN", d.PerformingPhysician);
    h.Text(0x0008, 0x1070, "PN", "");
    h.EndGroup();

    h.BeginGroup(0x0010);
    h.Text(0x0010, 0x0010, "PN", d.PatientName);
    h.Text(0x0010, 0x0020, "LO", d.PatientID);
    h.Text(0x0010, 0x0030, "DA", d.PatientBirthDate);
    h.Text(0x0010, 0x0040, "CS", d.PatientSex);
    h.EndGroup();

    h.BeginGroup(0x0018);
    h.Text(0x0018, 0x0015, "CS", d.BodyPart);
    // Acquisition values are written only when set: zero, "0" or empty leaves the element out.
    if (d.KVP != 0) h.Text(0x0018, 0x0060, "DS", Decimal(d.KVP, 0));
    if (d.ExposureTime != "0" && !d.ExposureTime.empty()) h.Text(0x0018, 0x1150, "IS", d.ExposureTime);
    if (std::isfinite(d.TubeCurrent) && Round(d.TubeCurrent) != 0)
        h.Text(0x0018, 0x1151, "IS", IntToStr(Round(d.TubeCurrent)));
    if (d.AreaDoseProduct != "0" && !d.AreaDoseProduct.empty()) h.Text(0x0018, 0x115E, "DS", d.AreaDoseProduct);
    // These two classes also get spacing, focal spot, thickness, an empty (0018,1260), and always
    // view position and sensitivity.
    if (crdx) {
        if (d.SpacingY > 0 && d.SpacingKnown)
            h.Text(0x0018, 0x1164, "DS", FormatDecimalString(d.SpacingY) + "\\" + FormatDecimalString(d.SpacingX));
        if (d.FocalSpot != 0) h.Text(0x0018, 0x1190, "DS", Decimal(d.FocalSpot, 2));
        if (d.BodyPartThickness != "0" && !d.BodyPartThickness.empty())
            h.Text(0x0018, 0x11A0, "DS", d.BodyPartThickness);
        h.Text(0x0018, 0x1260, "SH", "");
    }
    if (crdx || !d.ViewPosition.empty()) h.Text(0x0018, 0x5101, "CS", d.ViewPosition);
    if (crdx) h.Text(0x0018, 0x6000, "DS", Decimal(d.Sensitivity, 6));
    h.EndGroup();

    h.BeginGroup(0x0020);
    h.Text(0x0020, 0x000D, "UI", d.StudyInstanceUID);
    h.Text(0x0020, 0x000E, "UI", d.SeriesInstanceUID);
    h.Text(0x0020, 0x0010, "SH", d.StudyID);
    h.Text(0x0020, 0x0011, "IS", IntToStr(d.SeriesNumber));
    h.Text(0x0020, 0x0013, "IS", IntToStr(d.ImageNumber));
    h.Text(0x0020, 0x0020, "CS", d.PatientOrientation);
    h.Text(0x0020, 0x4000, "LT", d.ImageComments);
    h.EndGroup();

    h.BeginGroup(0x0028);
    h.US(0x0028, 0x0002, static_cast<uint32_t>(d.SamplesPerPixel));
    // Three samples always mean RGB; otherwise Photometric 1 selects MONOCHROME1 and any other
    // value MONOCHROME2.
    const char* photometric = d.SamplesPerPixel == 3 ? "RGB" : d.Photometric == 1 ? "MONOCHROME1" : "MONOCHROME2";
    h.Text(0x0028, 0x0004, "CS", photometric);
    // Planar configuration is written only for three-sample pictures.
    if (d.SamplesPerPixel == 3) h.US(0x0028, 0x0006, static_cast<uint32_t>(d.PlanarConfig));
    h.Text(0x0028, 0x0008, "IS", IntToStr(d.Frames));
    h.US(0x0028, 0x0010, static_cast<uint32_t>(d.Rows));
    h.US(0x0028, 0x0011, static_cast<uint32_t>(d.Columns));
    if (d.SpacingY > 0 && d.SpacingKnown)
        h.Text(0x0028, 0x0030, "DS", FormatDecimalString(d.SpacingY) + "\\" + FormatDecimalString(d.SpacingX));
    h.US(0x0028, 0x0100, static_cast<uint32_t>(d.BitsAllocated));
    h.US(0x0028, 0x0101, static_cast<uint32_t>(d.BitsStored));
    // The high bit is BitsStored - 1, held at 0: 12 stored bits give 11.
    h.US(0x0028, 0x0102, static_cast<uint32_t>(std::max(0, d.BitsStored - 1)));
    h.US(0x0028, 0x0103, d.Signed ? 1u : 0u);
    // Center and width go out only as a pair, and the VOI LUT function only together with them.
    const bool window = d.WindowWidth != kNoWindow && d.WindowCenter != kNoWindow;
    if (window) {
        h.Text(0x0028, 0x1050, "DS", IntToStr(d.WindowCenter));
        h.Text(0x0028, 0x1051, "DS", IntToStr(d.WindowWidth));
    }
    h.Text(0x0028, 0x1052, "DS", FloatDecimalString(d.RescaleIntercept));
    h.Text(0x0028, 0x1053, "DS", FloatDecimalString(d.RescaleSlope));
    if (window && !voiFunction.empty()) h.Text(0x0028, 0x1056, "CS", voiFunction);
    h.EndGroup();

    // A negative byte count becomes 0. The group length adds 12, the size of the pixel element's
    // header in explicit VR (tag 4, VR 2, reserved 2, length 4); for example, 524288 pixel bytes
    // give 524300.
    const uint32_t pixelBytes = static_cast<uint32_t>(std::max(0, d.ImageBytes));
    h.UL(0x7FE0, 0x0000, pixelBytes + 12);
    // Samples wider than 8 bits use OW, others OB. The block ends with this header, so the caller
    // appends exactly pixelBytes bytes after it.
    h.PixelHeader(d.BitsAllocated > 8 ? "OW" : "OB", pixelBytes);
    return std::move(h.Bytes);
}

std::string WriteDicomFile(const std::string& fileName, const DICOMdata& info, int64_t& headerLength,
                           bool explicitVR) {
    const std::vector<uint8_t> header = ComposeDicomHeader(info, explicitVR);
    headerLength = static_cast<int64_t>(header.size());
    // An empty file name only measures: headerLength is set and nothing is written.
    if (fileName.empty()) return std::string();
    std::string error;
    const std::string_view bytes(reinterpret_cast<const char*>(header.data()), header.size());
    // Returns the error text from the replacement, or an empty string on success.
    if (!platform::ReplaceFileContents(fileName, bytes, 0644, false, &error)) return error;
    return std::string();
}

}  // namespace vex
