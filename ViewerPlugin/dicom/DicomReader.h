#pragma once
// The system's own DICOM file reader: TdcmHdrObj::LoadFromFile and TdcmHdrObj::LoadFromMemory
// (declared with the tree in DatasetTree.h, defined in DicomReader.cpp).
//
// It reads a Part 10 file (preamble and "DICM"), a file that starts with "DICM", or a bare dataset
// (ACR-NEMA layout); explicit or implicit VR, either byte order (decided element by element), and
// sequences and items of defined and undefined length. Each byte of the file is read at most once:
// the header through a window that starts small (a header-only read stays near the header) and
// grows, large values (pixel data) straight into their element. Values the caller does not want
// (pixel data without LoadPixelData, frames after the first with FirstFrameOnly) are skipped
// without being read.
//
// Every length is checked against what is left of the file in 64-bit arithmetic and sequence
// nesting is capped: a damaged file ends the read with the elements read so far and a message in
// TdcmHdrObj::ReadError (also handed to the root's OnError).

#include <cstdint>

namespace vex {

// The deepest node the reader creates: a sequence and each of its items count one level each, so
// this allows 64 nested sequences, far beyond what real data uses.
inline constexpr int32_t kMaxDatasetDepth = 128;

// The largest window the reader keeps over the file.
inline constexpr uint32_t kReaderWindowSize = 65536;

}  // namespace vex
