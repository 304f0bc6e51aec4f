#pragma once
// The archive stand-in: a small HTTP server on loopback that answers the viewer's requests from a
// folder of DICOM files, for the demo and for the download tests.
//
// The four viewer endpoints also answer under the page's alias (kPageAlias + path); the report
// service stays at the root, where the report dialog looks for it when an alias is set.
//
//   /viewer.php?uid=<SOP Instance UID>[&compression=1]  the stored file; with compression=1 a
//                                                       native grey image re-encoded as lossless
//                                                       JPEG (once per UID), everything else as
//                                                       stored (see Reencodable), an image whose
//                                                       pixel data cannot hold it too
//   /getThumbnail.php?uid=<UID>                         a JPEG picture of the image's first frame;
//                                                       404 with the reason for a file whose pixel
//                                                       data cannot hold its image (see docs/design.md)
//   /getOverlay.php                                     <folder>/OverlayMapping.script
//   /Ve-X/<name>                                        <folder>/Ve-X/<name>, for a few fixed names
//   /vex.page                                           the page that embeds the viewer: one
//                                                       "Name<TAB>Value" property put per line
//                                                       (see PageText), with a session cookie
//   POST /cgi-bin/DataSnap.exe/soap/ISoapDataService     the report service (ReportService.h)
//
// Tests switch faults on per endpoint and UID for a number of requests, and read the request log.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace vex::archive {

class TReportService;

enum class TFault {
    None,
    NotFound,         // 404
    ServerError,      // 500
    Html,             // 200 with the session page
    HtmlAfterBlanks,  // 200 with a byte-order mark and blank lines before the session page
    NotDicom,         // 200 with bytes that are no DICOM file
    Empty,            // 200 with an empty body
    Truncated,        // 200, the first half of the file with a matching Content-Length
    LengthShort,      // Content-Length declares half the file, the whole file follows
    LengthLong,       // Content-Length declares more than is sent; the connection then closes
    LengthAbsent,     // no Content-Length; the body ends when the connection closes
    Trickle,          // the file in small pieces with pauses
    Stall,            // half the file, then nothing until the server stops or is released
    Held,             // no answer until released
    Huge,             // Content-Length of 3 GiB, zeros until the client gives up
    HugeUnannounced,  // no Content-Length, zeros (9 MiB)
    Reset,            // headers and a few bytes, then the connection is dropped
    Redirect,         // 302 to the same URL
    TrickleSlow,      // the file at 2 bytes a second
    Slow,             // the file at about 50 KB/s (1 KiB every 20 ms), as a busy archive sends it
    Endless,          // 200 without Content-Length, zeros without end (1.3 MB/s) until the client goes
    EndlessError,     // 500 without Content-Length, text without end (1.3 MB/s) until the client goes
    CookieHuge,       // the file, with three Set-Cookie lines of 99 KB each
    CookieMany,       // the file, with 3000 Set-Cookie lines
    ManyScans,        // thumbnails: a progressive JPEG of 2048 x 2048 grey pixels in 20,000 scans (320 KB)
    LongLabel,        // overlay script: one label of 1 MiB, shown on every image
    ManyElements,     // report service: an answer of 16 MiB of small elements, just within the client's cap
    ElementsOverCap,  // report service: an answer of 17 MiB of small elements, beyond the client's cap
    RedirectAway,     // 302 to the same path and query on another server (SetRedirectBase)
    // The file, then, once the client sends its next request on the same kept-alive connection,
    // a second complete answer with the same file ahead of that request's own answer (as a proxy
    // that answers twice does).
    ExtraAnswer,
    OtherImage,    // 200 with the file of another indexed image (the next one in page order)
    // 200, the file cut where an element begins, with a matching Content-Length: an image before
    // its image pixel module (the first top-level group 0028 element), a report inside its
    // content sequence, a document before its document bytes, anything else at its middle
    // top-level element.
    CutAtElement,
};

// The alias the page puts: the viewer asks for images at ServerURL + alias + path, the report
// dialog for its service at ServerURL + "/cgi-bin/..." (without an alias it would drop the port).
inline constexpr const char* kPageAlias = "/pacs";

// Endpoint names used for faults.
inline constexpr const char* kViewer = "viewer.php";
inline constexpr const char* kThumbnail = "getThumbnail.php";
inline constexpr const char* kOverlay = "getOverlay.php";
inline constexpr const char* kSupport = "Ve-X";
inline constexpr const char* kReport = "ISoapDataService";  // faults answer any call of the report service

// One indexed image and what the page tells the viewer about it.
struct TIndexedImage {
    std::string File;
    std::string StudyUid, SeriesUid, SopUid;
    std::string StudyDescription, SeriesDescription;
    int Frames = 1;          // Number of Frames, 1 when absent
    int SeriesNumber = 0;
    int InstanceNumber = 0;
};

// A file of the folder tree that is not on the page, and why (see TArchiveServer::LeftOut).
struct TLeftOut {
    std::string File;    // its path below the folder
    std::string Reason;
};

struct TRequestRecord {
    std::string Target;   // path and query as sent
    std::string Cookies;  // the Cookie header
    std::string UserAgent;
    int ClientPort = -1;
};

class TArchiveServer {
public:
    // Indexes every DICOM file of the tree below `folder` by its SOP Instance UID, in path order:
    // a later file with a SOP Instance UID already seen is left out, a file without Study or
    // Series Instance UID is served but not put on the page (both listed in LeftOut).
    explicit TArchiveServer(std::string folder);
    ~TArchiveServer();
    TArchiveServer(const TArchiveServer&) = delete;
    TArchiveServer& operator=(const TArchiveServer&) = delete;

