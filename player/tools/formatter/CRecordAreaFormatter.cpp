/*
 * Fills the Records folder of a confirmed card with blank record files. Start hands Run to a
 * worker thread; Run compares the card once more, Fill fixes the number of files and their names,
 * and WriteRecordFile writes each one in chunks. The result travels back up as one int and goes
 * out with the done message. The calling side steers the worker through the atomics m_stop and
 * m_noNotify and reads its counters. Messages are sent and not posted, so whoever waits for the
 * worker has to go on serving them.
 */
#include "CRecordAreaFormatter.h"

#include "card/CardFolder.h"
#include "io/FileIo.h"
#include "platform/DispatchingWait.h"
#include "platform/VolumeService.h"
#include "rec/RecBlock.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace fs = std::filesystem;
using vistrel::CardCheck;
using vistrel::CardWriteFolder;
using vistrel::CardWriteRefusal;
using vistrel::ConfirmedCard;

namespace {

// 62992 blocks of 8224 bytes are 518046208 bytes, about 494.05 MiB.
float FileMegabytes(std::int32_t blocksPerFile) {
    return static_cast<float>(static_cast<double>(blocksPerFile) * REC_BLOCK_SIZE / 1048576.0);
}

}  // namespace

// With 1039 MiB free, 989 / 494.05 is just above 2 and gives two files; 1038 MiB stays just below
// and gives one. Less free space than the reserve makes the quotient negative, which becomes 0.
std::int32_t RecordFileCount(std::int32_t freeMiB, std::int32_t blocksPerFile) {
    const float count = static_cast<float>(freeMiB - FORMAT_RESERVE_MIB) / FileMegabytes(blocksPerFile);
    return count > 0 ? static_cast<std::int32_t>(count) : 0;
}

// A block count of zero or less falls back to the standard size, since the file size and the
// progress are both divided by it.
CRecordAreaFormatter::CRecordAreaFormatter(platform::WindowHandle window, platform::MessageId doneMessage,
                                           platform::MessageId progressMessage, std::int32_t blocksPerFile)
    : m_window(std::move(window)),
      m_doneMessage(doneMessage),
      m_progressMessage(progressMessage),
      m_blocksPerFile(blocksPerFile > 0 ? blocksPerFile : REC_FILE_BLOCKS) {
    // Filled before any worker exists and only read afterwards, so it needs no lock.
    m_chunk.resize(static_cast<std::size_t>(FORMAT_CHUNK_BLOCKS) * REC_BLOCK_SIZE);
    for (std::int32_t i = 0; i < FORMAT_CHUNK_BLOCKS; ++i)
        std::memcpy(m_chunk.data() + static_cast<std::size_t>(i) * REC_BLOCK_SIZE, BLANK_REC_BLOCK.bytes.data(),
                    REC_BLOCK_SIZE);
}

// A std::thread that is still joinable when destroyed ends the program, so the worker is joined
// first.
CRecordAreaFormatter::~CRecordAreaFormatter() { Shutdown(); }

// The card and the folder are captured by value, because the caller's objects may be gone while
// the worker runs.
void CRecordAreaFormatter::Start(const ConfirmedCard& card, const fs::path& programFolder) {
    StartWorker([this, card, programFolder] { return Run(card, programFolder); });
}

void CRecordAreaFormatter::StartWorker(std::function<int()> run) {
    // A worker that has ended stays joinable until it is joined, and assigning a new thread over
    // it would end the program.
    if (m_worker.joinable()) {
        platform::DispatchingWait(m_finished);
        m_worker.join();
    }
    // Reset only after the earlier worker has been joined; otherwise its stop request would be
    // lost.
    m_stop = false;
    m_noNotify = false;
    m_finished.Reset();
    // Set before the thread starts, so IsRunning is already true when Start returns.
    m_running = true;
    m_worker = std::thread([this, run = std::move(run)] {
        const int result = run();
        // The cast through the signed type keeps the sign: -4 can be read back as -4. IsRunning
        // still answers true while the done message is being handled.
        if (!m_noNotify) Notify(m_doneMessage, static_cast<platform::WParam>(static_cast<platform::LParam>(result)));
        m_running = false;
        m_finished.Set();
    });
}

void CRecordAreaFormatter::RequestStop() {
    // Set before m_stop: a worker that sees the stop and ends must already find its messages
    // switched off.
    m_noNotify = true;
    m_stop = true;
}

void CRecordAreaFormatter::Shutdown() {
    if (!m_worker.joinable()) return;
    if (m_running) RequestStop();
    // A plain join on the user-interface thread could hang, with the worker waiting there for its
    // message to be handled.
    platform::DispatchingWait(m_finished);
    m_worker.join();
}

void CRecordAreaFormatter::Notify(platform::MessageId message, platform::WParam wParam) {
    // A window that is gone (the page closed at program end) answers at once.
    m_window.Send(message, wParam, 0);
}

// Zero and positive results fall through to the default text as well.
const char* CRecordAreaFormatter::GetErrorText(int result) {
    const char* text = "Unkown Error";
    switch (result) {
    case FORMAT_WRITE_ERROR: text = "WriteFile Error"; break;
    case FORMAT_CREATE_ERROR: text = "CreateFile Error"; break;
    case FORMAT_PATH_ERROR: text = "Empty Path Error"; break;
    case FORMAT_USER_STOP: text = "User Stop"; break;
    case FORMAT_NO_SPACE: text = "No Enough Space"; break;
    case FORMAT_NOT_A_CARD: text = "Not A Removable Card"; break;
    case FORMAT_CARD_CHANGED: text = "Not The Confirmed Card"; break;
    default: break;
    }
    std::snprintf(m_errorText, sizeof m_errorText, "%s", text);
    return m_errorText;
}

