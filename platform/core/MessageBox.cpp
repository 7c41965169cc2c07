/*
 * Puts a question to the user from whichever thread asks, and returns a cautious answer when no
 * box can be shown. AskMessageBox fills in the request on the asking thread and moves to the
 * user-interface thread, where an installed answerer replies in place of the real box; otherwise
 * the presenter shows it. BoxDismissal ends one box and EndAllBoxes ends those on screen and
 * refuses later ones, both by way of the stored box pointers.
 */
#include "platform/MessageBox.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>

#include <QMetaObject>
#include <QObject>

#include "platform/CallGate.h"
#include "platform/DispatchingWait.h"

namespace platform {

namespace {

// The lock guards both the caption and the answerer, which can be set and read from different
// threads.
struct BoxSettings {
    std::mutex lock;
    std::string caption = "Vistrel";
    BoxAnswerer answerer;
};

BoxSettings& Settings() {
    static BoxSettings settings;
    return settings;
}

std::atomic<BoxPresenter> g_presenter{nullptr};
std::atomic<bool> g_boxesEnded{false};
// Where each box on screen is kept while it is shown (user-interface thread only).
std::vector<void**> g_shownBoxes;

// Ends a box on screen with no button: its asker gets the cautious answer.
void CloseShownBox(void* box) {
    // A null pointer means nothing is on screen at that place. The direct connection runs the call
    // on the current thread, so the caller has to be on the user-interface thread.
    if (box) QMetaObject::invokeMethod(static_cast<QObject*>(box), "done", Qt::DirectConnection, Q_ARG(int, -1));
}

// Without the widget part, or without a widget application, there is no box
// to show: the question goes to the error output and the cautious answer
// stands.
BoxAnswer ShowBox(const BoxRequest& request, void** shownBox) {
    // A presenter that returns no value could not show the box, and the question falls through to
    // the error output.
    if (const BoxPresenter present = g_presenter.load())
        if (const std::optional<BoxAnswer> answer = present(request, shownBox)) return *answer;
    std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
    return CautiousBoxAnswer(request.buttons);
}

}  // namespace

BoxAnswer AskMessageBox(const std::string& text, BoxButtons buttons, BoxIcon icon, const std::string& caption) {
    return AskMessageBox(text, buttons, icon, caption, nullptr);
}

void BoxDismissal::Dismiss() {
    // The flag is set before the box is closed, so a question still on its way to the
    // user-interface thread finds it and shows nothing.
    dismissed_ = true;
    // The box is a dialog of the widget part; ending it with no button gives the cautious answer.
    CloseShownBox(box_);
}

BoxAnswer AskMessageBox(const std::string& text, BoxButtons buttons, BoxIcon icon, const std::string& caption,
                        BoxDismissal* dismissal) {
    BoxRequest request;
    request.text = text;
    request.caption = caption.empty() ? DefaultBoxCaption() : caption;
    request.buttons = buttons;
    request.icon = icon;
    request.askedFromUiThread = IsUiThread();

    // Starting from the cautious answer means that each early return inside the call below leaves
    // a valid result.
    BoxAnswer answer = CautiousBoxAnswer(buttons);
    const auto unanswered = [&] {
        std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
        return answer;
    };
    if (g_boxesEnded.load()) return unanswered();
    RunOnUiThread([&] {
        BoxAnswerer answerer;
        {
            // The answerer is copied and the lock released before it is called, so it may itself
            // use the caption or answerer functions without locking the same mutex twice.
            std::lock_guard guard(Settings().lock);
            answerer = Settings().answerer;
        }
        if (dismissal && dismissal->dismissed_) return;
        // Checked again because EndAllBoxes may have run while this call was waiting for its turn.
        if (g_boxesEnded.load()) {
            unanswered();
            return;
        }
        // Without a dismissal the box pointer still needs a place, so that EndAllBoxes can reach
        // this box too.
        void* unused = nullptr;
        void** shown = dismissal ? &dismissal->box_ : &unused;
        g_shownBoxes.push_back(shown);
        answer = answerer ? answerer(request) : ShowBox(request, shown);
        // Boxes can nest, so the entry is looked up by its address and not assumed to be the last
        // one.
        g_shownBoxes.erase(std::find(g_shownBoxes.begin(), g_shownBoxes.end(), shown));
        // A dismissal or a general end overrides whatever the box returned.
        if ((dismissal && dismissal->dismissed_) || g_boxesEnded.load()) answer = CautiousBoxAnswer(buttons);
    });
    return answer;
}

BoxAnswer CautiousBoxAnswer(BoxButtons buttons) {
    switch (buttons) {
    case BoxButtons::OkCancel: return BoxAnswer::Cancel;
    case BoxButtons::YesNo: return BoxAnswer::No;
    case BoxButtons::Ok: break;
    }
    return BoxAnswer::Ok;
}

void SetBoxPresenter(BoxPresenter present) { g_presenter.store(present); }

void EndAllBoxes() {
    // The flag goes up before the boxes are closed, so a question asked in between is refused and
    // not shown after the sweep.
    g_boxesEnded.store(true);
    RunOnUiThread([] {
        // Closing a box can run code that changes the list, so the loop walks a copy.
        for (void** shown : std::vector<void**>(g_shownBoxes)) CloseShownBox(*shown);
    });
}

bool BoxesEnded() { return g_boxesEnded.load(); }

void SetDefaultBoxCaption(const std::string& caption) {
    std::lock_guard guard(Settings().lock);
    Settings().caption = caption;
}

std::string DefaultBoxCaption() {
    std::lock_guard guard(Settings().lock);
    return Settings().caption;
}

void SetBoxAnswerer(BoxAnswerer answerer) {
    std::lock_guard guard(Settings().lock);
    Settings().answerer = std::move(answerer);
}

// Shared with the installed answerer, so a copy of it still in use by AskMessageBox keeps this
// state alive after the ScriptedBoxAnswerer is gone.
struct ScriptedBoxAnswerer::State {
    mutable std::mutex lock;
    std::deque<BoxAnswer> answers;
    std::vector<BoxRequest> asked;
};

ScriptedBoxAnswerer::ScriptedBoxAnswerer(std::vector<BoxAnswer> answers) : state_(std::make_shared<State>()) {
    state_->answers.assign(answers.begin(), answers.end());
    SetBoxAnswerer([state = state_](const BoxRequest& request) {
        std::lock_guard guard(state->lock);
        state->asked.push_back(request);
        // Once the script runs out, further questions get the cautious answer; they are still
        // recorded.
        if (state->answers.empty()) return CautiousBoxAnswer(request.buttons);
        const BoxAnswer answer = state->answers.front();
        state->answers.pop_front();
        return answer;
    });
}

ScriptedBoxAnswerer::~ScriptedBoxAnswerer() { SetBoxAnswerer({}); }

void ScriptedBoxAnswerer::Push(BoxAnswer answer) {
    std::lock_guard guard(state_->lock);
    state_->answers.push_back(answer);
}

std::vector<BoxRequest> ScriptedBoxAnswerer::Asked() const {
    std::lock_guard guard(state_->lock);
    return state_->asked;
}

}  // namespace platform
