#pragma once
// Message boxes that any thread may ask. The box is shown on the
// user-interface thread (through the call gate) and the asking thread blocks
// until it is answered. A box without a caption of its own carries the
// program's name. Tests install an answerer in place of the real boxes.
// No Qt in this header.
//
// The real boxes are widgets: they come with the platform's widget part
// (library vistrel_platform_widgets), which a program with windows links.
// Code that only asks (the engine, the card tools) links the core alone.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class BoxButtons { Ok, OkCancel, YesNo };
enum class BoxIcon { None, Information, Warning, Error };
// The numbers are the dialog result codes the program's windows use.
enum class BoxAnswer { Ok = 1, Cancel = 2, Yes = 6, No = 7 };

struct BoxRequest {
    std::string text;     // UTF-8
    std::string caption;  // the caption shown (the default already filled in)
    BoxButtons buttons = BoxButtons::Ok;
    BoxIcon icon = BoxIcon::None;
    bool askedFromUiThread = false;
};

// Shows the box and returns the button pressed. Closing a box without a
// choice (Escape) counts as OK, Cancel or No by its buttons; so does a box
// that cannot be shown because the program has no user interface.
BoxAnswer AskMessageBox(const std::string& text, BoxButtons buttons = BoxButtons::Ok, BoxIcon icon = BoxIcon::None,
                        const std::string& caption = {});

// What a box closed without a choice means: OK, Cancel or No.
BoxAnswer CautiousBoxAnswer(BoxButtons buttons);

// Shows a real box on the user-interface thread; empty when it cannot (no
// widget application). While the box is on screen `*shownBox` holds it (a
// QObject with the slot done(int)), so that a dismissal can end it.
// Installed by the widget part; none installed, or none shown, the question
// goes to the error output and is answered cautiously.
using BoxPresenter = std::optional<BoxAnswer> (*)(const BoxRequest&, void** shownBox);
void SetBoxPresenter(BoxPresenter present);

// Lets the user-interface thread take back a question that a worker asks:
// Dismiss closes the box if it is on screen, or keeps it from being shown
// if it is not yet, and the asker gets the cautious answer (OK, Cancel, No).
// Used when the window the question is about goes away. One question at a
// time per token.
class BoxDismissal {
public:
    // User-interface thread only.
    void Dismiss();
    // True while the box of this token is on screen (the caller then runs
    // inside that box's own loop). User-interface thread only.
    bool Showing() const { return box_ != nullptr; }

private:
    friend BoxAnswer AskMessageBox(const std::string&, BoxButtons, BoxIcon, const std::string&, BoxDismissal*);
    bool dismissed_ = false;
    void* box_ = nullptr;
};

// AskMessageBox that `dismissal` can take back (see BoxDismissal).
BoxAnswer AskMessageBox(const std::string& text, BoxButtons buttons, BoxIcon icon, const std::string& caption,
                        BoxDismissal* dismissal);

// The program is ending (a signal, the session's end): from now on no box is
// shown and every question, on any thread, gets the cautious answer at once
// (written to the error output); a box on screen is closed the same way. There
// is no way back. Any thread; the boxes on screen are closed on the
// user-interface thread before it returns.
void EndAllBoxes();
bool BoxesEnded();

// The caption of boxes that are asked without one; "Vistrel" unless set.
void SetDefaultBoxCaption(const std::string& caption);
std::string DefaultBoxCaption();

// Replaces the real boxes: the answerer is called on the user-interface
// thread, exactly where the box would have been shown. An empty function
// brings the real boxes back.
using BoxAnswerer = std::function<BoxAnswer(const BoxRequest&)>;
void SetBoxAnswerer(BoxAnswerer answerer);

// Test double: answers boxes from a script and keeps what was asked.
// Installs itself for its lifetime. When the script runs out it gives the
// cautious answer: OK, Cancel or No.
class ScriptedBoxAnswerer {
public:
    explicit ScriptedBoxAnswerer(std::vector<BoxAnswer> answers = {});
    ~ScriptedBoxAnswerer();
    ScriptedBoxAnswerer(const ScriptedBoxAnswerer&) = delete;
    ScriptedBoxAnswerer& operator=(const ScriptedBoxAnswerer&) = delete;

    void Push(BoxAnswer answer);
    std::vector<BoxRequest> Asked() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace platform
