// An image the downloads gave up: its pane says it is not available and why, and the manager
// asks no worker for it; the other panes of the unit load or wait as before, and the image shows
// once it arrives after all.

#include <gtest/gtest.h>

#include "tests/transfer/ViewManagerFixture.h"
#include "tests/view/pane/PaneNoticeText.h"

namespace vex {
namespace {

using test::SeriesParams;

class ViewManagerGivenUp : public test::ViewManagerFixture {
protected:
    void GiveUp(const std::string& uid, const std::string& why) {
        for (int i = 0; i < TFailedImages::kLimit; ++i) Failed->NoteFailure(uid, why);
    }
};

TEST_F(ViewManagerGivenUp, ThePaneSaysNotAvailableWithTheReasonAndNoWorkerIsAskedForIt) {
    const std::string why = "The archive does not have it (HTTP 404).";
    SeriesParams p{.Series = SeriesUID(1), .Count = 4, .Cached = false};
    AddSeries(p);
    WriteCached(p, 0);
    Failed = std::make_shared<TFailedImages>();
    GiveUp(Sop(p.Series, 1), why);
    Failed->NoteFailure(Sop(p.Series, 2), "once only");  // failed, not given up
    Build();
    ASSERT_TRUE(vm_->SetActiveSeries(1, 0, 0, 0));
    vm_->CreateUnit(1, 4);
    EXPECT_TRUE(vm_->LoadImage(1, 0));
    EXPECT_EQ(Shown(1), Sop(p.Series, 0));
    // Pane 2 waits for the given-up image: it says so.
    EXPECT_TRUE(View(2).PictureAssigned);
    EXPECT_TRUE(View(2).FReadErrorShown);
    EXPECT_EQ(test::NoticeText(View(2)), "Image not available\n" + why + "\n");
    // Panes 3 and 4 wait for images still to come; only they ask for a worker, one each.
    EXPECT_EQ(Shown(3), "not in list");
    EXPECT_EQ(Shown(4), "not in list");
    EXPECT_FALSE(View(3).FReadErrorShown);
    EXPECT_EQ(ThreadRequests, 2);

    // The given-up image leads: no placeholder, no request.
    vm_->DeleteUnit(1);
    ThreadRequests = 0;
    EXPECT_FALSE(vm_->LoadImage(1, 1));
    EXPECT_TRUE(View(1).FReadErrorShown);
    EXPECT_EQ(test::NoticeText(View(1)), "Image not available\n" + why + "\n");
    EXPECT_EQ(ThreadRequests, 0);
    // Scrolling to an image that is on its way shows the loading placeholder again.
    EXPECT_FALSE(vm_->LoadImage(1, 2));
    EXPECT_EQ(Shown(1), "loading");
    EXPECT_FALSE(View(1).FReadErrorShown);
    EXPECT_EQ(ThreadRequests, 1);

    // It arrives after all (the user's own refresh): the image shows.
    WriteCached(p, 1);
    Failed->Forget(Sop(p.Series, 1));
    EXPECT_TRUE(vm_->LoadImage(1, 1));
    EXPECT_EQ(Shown(1), Sop(p.Series, 1));
    EXPECT_FALSE(View(1).FReadErrorShown);
}

}  // namespace
}  // namespace vex
