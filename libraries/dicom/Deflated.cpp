/*
 * Finds where a file's meta header ends and which transfer syntax it names. When that syntax is
 * deflated explicit VR little endian, it streams the rest of the file through zlib into an
 * anonymous in-memory file. DCMTK parses the meta header from a stream that is closed again before
 * the dataset bytes are reopened with stdio at the offset DCMTK reached. Inflated bytes are copied
 * out chunk by chunk under a fixed cap. On success the parsed meta header and the in-memory
 * descriptor pass to the caller, who closes the descriptor.
 */
#include "libraries/dicom/Deflated.h"

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dcxfer.h>

namespace vex::dicomlib {
namespace {

// The cap is 512 MiB (536,870,912 bytes). The running total is checked before each write, so
// output past it is never stored.
constexpr uint64_t kMaxInflated = 512ull << 20;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// write may take fewer bytes than asked, so this loops until all are written; a zero or negative
// return ends it with false, without a retry.
bool WriteAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

DeflateCheck InflateIfDeflated(const char* fileName, InflatedFile& out, std::string& error) {
    // The meta header, read by DCMTK itself from the plain file (every length checked against the
    // file): its transfer syntax and where it ends are exactly what DCMTK's own load would use.
    auto meta = std::make_unique<DcmMetaInfo>();
    offile_off_t datasetStart = 0;
    {
        DcmInputFileStream in(fileName);
        if (in.status().bad()) return DeflateCheck::NotDeflated;  // the load reports it
        meta->transferInit();
        const OFCondition cond = meta->read(in, EXS_Unknown, EGL_noChange, DCM_MaxReadLength);
        meta->transferEnd();
        if (cond.bad()) return DeflateCheck::NotDeflated;
        OFString uid;
        // Without any meta header elements, datasetStart keeps its default of 0.
        if (meta->card() > 0) out.datasetStart = static_cast<uint64_t>(in.tell());
        if (meta->findAndGetOFString(DCM_TransferSyntaxUID, uid).good()) out.metaXfer = DcmXfer(uid.c_str()).getXfer();
        if (out.metaXfer != EXS_DeflatedLittleEndianExplicit) return DeflateCheck::NotDeflated;
        datasetStart = in.tell();
    }
    std::unique_ptr<FILE, FileCloser> file(std::fopen(fileName, "rb"));
    if (!file || std::fseek(file.get(), static_cast<long>(datasetStart), SEEK_SET) != 0) {
        error = "Cannot reopen the file";
        return DeflateCheck::Failed;
    }

    // MFD_CLOEXEC keeps the descriptor from passing into programs this process executes.
    const int fd = ::memfd_create("vex-inflated", MFD_CLOEXEC);
    if (fd < 0) {
        error = "Cannot create an in-memory file for the inflated data";
        return DeflateCheck::Failed;
    }
    z_stream z{};
    // Negative window bits make zlib read a raw deflate stream, with no zlib header or checksum.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
        ::close(fd);
        error = "Cannot start inflating";
        return DeflateCheck::Failed;
    }
    std::vector<unsigned char> in(64 << 10), buffer(256 << 10);
    uint64_t total = 0;
    int rc = Z_OK;
    bool ok = true;
    while (ok && rc != Z_STREAM_END) {
        const std::size_t got = std::fread(in.data(), 1, in.size(), file.get());
        if (got == 0) break;  // a truncated stream: the reader reports what is missing
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(got);
        while (ok && z.avail_in > 0 && rc != Z_STREAM_END) {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            rc = inflate(&z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                error = std::string("The deflated data is corrupt: ") + (z.msg != nullptr ? z.msg : "inflate failed");
                ok = false;
                break;
            }
            const std::size_t produced = buffer.size() - z.avail_out;
            total += produced;
            if (total > kMaxInflated) {
                error = "The deflated data inflates to more than 512 MiB";
                ok = false;
            } else if (!WriteAll(fd, buffer.data(), produced)) {
                error = "Cannot hold the inflated data";
                ok = false;
            }
            // A buffer error with no output means inflate can make no more progress with the input
            // it holds, so the inner loop ends.
            if (rc == Z_BUF_ERROR && produced == 0) break;
        }
    }
    inflateEnd(&z);
    if (!ok) {
        ::close(fd);
        return DeflateCheck::Failed;
    }
    // The meta header moves into out only here. On NotDeflated it stays empty even when metaXfer
    // and datasetStart were filled.
    out.meta = std::move(meta);
    out.fd = fd;
    return DeflateCheck::Inflated;
}

}  // namespace vex::dicomlib
