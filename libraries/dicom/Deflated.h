#pragma once
// Files in deflated explicit VR little endian, inflated by us before DCMTK reads them: DCMTK
// cannot check an element's length against what is left of a compressed stream, so a hostile
// length would make it allocate gigabytes. Inflated into an anonymous in-memory file, the dataset
// is read with every length checked against the bytes that are really there.

#include <memory>
#include <string>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcxfer.h>

namespace vex::dicomlib {

struct InflatedFile {
    std::unique_ptr<DcmMetaInfo> meta;  // as DCMTK reads it
    int fd = -1;                        // the inflated dataset; the caller closes it
    // Also for a file that is not deflated: where its dataset starts (0 without a meta header)
    // and the transfer syntax its meta header names (EXS_Unknown without one).
    uint64_t datasetStart = 0;
    E_TransferSyntax metaXfer = EXS_Unknown;
};

enum class DeflateCheck { NotDeflated, Inflated, Failed };

// Reads the file's meta header as DCMTK does; for a deflated file inflates the dataset that
// follows it (at most 512 MiB).
DeflateCheck InflateIfDeflated(const char* fileName, InflatedFile& out, std::string& error);

}  // namespace vex::dicomlib
