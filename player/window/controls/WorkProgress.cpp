#include "WorkProgress.h"

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <thread>
#include <vector>

#include "platform/DispatchingWait.h"
#include "platform/Event.h"

namespace {

int g_running = 0;                       // user-interface thread only
std::vector<WorkControl*> g_controls;  // of the runs waiting, innermost last; likewise

// The modal window of work that runs long: a bar, a line and Stop. Closing it asks to stop too.
class WorkWindow : public QDialog, public platform::MessageWindow {
public:
    WorkWindow(QWidget* owner, const WorkTexts& texts, WorkControl& control)
        : QDialog(owner), m_texts(texts), m_control(control) {
        setWindowTitle(texts.title);
        setModal(true);
        auto* layout = new QVBoxLayout(this);
        m_bar = new QProgressBar(this);
        m_bar->setRange(0, 0);
        m_bar->setTextVisible(false);
        m_line = new QLabel(this);
        m_stop = new QPushButton(texts.stop, this);
        layout->addWidget(m_bar);
        layout->addWidget(m_line);
        layout->addWidget(m_stop, 0, Qt::AlignRight);
        setMinimumWidth(360);
        connect(m_stop, &QPushButton::clicked, this, [this] { AskToStop(); });
    }
    ~WorkWindow() override { DetachMessages(); }

    void Show(std::uint64_t done, std::uint64_t total) {
        if (total > 0) {
            m_bar->setRange(0, 1000);
            m_bar->setValue(static_cast<int>(std::min<std::uint64_t>(done, total) * 1000 / total));
        }
        m_line->setText(m_texts.progress.arg(static_cast<qulonglong>(done)));
    }
    void AskToStop() {
        m_control.RequestStop();
        m_stop->setEnabled(false);
    }

    void reject() override {
        // Escape, the close box, the program's end: the work is asked to stop, and the caller
        // waits for it without this window.
        AskToStop();
        QDialog::reject();
    }

protected:
    platform::LResult WindowProc(platform::MessageId, platform::WParam, platform::LParam) override { return 0; }

private:
    WorkTexts m_texts;
    WorkControl& m_control;
    QProgressBar* m_bar = nullptr;
    QLabel* m_line = nullptr;
    QPushButton* m_stop = nullptr;
};

}  // namespace

// Reaches the private state of WorkControl for RunWithProgress.
class WorkRun {
public:
    // The work has returned: the window, if shown, closes when its loop comes to it.
    static void Finish(WorkControl& control) {
        std::lock_guard lock(control.m_lock);
        control.m_finished = true;
        if (QDialog* dialog = control.m_dialog) control.m_window.PostCall([dialog] { dialog->accept(); });
    }
    // Registers the shown window; false when the work has returned already.
    static bool Attach(WorkControl& control, WorkWindow& window) {
        std::lock_guard lock(control.m_lock);
        if (control.m_finished) return false;
        control.m_window = window.Handle();
        control.m_dialog = &window;
        return true;
    }
    static void Detach(WorkControl& control) {
        std::lock_guard lock(control.m_lock);
        control.m_window = {};
        control.m_dialog = nullptr;
    }
    static void Show(WorkControl& control, std::uint64_t done, std::uint64_t total) {
        // Per mille of the total, or the count itself when there is none: a post only when
        // what the window shows changes.
        const int shown = total > 0 ? static_cast<int>(std::min<std::uint64_t>(done, total) * 1000 / total)
                                    : static_cast<int>(std::min<std::uint64_t>(done, INT32_MAX));
        std::lock_guard lock(control.m_lock);
        if (!control.m_dialog || shown == control.m_lastShown) return;
        control.m_lastShown = shown;
        auto* window = static_cast<WorkWindow*>(control.m_dialog);
        control.m_window.PostCall([window, done, total] { window->Show(done, total); });
    }
};

void WorkControl::SetProgress(std::uint64_t done, std::uint64_t total) { WorkRun::Show(*this, done, total); }

bool IsWorkRunning() { return g_running > 0; }

void StopAllWork() {
    for (WorkControl* control : g_controls) control->RequestStop();
}

bool RunWithProgress(QWidget* owner, const WorkTexts& texts, const std::function<void(WorkControl&)>& work) {
    WorkControl control;
    platform::Event done(platform::Event::ResetMode::Manual, false);
    ++g_running;
    g_controls.push_back(&control);
    std::thread worker([&] {
        work(control);
        WorkRun::Finish(control);
        done.Set();
    });
    if (!platform::DispatchingWait(done, WORK_SHOW_AFTER_MS) && !control.StopRequested()) {
        WorkWindow window(owner, texts, control);
        window.Show(0, 0);
        if (WorkRun::Attach(control, window)) {
            window.exec();
            WorkRun::Detach(control);
        }
    }
    // Returned, or asked to stop by closing the window: it returns soon.
    platform::DispatchingWait(done);
    worker.join();
    g_controls.pop_back();
    --g_running;
    return !control.StopRequested();
}
