/*
 * Turns the user's choice of format, dates and times into a backup job and mirrors that job's
 * state on one button. A click goes through OnBackUp, which hands the job the range, asks for an
 * export folder, picks a free name in it, checks the space and starts the REC or AVI run. Back
 * from the job come SetBackupState and SetProgress. m_running links the two directions: it decides
 * whether the next click starts or stops, and which caption ReloadTexts gives the button.
 */
#include "CBackUpDlg.h"

#include "platform/DialogUnits.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>

#include <filesystem>

#include "CRecBackupJob.h"
#include "ExportFolder.h"
#include "controls/CPercentProgressCtrl.h"
#include "dialog/CAviCompressorDlg.h"
#include "platform/MessageBox.h"
#include "settings/LanguageTable.h"

namespace fs = std::filesystem;

namespace {

// String table ids of the window.
constexpr unsigned IDS_START_TIME = 103, IDS_END_TIME = 104, IDS_STOP = 107, IDS_BACKUP = 114, IDS_FORMAT = 138,
                   IDS_COMPRESSION = 139, IDS_SELECT = 140, IDS_NO_DATA = 141, IDS_NO_SPACE = 142;
// The texts this program added to the window.
constexpr unsigned IDS_EXPORT_GPS = 520, IDS_REC_ITEM = 521, IDS_AVI_ITEM = 522;
// Names tried before giving up on a folder.
constexpr int kMaxNameTries = 100000;

// The window's template: 8-point "MS Shell Dlg", measured by the platform's rule.
QRect DialogRect(const platform::DialogBaseUnits& base, int x, int y, int w, int h) {
    using platform::DialogUnitsToPixelsX;
    using platform::DialogUnitsToPixelsY;
    return {DialogUnitsToPixelsX(x, base), DialogUnitsToPixelsY(y, base), DialogUnitsToPixelsX(w, base),
            DialogUnitsToPixelsY(h, base)};
}

// Looks the string up at each call and caches nothing here, so running ReloadTexts again is enough
// to change the language.
QString Text(unsigned id) { return LoadLangString(id); }

// Largest unit first, so names sort by time, and hyphens instead of colons, which FAT and Windows
// file names refuse: 10:00:00 on 29 December 2009 gives 2009-12-29-10-00-00.
std::string StampOf(const QDateTime& t) { return t.toString(QStringLiteral("yyyy-MM-dd-HH-mm-ss")).toStdString(); }

}  // namespace

// The window keeps a reference to the job, so the job must outlive it. Controls are children of
// the window and Qt deletes them with it. The English captions given here last until ReloadTexts
// near the end replaces them.
CBackUpDlg::CBackUpDlg(CRecBackupJob& job, QWidget* parent) : QDialog(parent), m_job(job) {
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(11);
    setFont(font);
    // Layout units come from the template's font, not from the one set above, so changing the
    // drawn font does not move or resize the controls.
    const platform::DialogBaseUnits du = platform::BaseUnitsOf("MS Shell Dlg", 8);
    setFixedSize(DialogRect(du, 0, 0, 238, 87).size());

    const auto place = [&](QWidget* w, int x, int y, int cx, int cy) { w->setGeometry(DialogRect(du, x, y, cx, cy)); };
    m_formatLabel = new QLabel(QStringLiteral("Format:"), this);
    place(m_formatLabel, 9, 7, 51, 8);
    m_format = new QComboBox(this);
    place(m_format, 64, 4, 70, 13);
    // The order is a contract: index 0 is REC and index 1 is AVI for AviSelected and ReloadTexts.
    m_format->addItem(Text(IDS_REC_ITEM));
    m_format->addItem(Text(IDS_AVI_ITEM));
    m_gps = new QCheckBox(Text(IDS_EXPORT_GPS), this);
    place(m_gps, 139, 5, 96, 10);
    m_compressionLabel = new QLabel(QStringLiteral("Compression"), this);
    place(m_compressionLabel, 9, 23, 51, 8);
    m_compressor = new QLineEdit(this);
    m_compressor->setReadOnly(true);
    place(m_compressor, 64, 19, 119, 14);
    m_select = new QPushButton(QStringLiteral("Select"), this);
    place(m_select, 186, 19, 45, 14);
    m_startLabel = new QLabel(QStringLiteral("Start Time:"), this);
    place(m_startLabel, 9, 40, 54, 9);
    m_startDate = new QDateEdit(this);
    m_startDate->setCalendarPopup(true);
    place(m_startDate, 64, 36, 72, 14);
    m_startTime = new QTimeEdit(this);
    m_startTime->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    place(m_startTime, 159, 36, 72, 14);
    m_endLabel = new QLabel(QStringLiteral("End Time:"), this);
    place(m_endLabel, 9, 56, 54, 8);
    m_endDate = new QDateEdit(this);
    m_endDate->setCalendarPopup(true);
    place(m_endDate, 64, 53, 72, 14);
    m_endTime = new QTimeEdit(this);
    m_endTime->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    place(m_endTime, 159, 53, 72, 14);
    m_progress = new CPercentProgressCtrl(this);
    m_progress->SetRange(0, 100);
    m_progress->SetPos(0);
    place(m_progress, 7, 71, 177, 14);
    m_backUp = new QPushButton(QStringLiteral("BackUp"), this);
    place(m_backUp, 186, 71, 45, 14);

    // Read once, so start and end hold the same moment until SetTimeRange fills in a real range.
    const QDateTime now = QDateTime::currentDateTime();
    for (QDateEdit* d : {m_startDate, m_endDate}) d->setDate(now.date());
    for (QTimeEdit* t : {m_startTime, m_endTime}) t->setTime(now.time());

    connect(m_backUp, &QPushButton::clicked, this, [this] { OnBackUp(); });
    connect(m_select, &QPushButton::clicked, this, [this] { OnSelectCompressor(); });
    connect(m_format, &QComboBox::currentIndexChanged, this, [this] { OnFormatChanged(); });

    m_format->setCurrentIndex(0);
    ReloadTexts();
    m_compressor->setText(QString::fromStdString(GetAviCompressorName()));
    // Called by hand because the list already stands at index 0 after its first item was added;
    // setting 0 again emits no change signal, and the Select button would stay enabled for REC.
    OnFormatChanged();
}

