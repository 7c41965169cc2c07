#include "platform/MessageBox.h"

#include <cstdio>
#include <deque>
#include <mutex>

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include "platform/CallGate.h"
#include "platform/DispatchingWait.h"

namespace platform {

namespace {

struct BoxSettings {
    std::mutex lock;
    std::string caption = "Vistrel";
    BoxAnswerer answerer;
};

BoxSettings& Settings()
{
    static BoxSettings settings;
    return settings;
}

// What a box that was closed without a choice, or could not be shown, means.
BoxAnswer CautiousAnswer(BoxButtons buttons)
{
    switch (buttons) {
    case BoxButtons::OkCancel:
        return BoxAnswer::Cancel;
    case BoxButtons::YesNo:
        return BoxAnswer::No;
    case BoxButtons::Ok:
        break;
    }
    return BoxAnswer::Ok;
}

BoxAnswer ShowBox(const BoxRequest& request, void** shownBox)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
        return CautiousAnswer(request.buttons);
    }
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (request.icon) {
    case BoxIcon::Information:
        icon = QMessageBox::Information;
        break;
    case BoxIcon::Warning:
        icon = QMessageBox::Warning;
        break;
    case BoxIcon::Error:
        icon = QMessageBox::Critical;
        break;
    case BoxIcon::None:
        break;
    }
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    if (request.buttons == BoxButtons::OkCancel)
        buttons = QMessageBox::Ok | QMessageBox::Cancel;
    else if (request.buttons == BoxButtons::YesNo)
        buttons = QMessageBox::Yes | QMessageBox::No;

    QMessageBox box(icon, QString::fromStdString(request.caption), QString::fromStdString(request.text), buttons);
    box.setWindowModality(Qt::ApplicationModal);
    *shownBox = &box;
    const int result = box.exec();
    *shownBox = nullptr;
    switch (result) {
    case QMessageBox::Ok:
        return BoxAnswer::Ok;
    case QMessageBox::Cancel:
        return BoxAnswer::Cancel;
    case QMessageBox::Yes:
        return BoxAnswer::Yes;
    case QMessageBox::No:
        return BoxAnswer::No;
    default:
        return CautiousAnswer(request.buttons);
    }
}

} // namespace

BoxAnswer AskMessageBox(const std::string& text, BoxButtons buttons, BoxIcon icon, const std::string& caption)
{
    return AskMessageBox(text, buttons, icon, caption, nullptr);
}

void BoxDismissal::Dismiss()
{
    dismissed_ = true;
    if (box_)
        static_cast<QMessageBox*>(box_)->done(-1); // no button: the cautious answer
}

BoxAnswer AskMessageBox(const std::string& text, BoxButtons buttons, BoxIcon icon, const std::string& caption,
                        BoxDismissal* dismissal)
{
    BoxRequest request;
    request.text = text;
    request.caption = caption.empty() ? DefaultBoxCaption() : caption;
    request.buttons = buttons;
    request.icon = icon;
    request.askedFromUiThread = IsUiThread();

    BoxAnswer answer = CautiousAnswer(buttons);
    RunOnUiThread([&] {
        BoxAnswerer answerer;
        {
            std::lock_guard guard(Settings().lock);
            answerer = Settings().answerer;
        }
        if (dismissal && dismissal->dismissed_)
            return;
        void* unused = nullptr;
        answer = answerer ? answerer(request) : ShowBox(request, dismissal ? &dismissal->box_ : &unused);
        if (dismissal && dismissal->dismissed_)
            answer = CautiousAnswer(buttons);
    });
    return answer;
}

void SetDefaultBoxCaption(const std::string& caption)
{
    std::lock_guard guard(Settings().lock);
    Settings().caption = caption;
}

std::string DefaultBoxCaption()
{
    std::lock_guard guard(Settings().lock);
    return Settings().caption;
}

void SetBoxAnswerer(BoxAnswerer answerer)
{
    std::lock_guard guard(Settings().lock);
    Settings().answerer = std::move(answerer);
}

struct ScriptedBoxAnswerer::State {
    mutable std::mutex lock;
    std::deque<BoxAnswer> answers;
    std::vector<BoxRequest> asked;
};

ScriptedBoxAnswerer::ScriptedBoxAnswerer(std::vector<BoxAnswer> answers) : state_(std::make_shared<State>())
{
    state_->answers.assign(answers.begin(), answers.end());
    SetBoxAnswerer([state = state_](const BoxRequest& request) {
        std::lock_guard guard(state->lock);
        state->asked.push_back(request);
        if (state->answers.empty())
            return CautiousAnswer(request.buttons);
        const BoxAnswer answer = state->answers.front();
        state->answers.pop_front();
        return answer;
    });
}

ScriptedBoxAnswerer::~ScriptedBoxAnswerer()
{
    SetBoxAnswerer({});
}

void ScriptedBoxAnswerer::Push(BoxAnswer answer)
{
    std::lock_guard guard(state_->lock);
    state_->answers.push_back(answer);
}

std::vector<BoxRequest> ScriptedBoxAnswerer::Asked() const
{
    std::lock_guard guard(state_->lock);
    return state_->asked;
}

} // namespace platform
