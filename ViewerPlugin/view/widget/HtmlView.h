#pragma once
// The pane's document viewer for HTML reports: a QTextBrowser that never fetches anything. A
// report comes from the archive; an image, style sheet or link target named in it must not make
// the viewer read a local file or reach the network, so every resource request gets nothing and
// a clicked link navigates nowhere.

#include <QTextBrowser>

namespace vex {

class THtmlBrowser : public QTextBrowser {
public:
    explicit THtmlBrowser(QWidget* parent = nullptr);

    // How many resources the document asked for (all refused); tests read it.
    int RefusedResources() const { return refused_; }

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    int refused_ = 0;
};

}  // namespace vex
