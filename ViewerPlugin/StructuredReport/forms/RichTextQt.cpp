/*
 * Converts between a Qt text document and the codec's paragraphs and runs in both directions. Only
 * horizontal alignment, bold, italic, underline and soft line breaks survive; every other
 * character format is dropped on the way out.
 */
#include "ViewerPlugin/StructuredReport/forms/RichTextQt.h"

#include <QFont>
#include <QTextBlock>
#include <QTextCursor>

namespace vex {

TRtfDocument FromQTextDocument(const QTextDocument& document) {
    TRtfDocument out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        TRtfParagraph p;
        // Only center and right are picked out; left or justified blocks keep the paragraph's
        // default alignment.
        const Qt::Alignment align = block.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
        if (align & Qt::AlignHCenter) p.Align = TRtfAlign::Center;
        else if (align & Qt::AlignRight) p.Align = TRtfAlign::Right;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            QString text = fragment.text();
            // Soft line breaks inside a block are stored as '\n' in the run text and turned back
            // on load, so they stay inside one paragraph.
            text.replace(QChar::LineSeparator, QLatin1Char('\n'));
            const QTextCharFormat f = fragment.charFormat();
            TRtfRun run{text.toStdString(), f.fontWeight() >= QFont::Bold, f.fontItalic(), f.fontUnderline()};
            // Qt splits fragments on any format difference, such as font or colour; fragments
            // equal in the three kept flags merge, so bold text in two fonts becomes one bold run.
            if (!p.Runs.empty() && p.Runs.back().Bold == run.Bold && p.Runs.back().Italic == run.Italic &&
                p.Runs.back().Underline == run.Underline)
                p.Runs.back().Text += run.Text;
            else
                p.Runs.push_back(std::move(run));
        }
        out.Paragraphs.push_back(std::move(p));
    }
    return out;
}

void ToQTextDocument(const TRtfDocument& rtf, QTextDocument& document) {
    document.clear();
    QTextCursor cursor(&document);
    bool first = true;
    for (const TRtfParagraph& p : rtf.Paragraphs) {
        QTextBlockFormat block;
        block.setAlignment(p.Align == TRtfAlign::Center  ? Qt::AlignHCenter
                           : p.Align == TRtfAlign::Right ? Qt::AlignRight
                                                         : Qt::AlignLeft);
        // A cleared document still holds one empty block, so the first paragraph takes that
        // block's format instead of inserting a new one; otherwise an empty paragraph would lead
        // the text.
        if (first) cursor.setBlockFormat(block);
        else cursor.insertBlock(block);
        first = false;
        for (const TRtfRun& run : p.Runs) {
            QTextCharFormat f;
            f.setFontWeight(run.Bold ? QFont::Bold : QFont::Normal);
            f.setFontItalic(run.Italic);
            f.setFontUnderline(run.Underline);
            QString text = QString::fromStdString(run.Text);
            text.replace(QLatin1Char('\n'), QChar::LineSeparator);
            cursor.insertText(text, f);
        }
    }
}

}  // namespace vex
