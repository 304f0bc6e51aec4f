#include "archive/ArchiveServer.h"

#include "archive/ReportService.h"
#include "ViewerPlugin/core/Rtf.h"
#include "ViewerPlugin/text/Text.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmjpeg/dipijpeg.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpeg/djrplol.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <tuple>

namespace vex::archive {

namespace fs = std::filesystem;

namespace {

// The fixed names the support endpoint serves; nothing else in that folder is reachable.
const char* const kSupportNames[] = {"dicom.dll", "utils.dll", "nch.dll", "nchapi.dll", "edsetup.exe"};

bool IsUid(const std::string& s) {
    if (s.empty() || s.size() > 64 || s.front() == '.' || s.back() == '.') return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '.') {
            if (s[i + 1] == '.') return false;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

bool ReadWhole(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    if (!in || ec || size > (uintmax_t{1} << 32)) return false;
    bytes.resize(static_cast<size_t>(size));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<size_t>(in.gcount()) == bytes.size();
}

std::string Text(DcmItem& item, const DcmTagKey& tag) {
    OFString value;
    if (item.findAndGetOFString(tag, value).bad()) return {};
    return value.c_str();
}

int Number(DcmItem& item, const DcmTagKey& tag, int fallback) {
    const std::string text = Text(item, tag);
    size_t b = text.find_first_not_of(' ');
    if (b == std::string::npos) return fallback;
    int value = fallback;
    const auto [end, ec] = std::from_chars(text.data() + b, text.data() + text.size(), value);
    return ec == std::errc() ? value : fallback;
}

// A value that can break neither a page line nor a "@#" list.
std::string PageValue(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    for (size_t at = text.find("@#"); at != std::string::npos; at = text.find("@#", at)) text[at + 1] = ' ';
    return text;
}

std::string NewSessionId() {
    std::random_device random;
    static const char hex[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 32; ++i) id += hex[random() & 15];
    return id;
}

void RegisterCodecs() {
    static std::once_flag once;
    std::call_once(once, [] {
        DJEncoderRegistration::registerCodecs();
        DJDecoderRegistration::registerCodecs();
        DcmRLEDecoderRegistration::registerCodecs();
    });
}

}  // namespace

// ---------------------------------------------------------------------------- the folder tree

namespace {

// The stand-in's own files in the folder: served through their endpoints, never listed as left out.
bool OwnFile(const std::string& relative) {
    return relative == "OverlayMapping.script" || relative == "report-users.txt";
}
bool OwnFolder(const std::string& relative) { return relative == "thumbs" || relative == "Ve-X"; }

// A text value for the UTF-8 page, read as the viewer reads it: by the Specific Character Set
// when the file has one (through DCMTK, once per dataset: `converted`), otherwise in the default
// repertoire, whose bytes above 127 the viewer takes as Windows-1252; a value that is still no
// UTF-8 (a character set DCMTK could not convert) is read as Windows-1252 too.
std::string DescriptionText(DcmDataset& ds, const DcmTagKey& tag, bool& converted) {
    if (!converted && ds.tagExists(DCM_SpecificCharacterSet)) {
        converted = true;
        (void)ds.convertToUTF8();
    }
    const std::string raw = Text(ds, tag);
    if (ds.tagExists(DCM_SpecificCharacterSet) && IsValidUtf8(raw)) return raw;
    return Cp1252ToUtf8(raw);
}

// An image that compression=1 answers as lossless JPEG: native grey samples of 8 or 16 bits and
// nothing beside them that DCMTK's encoder would change or refuse (an icon image, colour, single
// bits). Anything else goes out as stored, so the viewer decodes the user's own file.
bool Reencodable(DcmDataset& ds) {
    if (DcmXfer(ds.getOriginalXfer()).isEncapsulated() || ds.getOriginalXfer() == EXS_DeflatedLittleEndianExplicit)
        return false;
    if (!ds.tagExists(DCM_PixelData) || ds.tagExists(DCM_IconImageSequence)) return false;
    Uint16 samples = 0, allocated = 0, stored = 0;
    if (ds.findAndGetUint16(DCM_SamplesPerPixel, samples).bad() || samples != 1) return false;
    if (ds.findAndGetUint16(DCM_BitsAllocated, allocated).bad() || (allocated != 8 && allocated != 16)) return false;
    if (ds.findAndGetUint16(DCM_BitsStored, stored).bad() || stored < 1 || stored > allocated) return false;
    const std::string photometric = Text(ds, DCM_PhotometricInterpretation);
    return photometric == "MONOCHROME1" || photometric == "MONOCHROME2";
}

}  // namespace

void TArchiveServer::IndexFolder() {
    std::vector<std::pair<std::string, fs::path>> files;  // path below the folder, path
    std::error_code ec;
    const fs::path root(folder_);
    fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
        const fs::directory_entry& entry = *walk;
        const std::string relative = entry.path().lexically_relative(root).generic_string();
        std::error_code typeError;
        if (entry.is_directory(typeError)) {
            if (walk.depth() == 0 && OwnFolder(relative)) walk.disable_recursion_pending();
            continue;
        }
        if (walk.depth() == 0 && OwnFile(relative)) continue;
        if (!entry.is_regular_file(typeError)) {
            leftOut_.push_back({relative, "not a regular file"});
            continue;
        }
        files.emplace_back(relative, entry.path());
    }
    if (ec) leftOut_.push_back({"", "the folder could not be walked to its end: " + ec.message()});
    // Path order decides which of two files with one SOP Instance UID is served, whatever order
    // the file system lists them in.
    std::sort(files.begin(), files.end());
    for (const auto& [relative, path] : files) {
        std::string reason;
        if (!IndexFile(path, reason)) leftOut_.push_back({relative, reason});
    }
    std::sort(leftOut_.begin(), leftOut_.end(), [](const TLeftOut& a, const TLeftOut& b) { return a.File < b.File; });
}

bool TArchiveServer::IndexFile(const fs::path& path, std::string& reason) {
    if (::access(path.c_str(), R_OK) != 0) {
        reason = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    DcmFileFormat file;
    // Only the header is needed: large values stay on disk.
    const OFCondition cond = file.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, 256);
    if (cond.bad()) {
        reason = std::string("not a DICOM file (") + cond.text() + ")";
        return false;
    }
    DcmDataset& ds = *file.getDataset();
    if (ds.tagExists(DCM_DirectoryRecordSequence)) {
        reason = "a DICOMDIR (the index of an export, no image of its own)";
        return false;
    }
    TIndexedImage image;
    image.SopUid = Text(ds, DCM_SOPInstanceUID);
    if (image.SopUid.empty()) {
        reason = "no SOP Instance UID";
        return false;
    }
    if (!IsUid(image.SopUid)) {
        reason = "the SOP Instance UID \"" + PageValue(image.SopUid) + "\" is no valid UID";
        return false;
    }
    if (const auto seen = files_.find(image.SopUid); seen != files_.end()) {
        const fs::path first(seen->second);
        reason = "the same SOP Instance UID " + image.SopUid + " as " +
                 first.lexically_relative(fs::path(folder_)).generic_string() + ", which is served";
        return false;
    }
    image.File = path.string();
    files_[image.SopUid] = image.File;
    if (Reencodable(ds)) reencodable_.insert(image.SopUid);
    image.StudyUid = Text(ds, DCM_StudyInstanceUID);
    image.SeriesUid = Text(ds, DCM_SeriesInstanceUID);
    if (!IsUid(image.StudyUid) || !IsUid(image.SeriesUid)) {
        // Served by its UID, but no study or series can hold it on the page.
        const bool study = !IsUid(image.StudyUid);
        const std::string& value = study ? image.StudyUid : image.SeriesUid;
        reason = std::string(value.empty() ? "no " : "no valid ") + (study ? "Study" : "Series") +
                 " Instance UID (served as " + image.SopUid + ", but not on the page)";
        return false;
    }
    bool converted = false;
    image.StudyDescription = PageValue(DescriptionText(ds, DCM_StudyDescription, converted));
    image.SeriesDescription = PageValue(DescriptionText(ds, DCM_SeriesDescription, converted));
    image.Frames = std::max(1, Number(ds, DCM_NumberOfFrames, 1));
    image.SeriesNumber = Number(ds, DCM_SeriesNumber, 0);
    image.InstanceNumber = Number(ds, DCM_InstanceNumber, 0);
    images_.push_back(std::move(image));
    return true;
}

std::string TArchiveServer::Summary() const {
    std::set<std::string> studies, series;
    for (const TIndexedImage& image : images_) {
        studies.insert(image.StudyUid);
        series.insert(image.SeriesUid);
    }
    auto count = [](size_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    return count(images_.size(), "file", "files") + " in " + count(series.size(), "series", "series") + " of " +
           count(studies.size(), "study", "studies");
}

const std::string& TArchiveServer::SessionPage() {
    static const std::string page =
        "<html><head><title>Session expired</title></head><body><p>Your session has ended. "
        "Please log in again.</p></body></html>\n";
    return page;
}

TArchiveServer::TArchiveServer(std::string folder) : folder_(std::move(folder)), sessionId_(NewSessionId()) {
    std::error_code ec;
    IndexFolder();
    std::sort(images_.begin(), images_.end(), [](const TIndexedImage& a, const TIndexedImage& b) {
        return std::tie(a.StudyUid, a.SeriesNumber, a.SeriesUid, a.InstanceNumber, a.SopUid) <
               std::tie(b.StudyUid, b.SeriesNumber, b.SeriesUid, b.InstanceNumber, b.SopUid);
    });
    reports_ = std::make_unique<TReportService>(folder_);
    reports_->SetOnStored([this](const std::string& uid, const std::string& file) {
        std::lock_guard<std::mutex> lock(mutex_);
        files_[uid] = file;
    });
    // The page's own user may write reports, with one template to start from; further users come
    // from the folder ("sid login database right" lines).
    reports_->AddUser({sessionId_, "demo", "demo", true});
    reports_->AddTemplate("demo", "Normal CT head",
                          {PlainTextToRtf("Headache."), PlainTextToRtf("Exclusion of bleeding."),
                           PlainTextToRtf("No intracranial haemorrhage. Ventricles of normal width."),
                           PlainTextToRtf("Normal CT of the head."), ""});
    // The report service's users, when the folder names them ("sid login database right" lines).
    if (fs::exists(folder_ + "/report-users.txt", ec)) reports_->LoadUsers(folder_ + "/report-users.txt");
}

std::string TArchiveServer::PageText() const {
    std::string study, series, sop, studyDesc, seriesDesc, frames;
    for (const TIndexedImage& image : images_) {
        study += image.StudyUid + "@#";
        series += image.SeriesUid + "@#";
        sop += image.SopUid + "@#";
        studyDesc += image.StudyDescription + "@#";
        seriesDesc += image.SeriesDescription + "@#";
        frames += std::to_string(image.Frames) + "@#";
    }
    std::string page;
    auto put = [&page](const char* name, const std::string& value) { page += std::string(name) + "\t" + value + "\n"; };
    put("ServerURL", BaseUrl());
    put("Alias", kPageAlias);
    put("Username", "demo");
    put("Login", "demo");
    put("SID", sessionId_);
    put("Database", "demo");
    put("Compression", "true");
    put("CanCreateReports", "true");
    put("ShowDebugLog", "false");
    put("LoadStudy", study);
    put("LoadSeries", series);
    put("LoadImageUID", sop);
    put("LoadDescStudy", studyDesc);
    put("LoadDesc", seriesDesc);
    put("NumFrames", frames);
    put("SetImageCount", std::to_string(images_.size()));
    return page;
}

TArchiveServer::~TArchiveServer() { Stop(); }

std::string TArchiveServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

size_t TArchiveServer::IndexedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return files_.size();
}

std::string TArchiveServer::FileOf(const std::string& uid) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = files_.find(uid);
    return it == files_.end() ? std::string() : it->second;
}