// The cast also gives null when the job's view is another kind of IBackupView.
CBackUpDlg* CBackUpDlg::Of(const CRecBackupJob& job) { return dynamic_cast<CBackUpDlg*>(job.View()); }

// Item texts are replaced in place instead of refilling the list, which keeps the chosen format
// and leaves OnFormatChanged out of it.
void CBackUpDlg::ReloadTexts() {
    setWindowTitle(Text(IDS_BACKUP));
    m_formatLabel->setText(Text(IDS_FORMAT));
    m_compressionLabel->setText(Text(IDS_COMPRESSION));
    m_select->setText(Text(IDS_SELECT));
    m_startLabel->setText(Text(IDS_START_TIME));
    m_endLabel->setText(Text(IDS_END_TIME));
    m_backUp->setText(Text(m_running ? IDS_STOP : IDS_BACKUP));
    m_format->setItemText(0, Text(IDS_REC_ITEM));
    m_format->setItemText(1, Text(IDS_AVI_ITEM));
    m_gps->setText(Text(IDS_EXPORT_GPS));
}

// The seconds become local time here, and StartDateTime and EndDateTime read the pickers back as
// local time.
void CBackUpDlg::SetTimeRange(std::int32_t start, std::int32_t end) {
    const QDateTime s = QDateTime::fromSecsSinceEpoch(start);
    const QDateTime e = QDateTime::fromSecsSinceEpoch(end);
    m_startDate->setDate(s.date());
    m_startTime->setTime(s.time());
    m_endDate->setDate(e.date());
    m_endTime->setTime(e.time());
}

void CBackUpDlg::ShowView(std::int32_t rangeStart, std::int32_t rangeEnd) {
    // The first showing alone takes the given range; later ones keep what the user picked.
    // SetTimeRange does not set the flag, so a range set before the first showing is overwritten.
    if (!m_rangeGiven) {
        SetTimeRange(rangeStart, rangeEnd);
        m_rangeGiven = true;
    }
    show();
    raise();
}

void CBackUpDlg::SetBackupState(bool running) {
    m_running = running;
    m_backUp->setText(Text(running ? IDS_STOP : IDS_BACKUP));
}

void CBackUpDlg::SetProgress(int percent) { m_progress->SetPos(percent); }

bool CBackUpDlg::AviSelected() const { return m_format->currentIndex() == 1; }

// Disabling the GPS box leaves its tick as it is, so the choice is back when the user returns to
// REC.
void CBackUpDlg::OnFormatChanged() {
    m_select->setEnabled(AviSelected());
    m_gps->setEnabled(!AviSelected());
}

