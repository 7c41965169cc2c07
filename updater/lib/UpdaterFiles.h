#pragma once
// Names the updater shares with the main program's folder.

namespace vistrel {

inline constexpr const char* kUpdaterSettingsFile = "config.ini";
inline constexpr const char* kUpdaterSettingsSection = "GlobalKestrin";
inline constexpr const char* kMainProgramName = "Vistrel";
inline constexpr const char* kStagingFolderName = "UpdateTemp";
// The files an update replaces, in this order, when the packages hold them.
inline constexpr const char* kInstalledFiles[] = {"Vistrel", "zh_CN.dll", "zh_TW.dll"};

}  // namespace vistrel
