#include "platform/qt/QtNotifier.h"

#include <QMessageBox>

namespace vex::platform {

void TQtNotifier::ShowNotice(const TNotice& notice) {
    QMessageBox::Icon icon = QMessageBox::Information;
    if (notice.Kind == TNoticeKind::Warning) icon = QMessageBox::Warning;
    if (notice.Kind == TNoticeKind::Error) icon = QMessageBox::Critical;
    QMessageBox box(icon, QString::fromStdString(notice.Title.empty() ? std::string("Notice") : notice.Title),
                    QString::fromStdString(notice.Text), QMessageBox::Ok, parent_.data());
    box.setObjectName("vexNotice");
    box.exec();
}

}  // namespace vex::platform
