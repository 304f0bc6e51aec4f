// The viewer against a hostile archive: the control in-process against the archive stand-in on
// loopback, one fault per case, chosen per endpoint and UID. Per fault: the UI thread never stalls
// longer than a second (a heartbeat posted through the UI dispatcher), every file left in the day
// cache reads whole and is, element for element and pixel for pixel, the archive's object of its
// name (pydicom's reading, decoded by DCMTK where compressed), requests per image stay bounded,
// releasing the control ends within 5 s, the cookie store stays within its limits, and the status
// line says what happened (and counts the images given up); the window is shown, so what the
// panes draw counts. Besides the
// archive's faults, the local disk may fill up or the day cache be read-only. Faults of the report
// service are met through the report button. Each fault is a test of its own (so they can run side
// by side), which prints its measured figures as a table row.

#include <gtest/gtest.h>

#include <QLabel>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include "ViewerPlugin/control/Settings.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/transfer/CommonHelper.h"
#include "ViewerPlugin/transfer/DownloadThread.h"
#include "ViewerPlugin/transfer/FailedImages.h"
#include "archive/ArchiveServer.h"
#include "platform/CookieStore.h"
#include "platform/Http.h"
#include "platform/Notifier.h"
#include "tests/control/VeXTestEnv.h"
#include "tests/dicom/ManyItems.h"
#include "tests/support/DiskSeam.h"
#include "tests/support/TestTls.h"

