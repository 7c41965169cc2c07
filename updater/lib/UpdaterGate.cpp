/*
 * Decides whether a start of the updater goes on to an update. The record is split into app key,
 * version and address, then the checks run in a fixed order and the first that fails sets the
 * result. A record of fewer than three parts returns the outcome as it was made.
 */
#include "UpdaterGate.h"

#include <filesystem>

#include "UpdaterFiles.h"
#include "platform/NetworkState.h"
#include "profile/ProfileFile.h"
#include "updatecommon/UpdateRecord.h"

namespace vistrel {

std::string UpdaterRecord() { return std::string(kUpdateProductKey) + " 1.0 " + kUpdateDescriptionAddress; }

GateOutcome CheckUpdateGate(const std::string& programFolder, const std::string& record) {
    GateOutcome out;
    const std::vector<std::string> parts = SplitUpdateRecord(record);
    if (parts.size() < 3) return out;
    out.appKey = parts[0];
    out.localVersion = parts[1];
    out.address = parts[2];

    // Comes before the request is read, so a start without a connection leaves UpdateRun=YES for a
    // later one.
    if (!platform::NetworkState().IsConnected()) {
        out.result = GateResult::NotConnected;
        return out;
    }
    // Plain string joining: programFolder must end with a slash.
    const std::filesystem::path settings = programFolder + kUpdaterSettingsFile;
    if (ReadProfileString(settings, kUpdaterSettingsSection, "UpdateRun", "NO") != "YES") {
        out.result = GateResult::NotRequested;
        return out;
    }
    // A request is taken by the first run that sees it.
    const ProfileStatus reset = WriteProfileString(settings, kUpdaterSettingsSection, "UpdateRun", "NO");
    if (!reset) {
        out.result = GateResult::SettingsFailed;
        out.detail = reset.what;
        return out;
    }
    // The request is already reset here, so NoVersion and NotHttp use it up too.
    if (ReadProfileString(settings, kUpdaterSettingsSection, "VERSION", "0.0") == "0.0") {
        out.result = GateResult::NoVersion;
        return out;
    }
    out.result = ParseUpdateAddress(out.address).ok ? GateResult::Run : GateResult::NotHttp;
    return out;
}

}  // namespace vistrel
