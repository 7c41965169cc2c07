// The GPS sentence reader of the web-map dialog. The dialog is never shown: what
// the rest of the program relies on is its reading of the recorder's RMC sentence
// once a second and the position, speed, course and fix state it keeps, which the
// status timer shows and hands to the map viewer. The page it would push those
// values to is a host that loads nothing (IMapPageHost; the recording host keeps
// what was pushed for tests).
//
// User-interface thread only; no window, no Qt.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The engine keeps the GPS line in a field of this many bytes, not always
// terminated.
inline constexpr std::size_t kGpsLineMax = 80;

// The values the dialog pushes into its page's hidden inputs.
struct MapPageFields {
    double map_x = 0;  // latitude, degrees, north positive
    double map_y = 0;  // longitude, degrees, east positive
    std::string map_status = "stopped";
    double SpeedBar = 0;  // km/h
    double AngleBar = 0;  // course over ground, degrees
};

class IMapPageHost {
public:
    virtual ~IMapPageHost() = default;
    // The fields are written into the page (fields to page, never read back).
    virtual void PushFields(const MapPageFields& fields) = 0;
    // The page is loaded again; its script starts over with its own state reset.
    virtual void ReloadPage() = 0;
};

// Keeps every push and reload, loads nothing.
class CMapPageRecorder : public IMapPageHost {
public:
    void PushFields(const MapPageFields& fields) override { pushes.push_back(fields); }
    void ReloadPage() override { ++reloads; }
    std::vector<MapPageFields> pushes;
    int reloads = 0;
};

class CMapDlg {
public:
    // `host` may be null (nothing is pushed); it must outlive the dialog.
    explicit CMapDlg(IMapPageHost* host = nullptr);

    // Reads one RMC sentence from at most `size` bytes of `line` (and at most
    // kGpsLineMax), ending at a NUL byte or there; never reads further. A sentence
    // whose checksum ("*hh") is present and wrong changes nothing.
    void ParseGpsSentence(const char* line, std::size_t size = kGpsLineMax);
    // Playback stopped: status "stopped", pushed.
    void SetStopped();
    // A new track starts (open, restart, seek): the page is loaded again and the fix
    // flag cleared.
    void StartNewTrack();
    void ClearFixValid() { m_bFixValid = false; }

    const MapPageFields& Fields() const { return fields_; }
    bool FixValid() const { return m_bFixValid; }

private:
    void Push();

    IMapPageHost* host_;
    MapPageFields fields_;
    bool m_bFixValid = false;
};
