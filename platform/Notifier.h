#pragma once
// Messages to the user (the message boxes of the system) through an injectable notifier: the
// product installs one that shows Qt dialogs on the UI thread; tests install a recorder. Never
// call it off the UI thread: workers post to the UI dispatcher first.
//
// The interface is kept small; later needs (input dialogs, questions) add operations with a
// default so that existing notifiers keep working.

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace vex::platform {

enum class TNoticeKind { Information, Warning, Error };

struct TNotice {
    std::string Title;  // "Notice" unless the caller names one
    std::string Text;   // UTF-8
    TNoticeKind Kind = TNoticeKind::Information;
    bool operator==(const TNotice&) const = default;
};

// A line of text to ask for (the annotation dialog).
struct TTextQuestion {
    std::string Caption;
    std::string Prompt;
    std::string Value;      // offered, all of it selected
    int MaxLength = 0;      // characters the user may type; a longer offered text stays whole; 0 none
    bool AtPosition = false;
    int X = 0, Y = 0;       // the dialog's top-left corner on the screen when AtPosition
    bool operator==(const TTextQuestion&) const = default;
};

// A positive number to ask for (the calibration length); the answer is the text as typed.
struct TNumberQuestion {
    std::string Caption;
    std::string Prompt;
    std::string Value;
    double Min = 0.00001;
    double Max = 999999;
    bool operator==(const TNumberQuestion&) const = default;
};

class INotifier {
public:
    virtual ~INotifier() = default;
    // Shows a message and returns when the user has closed it.
    virtual void ShowNotice(const TNotice& notice) = 0;
    // Modal questions: true when the user confirmed, `value` then holds the answer; false
    // (value unchanged) when cancelled. A notifier that cannot ask cancels.
    virtual bool AskText(const TTextQuestion& question, std::string& value) {
        (void)question;
        (void)value;
        return false;
    }
    virtual bool AskNumber(const TNumberQuestion& question, std::string& value) {
        (void)question;
        (void)value;
        return false;
    }
    // Asks a question with Yes and No buttons and a warning icon; true for Yes. A notifier that
    // cannot ask shows the text and answers No, so nothing is done unasked.
    virtual bool AskYesNo(const TNotice& question) {
        ShowNotice(question);
        return false;
    }
};

// The notifier in force: the installed one, or one that writes each message to the debug output.
INotifier& Notifier();
// Installs a notifier (nullptr restores the default) and returns the one installed before.
INotifier* SetNotifier(INotifier* notifier);

// Shorthand: a "Notice" message box with `text`.
void ShowNotice(const std::string& text, TNoticeKind kind = TNoticeKind::Information);

// Shorthand: a "Notice" question; true for Yes.
bool AskYesNo(const std::string& text);

// Keeps every message shown and every question asked; answers questions from a script (a
// missing or empty entry cancels). For tests.
class TRecordingNotifier : public INotifier {
public:
    void ShowNotice(const TNotice& notice) override { Notices.push_back(notice); }
    bool AskText(const TTextQuestion& question, std::string& value) override {
        TextQuestions.push_back(question);
        return Answer(value);
    }
    bool AskNumber(const TNumberQuestion& question, std::string& value) override {
        NumberQuestions.push_back(question);
        return Answer(value);
    }
    std::vector<TNotice> Notices;
    std::vector<TTextQuestion> TextQuestions;
    std::vector<TNumberQuestion> NumberQuestions;
    std::deque<std::optional<std::string>> Answers;
    // Yes/No questions: their texts (also kept in Notices), answered from YesNoAnswers in order,
    // then with DefaultAnswer.
    bool AskYesNo(const TNotice& question) override {
        Notices.push_back(question);
        Questions.push_back(question.Text);
        if (YesNoAnswers.empty()) return DefaultAnswer;
        const bool answer = YesNoAnswers.front();
        YesNoAnswers.erase(YesNoAnswers.begin());
        return answer;
    }
    std::vector<std::string> Questions;
    std::vector<bool> YesNoAnswers;
    bool DefaultAnswer = true;

private:
    bool Answer(std::string& value) {
        if (Answers.empty()) return false;
        std::optional<std::string> a = std::move(Answers.front());
        Answers.pop_front();
        if (!a) return false;
        value = *a;
        return true;
    }
};

// Installs a notifier for a scope and puts the previous one back.
class TScopedNotifier {
public:
    explicit TScopedNotifier(INotifier& notifier) : previous_(SetNotifier(&notifier)) {}
    ~TScopedNotifier() { SetNotifier(previous_); }
    TScopedNotifier(const TScopedNotifier&) = delete;
    TScopedNotifier& operator=(const TScopedNotifier&) = delete;

private:
    INotifier* previous_;
};

}  // namespace vex::platform