// Qt stacks override cursors, so the set and the restore must stay paired; an early return between
// them would leave the wait cursor on.
void CBackUpDlg::OnSelectCompressor() {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    ChooseAviCompressor(this);
    m_compressor->setText(QString::fromStdString(GetAviCompressorName()));
    QGuiApplication::restoreOverrideCursor();
}

QDateTime CBackUpDlg::StartDateTime() const { return QDateTime(m_startDate->date(), m_startTime->time()); }

QDateTime CBackUpDlg::EndDateTime() const { return QDateTime(m_endDate->date(), m_endTime->time()); }

// Each refusal shows its box and returns before SetBackupState, so the button still offers a new
// start.
void CBackUpDlg::OnBackUp() {
    // m_running is left set here: the button says "Stop" until the job itself reports its end
    // through SetBackupState(false).
    if (m_running) {
        // The job ends at its next block and says so in its own box.
        m_job.Stop();
        return;
    }
    const auto start = static_cast<std::int32_t>(StartDateTime().toSecsSinceEpoch());
    const auto end = static_cast<std::int32_t>(EndDateTime().toSecsSinceEpoch());
    if (m_job.SetRangeByTime(start, end) != 0) {
        platform::AskMessageBox(Text(IDS_NO_DATA).toStdString(), platform::BoxButtons::Ok, platform::BoxIcon::Warning);
        return;
    }
    const ExportFolderChoice folder = ChooseExportFolder();
    if (folder.folder.empty()) {
        std::string why;
        // Every reason begins with a line break, so two refused folders add two lines below the
        // message.
        for (const std::string& reason : folder.refused) why += "\n" + reason;
        platform::AskMessageBox(Text(449).toStdString() + why, platform::BoxButtons::Ok, platform::BoxIcon::Error);
        return;
    }
    // Stored before the space check, so TargetPath names the last attempt even if that attempt is
    // then refused.
    m_targetPath = MakeUniqueFileName(folder.folder);
    if (m_job.SetOutputPathAndCheckSpace(m_targetPath) == BACKUP_SPACE_SHORT) {
        platform::AskMessageBox(Text(IDS_NO_SPACE).toStdString(), platform::BoxButtons::Ok, platform::BoxIcon::Warning);
        return;
    }
    // Handed over before the start, so the run begins with the tick as it was at this click.
    m_job.SetGpsExportChecked(m_gps->isChecked());
    // The button says "Stop" from the click on; the job's own state calls come through the
    // call gate after this handler.
    if (AviSelected() ? m_job.StartAviExport() : m_job.StartRecBackup()) SetBackupState(true);
}

// Each pass tries the plain name, then the one numbered m_nameCounter + 1, and raises the counter
// when both are taken. With the plain name and -1 present and the counter at 0, the first pass
// fails twice, the counter becomes 1 and the second pass returns -2.
std::string CBackUpDlg::MakeUniqueFileName(const std::string& root) {
    const std::string stamp = StampOf(StartDateTime());
    const std::string extension = AviSelected() ? ".avi" : ".rec";
    const bool withCsv = !AviSelected();
    // A REC name needs its CSV path free as well, since both files share the stem. The error_code
    // overloads keep a file system error from throwing out of the click handler.
    const auto free = [&](const fs::path& p) {
        std::error_code ec;
        return !fs::exists(p, ec) && (!withCsv || !fs::exists(CRecBackupJob::CsvPathFor(p.string()), ec));
    };
    const fs::path folder(root);
    for (int tries = 0; tries < kMaxNameTries; ++tries) {
        const fs::path plain = folder / ("Quenlo-" + stamp + extension);
        if (free(plain)) return plain.string();
        const fs::path numbered = folder / ("Quenlo-" + stamp + "-" + std::to_string(m_nameCounter + 1) + extension);
        if (free(numbered)) return numbered.string();
        ++m_nameCounter;
    }
    return (folder / ("Quenlo-" + stamp + "-" + std::to_string(m_nameCounter + 1) + extension)).string();
}

// Ignoring the event keeps the object alive, because the job owns it and goes on reporting to it.
// A running backup carries on behind the hidden window.
void CBackUpDlg::closeEvent(QCloseEvent* event) {
    event->ignore();
    hide();
}

// The parent pointer is captured and used later, when the factory runs, so it must still be valid
// then. Qt would also delete the window as the parent's child, so the job has to be destroyed
// before the parent.
void InstallBackupDialog(CRecBackupJob& job, QWidget* parent) {
    job.SetViewFactory([parent](CRecBackupJob& owner) { return std::make_unique<CBackUpDlg>(owner, parent); });
}
