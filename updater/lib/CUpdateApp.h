#pragma once
// The updater's application object: the single instance, the program folder's lock and the
// repair of an install cut off, the start-up gate that decides whether this start is an update run
// the main program asked for, and the wizard's modal run. User-interface thread, with the
// QApplication made by the caller; the gate runs before any window exists.
//
// The end signals end the run from the first line of InitInstance to its last: a repair under way
// finishes (the record stays until its work is done) and the program then ends; a box on screen
// is closed; the wizard ends as its Cancel does.

#include <filesystem>
#include <string>

#include "ProgramFolderLock.h"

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

enum class StartUp {
    Go,            // the folder is held and as an install leaves it: the gate may run
    Busy,          // another updater holds the folder: nothing was repaired or installed
    NoFolder,      // the folder cannot be opened or locked
    Refused,       // the install record is not one an install left: nothing was changed
    RepairFailed,  // the repair stopped part way; its record stays for the next start
};

// The updater's first work, before the gate: takes the program folder's lock (held in `lock`
// for as long as the caller keeps it), finishes or undoes an install that was cut off, removes a
// killed run's leftovers from the private temporary folder (`tempFolder`; empty: none) and says
// in one line what the repair did. Every start that must change nothing says why in a box.
StartUp TakeProgramFolder(const std::filesystem::path& programFolder, const std::filesystem::path& tempFolder,
                          ProgramFolderLock& lock);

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
