// A day cache that cannot take a file: the download worker stops, keeps nothing, says what is
// wrong with the local disk and does not count the image as the archive's failure. The disk
// fills up through the C library's write calls (tests/support/DiskSeam.h), so the viewer's own
// writes and DCMTK's inside "dicom.dll" meet it alike.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/transfer/DownloadThread.h"
#include "ViewerPlugin/transfer/FailedImages.h"
#include "archive/ArchiveServer.h"
#include "platform/DebugOutput.h"
#include "platform/Http.h"
#include "tests/support/DiskSeam.h"
#include "tests/support/TestSupport.h"

namespace vex {
namespace {

namespace fs = std::filesystem;

enum class TLocal { ReadOnly, FullOnReceipt, FullOnConversionUnnoticed, FullOnConversionNoticed };

TEST(LocalCache, AFileTheCacheCannotTakeEndsTheJobAndBlamesTheLocalDisk) {
    test::ScopedTempDir folder;
    for (const char* name : {"CT_small.dcm", "MR_small.dcm"}) fs::copy_file(test::PydicomFile(name), folder.File(name));
    archive::TArchiveServer server(folder.Path());
    ASSERT_TRUE(server.Start());
    const std::string ct = server.Images()[0].SopUid, mr = server.Images()[1].SopUid;
    ASSERT_EQ(fs::path(server.FileOf(mr)).filename(), "MR_small.dcm");
    struct Case {
        const char* name;
        TLocal local;
        std::string first;  // the image asked for first
        TStoreFault fault;
        const char* logged;
        size_t requests;  // image requests: none when not even an empty file can be made
    } cases[] = {
        {"read-only folder", TLocal::ReadOnly, ct, TStoreFault::Unwritable, "The local cache cannot be written: ", 0},
        {"full disk while receiving", TLocal::FullOnReceipt, ct, TStoreFault::DiskFull, "No space left on device", 1},
        // The MR copy is small: DCMTK writes its tail when its stream closes and never hears
        // that it was lost; the library tells it by the error number the write left.
        {"full disk while converting, unnoticed", TLocal::FullOnConversionUnnoticed, mr, TStoreFault::DiskFull,
         "The local disk is full: cannot write the converted", 1},
        {"full disk while converting, noticed", TLocal::FullOnConversionNoticed, ct, TStoreFault::DiskFull,
         "The local disk is full: ", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.ClearRequests();
        test::ScopedTempDir cache;
        const bool compressed = c.local == TLocal::FullOnConversionUnnoticed || c.local == TLocal::FullOnConversionNoticed;
        // The compressed answer's size, for a disk that takes it and part of the converted copy.
        int64_t answer = 0;
        if (compressed) {
            platform::THttpClient http;
            ASSERT_TRUE(http.GetToFile(server.BaseUrl() + "/viewer.php?uid=" + c.first + "&compression=1", folder.File("c")).ok());
            answer = static_cast<int64_t>(fs::file_size(folder.File("c")));
            server.ClearRequests();
        }
        std::unique_ptr<test::TFullDisk> full;
        std::unique_ptr<test::TNoPermissionOverride> noOverride;
        switch (c.local) {
            case TLocal::ReadOnly:
                ASSERT_EQ(::chmod(cache.Path().c_str(), 0555), 0);
                noOverride = std::make_unique<test::TNoPermissionOverride>();
                break;
            case TLocal::FullOnReceipt: full = std::make_unique<test::TFullDisk>(cache.Path(), 1000); break;
            case TLocal::FullOnConversionUnnoticed:
                full = std::make_unique<test::TFullDisk>(cache.Path(), answer + static_cast<int64_t>(fs::file_size(server.FileOf(mr))) - 3000);
                break;
            case TLocal::FullOnConversionNoticed:
                full = std::make_unique<test::TFullDisk>(cache.Path(), answer + static_cast<int64_t>(fs::file_size(server.FileOf(ct))) / 2);
                break;
        }
        TThreadData data;
        data.ImageList = {"/viewer.php?uid=" + c.first, "/viewer.php?uid=" + (c.first == ct ? mr : ct)};
        data.CacheDir = cache.Path() + "/";
        data.BaseURL = server.BaseUrl();
        data.DicomLibraryPath = std::string(VEX_LIB_DIR) + "dicom.dll";
        data.FailedImages = std::make_shared<TFailedImages>();
        TLog::GetInstance().SetDebugEnabled(true);
        platform::DebugCapture capture;
        {
            TDownloadThread worker(data, nullptr, nullptr);
            worker.SetCompressionMode(compressed ? 1 : 0);
            worker.Start();
            worker.Join();
            EXPECT_EQ(worker.StoreFault(), c.fault);
        }
        full.reset();
        noOverride.reset();
        TLog::GetInstance().SetDebugEnabled(false);
        ::chmod(cache.Path().c_str(), 0700);
        // One request at most, nothing kept, and the archive not blamed: the image has no failure
        // noted.
        EXPECT_EQ(server.ImageRequestCount(), c.requests);
        EXPECT_TRUE(fs::is_empty(cache.Path()));
        EXPECT_FALSE(data.FailedImages->NoteFailure(c.first));
        EXPECT_FALSE(data.FailedImages->NoteFailure(c.first));
        bool logged = false;
        for (const auto& line : capture.Lines()) logged = logged || line.find(c.logged) != std::string::npos;
        EXPECT_TRUE(logged) << c.logged;
    }
}

}  // namespace
}  // namespace vex