std::int32_t CRecordAreaFormatter::GetFreeMegabytes() {
    // An unknown volume stays at 0, which Fill then reports as no space.
    std::int32_t mib = 0;
    if (!m_cardRoot.empty()) {
        if (const auto volume = platform::Volumes().VolumeOf(m_cardRoot))
            mib = static_cast<std::int32_t>(std::min<std::uint64_t>(volume->freeBytes >> 20, INT32_MAX));
    }
    m_freeMegabytes = mib;
    return mib;
}

// Clears the counters only; files already finished stay on the card.
int CRecordAreaFormatter::ZeroResult() {
    m_fileCount = 0;
    m_filesDone = 0;
    m_blocksPerFileCounter = 0;
    m_blocksLeft = 0;
    return 0;
}

int CRecordAreaFormatter::Run(const ConfirmedCard& card, const fs::path& programFolder) {
    m_cardRoot = card.Root();
    // Cleared before the checks, so a refused run does not show the count of an earlier one.
    m_fileCount = 0;
    if (m_cardRoot.empty()) return FORMAT_PATH_ERROR;
    // The card is looked at again right before the fill: another card put into the slot while
    // the preparation ran (or its boxes waited) is not filled.
    const CardWriteRefusal again = CheckCardAgain(card, programFolder);
    if (again != CardWriteRefusal::None) {
        // Refusals that name a difference from the confirmed card are told apart from those that
        // rule the volume out altogether.
        switch (again) {
        case CardWriteRefusal::OtherDevice:
        case CardWriteRefusal::OtherMountRoot:
        case CardWriteRefusal::OtherFileSystem:
        case CardWriteRefusal::OtherLabel:
        case CardWriteRefusal::OtherSize:
        case CardWriteRefusal::OtherFolder: return FORMAT_CARD_CHANGED;
        default: return FORMAT_NOT_A_CARD;
        }
    }
    return Fill(card);
}

int CRecordAreaFormatter::Fill(const ConfirmedCard& card) {
    // Reached from the card's root held open without following a symbolic link: a link named
    // Records is refused.
    const CardWriteFolder records(card.RootFd(), card.Root(), {"Records"}, true);
    if (!records.Ok()) return FORMAT_CREATE_ERROR;

    m_filesDone = 0;
    m_blocksPerFileCounter = m_blocksPerFile;
    const float fileMiB = FileMegabytes(m_blocksPerFile);
    // Fixed once for the whole run, as it becomes the second half of each name: the third of 16
    // files is 00030016.rec.
    const std::int32_t count = RecordFileCount(GetFreeMegabytes(), m_blocksPerFile);
    m_fileCount = count;
    if (count <= 0) return FORMAT_NO_SPACE;

    m_blocksLeft = 0;
    int lastProgress = 0;
    if (static_cast<float>(GetFreeMegabytes()) < fileMiB) return ZeroResult();
    for (std::int32_t i = 1;; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%04d%04d.rec", i, count);
        const int failure = WriteRecordFile(records.Fd(), name, count, lastProgress);
        if (failure != 0) return failure;
        ++m_filesDone;
        // Tested before the stop, so a stop that arrives during the last file still gives the full
        // count.
        if (m_filesDone == count) return count;
        if (m_stop) return m_filesDone;
        // Asks only for room for one more file; the reserve is not subtracted again.
        if (static_cast<float>(GetFreeMegabytes()) < fileMiB) return ZeroResult();
    }
}

// Writes one record file of blank blocks; 0 when it is complete, else the result to end with.
// A file that is not complete is removed again: it would be a ring member of the wrong size.
int CRecordAreaFormatter::WriteRecordFile(int folderFd, const std::string& name, std::int32_t fileCount,
                                          int& lastProgress) {
    // Reached below the held Records folder: a link or a mount in the file's place is refused.
    const int fd = OpenBeneath(folderFd, name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return FORMAT_CREATE_ERROR;
    // For use while fd is still open, since it closes it before removing the file.
    auto abandon = [&](int result) {
        ::close(fd);
        ::unlinkat(folderFd, name.c_str(), 0);
        return result;
    };
    m_blocksLeft = m_blocksPerFile;
    while (m_blocksLeft > 0) {
        // Looked at before each chunk, so a stop waits for one write at most. Once the last chunk
        // is written the loop ends and the file is kept.
        if (m_stop) return abandon(FORMAT_USER_STOP);
        const std::int32_t blocks = std::min(m_blocksLeft.load(), FORMAT_CHUNK_BLOCKS);
        if (!WriteAll(fd, m_chunk.data(), static_cast<std::size_t>(blocks) * REC_BLOCK_SIZE))
            return abandon(FORMAT_WRITE_ERROR);
        m_blocksLeft -= blocks;
        if (!m_stop) {
            const double part = static_cast<double>(m_blocksPerFile - m_blocksLeft) / m_blocksPerFile;
            // Counts to 10000 over all files: the first of 62 chunks of a single file gives 161.
            const int progress = static_cast<int>(1.0 / fileCount * (part + m_filesDone) * 10000.0);
            // Each message holds up the writing until it is handled, so unchanged values are not
            // sent.
            if (progress != lastProgress) {
                lastProgress = progress;
                if (!m_noNotify) Notify(m_progressMessage, static_cast<platform::WParam>(progress));
            }
        }
    }
    // The card may hold back a write error until the data reach it.
    if (::fsync(fd) != 0) return abandon(FORMAT_WRITE_ERROR);
    // Does not go through abandon, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        ::unlinkat(folderFd, name.c_str(), 0);
        return FORMAT_WRITE_ERROR;
    }
    return 0;
}
