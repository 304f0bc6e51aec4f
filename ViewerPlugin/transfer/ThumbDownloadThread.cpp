/*
 * Fetches and decodes series thumbnails on the worker thread. Execute takes the requests in order
 * and downloads a missing "<UID>.jpg" through a temporary of its own, which is renamed into place
 * only when it looks like a whole JPEG. It then decodes the cached file with LoadThumbnailJpeg,
 * fires ThumbLoaded per request, and fires Finish at the end. LoadThumbnailJpeg reads the file
 * within the size cap and checks its markers, then passes the bytes to DecodeThumbJpeg. That
 * function drives libjpeg with a long-jumping error handler, a scan-count monitor and a side
 * limit. A cached file that fails to decode is deleted.
 */
#include "ViewerPlugin/transfer/ThumbDownloadThread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>

#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/dicom/Uid.h"
#include "ViewerPlugin/transfer/CommonHelper.h"
#include "platform/FileIo.h"
#include "platform/Http.h"
#include "platform/UniqueFd.h"

namespace vex {

bool LooksLikeJpeg(const std::string& fileName) {
    platform::UniqueFd fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0) return false;
    struct stat st {};
    // Four bytes is the least that can pass: FF D8 FF D9 has its head in bytes 0 to 2 and its end
    // marker in bytes 2 and 3.
    if (::fstat(fd.fd, &st) != 0 || st.st_size < 4) return false;
    unsigned char head[3] = {}, tail[2] = {};
    if (::pread(fd.fd, head, 3, 0) != 3 || ::pread(fd.fd, tail, 2, st.st_size - 2) != 2) return false;
    return head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF && tail[0] == 0xFF && tail[1] == 0xD9;
}

namespace {

// Manager must stay the first member. The handlers receive cinfo->err, which points at Manager,
// and cast it back to the whole struct.
struct TThumbJpegError {
    jpeg_error_mgr Manager;
    jpeg_progress_mgr Progress;
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's error_exit. The message is formatted into Message and control jumps back to
// the setjmp in DecodeThumbJpeg, so the failing library call never returns.
void OnThumbJpegError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<TThumbJpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->Message);
    std::longjmp(err->Jump, 1);
}

void OnThumbJpegMessage(j_common_ptr) {}

// Called as the decoder moves through the input: stops at the first scan beyond the limit.
void OnThumbJpegProgress(j_common_ptr cinfo) {
    const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    // Scan 100 still passes; decoding stops once the input reaches scan 101.
    if (d->input_scan_number <= kMaxThumbnailScans) return;
    auto* err = reinterpret_cast<TThumbJpegError*>(cinfo->err);
    std::snprintf(err->Message, sizeof err->Message, "more than %d scans", kMaxThumbnailScans);
    std::longjmp(err->Jump, 1);
}

// Where the decoded picture goes: sized once the header is read.
struct TThumbTarget {
    TBitmap24 Bitmap;
    std::vector<uint8_t> Row;  // one CMYK row
};

