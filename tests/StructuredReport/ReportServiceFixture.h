/*
 * Provides a test base that runs a loopback archive server with its report service in a temporary
 * directory, with three users registered before it starts. The XDG data and cache homes point into
 * a second temporary directory. DebugOutput lines are captured so tests can inspect what was
 * logged.
 */
#pragma once
// A loopback archive with its report service and users, for the report tests.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "archive/ArchiveServer.h"
#include "archive/ReportService.h"
#include "platform/DebugOutput.h"
#include "tests/support/TestSupport.h"

namespace vex::test {

inline constexpr const char* kStudy = "1.2.826.0.1.3680043.2.1125.1";
inline constexpr const char* kSid = "sid-7f3a9c";
inline constexpr const char* kLogin = "drsmith";
inline constexpr const char* kDatabase = "pacsdb";

class ReportServiceFixture : public ::testing::Test {
protected:
    // The users are added before Start(): one with the reporting right, one without it, and a
    // second login with it on the same database. The session tests rely on all three. ASSERT_TRUE
    // ends the test here if the server fails to start.
    void SetUp() override {
        server_ = std::make_unique<archive::TArchiveServer>(served_.Path());
        service().AddUser({kSid, kLogin, kDatabase, true});
        service().AddUser({"sid-noright", "clerk", kDatabase, false});
        service().AddUser({"sid-other", "drjones", kDatabase, true});
        ASSERT_TRUE(server_->Start());
    }
    void TearDown() override {
        // The guard avoids calling Stop() when server_ was never created.
        if (server_) server_->Stop();
    }
    archive::TReportService& service() { return server_->Reports(); }
    // The report client is pointed at this SOAP path under the server's base URL.
    std::string ServiceUrl() const { return server_->BaseUrl() + "/cgi-bin/DataSnap.exe/soap/ISoapDataService"; }

    // Member order matters: home_ must be constructed before the ScopedEnv members that read its
    // path. server_, declared last, is destroyed first, before the environment is restored and the
    // directories are removed.
    ScopedTempDir served_;
    ScopedTempDir home_;
    ScopedEnv dataHome_{"XDG_DATA_HOME", home_.Path()};
    ScopedEnv cacheHome_{"XDG_CACHE_HOME", home_.Path() + "/cache"};
    // Collects the DebugOutput lines that a test inspects through Lines().
    platform::DebugCapture debug_;
    std::unique_ptr<archive::TArchiveServer> server_;
};

}  // namespace vex::test
