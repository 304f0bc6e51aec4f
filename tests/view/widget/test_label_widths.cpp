// The pane's corner labels in the widget: each is as wide as its text is in the font it is painted
// in, so wide glyphs (W, M, Cyrillic, CJK, Thai) are not cut; and the fonts the install adds cover
// the scripts of patients' names.

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QImage>
#include <QPainter>

#include <string>

#include "ViewerPlugin/view/pane/Label3D.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "ViewerPlugin/view/widget/PainterCanvas.h"
#include "ViewerPlugin/view/widget/PaneWidget.h"
#include "tests/view/widget/WidgetTestSupport.h"

using namespace vex;

namespace {

// The first column right of every inked pixel of the text drawn unbounded from x = 0 with the
// font, by the canvas's plain text call (not the label's layout).
int InkRight(const std::string& text, const TCanvasFont& font) {
    QImage image(4000, 200, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        TPainterCanvas canvas(painter);
        canvas.Font = font;
        canvas.Font.Color = clWhite;
        canvas.Brush.Style = TBrushStyle::Clear;
        canvas.TextOut(0, 10, text);
    }
    int right = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) > 0) right = std::max(right, x + 1);
    return right;
}

}  // namespace

TEST(LabelWidths, EveryCornerLabelHoldsItsWholeTextWhateverTheGlyphs) {
    test::App();
    TdView pane;
    TdViewWidget widget(pane);
    widget.resize(900, 700);
    widget.SyncFromModel();
    const std::string captions[] = {
        "ID: VEXDEMO",
        "WWWWWWWWWWWW",
        "MMMMMMMMMM",
        "\xD0\x9B\xD1\x8E\xD0\xBA\xD1\x81\xD0\xB5\xD0\xBC\xD0\xB1\xD1\x83\xD1\x80\xD0\xB3",  // Люксембург
        "\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E",                                  // 山田^太郎
        "\xE3\x82\x84\xE3\x81\xBE\xE3\x81\xA0^\xE3\x81\x9F\xE3\x82\x8D\xE3\x81\x86",          // やまだ^たろう
        "\xE0\xB8\xAA\xE0\xB8\xA1\xE0\xB8\x8A\xE0\xB8\xB2\xE0\xB8\xA2",                      // สมชาย
        "iiiiiiii",
    };
    TLabel3D* const labels[] = {&pane.LeftTopLabel1, &pane.RightTopLabel1, &pane.LeftBottomLabel4,
                                &pane.RightBottomLabel3};
    for (const std::string& caption : captions) {
        for (TLabel3D* label : labels) {
            label->Caption = caption;
            label->AutoSize = true;
        }
        pane.LayoutOverlayLabels();
        for (TLabel3D* label : labels) {
            SCOPED_TRACE(label->Name + ": " + caption);
            const int ink = InkRight(caption, label->Font);
            ASSERT_GT(ink, 0);
            EXPECT_GE(label->Width, ink) << "the text is cut";
            // Not a fixed width per character: a narrow text gets a narrow label.
            EXPECT_LE(label->Width, ink + label->Font.Size + 4);
            EXPECT_GT(label->Height, 0);
        }
        // The right-hand labels keep their right margin with the text's own width.
        EXPECT_EQ(pane.RightBottomLabel3.Left + pane.RightBottomLabel3.Width, pane.BgrPanel.Width - 8);
    }
}

TEST(LabelWidths, InstalledFontsCoverCjkAndThaiNames) {
    test::App();
    for (const QFontDatabase::WritingSystem system :
         {QFontDatabase::SimplifiedChinese, QFontDatabase::Japanese, QFontDatabase::Korean, QFontDatabase::Thai,
          QFontDatabase::Cyrillic}) {
        EXPECT_FALSE(QFontDatabase::families(system).isEmpty())
            << QFontDatabase::writingSystemName(system).toStdString() << ": no installed font";
    }
}
