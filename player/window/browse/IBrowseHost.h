#pragma once
// What the recordings browser needs of the main dialog and its current playback engine. The
// main dialog implements it; every call comes on the user-interface thread.
class CRecSegmentIndex;
class CRecTimeSeeker;

class IBrowseHost {
public:
    virtual ~IBrowseHost() = default;
    // A playback engine exists (a recording has been opened and not stopped).
    virtual bool HasEngine() = 0;
    // The engine's reader runs (false after the end of a failed open or a closed source).
    virtual bool IsEngineRunning() = 0;
    // Opens the recording of an engine that no longer runs again (its seeker and index stay).
    virtual void RestartEngine() = 0;
    // Starts the GPS track afresh after a seek.
    virtual void ResetTrackState() = 0;
    // The engine's time seeker and segment index; null without an engine or before they exist.
    virtual CRecTimeSeeker* TimeSeeker() = 0;
    virtual CRecSegmentIndex* SegmentIndex() = 0;
};
