#pragma once
// Names the updater shares with the main program's folder.

namespace vistrel {

inline constexpr const char* kUpdaterSettingsFile = "config.ini";
inline constexpr const char* kUpdaterSettingsSection = "GlobalKestrin";
inline constexpr const char* kMainProgramName = "Vistrel";
inline constexpr const char* kStagingFolderName = "UpdateTemp";
// The files an update replaces, in this order, when the packages hold them.
inline constexpr const char* kInstalledFiles[] = {"Vistrel", "zh_CN.dll", "zh_TW.dll"};
// The record of an install under way, in the program folder: what the next start finishes or
// undoes when the install was cut off.
inline constexpr const char* kInstallRecordName = ".VistrelUpdate.install";

}  // namespace vistrel
