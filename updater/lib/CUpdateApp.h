#pragma once
// The updater's application object: the single instance, the start-up gate that decides whether
// this start is an update run the main program asked for, and the wizard's modal run.
// User-interface thread, with the QApplication made by the caller; the gate runs before any
// window exists.

#include <string>

namespace vistrel {

// The updater's built-in update record: its version part is "1.0".
std::string UpdaterRecord();

enum class GateResult {
    Run,             // connected, UpdateRun was "YES" (now "NO"), a version is installed, an HTTP address
    NoRecord,        // the record has fewer than three parts
    NotConnected,    // no network: UpdateRun is left for a later start
    NotRequested,    // UpdateRun is not exactly "YES": left as it is
    NoVersion,       // VERSION missing or "0.0" (UpdateRun already set back)
    NotHttp,         // the update address is not http or https
    SettingsFailed,  // UpdateRun could not be set back: the request would be taken again
};

struct GateOutcome {
    GateResult result = GateResult::NoRecord;
    std::string appKey;
    std::string localVersion;  // "1.0" from the record; the wizard reads config.ini's
    std::string address;
    std::string detail;
};

}  // namespace vistrel

class CUpdateApp {
public:
    explicit CUpdateApp(std::string record = vistrel::UpdaterRecord()) : m_strUpdateRecord(std::move(record)) {}

    // The whole run; returns the process's exit code.
    int InitInstance();

    // The gate: programFolder ends with "/"; config.ini there is read and written.
    vistrel::GateOutcome IsUpdateRequested(const std::string& programFolder) const;

    std::string m_strUpdateRecord;
};
