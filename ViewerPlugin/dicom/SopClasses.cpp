/*
 * Maps storage SOP class UIDs under the root 1.2.840.10008.5.1.4.1.1. to names, using a table that
 * pairs each suffix after that root with its name. NonImageSopClassName trims the given UID,
 * checks the root and compares the remainder with each row in turn. NonImageSopClasses rebuilds
 * every full UID from the root plus the suffix, in table order. Both read the same constant table
 * and keep no other state, so they can be called in any order.
 */
#include "ViewerPlugin/dicom/SopClasses.h"

namespace vex {
namespace {

// Ends with a dot, so a row suffix appended to it forms a whole UID. A UID whose component runs
// past the root, such as 1.2.840.10008.5.1.4.1.10, fails the prefix test because '0' differs from
// '.'.
constexpr std::string_view kStorageRoot = "1.2.840.10008.5.1.4.1.1.";

// One row of the table, a suffix and the name returned for it. Both point to string literals, so
// rows own nothing and copying a row copies two pointers.
struct TSopClassName {
    // Written without a leading dot, because kStorageRoot already ends in one; it must equal the
    // UID's remainder exactly, character for character.
    const char* Uid;  // below kStorageRoot
    const char* Name;
};

// In UID order.
constexpr TSopClassName kNames[] = {
    {"4.2", "MR Spectroscopy"},
    {"9.1.1", "12-lead ECG Waveform"},
    {"9.1.2", "General ECG Waveform"},
    {"9.1.3", "Ambulatory ECG Waveform"},
    {"9.2.1", "Hemodynamic Waveform"},
    {"9.3.1", "Cardiac Electrophysiology Waveform"},
    {"9.4.1", "Basic Voice Audio Waveform"},
    {"9.4.2", "General Audio Waveform"},
    {"9.5.1", "Arterial Pulse Waveform"},
    {"9.6.1", "Respiratory Waveform"},
    {"9.6.2", "Multi-channel Respiratory Waveform"},
    {"9.7.1", "Routine Scalp Electroencephalogram Waveform"},
    {"9.7.2", "Electromyogram Waveform"},
    {"9.7.3", "Electrooculogram Waveform"},
    {"9.7.4", "Sleep Electroencephalogram Waveform"},
    {"9.8.1", "Body Position Waveform"},
    {"11.1", "Grayscale Softcopy Presentation State"},
    {"11.2", "Color Softcopy Presentation State"},
    {"11.3", "Pseudo-Color Softcopy Presentation State"},
    {"11.4", "Blending Softcopy Presentation State"},
    {"11.5", "XA/XRF Grayscale Softcopy Presentation State"},
    {"11.6", "Grayscale Planar MPR Volumetric Presentation State"},
    {"11.7", "Compositing Planar MPR Volumetric Presentation State"},
    {"11.8", "Advanced Blending Presentation State"},
    {"11.9", "Volume Rendering Volumetric Presentation State"},
    {"11.10", "Segmented Volume Rendering Volumetric Presentation State"},
    {"11.11", "Multiple Volume Rendering Volumetric Presentation State"},
    {"66", "Raw Data"},
    {"66.1", "Spatial Registration"},
    {"66.2", "Spatial Fiducials"},
    {"66.3", "Deformable Spatial Registration"},
    {"66.5", "Surface Segmentation"},
    {"66.6", "Tractography Results"},
    {"67", "Real World Value Mapping"},
    {"68.1", "Surface Scan Mesh"},
    {"68.2", "Surface Scan Point Cloud"},
    {"77.1.5.3", "Stereometric Relationship"},
    {"78.1", "Lensometry Measurements"},
    {"78.2", "Autorefraction Measurements"},
    {"78.3", "Keratometry Measurements"},
    {"78.4", "Subjective Refraction Measurements"},
    {"78.5", "Visual Acuity Measurements"},
    {"78.6", "Spectacle Prescription Report"},
    {"78.7", "Ophthalmic Axial Measurements"},
    {"78.8", "Intraocular Lens Calculations"},
    {"79.1", "Macular Grid Thickness and Volume Report"},
    {"80.1", "Ophthalmic Visual Field Static Perimetry Measurements"},
    {"88.11", "Basic Text SR"},
    {"88.22", "Enhanced SR"},
    {"88.33", "Comprehensive SR"},
    {"88.34", "Comprehensive 3D SR"},
    {"88.35", "Extensible SR"},
    {"88.40", "Procedure Log"},
    {"88.50", "Mammography CAD SR"},
    {"88.59", "Key Object Selection Document"},
    {"88.65", "Chest CAD SR"},
    {"88.67", "X-Ray Radiation Dose SR"},
    {"88.68", "Radiopharmaceutical Radiation Dose SR"},
    {"88.69", "Colon CAD SR"},
    {"88.70", "Implantation Plan SR"},
    {"88.71", "Acquisition Context SR"},
    {"88.72", "Simplified Adult Echo SR"},
    {"88.73", "Patient Radiation Dose SR"},
    {"88.74", "Planned Imaging Agent Administration SR"},
    {"88.75", "Performed Imaging Agent Administration SR"},
    {"88.76", "Enhanced X-Ray Radiation Dose SR"},
    {"90.1", "Content Assessment Results"},
    {"91.1", "Microscopy Bulk Simple Annotations"},
    {"104.1", "Encapsulated PDF"},
    {"104.2", "Encapsulated CDA"},
    {"104.3", "Encapsulated STL"},
    {"104.4", "Encapsulated OBJ"},
    {"104.5", "Encapsulated MTL"},
    {"131", "Basic Structured Display"},
    {"200.1", "CT Defined Procedure Protocol"},
    {"200.2", "CT Performed Procedure Protocol"},
    {"200.3", "Protocol Approval"},
    {"200.7", "XA Defined Procedure Protocol"},
    {"200.8", "XA Performed Procedure Protocol"},
    {"481.3", "RT Structure Set"},
    {"481.4", "RT Beams Treatment Record"},
    {"481.5", "RT Plan"},
    {"481.6", "RT Brachy Treatment Record"},
    {"481.7", "RT Treatment Summary Record"},
    {"481.8", "RT Ion Plan"},
    {"481.9", "RT Ion Beams Treatment Record"},
    {"481.10", "RT Physician Intent"},
    {"481.11", "RT Segment Annotation"},
    {"481.12", "RT Radiation Set"},
    {"481.13", "C-Arm Photon-Electron Radiation"},
    {"481.14", "Tomotherapeutic Radiation"},
    {"481.15", "Robotic-Arm Radiation"},
    {"481.16", "RT Radiation Record Set"},
    {"481.17", "RT Radiation Salvage Record"},
    {"481.18", "Tomotherapeutic Radiation Record"},
    {"481.19", "C-Arm Photon-Electron Radiation Record"},
    {"481.20", "Robotic Radiation Record"},
    {"481.21", "RT Radiation Set Delivery Instruction"},
    {"481.22", "RT Treatment Preparation"},
};

}  // namespace

// Drops trailing blanks and zero bytes (DICOM pads UI values to even length with a zero byte) and
// leading blanks, then looks up what follows the root. Example: "1.2.840.10008.5.1.4.1.1.88.11\0"
// loses its zero byte, passes the root test, leaves "88.11" and returns "Basic Text SR".
std::string NonImageSopClassName(std::string_view uid) {
    while (!uid.empty() && (uid.back() == ' ' || uid.back() == '\0')) uid.remove_suffix(1);
    while (!uid.empty() && uid.front() == ' ') uid.remove_prefix(1);
    // substr from position 0 clamps to the view's length, so a UID shorter than the root gives a
    // shorter view that compares unequal and returns empty instead of throwing.
    if (uid.substr(0, kStorageRoot.size()) != kStorageRoot) return {};
    // The suffix after the root's final dot, for example "9.1.1" for a 12-lead ECG UID. It is
    // empty when the UID is only the root, and an empty suffix matches no row.
    const std::string_view rest = uid.substr(kStorageRoot.size());
    // Linear scan over about a hundred rows, and only an exact match counts. So "66" does not
    // match "66.1", and "66.1" does not match "66".
    for (const TSopClassName& row : kNames)
        if (rest == row.Uid) return row.Name;
    // A class outside the table, an image class with suffix "2" for example, gives the empty
    // string, the same result as a malformed UID or a foreign root.
    return {};
}

// Builds a new vector on every call, pairing each full UID with its name in the table's row order.
// For example, the first row becomes ("1.2.840.10008.5.1.4.1.1.4.2", "MR Spectroscopy").
std::vector<std::pair<std::string, std::string>> NonImageSopClasses() {
    std::vector<std::pair<std::string, std::string>> all;
    // The std::string conversion is needed because string_view has no operator+ with a char
    // pointer. The concatenation is root plus suffix with no extra dot, since the root already
    // ends in one.
    for (const TSopClassName& row : kNames) all.emplace_back(std::string(kStorageRoot) + row.Uid, row.Name);
    return all;
}

}  // namespace vex
