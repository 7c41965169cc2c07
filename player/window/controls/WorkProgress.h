#pragma once
// Work that may take long, run off the user-interface thread with a way to stop it: opening a
// recording from a damaged card (whose bad stretches are read block by block), or any other
// step that reads for a time nobody can tell beforehand.
//
// Threads:
// - RunWithProgress is called on the user-interface thread and returns there once the work has
//   returned; the caller goes on as if it had done the work itself, with the work's results.
// - The work runs on a thread of its own. It tells how far it has got (SetProgress) and asks
//   whether to stop (StopRequested) through the WorkControl it is given, from its own thread.
//   It reaches the progress window only by posted calls (platform/).
// - For the first SHOW_AFTER_MS the user-interface thread waits with a dispatching wait: it
//   keeps painting and serving the call gate (a question the work asks is shown), user input
//   is held back. Work that takes longer gets a small modal window with the title, a progress
//   bar, a line of text and a Stop button. That window's own loop takes input (Stop, Escape and
//   closing it all ask the work to stop) and runs other windows' posted messages and timers, so
//   the caller must not let those re-enter what waits (IsWorkRunning tells that it waits).
// - Once stop is asked, the call still waits for the work to return: the work looks at
//   StopRequested often and returns soon after.
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/MessageWindow.h"

class QDialog;
class QWidget;

class WorkControl {
public:
    // The work's own thread. `done` of `total` (total 0: unknown, the bar only moves).
    void SetProgress(std::uint64_t done, std::uint64_t total);
    // Any thread.
    bool StopRequested() const { return m_stop.load(); }
    void RequestStop() { m_stop.store(true); }

private:
    friend class WorkRun;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    platform::WindowHandle m_window;  // the progress window while it is shown
    QDialog* m_dialog = nullptr;      // that window, reached only by calls posted to it
    bool m_finished = false;          // the work has returned
    int m_lastShown = -1;             // the last progress posted (per mille), or -1
};

struct WorkTexts {
    QString title;     // the window's title, e.g. what is being opened
    QString progress;  // the line under the bar; %1 is the count done
    QString stop;      // the Stop button
};

// Runs `work` on a worker thread as described above. True when it ran to its end without a stop
// being asked, false when the user (or the program's end) asked it to stop.
bool RunWithProgress(QWidget* owner, const WorkTexts& texts, const std::function<void(WorkControl&)>& work);

// True on the user-interface thread while a RunWithProgress waits there (for code that the
// progress window's loop could otherwise re-enter).
bool IsWorkRunning();
// User-interface thread: asks every work that RunWithProgress waits for to stop, as its Stop
// button does (the program is ending); no window is shown for it any more.
void StopAllWork();

// How long work runs before its window is shown.
inline constexpr std::uint32_t WORK_SHOW_AFTER_MS = 500;
