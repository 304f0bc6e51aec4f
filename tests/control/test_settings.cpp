/*
 * Tests how viewer settings are read from cookie text, stored as cookies, and kept in a
 * configuration file. ParseSettingsCookies turns one cookie string into a TCookieSettings, with
 * defaults for anything absent; StoreSettingsCookie and ReadSettingsCookies write and read that
 * string through the shared cookie store. ReadConfiguration and WriteConfiguration keep the report
 * dialog placement and the hints flag in sections of "config.ini". The fixture points the data and
 * cache folders at a temporary directory so stored cookies and the file start empty for each test.
 */
#include "ViewerPlugin/control/Settings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/CookieStore.h"
#include "tests/support/TestSupport.h"

using namespace vex;

namespace {

// A private user product folder (cookie file, "config.ini") for one test.
class SettingsStore : public ::testing::Test {
protected:
    // tmp_ must be declared before the two variables, since their initializers read its path and
    // members are built in declaration order.
    test::ScopedTempDir tmp_;
    test::ScopedEnv data_{"XDG_DATA_HOME", tmp_.Path() + "/data"};
    test::ScopedEnv cache_{"XDG_CACHE_HOME", tmp_.Path() + "/cache"};
};

}  // namespace

TEST(SettingsCookies, EmptyStoreGivesTheDefaults) {
    const TCookieSettings s = ParseSettingsCookies("");
    EXPECT_TRUE(s.Compression);
    EXPECT_TRUE(s.PreloadOnIdle);
    EXPECT_EQ(s.Target, TDownloadTarget::AllStudies);
    EXPECT_EQ(s.Order, TDownloadOrder::doAlternating);
    EXPECT_TRUE(s.ShowTraffic);
    EXPECT_TRUE(s.AutoTiling);
    EXPECT_FALSE(s.CompareMode);
    EXPECT_FALSE(s.DecompressOnTheFly);
    EXPECT_TRUE(s.ScoutLines);
    EXPECT_FALSE(s.ThumbnailsFolded);
    EXPECT_FALSE(s.StructuredReport);  // the report button keeps its structured-report state
}

TEST(SettingsCookies, EachStoredValueTurnsItsSetting) {
    struct Case {
        const char* cookies;
        // A pointer to a bool member lets one loop check a different field for each cookie string.
        bool TCookieSettings::*field;
        bool expected;
    };
    const Case cases[] = {
        {"Transfer=original", &TCookieSettings::Compression, false},
        {"Transfer=compression", &TCookieSettings::Compression, true},
        {"IdleStatus=0", &TCookieSettings::PreloadOnIdle, false},
        {"IdleStatus=Background", &TCookieSettings::PreloadOnIdle, true},
        {"ShowTraffic=false", &TCookieSettings::ShowTraffic, false},
        // "true" counts wherever it stands, even in another cookie
        {"ShowTraffic=false; Other=true", &TCookieSettings::ShowTraffic, true},
        {"AutoTiling=tilingOff", &TCookieSettings::AutoTiling, false},
        {"CompareMode=CompareModeOn", &TCookieSettings::CompareMode, true},
        {"CompareMode=CompareModeOff", &TCookieSettings::CompareMode, false},
        {"downloadStyle=OnTheFly", &TCookieSettings::DecompressOnTheFly, true},
        {"downloadStyle=AfterReceive", &TCookieSettings::DecompressOnTheFly, false},
        {"CrossLines=CrossLinesOff", &TCookieSettings::ScoutLines, false},
        {"CrossLines=CrossLinesOn", &TCookieSettings::ScoutLines, true},
        {"Thumbnails=ThumbnailsOff", &TCookieSettings::ThumbnailsFolded, true},
        {"Thumbnails=ThumbnailsOn", &TCookieSettings::ThumbnailsFolded, false},
        {"ReportType=StructuredReport", &TCookieSettings::StructuredReport, true},
        {"ReportType=AudioReport", &TCookieSettings::StructuredReport, false},
    };
    // Each string is parsed alone, so only the named field is checked and the others may take any
    // value.
    for (const Case& c : cases) EXPECT_EQ(ParseSettingsCookies(c.cookies).*c.field, c.expected) << c.cookies;
}

