/*
 * Loads the utilities library at run time and exercises its nearest-point object only through the
 * function table that object carries; SetUp resolves just the factory symbol, and each test
 * releases its object through that table before TearDown closes the library.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "libraries/utils/UtilsApi.h"
#include "platform/DynamicLibrary.h"

namespace vex {
namespace {

class UtilsLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        handle_ = platform::OpenLibrary(VEX_UTILS_LIBRARY, &error);
        ASSERT_NE(handle_, nullptr) << error;
        create_ = reinterpret_cast<VexCreateKnnFn>(platform::LibrarySymbol(handle_, "CreateKNN"));
        ASSERT_NE(create_, nullptr);
    }
    void TearDown() override {
        if (handle_ != nullptr) platform::CloseLibrary(handle_);
    }
    void* handle_ = nullptr;
    VexCreateKnnFn create_ = nullptr;
};

TEST_F(UtilsLibraryTest, NearestPointByEuclideanDistanceFirstOfEquals) {
    VexKnn* knn = create_();
    ASSERT_NE(knn, nullptr);
    const VexKnnTable& t = *knn->Table;
    EXPECT_EQ(t.FindNearest(knn, 0, 0, 0), -1);  // no point yet
    t.AddPoint(knn, 0, 0, 0);
    t.AddPoint(knn, 10, 0, 0);
    t.AddPoint(knn, 0, 10, 0);
    t.AddPoint(knn, 10, 0, 0);  // the same place again
    t.AddPoint(knn, NAN, 0, 0);
    struct Case {
        double x, y, z;
        int32_t index;
    } cases[] = {{1, 1, 1, 0}, {9, 0, 0, 1}, {6, 6, 0, 1}, {4, 6, 0, 2}, {5, 0, 0, 0}, {100, 0, 0, 1}, {0, 0, -4, 0}};
    for (const Case& c : cases) EXPECT_EQ(t.FindNearest(knn, c.x, c.y, c.z), c.index) << c.x << "," << c.y << "," << c.z;
    EXPECT_EQ(t.FindNearest(knn, NAN, 0, 0), -1);
    t.Release(knn);
}

TEST_F(UtilsLibraryTest, OnlyTheFactoryIsExported) {
    EXPECT_EQ(platform::LibrarySymbol(handle_, "AddPoint"), nullptr);
    EXPECT_EQ(platform::LibrarySymbol(handle_, "FindNearest"), nullptr);
}

}  // namespace
}  // namespace vex
