/*
 * Holds the program's settings in memory and moves them to and from one section of the settings
 * file. Init fixes the program folder, loads the file and then chooses the language; Save and
 * SetUpdateRun later write to the path derived from that folder, so they belong after Init.
 */
#include "AppSettings.h"

#include <filesystem>
#include <string_view>

#include "LanguageTable.h"
#include "platform/Folders.h"

CAppSettings theSettings;
std::string g_strAppDir;

namespace {

constexpr const char* kKeyVersion = "VERSION";
constexpr const char* kKeyUpdateRun = "UpdateRun";
constexpr const char* kKeyImageSavePath = "ImageSavePath";
constexpr const char* kKeyCFPath = "CFPath";
constexpr const char* kKeyImageSaveType = "ImageSaveType";
constexpr const char* kKeyLangs = "Langs";
constexpr const char* kKeyLanguage = "Language";

}  // namespace

std::string WithTrailingSeparator(std::string path) {
    // An empty path is left alone because adding a "/" would turn it into the root folder.
    if (!path.empty() && path.back() != '/') path += '/';
    return path;
}

vistrel::ProfileStatus CAppSettings::Init() {
    const std::string folder = platform::ProgramFolder();
    return Init(folder.empty() ? std::string("./") : folder);
}

vistrel::ProfileStatus CAppSettings::Init(const std::string& appDir) {
    m_strAppDir = WithTrailingSeparator(appDir);
    // Both copies of the folder must be set before the next two calls: Load builds the default
    // snapshot folder from the member, and the language file scan reads the global.
    g_strAppDir = m_strAppDir;
    vistrel::ProfileStatus status = Load(SettingsPath());
    // Needs m_bLangs and m_nLanguage from Load, and runs even if the status reports a failed
    // write. It may change m_nLanguage, which reaches the file at the next Save.
    PickLanguage();
    return status;
}

vistrel::ProfileStatus CAppSettings::Load(const std::string& path) {
    const std::filesystem::path file = std::filesystem::path(path);
    // The hand-over to the updater: this version is installed, and no update
    // run is pending unless one is asked for during this run.
    vistrel::ProfileStatus status =
        vistrel::WriteProfileValues(file, kSettingsSection, {{kKeyVersion, kProgramVersion}, {kKeyUpdateRun, "NO"}});

    m_strImageSavePath = vistrel::ReadProfileString(file, kSettingsSection, kKeyImageSavePath, m_strImageSavePath);
    m_strCFPath = vistrel::ReadProfileString(file, kSettingsSection, kKeyCFPath, m_strCFPath);
    if (m_strImageSavePath.empty()) {
        // With the program folder "/opt/v/" this gives "/opt/v/SnapShot/". The default stays in
        // memory until Save writes it.
        m_strImageSavePath = m_strAppDir + kSnapshotFolderName + "/";
        std::error_code ec;
        // The error code overload does not throw for a file system error, so a folder that cannot
        // be made does not stop the loading.
        std::filesystem::create_directory(std::filesystem::path(m_strImageSavePath), ec);
    } else {
        // Snapshot names are appended to the folder, so it must end with a
        // separator or snapshots would land beside it.
        m_strImageSavePath = WithTrailingSeparator(m_strImageSavePath);
    }
    m_nImageSaveType = vistrel::ReadProfileInt(file, kSettingsSection, kKeyImageSaveType, m_nImageSaveType);
    m_bLangs = vistrel::ReadProfileInt(file, kSettingsSection, kKeyLangs, m_bLangs);
    m_nLanguage = vistrel::ReadProfileInt(file, kSettingsSection, kKeyLanguage, m_nLanguage);
    return status;
}

vistrel::ProfileStatus CAppSettings::Save() const {
    return vistrel::WriteProfileValues(std::filesystem::path(SettingsPath()), kSettingsSection,
                                       {
                                           {kKeyImageSavePath, m_strImageSavePath},
                                           {kKeyCFPath, m_strCFPath},
                                           {kKeyImageSaveType, std::to_string(m_nImageSaveType)},
                                           {kKeyLangs, std::to_string(m_bLangs)},
                                           {kKeyLanguage, std::to_string(m_nLanguage)},
                                       });
}

vistrel::ProfileStatus CAppSettings::SetUpdateRun() const {
    // Load puts "NO" back at the next start, so the request has to be picked up before then.
    return vistrel::WriteProfileString(std::filesystem::path(SettingsPath()), kSettingsSection, kKeyUpdateRun, "YES");
}