// Each group value is matched exactly; a value that matches nothing leaves the group at its
// default, which for the order is doAlternating.
TEST(SettingsCookies, RadioGroupsTakeTheFirstMatchInTheirOrder) {
    EXPECT_EQ(ParseSettingsCookies("DownloadTarget=ActiveSeries").Target, TDownloadTarget::ActiveSeries);
    EXPECT_EQ(ParseSettingsCookies("DownloadTarget=ActiveStudy").Target, TDownloadTarget::ActiveStudy);
    EXPECT_EQ(ParseSettingsCookies("DownloadTarget=AllStudies").Target, TDownloadTarget::AllStudies);
    EXPECT_EQ(ParseSettingsCookies("DownloadMode=UpwardsDownload").Order, TDownloadOrder::doUpwards);
    EXPECT_EQ(ParseSettingsCookies("DownloadMode=DownwardsDownload").Order, TDownloadOrder::doDownwards);
    EXPECT_EQ(ParseSettingsCookies("DownloadMode=AlternatingDownload").Order, TDownloadOrder::doAlternating);
    // Case-sensitive: a lower-case value is not found.
    EXPECT_EQ(ParseSettingsCookies("DownloadMode=upwardsdownload").Order, TDownloadOrder::doAlternating);
}

// Storing the same name twice keeps one cookie in its first place, so the text joins two entries
// with "; " in first-store order, and the store holds exactly two.
TEST_F(SettingsStore, CookiesWrittenAreReadBackAsOneText) {
    EXPECT_EQ(ReadSettingsCookies(), "");
    StoreSettingsCookie(cookie::ShowTraffic, cookie::False);
    StoreSettingsCookie(cookie::Transfer, cookie::Original);
    StoreSettingsCookie(cookie::Transfer, cookie::Compression);  // replaces the earlier value
    const std::string text = ReadSettingsCookies();
    EXPECT_EQ(text, "ShowTraffic=false; Transfer=compression");
    const TCookieSettings s = ParseSettingsCookies(text);
    EXPECT_FALSE(s.ShowTraffic);
    EXPECT_TRUE(s.Compression);
    // Stored persistently, under the loopback origin.
    const auto all = platform::CookieStore::Shared().AllCookies();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].origin, "http://localhost");
    // An expiry this far ahead keeps the cookies as persistent ones rather than session ones.
    EXPECT_GT(all[0].expires, 4'000'000'000);  // 2107
}

// The placement starts with non-zero values to show that reading without a file still returns true
// and overwrites every field, with hints on by default.
TEST_F(SettingsStore, WithoutConfigIniThePlacementTakesItsDefaults) {
    TReportDialogPlacement p{11, 22, 33, 44, 0};
    EXPECT_TRUE(ReadConfiguration(p));
    EXPECT_EQ(p.Width, 0);
    EXPECT_EQ(p.Height, 0);
    EXPECT_EQ(p.Top, 0);
    EXPECT_EQ(p.Left, 0);
    EXPECT_EQ(p.ShowHints, 1);
    EXPECT_FALSE(std::filesystem::exists(ConfigurationFileName()));  // reading makes no file
}

// The aggregate order is width, height, top, left, hints, matching the checked keys; the placement
// lives under [Report] and the hints flag under [General]. The read result is not checked here;
// the round trip is shown by the fields alone.
TEST_F(SettingsStore, ConfigIniRoundTripsInItsSections) {
    EXPECT_TRUE(WriteConfiguration({640, 480, 30, 20, 0}));
    const auto bytes = test::ReadFileBytes(ConfigurationFileName());
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("[Report]"), std::string::npos);
    EXPECT_NE(text.find("DialogWidth=640"), std::string::npos);
    EXPECT_NE(text.find("DialogTop=30"), std::string::npos);
    EXPECT_NE(text.find("[General]"), std::string::npos);
    EXPECT_NE(text.find("ShowHints=0"), std::string::npos);
    TReportDialogPlacement p;
    ReadConfiguration(p);
    EXPECT_EQ(p.Width, 640);
    EXPECT_EQ(p.Height, 480);
    EXPECT_EQ(p.Top, 30);
    EXPECT_EQ(p.Left, 20);
    EXPECT_EQ(p.ShowHints, 0);
}