bool TArchiveServer::Start(int port, std::string* error) {
    if (server_) return true;
    server_ = std::make_unique<httplib::Server>();
    server_->set_keep_alive_max_count(100000);
    server_->set_keep_alive_timeout(30);
    Routes();
    if (port == 0) {
        port_ = server_->bind_to_any_port("127.0.0.1");
    } else {
        port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (port_ <= 0) {
        if (error != nullptr) *error = "cannot listen on 127.0.0.1";
        server_.reset();
        port_ = 0;
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
    }
    auto ended = std::make_shared<std::atomic<bool>>(false);
    thread_ = std::thread([this, ended] {
        server_->listen_after_bind();
        ended->store(true);
    });
    // The server's stop() does nothing until its accept loop runs, so a Stop() right after Start()
    // would leave the loop running and the join waiting for ever: return only once it listens.
    while (!server_->is_running() && !ended->load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void TArchiveServer::Stop() {
    if (!server_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    released_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
}

void TArchiveServer::SetFault(const std::string& endpoint, const std::string& uid, TFault fault, int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_[{endpoint, uid}] = Fault{fault, count};
}

void TArchiveServer::ClearFaults() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
    releasedFlag_ = false;
}

void TArchiveServer::Release() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        releasedFlag_ = true;
    }
    released_.notify_all();
}

void TArchiveServer::RequireSession(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    sessionName_ = name;
    sessionValue_ = value;
}

std::vector<TRequestRecord> TArchiveServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void TArchiveServer::ClearRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
    imageRequests_ = 0;
}

