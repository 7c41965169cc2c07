#include "platform/MessageBox.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>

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

std::atomic<BoxPresenter> g_presenter{nullptr};

// Without the widget part, or without a widget application, there is no box
// to show: the question goes to the error output and the cautious answer
// stands.
BoxAnswer ShowBox(const BoxRequest& request)
{
    if (const BoxPresenter present = g_presenter.load())
        if (const std::optional<BoxAnswer> answer = present(request))
            return *answer;
    std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
    return CautiousBoxAnswer(request.buttons);
}

} // namespace

BoxAnswer AskMessageBox(const std::string& text, BoxButtons buttons, BoxIcon icon, const std::string& caption)
{
    BoxRequest request;
    request.text = text;
    request.caption = caption.empty() ? DefaultBoxCaption() : caption;
    request.buttons = buttons;
    request.icon = icon;
    request.askedFromUiThread = IsUiThread();

    BoxAnswer answer = CautiousBoxAnswer(buttons);
    RunOnUiThread([&] {
        BoxAnswerer answerer;
        {
            std::lock_guard guard(Settings().lock);
            answerer = Settings().answerer;
        }
        answer = answerer ? answerer(request) : ShowBox(request);
    });
    return answer;
}

BoxAnswer CautiousBoxAnswer(BoxButtons buttons)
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

void SetBoxPresenter(BoxPresenter present)
{
    g_presenter.store(present);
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
            return CautiousBoxAnswer(request.buttons);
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
