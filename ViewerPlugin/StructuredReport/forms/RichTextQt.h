#pragma once
// The section editors' documents and the stored rich text: paragraphs with alignment, runs in
// bold, italic and underline, as the RTF codec keeps them.

#include <QTextDocument>

#include "ViewerPlugin/core/Rtf.h"

namespace vex {

TRtfDocument FromQTextDocument(const QTextDocument& document);
void ToQTextDocument(const TRtfDocument& rtf, QTextDocument& document);

}  // namespace vex