size_t TArchiveServer::ImageRequestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return imageRequests_;
}

size_t TArchiveServer::EncodeCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return encodeCount_;
}

TFault TArchiveServer::TakeFault(const std::string& endpoint, const std::string& uid) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& key : {uid, std::string()}) {
        auto it = faults_.find({endpoint, key});
        if (it == faults_.end() || it->second.remaining == 0) continue;
        if (it->second.remaining > 0) --it->second.remaining;
        return it->second.fault;
    }
    return TFault::None;
}

bool TArchiveServer::Compressed(const std::string& uid, std::string& bytes, std::string& error) {
    bool reencode = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reencode = reencodable_.count(uid) != 0;
    }
    // Compressed files, reports, documents and whatever else DCMTK's encoder would change go out
    // as stored: what the user sees is what the viewer does with the file.
    if (!reencode) return ReadWhole(FileOf(uid), bytes);
    std::lock_guard<std::mutex> encodeLock(encodeMutex_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = encoded_.find(uid);
        if (it != encoded_.end()) {
            bytes = *it->second;
            return true;
        }
    }
    RegisterCodecs();
    DcmFileFormat file;
    OFCondition cond = file.loadFile(FileOf(uid).c_str());
    DJ_RPLossless params;  // process 14, first-order prediction
    if (cond.good()) cond = file.getDataset()->chooseRepresentation(EXS_JPEGProcess14SV1, &params);
    if (cond.good() && !file.getDataset()->canWriteXfer(EXS_JPEGProcess14SV1))
        cond = makeOFCondition(0, 1, OF_error, "no lossless JPEG representation");
    const std::string temp = (fs::temp_directory_path() / ("vexarchive-" + std::to_string(::getpid()) + "-" + uid)).string();
    if (cond.good()) cond = file.saveFile(temp.c_str(), EXS_JPEGProcess14SV1);
    const bool encoded = cond.good() && ReadWhole(temp, bytes);
    ::unlink(temp.c_str());
    if (!encoded) {
        // The file as stored is still an answer the viewer can read.
        error.clear();
        return ReadWhole(FileOf(uid), bytes);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    encoded_[uid] = std::make_shared<const std::string>(bytes);
    ++encodeCount_;
    return true;
}

