#pragma once
// The backup window: the user picks REC or AVI, the start and end date and time, for AVI the
// compressor, and starts and stops the job with one button. The output file is named from the
// start time ("Quenlo-<time>.rec" or ".avi", then -1, -2, ... until neither the file nor its
// CSV exists) in the user's videos folder, else the home folder (ExportFolder.h); when neither
// may be written the job is refused with a box that names them.
//
// The window belongs to its CRecBackupJob (InstallBackupDialog): the job makes it the first time
// it is shown and deletes it with itself; closing it only hides it. Everything here runs on the
// user-interface thread; the job's thread reaches it through the call gate (IBackupView).
#include <QDateTime>
#include <QDialog>

#include <cstdint>
#include <string>

#include "BackupJobOwner.h"

class CPercentProgressCtrl;
class CRecBackupJob;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimeEdit;

class CBackUpDlg : public QDialog, public IBackupView {
public:
    CBackUpDlg(CRecBackupJob& job, QWidget* parent);

    // The dialog of a job that has shown it, or null.
    static CBackUpDlg* Of(const CRecBackupJob& job);

    // Both pickers of the start from `start`, both of the end from `end` (UTC seconds).
    void SetTimeRange(std::int32_t start, std::int32_t end);
    // The captions in the current language; the button keeps saying "Stop" while a job runs.
    void ReloadTexts();

    // IBackupView (user-interface thread).
    void ShowView(std::int32_t rangeStart, std::int32_t rangeEnd) override;
    void SetBackupState(bool running) override;
    void SetProgress(int percent) override;

    // The button: starts a job for the chosen range, or stops the running one.
    void OnBackUp();
    void OnFormatChanged();
    void OnSelectCompressor();

    // The first free name for the start time and format in `root`.
    std::string MakeUniqueFileName(const std::string& root);

    bool IsRunning() const { return m_running; }
    bool AviSelected() const;
    const std::string& TargetPath() const { return m_targetPath; }

    // Controls, for the main window's tests and this dialog's.
    QComboBox* FormatList() const { return m_format; }
    QCheckBox* GpsBox() const { return m_gps; }
    QPushButton* SelectButton() const { return m_select; }
    QPushButton* BackUpButton() const { return m_backUp; }
    QLineEdit* CompressorName() const { return m_compressor; }
    QDateEdit* StartDate() const { return m_startDate; }
    QTimeEdit* StartTime() const { return m_startTime; }
    QDateEdit* EndDate() const { return m_endDate; }
    QTimeEdit* EndTime() const { return m_endTime; }
    CPercentProgressCtrl* Progress() const { return m_progress; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QDateTime StartDateTime() const;
    QDateTime EndDateTime() const;

    CRecBackupJob& m_job;
    bool m_running = false;
    bool m_rangeGiven = false;
    int m_nameCounter = 0;
    std::string m_targetPath;

    QLabel* m_formatLabel;
    QComboBox* m_format;
    QCheckBox* m_gps;
    QLabel* m_compressionLabel;
    QLineEdit* m_compressor;
    QPushButton* m_select;
    QLabel* m_startLabel;
    QDateEdit* m_startDate;
    QTimeEdit* m_startTime;
    QLabel* m_endLabel;
    QDateEdit* m_endDate;
    QTimeEdit* m_endTime;
    CPercentProgressCtrl* m_progress;
    QPushButton* m_backUp;
};

// Makes the job's window a CBackUpDlg over `parent` (the main window) when it is first shown.
void InstallBackupDialog(CRecBackupJob& job, QWidget* parent);