// Decodes `data` into `target`; false with the reason. No object with a destructor lives in this
// frame across the library calls (the error path long-jumps).
bool DecodeThumbJpeg(const uint8_t* data, size_t size, TThumbTarget& target, std::string& error) {
    jpeg_decompress_struct cinfo;
    TThumbJpegError err;
    err.Message[0] = '\0';
    cinfo.err = jpeg_std_error(&err.Manager);
    err.Manager.error_exit = OnThumbJpegError;
    err.Manager.output_message = OnThumbJpegMessage;
    // A long jump from either handler lands here with a nonzero value. The decoder is freed and
    // the handler's message becomes the error.
    if (setjmp(err.Jump)) {
        jpeg_destroy_decompress(&cinfo);
        error = err.Message;
        return false;
    }
    jpeg_create_decompress(&cinfo);
    err.Progress.progress_monitor = OnThumbJpegProgress;
    cinfo.progress = &err.Progress;
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    // The declared size is checked right after the header, before jpeg_start_decompress sizes any
    // output.
    if (cinfo.image_width > static_cast<JDIMENSION>(kMaxThumbnailSide) ||
        cinfo.image_height > static_cast<JDIMENSION>(kMaxThumbnailSide)) {
        std::snprintf(err.Message, sizeof err.Message, "thumbnail too large (%u x %u)", cinfo.image_width, cinfo.image_height);
        jpeg_destroy_decompress(&cinfo);
        error = err.Message;
        return false;
    }
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    // CMYK and YCCK pictures come out as CMYK and are turned into BGR below. Every other colour
    // space is decoded straight into the bitmap's rows in BGR order.
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    const int width = static_cast<int>(cinfo.output_width), height = static_cast<int>(cinfo.output_height);
    target.Bitmap.SetSize(width, height);
    if (cmyk) target.Row.resize(static_cast<size_t>(width) * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        // output_scanline is the row the next read fills. For CMYK the read goes into Row, and the
        // loop then writes out.
        uint8_t* out = target.Bitmap.PixelPtr(0, static_cast<int>(cinfo.output_scanline));
        JSAMPROW row = cmyk ? target.Row.data() : out;
        jpeg_read_scanlines(&cinfo, &row, 1);
        // Adobe's CMYK is stored inverted: the ink left over, scaled by the black's.
        for (int x = 0; cmyk && x < width; ++x) {
            const uint8_t* p = &target.Row[static_cast<size_t>(x) * 4];
            // Each channel is the stored ink byte times the stored black byte over 255. With
            // stored bytes 255, 128, 255 and 200, blue and red are 200, and green is 25600/255,
            // which is 100.
            out[3 * x] = static_cast<uint8_t>(p[3] * p[2] / 255);
            out[3 * x + 1] = static_cast<uint8_t>(p[3] * p[1] / 255);
            out[3 * x + 2] = static_cast<uint8_t>(p[3] * p[0] / 255);
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

bool LoadThumbnailJpeg(const std::string& fileName, TBitmap24& bitmap, std::string& error) {
    std::string data, why;
    if (platform::ReadRegularFile(fileName, data, TCommonHelper::kThumbnailCap, &why) != platform::ReadResult::Ok) {
        error = "cannot read " + fileName + (why.empty() ? "" : ": " + why);
        return false;
    }
    const auto* b = reinterpret_cast<const uint8_t*>(data.data());
    const size_t n = data.size();
    // The markers are checked on the very bytes that will be decoded, before any decoder is set
    // up.
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF || b[n - 2] != 0xFF || b[n - 1] != 0xD9) {
        error = "not a complete JPEG picture: " + fileName;
        return false;
    }
    // The target lives in this frame, not the decoder's, so its bitmap and vector are never
    // skipped over by a long jump.
    TThumbTarget target;
    if (!DecodeThumbJpeg(b, n, target, why)) {
        error = "cannot decode " + fileName + ": " + why;
        return false;
    }
    bitmap = std::move(target.Bitmap);
    return true;
}

TThumbDownloadThread::TThumbDownloadThread(std::string baseURL, std::vector<std::string> thumbRequests,
                                           std::string cacheDir, TDispatcherRef dispatcher)
    : TBaseThread(std::move(dispatcher)), baseURL_(std::move(baseURL)), requests_(std::move(thumbRequests)), cacheDir_(std::move(cacheDir)) {}

TThumbDownloadThread::~TThumbDownloadThread() { Stop(); }

void TThumbDownloadThread::Execute() {
    static constexpr std::string_view kTag = "DownloadURL";
    platform::THttpOptions options;
    options.UserAgent = "MyApp";
    options.MaxBytes = TCommonHelper::kThumbnailCap;
    options.TotalSeconds = static_cast<long>(limit_.count());
    // One client, with the same byte cap and time limit, serves every request of the run.
    platform::THttpClient http(options);
    for (size_t i = 0; i < requests_.size(); ++i) {
        if (cancelRequested_) break;
        std::string uid;
        TCommonHelper::ValueAfterEquals(requests_[i], uid);
        // A bad request is still answered with ThumbLoaded for its index, with no file base and no
        // picture.
        if (!IsDicomUID(uid)) {
            TLog::GetInstance().Log(TLog::Error, kTag, "not an image UID in a thumbnail request");
            Fire(TWorkerEventKind::ThumbLoaded, static_cast<int32_t>(i), std::string());
            continue;
        }
        const std::string fileBase = cacheDir_ + uid;
        const std::string file = fileBase + ".jpg";
        struct stat st {};
        // A thumbnail already in the cache is not downloaded again, but it is still decoded and
        // reported below.
        if (::stat(file.c_str(), &st) != 0) {
            // Its own temporary: another viewer fetching the same thumbnail writes into its own.
            const TOwnTemporary partial = TCommonHelper::CreateOwnTemporary(file);
            platform::THttpResult r;
            if (!partial.empty()) {
                r = http.GetToFile(baseURL_ + requests_[i], partial.Path(), &cancelRequested_);
            } else {
                r.Reason = "cannot create local file: " + std::string(std::strerror(errno));
            }
            if (r.ok() && LooksLikeJpeg(partial.Path())) {
                // If the rename fails the temporary is removed, and the stat below decides whether
                // a picture exists.
                if (std::rename(partial.c_str(), file.c_str()) != 0) ::unlink(partial.c_str());
            } else {
                if (!partial.empty()) ::unlink(partial.c_str());
                if (r.Outcome == platform::THttpOutcome::Cancelled)
                    TLog::GetInstance().Log(TLog::Debug, kTag, "download was canceled.");
                else if (r.Status == 404)
                    // Reports and documents have no picture: the archive says so with a 404.
                    TLog::GetInstance().Log(TLog::Debug, kTag, "no thumbnail for " + uid);
                else
                    TLog::GetInstance().Log(TLog::Error, kTag, "thumbnail " + uid + ": " + (r.ok() ? "not a JPEG picture" : r.Reason));
            }
            // Updated after each download, so ConnectionsOpened can be read while the worker runs.
            connections_ = http.ConnectionsOpened();
            // A cancelled download ends the loop with no ThumbLoaded for its request; Finish still
            // follows.
            if (r.Outcome == platform::THttpOutcome::Cancelled) break;
        }
        // The picture is decoded here, so no answer of the archive can hold the window; one that
        // cannot be shown is not kept, and its series shows the placeholder.
        std::shared_ptr<TBitmap24> picture;
        if (::stat(file.c_str(), &st) == 0) {
            auto decoded = std::make_shared<TBitmap24>();
            std::string error;
            if (LoadThumbnailJpeg(file, *decoded, error)) {
                picture = std::move(decoded);
            } else {
                // Removing a picture that cannot be shown means the next run fetches it again
                // instead of decoding the same file.
                TLog::GetInstance().Log(TLog::Error, kTag, "thumbnail " + uid + ": " + error);
                ::unlink(file.c_str());
            }
        }
        // A cancel that arrives during decoding drops this request's event.
        if (cancelRequested_) break;
        TWorkerEvent event;
        event.Kind = TWorkerEventKind::ThumbLoaded;
        event.Index = static_cast<int32_t>(i);
        event.FileBase = fileBase;
        event.Picture = std::move(picture);
        Fire(std::move(event));
    }
    Fire(TWorkerEventKind::Finish);
}

}  // namespace vex
