#pragma once
// A single-line edit that only lets the user type a number (the calibration length dialog uses
// it). The typing rules live in TNumEditFilter; this line edit feeds it every typed character
// with the current text and selection and shows what it gives back. Pasting is held to the same
// rule (a number within the bounds), drops are not accepted, and reading the value never throws.

#include "ViewerPlugin/view/pane/NumEditFilter.h"

#include <QLineEdit>

#include <optional>

namespace vex {

class TNumEdit : public QLineEdit {
public:
    explicit TNumEdit(QWidget* parent = nullptr);

    bool AllowDec() const { return filter_.AllowDec; }
    void SetAllowDec(bool on) { filter_.AllowDec = on; }
    bool AllowNeg() const { return filter_.AllowNeg; }
    void SetAllowNeg(bool on) { filter_.AllowNeg = on; }
    double MaxValue() const { return filter_.MaxValue(); }
    void SetMaxValue(double value);
    double MinValue() const { return filter_.MinValue(); }
    void SetMinValue(double value);

    // The text as a number; nothing when it is not one.
    std::optional<double> eValue() const;
    void SetEValue(double value);
    int32_t iValue() const;
    void SetIValue(int32_t value);

    // Pastes text when the result is a number the keys could have typed; else nothing changes.
    void PasteChecked(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    // Copies the line edit's text and selection into the filter, and back.
    void Pull() const;
    void Push();
    void TypeCharacters(const QString& typed);

    mutable TNumEditFilter filter_;
};

}  // namespace vex