bool TArchiveServer::Thumbnail(const std::string& uid, std::string& bytes, std::string& error) {
    const std::string stored = folder_ + "/thumbs/" + uid + ".jpg";
    if (fs::is_regular_file(stored)) return ReadWhole(stored, bytes);
    std::lock_guard<std::mutex> encodeLock(encodeMutex_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = thumbs_.find(uid);
        if (it != thumbs_.end()) {
            bytes = *it->second;
            return true;
        }
    }
    RegisterCodecs();
    DicomImage image(FileOf(uid).c_str(), CIF_UsePartialAccessToPixelData);
    if (image.getStatus() != EIS_Normal) {
        error = DicomImage::getString(image.getStatus());
        return false;
    }
    std::unique_ptr<DicomImage> small(image.createScaledImage(64UL, 64UL, 1, 1));
    if (!small) {
        error = "cannot scale the image";
        return false;
    }
    small->setMinMaxWindow();
    DiJPEGPlugin plugin;
    plugin.setQuality(85);
    FILE* f = std::tmpfile();
    if (f == nullptr || !small->writePluginFormat(&plugin, f)) {
        if (f != nullptr) std::fclose(f);
        error = "cannot write the picture";
        return false;
    }
    std::fflush(f);
    const long size = std::ftell(f);
    std::rewind(f);
    bytes.resize(size > 0 ? static_cast<size_t>(size) : 0);
    const size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (got != bytes.size() || bytes.empty()) {
        error = "cannot read the picture";
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    thumbs_[uid] = std::make_shared<const std::string>(bytes);
    return true;
}

void TArchiveServer::Routes() {
    auto serve = [this](const httplib::Request& req, httplib::Response& res, const std::string& endpoint,
                        const std::string& uid, const std::function<bool(std::string&, std::string&)>& body,
                        const std::string& contentType) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back({req.target, req.get_header_value("Cookie"), req.get_header_value("User-Agent"),
                                 req.remote_port});
            if (endpoint == kViewer) ++imageRequests_;
        }
        bool sessionMissing = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!sessionName_.empty()) {
                const std::string cookies = req.get_header_value("Cookie");
                const std::string wanted = sessionName_ + "=" + sessionValue_;
                sessionMissing = true;
                size_t pos = 0;
                while (pos <= cookies.size()) {
                    size_t end = cookies.find(';', pos);
                    if (end == std::string::npos) end = cookies.size();
                    std::string item = cookies.substr(pos, end - pos);
                    while (!item.empty() && item.front() == ' ') item.erase(0, 1);
                    if (item == wanted) sessionMissing = false;
                    pos = end + 1;
                }
            }
        }
        if (sessionMissing) {
            res.set_content(SessionPage(), "text/html");
            return;
        }
        const TFault fault = TakeFault(endpoint, uid);
        switch (fault) {
            case TFault::NotFound: res.status = 404; res.set_content("not found\n", "text/plain"); return;
            case TFault::ServerError: res.status = 500; res.set_content("internal error\n", "text/plain"); return;
            case TFault::Html: res.set_content(SessionPage(), "text/html"); return;
            case TFault::HtmlAfterBlanks: res.set_content("\xEF\xBB\xBF \r\n\t\r\n" + SessionPage(), "text/html"); return;
            case TFault::NotDicom: res.set_content(std::string(2000, 'x') + "this is no DICOM file", "application/octet-stream"); return;
            case TFault::Empty: res.set_content("", "application/octet-stream"); return;
            case TFault::Redirect: res.set_redirect(BaseUrl() + req.target, 302); return;
            case TFault::Held: {
                std::unique_lock<std::mutex> lock(mutex_);
                released_.wait(lock, [this] { return releasedFlag_ || stopping_; });
                break;
            }
            case TFault::Huge: {
                res.set_content_provider(
                    size_t{3} << 30, "application/octet-stream",
                    [](size_t, size_t, httplib::DataSink& sink) {
                        static const std::string zeros(64 * 1024, '\0');
                        return sink.write(zeros.data(), zeros.size());
                    });
                return;
            }
            case TFault::Endless:
            case TFault::EndlessError: {
                if (fault == TFault::EndlessError) res.status = 500;
                const char fill = fault == TFault::Endless ? '\0' : 'e';
                res.set_content_provider(fault == TFault::Endless ? "application/octet-stream" : "text/plain",
                                         [this, fill](size_t, httplib::DataSink& sink) {
                                             {
                                                 std::unique_lock<std::mutex> lock(mutex_);
                                                 if (released_.wait_for(lock, std::chrono::milliseconds(50),
                                                                        [this] { return stopping_; }))
                                                     return false;
                                             }
                                             const std::string chunk(64 * 1024, fill);
                                             return sink.write(chunk.data(), chunk.size());
                                         });
                return;
            }
            case TFault::HugeUnannounced: {
                res.set_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
                    static const std::string zeros(64 * 1024, '\0');
                    if (offset >= (size_t{9} << 20)) {
                        sink.done();
                        return true;
                    }
                    return sink.write(zeros.data(), zeros.size());
                });
                return;
            }
            default: break;
        }
        std::string bytes, error;
        if (!body(bytes, error)) {
            res.status = 404;
            res.set_content(error.empty() ? "not found\n" : error + "\n", "text/plain");
            return;
        }
        auto data = std::make_shared<const std::string>(std::move(bytes));
        if (fault == TFault::CookieHuge) {
            for (int i = 0; i < 3; ++i)
                res.headers.emplace("Set-Cookie", "huge" + std::to_string(i) + "=" + std::string(99 * 1000, 'h') +
                                                      "; Path=/; Expires=Sat, 01-Nov-2107 00:00:00 GMT");
        } else if (fault == TFault::CookieMany) {
            // Fresh names on every answer, so the store only grows if nothing bounds it.
            static std::atomic<int> serial{0};
            const int first = serial.fetch_add(3000);
            for (int i = 0; i < 3000; ++i)
                res.headers.emplace("Set-Cookie", "many" + std::to_string(first + i) +
                                                      "=1; Path=/; Expires=Sat, 01-Nov-2107 00:00:00 GMT");
        }
        switch (fault) {
            case TFault::Truncated:
                res.set_content(data->substr(0, data->size() / 2), contentType);
                return;
            case TFault::LengthShort:
                res.set_content_provider(data->size() / 2, contentType,
                                         [data](size_t offset, size_t, httplib::DataSink& sink) {
                                             if (offset > 0) return true;
                                             return sink.write(data->data(), data->size());
                                         });
                return;
            case TFault::LengthLong:
                res.set_content_provider(data->size() + 1000, contentType,
                                         [data](size_t offset, size_t, httplib::DataSink& sink) {
                                             if (offset >= data->size()) return false;  // drop the connection
                                             return sink.write(data->data() + offset, data->size() - offset);
                                         });
                return;
            case TFault::Reset:
                res.set_content_provider(data->size(), contentType,
                                         [data](size_t offset, size_t, httplib::DataSink& sink) {
                                             if (offset > 0) return false;
                                             return sink.write(data->data(), std::min<size_t>(64, data->size()));
                                         });
                return;
            case TFault::LengthAbsent:
                res.set_header("Connection", "close");
                res.set_content_provider(contentType, [data](size_t offset, httplib::DataSink& sink) {
                    // Closing the connection is what ends the body.
                    if (offset >= data->size()) return false;
                    return sink.write(data->data() + offset, std::min<size_t>(32768, data->size() - offset));
                });
                return;
            case TFault::Trickle:
            case TFault::TrickleSlow: {
                // 16 bytes every 20 ms, or 2 bytes a second.
                const bool slow = fault == TFault::TrickleSlow;
                const size_t step = slow ? 2 : 16;
                const auto pause = std::chrono::milliseconds(slow ? 1000 : 20);
                res.set_content_provider(data->size(), contentType,
                                         [this, data, step, pause](size_t offset, size_t, httplib::DataSink& sink) {
                                             {
                                                 std::unique_lock<std::mutex> lock(mutex_);
                                                 if (released_.wait_for(lock, pause, [this] { return stopping_; }))
                                                     return false;
                                             }
                                             return sink.write(data->data() + offset,
                                                               std::min<size_t>(step, data->size() - offset));
                                         });
                return;
            }
            case TFault::Stall:
                res.set_content_provider(data->size(), contentType,
                                         [this, data](size_t offset, size_t, httplib::DataSink& sink) {
                                             if (offset == 0) return sink.write(data->data(), data->size() / 2);
                                             std::unique_lock<std::mutex> lock(mutex_);
                                             while (!releasedFlag_ && !stopping_) {
                                                 released_.wait_for(lock, std::chrono::milliseconds(50));
                                                 if (!sink.is_writable()) return false;
                                             }
                                             return false;
                                         });
                return;
            default:
                res.set_content_provider(data->size(), contentType,
                                         [data](size_t offset, size_t length, httplib::DataSink& sink) {
                                             return sink.write(data->data() + offset, length);
                                         });
                return;
        }
    };

    server_->Get("/vex.page", [this](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back({req.target, req.get_header_value("Cookie"), req.get_header_value("User-Agent"),
                                 req.remote_port});
        }
        // A session cookie (no expiry), as a PHP archive sets when the user logs in.
        res.set_header("Set-Cookie", "PHPSESSID=" + sessionId_ + "; Path=/; HttpOnly");
        res.set_content(PageText(), "text/plain; charset=utf-8");
    });
    // The viewer's endpoints answer at the root and under the page's alias.
    const std::string alias = std::string("(?:") + kPageAlias + ")?";
    server_->Get(alias + "/viewer.php", [this, serve](const httplib::Request& req, httplib::Response& res) {
        const std::string uid = req.get_param_value("uid");
        const bool compress = req.get_param_value("compression") == "1";
        serve(req, res, kViewer, uid,
              [this, uid, compress](std::string& bytes, std::string& error) {
                  if (!IsUid(uid) || FileOf(uid).empty()) return false;
                  if (compress) return Compressed(uid, bytes, error);
                  return ReadWhole(FileOf(uid), bytes);
              },
              "application/dicom");
    });
    server_->Get(alias + "/getThumbnail.php", [this, serve](const httplib::Request& req, httplib::Response& res) {
        const std::string uid = req.get_param_value("uid");
        serve(req, res, kThumbnail, uid,
              [this, uid](std::string& bytes, std::string& error) {
                  if (!IsUid(uid) || FileOf(uid).empty()) return false;
                  return Thumbnail(uid, bytes, error);
              },
              "image/jpeg");
    });
    server_->Get(alias + "/getOverlay.php", [this, serve](const httplib::Request& req, httplib::Response& res) {
        serve(req, res, kOverlay, "",
              [this](std::string& bytes, std::string&) {
                  return ReadWhole(folder_ + "/OverlayMapping.script", bytes);
              },
              "text/plain");
    });
    server_->Post("/cgi-bin/DataSnap.exe/soap/ISoapDataService", [this](const httplib::Request& req,
                                                                          httplib::Response& res) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back({req.target, req.get_header_value("Cookie"), req.get_header_value("User-Agent"),
                                 req.remote_port});
        }
        const TReportAnswer answer = reports_->Handle(req.body, req.get_header_value("Cookie"));
        res.status = answer.Status;
        if (!answer.SetCookie.empty()) res.set_header("Set-Cookie", answer.SetCookie + "; Path=/; HttpOnly");
        res.set_content(answer.Body, answer.ContentType);
    });
    server_->Get(alias + R"(/Ve-X/([A-Za-z.]+))", [this, serve](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1];
        serve(req, res, kSupport, name,
              [this, name](std::string& bytes, std::string&) {
                  for (const char* allowed : kSupportNames)
                      if (name == allowed) return ReadWhole(folder_ + "/Ve-X/" + name, bytes);
                  return false;
              },
              "application/octet-stream");
    });
}

}  // namespace vex::archive
