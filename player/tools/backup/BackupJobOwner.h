#pragma once
// What a backup job needs of the playback it belongs to, and what it tells its window.
//
// IBackupJobOwner is implemented by whoever owns the job (the main window, through the
// engine that plays the recording; tests with a fake): it pauses and resumes playback around an
// AVI export and gives the picture standard and frame rate the player settled on, which the
// export uses only when the range's own blocks name none. Called on the job thread.
//
// IBackupView is the job's window (the backup dialog). The job calls it on the user-interface
// thread only, through the call gate, so the window needs no lock of its own.
#include <cstdint>
#include <string>

class CEngineState;

class IBackupJobOwner {
public:
    virtual ~IBackupJobOwner() = default;
    virtual bool IsPlaybackPaused() = 0;
    // Flips playback between paused and playing.
    virtual void TogglePlaybackPause() = 0;
    // The video mode (10 NTSC, 14 PAL) and frame rate the player uses for the recording.
    virtual std::int32_t PlayerVideoMode() = 0;
    virtual double PlayerStreamFps() = 0;
};

// The owner over a playback engine's shared state; the engine outlives the job it owns.
class CEngineBackupOwner : public IBackupJobOwner {
public:
    explicit CEngineBackupOwner(CEngineState& engine) : m_engine(engine) {}
    bool IsPlaybackPaused() override;
    void TogglePlaybackPause() override;
    std::int32_t PlayerVideoMode() override;
    double PlayerStreamFps() override;

private:
    CEngineState& m_engine;
};

class IBackupView {
public:
    virtual ~IBackupView() = default;
    // Shows the window (the first time with the ring's recorded range, UTC seconds).
    virtual void ShowView(std::int32_t rangeStart, std::int32_t rangeEnd) = 0;
    // A job started (true) or ended (false).
    virtual void SetBackupState(bool running) = 0;
    // Percent done, 0..100.
    virtual void SetProgress(int percent) = 0;
};