    // Listens on 127.0.0.1 on `port` (0: a port the system chooses) and serves on its own threads.
    bool Start(int port = 0, std::string* error = nullptr);
    void Stop();
    int Port() const { return port_; }
    std::string BaseUrl() const;  // "http://127.0.0.1:<port>" ("https://..." with TLS)

    // Before Start: serve https with this certificate (chain) and key, PEM files, instead of http.
    void UseTls(std::string certFile, std::string keyFile);
    // Where RedirectAway sends a request: scheme, host and port of another server.
    void SetRedirectBase(std::string baseUrl);

    // The fault answers the next `count` requests of `endpoint` for `uid` (empty: any UID);
    // count < 0 keeps it for good. A later call for the same endpoint and UID replaces it.
    void SetFault(const std::string& endpoint, const std::string& uid, TFault fault, int count = -1);
    // Also takes back an earlier Release.
    void ClearFaults();
    // Lets requests held by Held and Stall go on (Stall then ends its answer).
    void Release();
    // From now on a request without the cookie name=value gets the session page.
    void RequireSession(const std::string& name, const std::string& value);

    std::vector<TRequestRecord> Requests() const;
    void ClearRequests();
    // Requests of the viewer endpoint (images) answered so far.
    size_t ImageRequestCount() const;
    // Lossless re-encodings made (compression=1), one per UID.
    size_t EncodeCount() const;
    // Pictures begun: thumbnails and lossless re-encodings whose file was read and judged able to
    // hold the pixels its header declares, so that they went to the decoder or encoder. A file
    // refused by that judgement is never counted.
    size_t DecodeCount() const;
    // Called on the answering thread as each picture counted by DecodeCount begins, before the
    // decoder or encoder runs, with the UID (tests hold one decode there; null: none).
    void SetDecodeHook(std::function<void(const std::string& uid)> hook);
    size_t IndexedCount() const;
    // The stored file of a UID, or empty.
    std::string FileOf(const std::string& uid) const;
    // The files of the folder tree that are not on the page, in path order, each with its reason
    // (not DICOM, unreadable, no or a repeated SOP Instance UID, no Study or Series Instance UID).
    // The stand-in's own files (the overlay script, the report users, thumbs/ and Ve-X/) are
    // not listed.
    const std::vector<TLeftOut>& LeftOut() const { return leftOut_; }
    // What the page holds, for the program's banner: "35 files in 5 series of 1 study".
    std::string Summary() const;

    // The SOAP report service at "/cgi-bin/DataSnap.exe/soap/ISoapDataService"; the reports it
    // creates are stored in the folder and served like the other files.
    TReportService& Reports() { return *reports_; }

    // The page a PHP archive sends when the session has ended.
    static const std::string& SessionPage();

    // The indexed images in page order: by study UID, series number, series UID, instance number
    // and SOP Instance UID.
    const std::vector<TIndexedImage>& Images() const { return images_; }

    // The session this server hands out with its page ("PHPSESSID" cookie and the SID put).
    const std::string& SessionId() const { return sessionId_; }
    // From now on every endpoint but the page wants the page's session cookie.
    void RequireOwnSession() { RequireSession("PHPSESSID", sessionId_); }

    // The page's puts, one "Name<TAB>Value" line each, in the order a page script makes them: the
    // connection values first, then the six lists (each item ended by "@#") and last the image
    // count, which with the lists makes the seven puts that start the viewer. Tabs, line breaks
    // and "@#" inside descriptions become spaces so that no value can split a line or a list.
    std::string PageText() const;

private:
    struct Fault {
        TFault fault = TFault::None;
        int remaining = -1;
    };
    TFault TakeFault(const std::string& endpoint, const std::string& uid);
    // The file of the image after `uid` in page order (the first one after the last).
    std::string OtherFileOf(const std::string& uid) const;
    void IndexFolder();
    // Adds one file of the tree; false with the reason when it is not served, or served without
    // a place on the page.
    bool IndexFile(const std::filesystem::path& path, std::string& reason);
    bool Compressed(const std::string& uid, std::string& bytes, std::string& error);
    // The lock that makes one UID's thumbnail or re-encoding at a time (`kind` names which):
    // another UID's pictures never wait for it.
    std::shared_ptr<std::mutex> WorkLock(const std::string& kind, const std::string& uid);
    void PictureBegins(const std::string& uid);
    bool Thumbnail(const std::string& uid, std::string& bytes, std::string& error);
    void Routes();

    std::string folder_;
    std::map<std::string, std::string> files_;  // SOP Instance UID -> file (guarded by mutex_)
    std::vector<TIndexedImage> images_;
    std::vector<TLeftOut> leftOut_;
    // Native grey images that compression=1 answers re-encoded as lossless JPEG.
    std::set<std::string> reencodable_;
    std::string sessionId_;
    std::unique_ptr<TReportService> reports_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool releasedFlag_ = false;
    bool stopping_ = false;
    std::map<std::pair<std::string, std::string>, Fault> faults_;
    std::vector<TRequestRecord> requests_;
    size_t imageRequests_ = 0;
    std::string sessionName_, sessionValue_;
    std::string tlsCert_, tlsKey_, redirectBase_;
    std::map<std::string, std::shared_ptr<const std::string>> encoded_;
    std::map<std::string, std::shared_ptr<const std::string>> thumbs_;
    size_t encodeCount_ = 0;
    size_t decodeCount_ = 0;
    std::function<void(const std::string&)> decodeHook_;
    // One lock per kind and UID: the cache is looked at, filled and kept under mutex_, the work
    // in between runs under its UID's lock alone.
    std::map<std::pair<std::string, std::string>, std::shared_ptr<std::mutex>> workLocks_;
};

}  // namespace vex::archive