namespace vex {
namespace {

namespace fs = std::filesystem;
using archive::TFault;
using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

using test::RunQueueWaitNs;

// Posts a task through the UI dispatcher every 20 ms from its own thread; each task measures how
// long it waited for the UI thread. A stall is the time the UI thread was busy or blocked: the
// time it stood runnable while other programs had the cores (the tests run side by side on a
// loaded machine) is taken off, as it says nothing of the viewer. The wall figure is kept too.
class THeartbeat {
public:
    // Made on the UI thread, whose wait for a core it follows.
    explicit THeartbeat(platform::IUiDispatcher* dispatcher)
        : state_(std::make_shared<State>()), uiThread_(static_cast<pid_t>(::syscall(SYS_gettid))),
          thread_([this, dispatcher] {
              while (!stop_) {
                  const Clock::time_point posted = Clock::now();
                  const int64_t queuedAtPost = RunQueueWaitNs(uiThread_);
                  ++posted_;
                  dispatcher->Post([state = state_, posted, queuedAtPost, tid = uiThread_] {
                      const int64_t waited = MsSince(posted);
                      const int64_t queuedNow = RunQueueWaitNs(tid);
                      const int64_t starved =
                          queuedAtPost >= 0 && queuedNow >= queuedAtPost ? (queuedNow - queuedAtPost) / 1000000 : 0;
                      std::lock_guard<std::mutex> lock(state->mutex);
                      state->worst = std::max(state->worst, std::max<int64_t>(0, waited - starved));
                      state->worstWall = std::max(state->worstWall, waited);
                      ++state->beats;
                  });
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~THeartbeat() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int64_t Worst() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->worst;
    }
    int64_t WorstWall() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->worstWall;
    }
    int64_t Beats() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->beats;
    }
    // Beats posted so far; each runs once the UI thread takes it.
    int64_t Posted() const { return posted_; }

private:
    struct State {
        std::mutex mutex;
        int64_t worst = 0;
        int64_t worstWall = 0;
        int64_t beats = 0;
    };
    std::shared_ptr<State> state_;
    const pid_t uiThread_;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> posted_{0};
    std::thread thread_;
};

// All UIDs, the first image's, the report's or the document's.
enum class TWhich { All, First, Report, Document };

struct TFaultAt {
    const char* endpoint;
    TWhich which;
    TFault fault;
};

// What the viewer runs in: the archive's CT and MR images; those with a structured report and an
// encapsulated PDF; a CT series of three slices and the MR image; the images with a local disk
// that fills up; the images with a day cache that cannot be written; the images from an https
// archive whose certificate is signed by its own key.
enum class TWorld { Images, Documents, Series, FullDisk, ReadOnlyCache, SelfSigned };

struct TFaultCase {
    const char* name;
    std::vector<TFaultAt> faults;
    bool compression;
    const char* status;          // the status line once the viewer has dealt with the fault; the
                                 // images it says are not available are those given up, none else
    size_t maxRequestsPerImage;  // image requests for any one UID
    TWorld world = TWorld::Images;
};

// Whether the case switches on a fault at the endpoint (any when empty) of the kind (any when none).
bool HasFault(const TFaultCase& c, std::string_view endpoint, std::optional<TFault> fault = std::nullopt) {
    return std::any_of(c.faults.begin(), c.faults.end(), [&](const TFaultAt& f) {
        return (endpoint.empty() || f.endpoint == endpoint) && (!fault || f.fault == *fault);
    });
}

// The archive's folder for a world: pydicom's CT and MR images, with pydicom's structured report
// and a PDF wrapped by DCMTK's pdf2dcm for the documents' world.
std::string ArchiveFolder(const test::TVeXTestEnv& env, TWorld world) {
    const std::string folder = env.PydicomArchive();
    if (world == TWorld::Series) {
        // Two more slices of the CT series: the CT image under its own SOP Instance UID and number.
        for (const char* n : {"2", "3"}) {
            const std::string slice = folder + "/CT_small_" + n + ".dcm";
            fs::copy_file(folder + "/CT_small.dcm", slice);
            const std::string modify = std::string("dcmodify -nb -m '(0008,0018)=1.2.826.0.1.3680043.2.9471.38.") + n +
                                       "' -m '(0020,0013)=" + n + "' '" + slice + "' 2>&1";
            EXPECT_EQ(std::system(modify.c_str()), 0) << modify;
        }
    }
    if (world != TWorld::Documents) return folder;
    const std::string report = test::PydicomFile("test-SR.dcm");
    if (!report.empty()) fs::copy_file(report, folder + "/report.dcm");
    const std::string pdf = env.Root() + "/document.pdf";
    {
        // One empty page with a correct cross-reference table.
        const std::string objects[] = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"};
        std::string text = "%PDF-1.4\n";
        std::vector<size_t> offsets;
        for (size_t i = 0; i < std::size(objects); ++i) {
            offsets.push_back(text.size());
            text += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
        }
        const size_t xref = text.size();
        text += "xref\n0 4\n0000000000 65535 f \n";
        for (size_t offset : offsets) {
            char line[32];
            std::snprintf(line, sizeof(line), "%010zu 00000 n \n", offset);
            text += line;
        }
        text += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        std::ofstream(pdf, std::ios::binary) << text;
    }
    const std::string wrap = "pdf2dcm -q +t 'A document' '" + pdf + "' '" + folder + "/document.dcm' 2>&1";
    EXPECT_EQ(std::system(wrap.c_str()), 0) << wrap;
    return folder;
}

std::string UidOf(const archive::TArchiveServer& server, TWhich which) {
    if (which == TWhich::All) return "";
    if (which == TWhich::First) return server.Images()[0].SopUid;
    const std::string file = which == TWhich::Report ? "report.dcm" : "document.dcm";
    for (const auto& image : server.Images())
        if (fs::path(image.File).filename() == file) return image.SopUid;
    ADD_FAILURE() << file << " is not in the archive";
    return "-";
}

// Compares each cached file with the archive's file of its name, as pydicom reads them: the same
// elements with the same values outside the meta group (sequences item for item), and the same
// pixels, each side decoded by DCMTK's dcmdjpeg first when its pixel data is compressed. Prints
// one line per fault, nothing when every pair matches.
constexpr const char* kCompareScript = R"(import os, subprocess, sys, tempfile
import numpy, pydicom
NATIVE = {'1.2.840.10008.1.2', '1.2.840.10008.1.2.1', '1.2.840.10008.1.2.2', '1.2.840.10008.1.2.1.99'}
work = tempfile.mkdtemp()
def read(path):
    ds = pydicom.dcmread(path)
    if 'PixelData' in ds and str(ds.file_meta.TransferSyntaxUID) not in NATIVE:
        out = os.path.join(work, 'native.dcm')
        subprocess.run(['dcmdjpeg', path, out], check=True, capture_output=True)
        ds = pydicom.dcmread(out)
    return ds
def same(a, b, where, faults):
    ta = {e.tag for e in a if e.tag.group != 2 and e.tag != 0x7FE00010}
    tb = {e.tag for e in b if e.tag.group != 2 and e.tag != 0x7FE00010}
    for t in sorted(ta ^ tb):
        faults.append('%s %s only in the %s' % (where, t, 'cached file' if t in ta else 'archive'))
    for t in sorted(ta & tb):
        ea, eb = a[t], b[t]
        if ea.VR == 'SQ' or eb.VR == 'SQ':
            if ea.VR != eb.VR or len(ea.value) != len(eb.value):
                faults.append('%s %s differs in its items' % (where, t))
                continue
            for i, (x, y) in enumerate(zip(ea.value, eb.value)):
                same(x, y, '%s %s[%d]' % (where, t, i), faults)
        elif ea.value != eb.value:
            faults.append('%s %s differs' % (where, t))
for cached, source in zip(sys.argv[1::2], sys.argv[2::2]):
    name = os.path.basename(cached)
    if name.endswith('.pdf'):
        # The document the pane took out of the object: its bytes at their stated length.
        b = pydicom.dcmread(source)
        document = bytes(b.EncapsulatedDocument)
        stated = int(b.get('EncapsulatedDocumentLength', len(document)))
        if open(cached, 'rb').read() not in (document, document[:stated]):
            print('%s: not the document of the archive\'s object' % name)
        continue
    try:
        a, b = read(cached), read(source)
        faults = []
        if str(a.get('SOPInstanceUID', '')) != name:
            faults.append('holds SOP Instance UID %s' % a.get('SOPInstanceUID', '(none)'))
        else:
            same(a, b, '', faults)
        if ('PixelData' in a) != ('PixelData' in b):
            faults.append('pixel data in one file only')
        elif 'PixelData' in a and not numpy.array_equal(a.pixel_array, b.pixel_array):
            faults.append('other pixels')
    except Exception as e:
        faults = ['does not read: %r' % e]
    for f in faults[:8]:
        print('%s: %s' % (name, f))
    if len(faults) > 8:
        print('%s: and %d more' % (name, len(faults) - 8))
)";

// The faults of the day cache against the archive: a file half received, a file of no name the
// archive knows, a thumbnail other than the archive's, and each DICOM file that is not the
// archive's object of its name (kCompareScript): its stored file, or with compression the
// archive's compressed answer (its lossless encoder notes a derivation). Empty when the cache
// holds only what it should.
std::string CacheFaults(const std::string& cache, const archive::TArchiveServer& server, const std::string& work,
                        bool compression) {
    std::string faults, pairs;
    if (!fs::exists(cache)) return faults;
    for (const auto& entry : fs::directory_iterator(cache)) {
        const std::string file = entry.path().string();
        const std::string name = entry.path().filename().string();
        // Every temporary name holds a "~", which no UID does.
        if (name.find('~') != std::string::npos) {
            faults += name + ": a partial file is left\n";
            continue;
        }
        if (name == "OverlayMapping.script" || name == TCommonHelper::kDayLockName) continue;
        if (entry.path().extension() == ".jpg") {
            // The archive's own thumbnail of that image.
            const std::string uid = entry.path().stem().string();
            platform::THttpClient http;
            const std::string reference = work + "/thumbnail.jpg";
            if (!http.GetToFile(server.BaseUrl() + "/getThumbnail.php?uid=" + uid, reference).ok() ||
                test::ReadFileBytes(reference) != test::ReadFileBytes(file))
                faults += name + ": not the archive's thumbnail\n";
            continue;
        }
        // The pane keeps a document's PDF beside its object.
        const bool document = entry.path().extension() == ".pdf";
        std::string source = server.FileOf(document ? entry.path().stem().string() : name);
        if (source.empty()) {
            faults += name + ": no object of that name in the archive\n";
            continue;
        }
        if (compression && !document) {
            source = work + "/" + name + ".compressed";
            platform::THttpClient http;
            if (!http.GetToFile(server.BaseUrl() + "/viewer.php?uid=" + name + "&compression=1", source).ok()) {
                faults += name + ": the archive does not answer for it\n";
                continue;
            }
        }
        pairs += " '" + file + "' '" + source + "'";
    }
    if (pairs.empty()) return faults;
    const std::string script = work + "/compare.py";
    std::ofstream(script) << kCompareScript;
    return faults + test::CommandOutput("/usr/bin/python3 '" + script + "'" + pairs + " 2>&1");
}

// The https side of a redirect away from it: the viewer trusts the test's authority while it lives.
struct TLoopbackTrust {
    explicit TLoopbackTrust(const std::string& caFile) { platform::SetLoopbackTrustFile(caFile); }
    ~TLoopbackTrust() { platform::SetLoopbackTrustFile(""); }
};

// The report button on the study shown, as the archive's page enables it (its user may report;
// with the alias the dialog keeps the port for its service).
void OpenReportDialog(TVeX& form) {
    form.SetAlias(archive::kPageAlias);
    form.SetCanCreateReports("true");
    form.ReportButtonClick();
}

struct TMeasured {
    std::string name, status, notice, cache;
    int64_t worstStall = 0, wallStall = 0, shutdownMs = 0, firstImageMs = -1;
    size_t maxRequests = 0, cookies = 0, givenUp = 0;
};

// The number of images a status line says are not available (0 when it says nothing of them).
size_t NotAvailableIn(const std::string& status) {
    static constexpr std::string_view kSays = "images not available: ";
    const size_t at = status.find(kSays);
    return at == std::string::npos ? 0 : static_cast<size_t>(std::atol(status.c_str() + at + kSays.size()));
}

const std::vector<TFaultCase>& FaultCases() {
    // Three tries an image (each a chain of at most six redirect hops).
    const size_t tries = TFailedImages::kLimit;
    static const std::vector<TFaultCase> cases = {
        {"silence", {{archive::kViewer, TWhich::All, TFault::Held}}, false, "Status: downloading...", 1},
        {"trickle 2 bytes/s", {{archive::kViewer, TWhich::All, TFault::TrickleSlow}}, false, "Status: downloading...", 1},
        {"silent overlay script", {{archive::kOverlay, TWhich::All, TFault::Held}}, false, "Status: preloading finished", 1},
        {"thumbnail trickle", {{archive::kThumbnail, TWhich::All, TFault::TrickleSlow}}, false,
         "Status: preloading finished", 1},
        {"endless 200", {{archive::kViewer, TWhich::First, TFault::Endless}}, false, "Status: downloading...", tries},
        {"endless 500", {{archive::kViewer, TWhich::First, TFault::EndlessError}}, false, "Status: images not available: 1",
         tries},
        {"cut, native", {{archive::kViewer, TWhich::All, TFault::Truncated}}, false, "Status: images not available: 2", tries},
        {"cut, compressed", {{archive::kViewer, TWhich::All, TFault::Truncated}}, true, "Status: images not available: 2",
         tries},
        {"reset mid-body", {{archive::kViewer, TWhich::First, TFault::Reset}}, false, "Status: images not available: 1",
         tries},
        {"huge Set-Cookie", {{archive::kViewer, TWhich::All, TFault::CookieHuge}}, false, "Status: preloading finished", 1},
        {"many Set-Cookie", {{archive::kViewer, TWhich::All, TFault::CookieMany}}, false, "Status: preloading finished", 1},
        {"redirect loop", {{archive::kViewer, TWhich::All, TFault::Redirect}}, false, "Status: images not available: 2",
         tries * 6},
        {"404 for everything",
         {{archive::kViewer, TWhich::All, TFault::NotFound},
          {archive::kThumbnail, TWhich::All, TFault::NotFound},
          {archive::kOverlay, TWhich::All, TFault::NotFound}},
         false, "Status: images not available: 2", tries},
        {"HTML instead of DICOM", {{archive::kViewer, TWhich::First, TFault::Html}}, false, "Status: SESSION TIMED OUT!", 1},
        {"slow progressive thumb", {{archive::kThumbnail, TWhich::All, TFault::ManyScans}}, false,
         "Status: preloading finished", 1},
        {"1 MiB overlay label", {{archive::kOverlay, TWhich::All, TFault::LongLabel}}, false, "Status: preloading finished", 1},
        {"16 MiB report answer", {{archive::kReport, TWhich::All, TFault::ManyElements}}, false,
         "Status: preloading finished", 1},
        {"report answer over cap", {{archive::kReport, TWhich::All, TFault::ElementsOverCap}}, false,
         "Status: preloading finished", 1},
        {"silent thumbnail strip", {{archive::kThumbnail, TWhich::All, TFault::Held}}, false, "Status: preloading finished", 1},
        {"https to http redirect", {{archive::kViewer, TWhich::All, TFault::RedirectAway}}, false,
         "Status: images not available: 2", tries},
        // A second answer on the kept-alive connection: it must not become the next image, nor
        // cost the next image a try: that one is asked for again on a fresh connection.
        {"extra answer", {{archive::kViewer, TWhich::First, TFault::ExtraAnswer}}, false, "Status: preloading finished", 2,
         TWorld::Series},
        {"extra answer, every image", {{archive::kViewer, TWhich::All, TFault::ExtraAnswer}}, false,
         "Status: preloading finished", 2, TWorld::Series},
        {"another image's file", {{archive::kViewer, TWhich::All, TFault::OtherImage}}, false,
         "Status: images not available: 2", tries},
        {"cut at element, native", {{archive::kViewer, TWhich::All, TFault::CutAtElement}}, false,
         "Status: images not available: 2", tries},
        {"cut at element, report", {{archive::kViewer, TWhich::Report, TFault::CutAtElement}}, false,
         "Status: images not available: 1", tries, TWorld::Documents},
        {"cut at element, PDF", {{archive::kViewer, TWhich::Document, TFault::CutAtElement}}, false,
         "Status: images not available: 1", tries, TWorld::Documents},
        // The local disk fills up while the first image's compressed answer is converted.
        {"full disk", {}, true, "Status: the local disk is full", 1, TWorld::FullDisk},
        {"read-only cache", {}, false, "Status: the local cache cannot be written", 1, TWorld::ReadOnlyCache},
        // Nothing reaches the archive; the status line says why, in libcurl's words.
        {"self-signed certificate", {}, false,
         "Status: the archive's certificate is not trusted (SSL certificate problem: self-signed certificate); "
         "images not available: 2",
         0, TWorld::SelfSigned},
    };
    return cases;
}

// The case's name as a test name: letters and digits, every other run of characters one '_'.
std::string CaseTestName(const ::testing::TestParamInfo<TFaultCase>& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) {
        const unsigned char ch = static_cast<unsigned char>(*p);
        if (std::isalnum(ch))
            name += static_cast<char>(ch);
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

class HostileArchive : public ::testing::TestWithParam<TFaultCase> {};

TEST_P(HostileArchive, FaultLeavesTheViewerResponsiveItsCacheWholeAndItsRequestsBounded) {
    const TFaultCase& c = GetParam();
    {
        TMeasured m;
        m.name = c.name;
        test::TVeXTestEnv env;  // fresh cache, cookies and settings
        platform::TRecordingNotifier notices;
        platform::TScopedNotifier notifier(notices);
        const std::string folder = ArchiveFolder(env, c.world);
        archive::TArchiveServer server(folder);
        // A redirect away from https: the archive speaks https with an authority made here, which
        // the viewer trusts for loopback only; the redirect points at the same files over http.
        std::unique_ptr<archive::TArchiveServer> plain;
        std::unique_ptr<TLoopbackTrust> trust;
        if (c.world == TWorld::SelfSigned) {
            // Trusted by nobody: the viewer keeps the system's authorities.
            std::filesystem::create_directories(env.Root() + "/tls");
            const test::TLoopbackTls tls = test::MakeSelfSignedTls(env.Root() + "/tls");
            server.UseTls(tls.CertFile, tls.KeyFile);
        }
        if (HasFault(c, "", TFault::RedirectAway)) {
            std::filesystem::create_directories(env.Root() + "/tls");
            const test::TLoopbackTls tls = test::MakeLoopbackTls(env.Root() + "/tls");
            server.UseTls(tls.CertFile, tls.KeyFile);
            trust = std::make_unique<TLoopbackTrust>(tls.CaFile);
            plain = std::make_unique<archive::TArchiveServer>(folder);
            ASSERT_TRUE(plain->Start());
            server.SetRedirectBase(plain->BaseUrl());
        }
        ASSERT_TRUE(server.Start());
        ASSERT_EQ(server.Images().size(), c.world == TWorld::Documents || c.world == TWorld::Series ? 4u : 2u);
        const std::string cache = env.Root() + "/cache/VeVODI/VeX2" + TCommonHelper::CacheDay() + "/";
        std::unique_ptr<test::TFullDisk> fullDisk;
        std::unique_ptr<test::TNoPermissionOverride> noOverride;
        if (c.world == TWorld::FullDisk) {
            // Room for the thumbnails, both compressed answers, the first image's converted copy
            // and all but the last 3000 bytes of the second's: the disk fills up while the MR
            // image is converted, and its tail is lost when DCMTK closes the file (unchecked).
            platform::THttpClient http;
            int64_t room = 0;
            for (const auto& image : server.Images()) {
                ASSERT_TRUE(http.GetToFile(server.BaseUrl() + "/getThumbnail.php?uid=" + image.SopUid, env.Root() + "/t").ok());
                room += static_cast<int64_t>(fs::file_size(env.Root() + "/t"));
                ASSERT_TRUE(http.GetToFile(server.BaseUrl() + "/viewer.php?uid=" + image.SopUid + "&compression=1", env.Root() + "/t").ok());
                room += static_cast<int64_t>(fs::file_size(env.Root() + "/t"));
            }
            room += static_cast<int64_t>(fs::file_size(server.Images()[0].File) + fs::file_size(server.Images()[1].File)) - 3000;
            server.ClearRequests();
            fullDisk = std::make_unique<test::TFullDisk>(cache, room);
        } else if (c.world == TWorld::ReadOnlyCache) {
            fs::create_directories(cache);
            ASSERT_EQ(::chmod(cache.c_str(), 0555), 0);
            noOverride = std::make_unique<test::TNoPermissionOverride>();
        }
        for (const TFaultAt& f : c.faults) server.SetFault(f.endpoint, UidOf(server, f.which), f.fault);
        // Preloading on idle, the whole study list as its target: the timers drive everything.
        StoreSettingsCookie(cookie::ShowTraffic, cookie::False);
        StoreSettingsCookie(cookie::DownloadTarget, cookie::AllStudies);
        auto form = std::make_unique<TVeX>();
        form->SetCompression(c.compression ? "true" : "false");
        // The strip's budget, shortened below one thumbnail's limit: images that waited for a
        // silent strip would come only after its first thumbnail was given up.
        form->ThumbnailBudgetMs = 1000;
        // Shown, as the host shows it: what the panes draw counts in the stalls.
        form->resize(1024, 768);
        form->show();
        THeartbeat heartbeat(form->Dispatcher());
        const auto pageAt = Clock::now();
        // When the first image was asked for, counted from the page.
        // And whether the thumbnail strip was still loading then, with how many thumbnails asked for.
        bool stripLoadingAtFirstImage = false;
        size_t thumbnailsAtFirstImage = 0;
        auto watch = [&] {
            if (m.firstImageMs < 0 && server.ImageRequestCount() > 0) {
                m.firstImageMs = MsSince(pageAt);
                stripLoadingAtFirstImage = form->ThumbnailsLoading;
                for (const auto& r : server.Requests())
                    thumbnailsAtFirstImage += r.Target.find(std::string("/") + archive::kThumbnail) != std::string::npos;
            }
        };
        test::TVeXTestEnv::PutPage(*form, server);
        ASSERT_TRUE(test::TVeXTestEnv::WaitFor([&] { return form->Started; }, 10000));
        // The viewer runs until its status line tells the fault's outcome (a loaded machine may
        // take many times what a quiet one takes: the deadline is generous and ends there), then
        // for three more turns of the idle timer, and one of the request poll that starts what it
        // asks for: each a chance to start workers again if it were going to.
        const QString expected = QString::fromUtf8(c.status);
        EXPECT_TRUE(test::TVeXTestEnv::WaitFor([&] { watch(); return form->StatusLabel->text() == expected; }, 12000))
            << form->StatusLabel->text().toStdString();
        if (HasFault(c, archive::kReport)) OpenReportDialog(*form);
        EXPECT_TRUE(test::TVeXTestEnv::WaitForTurns(form->IdleTimer, 3, watch));
        EXPECT_TRUE(test::TVeXTestEnv::WaitForTurns(form->ThreadRequestPollTimer, 1, watch));
        // Preloading may be telling its progress just now; it says the outcome again when done.
        test::TVeXTestEnv::WaitFor([&] { watch(); return form->StatusLabel->text() == expected; }, 8000);
        m.status = form->StatusLabel->text().toStdString();
        EXPECT_EQ(m.status, c.status);
        if (!notices.Notices.empty()) m.notice = notices.Notices.back().Text;
        m.givenUp = form->FailedImages ? form->FailedImages->GivenUpCount() : 0;
        EXPECT_EQ(m.givenUp, NotAvailableIn(m.status));
        heartbeat.Stop();
        // The beats still queued run.
        EXPECT_TRUE(test::TVeXTestEnv::WaitFor([&] { return heartbeat.Beats() == heartbeat.Posted(); }));
        m.worstStall = heartbeat.Worst();
        m.wallStall = heartbeat.WorstWall();
        EXPECT_GT(heartbeat.Beats(), 20);
        EXPECT_LE(m.worstStall, 1000);

        const auto start = Clock::now();
        form.reset();
        m.shutdownMs = MsSince(start);
        EXPECT_LE(m.shutdownMs, 5000);
        fullDisk.reset();
        noOverride.reset();
        if (c.world == TWorld::ReadOnlyCache) ::chmod(cache.c_str(), 0700);
        server.Release();

        // What the day cache holds is the archive's: each file whole and the object of its name.
        const std::vector<archive::TRequestRecord> requests = server.Requests();
        server.ClearFaults();
        const std::string faults = CacheFaults(cache, server, env.Root(), c.compression);
        m.cache = faults.empty() ? "matches" : "FAULTS";
        EXPECT_EQ(faults, "");
        std::map<std::string, size_t> perImage;
        for (const auto& r : requests) {
            const size_t at = r.Target.find("/viewer.php?uid=");
            if (at == std::string::npos) continue;
            std::string uid = r.Target.substr(at + 16);
            uid = uid.substr(0, uid.find('&'));
            ++perImage[uid];
        }
        for (const auto& [uid, n] : perImage) m.maxRequests = std::max(m.maxRequests, n);
        EXPECT_LE(m.maxRequests, c.maxRequestsPerImage);
        if (HasFault(c, archive::kThumbnail, TFault::Held)) {
            // Images went first once the strip's budget was used, while the strip still loaded and
            // its first silent thumbnail was still held: the strip, which asks for one at a time,
            // had not given it up yet.
            EXPECT_GE(m.firstImageMs, 0);
            EXPECT_TRUE(stripLoadingAtFirstImage);
            EXPECT_EQ(thumbnailsAtFirstImage, 1u);
        }
        if (plain) {
            // Nothing asked for over https went out in clear.
            for (const auto& r : plain->Requests()) ADD_FAILURE() << "asked over http: " << r.Target;
            plain->Stop();
        }
        // The cookie store keeps what browsers keep: 4096 bytes a cookie, 50 a host, 3000 in all.
        const auto cookies = platform::CookieStore::Shared().AllCookies();
        m.cookies = cookies.size();
        EXPECT_LE(cookies.size(), 3000u);
        std::map<std::string, size_t> perHost;
        for (const auto& cookie : cookies) {
            EXPECT_LE(cookie.name.size() + cookie.value.size(), 4096u) << cookie.name;
            ++perHost[cookie.origin];
        }
        for (const auto& [origin, n] : perHost) EXPECT_LE(n, 50u) << origin;
        server.Stop();
        std::printf("\n%-26s %10s %10s %12s %14s %9s %8s %8s %10s  %s\n", "fault", "UI stall", "(wall)", "shutdown",
                    "requests/img", "given up", "cookies", "cache", "1st image", "status line");
        std::printf("%-26s %7lld ms %7lld ms %9lld ms %14zu %9zu %8zu %8s %7lld ms  %s\n", m.name.c_str(),
                    static_cast<long long>(m.worstStall), static_cast<long long>(m.wallStall),
                    static_cast<long long>(m.shutdownMs), m.maxRequests, m.givenUp, m.cookies, m.cache.c_str(),
                    static_cast<long long>(m.firstImageMs), (m.status + (m.notice.empty() ? "" : " | " + m.notice)).c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, HostileArchive, ::testing::ValuesIn(FaultCases()), CaseTestName);

// Two viewers of one user on one day cache, as when a second study page opens a little after the
// first: both fetch the same series from a slow archive at once. Each file left in the cache is the
// archive's object of its name, whole; neither viewer says the disk is full or the cache cannot be
// written, and both end with every image.
class SharedDayCache : public ::testing::TestWithParam<bool> {};

TEST_P(SharedDayCache, TwoViewersKeepTheArchivesObjectsAndBlameNoDisk) {
    const bool compression = GetParam();
    test::TVeXTestEnv env;
    platform::TRecordingNotifier notices;
    platform::TScopedNotifier notifier(notices);
    archive::TArchiveServer server(ArchiveFolder(env, TWorld::Series));
    ASSERT_TRUE(server.Start());
    ASSERT_EQ(server.Images().size(), 4u);
    server.SetFault(archive::kViewer, "", TFault::Slow);
    const std::string cache = env.Root() + "/cache/VeVODI/VeX2" + TCommonHelper::CacheDay() + "/";
    StoreSettingsCookie(cookie::ShowTraffic, cookie::False);
    StoreSettingsCookie(cookie::DownloadTarget, cookie::AllStudies);
    std::unique_ptr<TVeX> forms[2];
    for (auto& form : forms) {
        form = std::make_unique<TVeX>();
        form->SetCompression(compression ? "true" : "false");
        form->ThumbnailBudgetMs = 1000;
        form->resize(800, 600);
        form->show();
        test::TVeXTestEnv::PutPage(*form, server);
        // The second page once the first viewer is fetching an image (slowly): both fetch at once.
        ASSERT_TRUE(test::TVeXTestEnv::WaitFor([&] { return server.ImageRequestCount() > 0; }, 10000));
    }
    const QString finished = QStringLiteral("Status: preloading finished");
    for (auto& form : forms) ASSERT_TRUE(test::TVeXTestEnv::WaitFor([&] { return form->Started; }, 10000));
    test::TVeXTestEnv::WaitFor(
        [&] { return forms[0]->StatusLabel->text() == finished && forms[1]->StatusLabel->text() == finished; }, 30000);
    std::string statuses;
    for (auto& form : forms) {
        const std::string status = form->StatusLabel->text().toStdString();
        statuses += (statuses.empty() ? "" : " | ") + status;
        EXPECT_EQ(status, finished.toStdString());
    }
    for (const auto& notice : notices.Notices) {
        EXPECT_EQ(notice.Text.find("disk"), std::string::npos) << notice.Text;
        EXPECT_EQ(notice.Text.find("cannot be written"), std::string::npos) << notice.Text;
    }
    for (auto& form : forms) form.reset();
    server.Release();
    const std::vector<archive::TRequestRecord> requests = server.Requests();
    server.ClearFaults();
    const std::string faults = CacheFaults(cache, server, env.Root(), compression);
    EXPECT_EQ(faults, "");
    size_t images = 0;
    for (const auto& r : requests) images += r.Target.find("/viewer.php?uid=") != std::string::npos;
    server.Stop();
    std::printf("\n%-28s %8s %10s  %s\n", "two viewers, one cache", "cache", "requests", "status lines");
    std::printf("%-28s %8s %10zu  %s\n", compression ? "compression on" : "compression off",
                faults.empty() ? "matches" : "FAULTS", images, statuses.c_str());
}

INSTANTIATE_TEST_SUITE_P(Compression, SharedDayCache, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

// Kilobytes of the process's peak resident memory so far, or -1.
int64_t PeakResidentKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtoll(line.c_str() + 6, nullptr, 10);
    return -1;
}

using test::TMany;

// Puts `count` of `kind` into the slice `file` (test::WithMany).
void AddMany(const std::string& file, TMany kind, int count) {
    const std::vector<unsigned char> raw = test::ReadFileBytes(file);
    const std::string bytes = test::WithMany(std::string(raw.begin(), raw.end()), kind, count);
    ASSERT_FALSE(bytes.empty());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

class HostileArchiveFile : public ::testing::TestWithParam<test::TManyCase> {};

// The archive's CT slice carries many tiny items in a private sequence or in its Referenced Image
// Sequence, or many private elements (valid: pydicom and DCMTK read it). Neither its arrival nor the
// next start, which finds it in the day cache, holds the window for a second, the slice is shown
// both times, and the pane's dataset keeps no more of them than the tree's node limit whatever
// their number: three times the limit here (millions, in the benchmarks, cost the same kept nodes).
TEST_P(HostileArchiveFile, ManyItemsHoldTheWindowNeitherOnArrivalNorAtTheNextStart) {
    const TMany kind = GetParam().kind;
    constexpr int kCount = 3 * TdcmHdrObj::kNodeLimit;
    test::TVeXTestEnv env;
    platform::TRecordingNotifier notices;
    platform::TScopedNotifier notifier(notices);
    const std::string folder = env.PydicomArchive();
    AddMany(folder + "/CT_small.dcm", kind, kCount);
    archive::TArchiveServer server(folder);
    ASSERT_TRUE(server.Start());
    ASSERT_EQ(server.Images().size(), 2u);
    // The stand-in has read the file through DCMTK, in this process: its share of the peak.
    const int64_t archivePeakKb = PeakResidentKb();
    std::string ctUid;
    for (const auto& image : server.Images())
        if (fs::path(image.File).filename() == "CT_small.dcm") ctUid = image.SopUid;
    ASSERT_FALSE(ctUid.empty());
    StoreSettingsCookie(cookie::ShowTraffic, cookie::False);
    StoreSettingsCookie(cookie::DownloadTarget, cookie::AllStudies);
    const std::string cache = env.Root() + "/cache/VeVODI/VeX2" + TCommonHelper::CacheDay() + "/";
    for (const char* run : {"arrival", "next start"}) {
        auto form = std::make_unique<TVeX>();
        form->SetCompression("false");
        form->resize(1024, 768);
        form->show();
        THeartbeat heartbeat(form->Dispatcher());
        const auto start = Clock::now();
        test::TVeXTestEnv::PutPage(*form, server);
        ASSERT_TRUE(test::TVeXTestEnv::WaitFor([&] { return form->Started; }, 10000));
        // The slice's pane shows it: its record names the slice.
        const TdView* shown = nullptr;
        auto showing = [&] {
            for (int i = 1; i <= 9; ++i)
                if (const TdView* view = form->GetView(i); view != nullptr && view->DicomInfo().SOPInstanceUID == ctUid) {
                    shown = view;
                    return true;
                }
            return false;
        };
        EXPECT_TRUE(test::TVeXTestEnv::WaitFor(showing, 60000)) << run;
        test::TVeXTestEnv::WaitFor([&] { return form->StatusLabel->text() == "Status: preloading finished"; }, 30000);
        EXPECT_EQ(form->StatusLabel->text().toStdString(), "Status: preloading finished") << run;
        const int64_t seconds = MsSince(start);
        heartbeat.Stop();
        test::TVeXTestEnv::WaitFor([] { return false; }, 50);
        EXPECT_GT(heartbeat.Beats(), 20);
        EXPECT_LE(heartbeat.Worst(), 1000) << run;
        EXPECT_TRUE(shown != nullptr && shown->FHdrObj != nullptr) << run;
        if (shown != nullptr && shown->FHdrObj != nullptr) {
            const TdcmHdrObj& tree = *shown->FHdrObj;
            const int64_t kept = test::KeptOfMany(tree, kind);
            EXPECT_EQ(tree.ReadError, "") << run;
            EXPECT_LE(kept, TdcmHdrObj::kNodeLimit) << run;
            EXPECT_EQ(kept + tree.ItemsPassedOver + tree.ElementsPassedOver, kCount) << run;
        }
        form.reset();
        EXPECT_TRUE(fs::exists(cache + ctUid)) << run;
        std::printf("\n%-28s %10s %10s %12s %14s %22s\n", GetParam().name, "UI stall", "(wall)", "until done",
                    "peak resident", "after archive's reads");
        std::printf("%-28s %7lld ms %7lld ms %9lld ms %11lld MB %19lld MB\n", run, static_cast<long long>(heartbeat.Worst()),
                    static_cast<long long>(heartbeat.WorstWall()), static_cast<long long>(seconds),
                    static_cast<long long>(PeakResidentKb() / 1024), static_cast<long long>(archivePeakKb / 1024));
    }
    EXPECT_TRUE(notices.Notices.empty()) << notices.Notices.front().Text;
    server.Stop();
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostileArchiveFile, ::testing::ValuesIn(test::kManyCases),
                         [](const ::testing::TestParamInfo<test::TManyCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vex
