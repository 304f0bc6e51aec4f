/*
 * Sets up a browser that follows no links, and a resource hook that counts each request and
 * returns nothing.
 */
#include "ViewerPlugin/view/widget/HtmlView.h"

namespace vex {

THtmlBrowser::THtmlBrowser(QWidget* parent) : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
}

QVariant THtmlBrowser::loadResource(int, const QUrl&) {
    ++refused_;
    return {};
}

}  // namespace vex
