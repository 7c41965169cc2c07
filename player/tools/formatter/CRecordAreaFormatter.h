#pragma once
// Fills a card's Records folder with pre-allocated REC files of blank blocks, as many as the
// free space allows while 50 MiB stay free, named as one ring. Works on a thread of its own,
// reports progress and the end to the card format page, and can be stopped.
#include "card/ConfirmedCard.h"
#include "platform/Event.h"
#include "platform/MessageWindow.h"
#include "player/Messages.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

inline constexpr std::int32_t REC_FILE_BLOCKS = 62992;     // blocks of one record file
inline constexpr std::int32_t FORMAT_CHUNK_BLOCKS = 1016;  // blocks per write
inline constexpr std::int32_t FORMAT_RESERVE_MIB = 50;     // left free on the card

// Results below 1 (a result above 0 is the number of files made).
inline constexpr int FORMAT_WRITE_ERROR = -1;
inline constexpr int FORMAT_CREATE_ERROR = -2;
inline constexpr int FORMAT_PATH_ERROR = -3;
inline constexpr int FORMAT_USER_STOP = -4;
inline constexpr int FORMAT_NO_SPACE = -5;
inline constexpr int FORMAT_NOT_A_CARD = -6;    // the root is not on a removable, non-system volume
inline constexpr int FORMAT_CARD_CHANGED = -7;  // the confirmed card is no longer the one in its place

// The record file count for `freeMiB` free: (free - reserve) / file size in MiB, truncated.
std::int32_t RecordFileCount(std::int32_t freeMiB, std::int32_t blocksPerFile = REC_FILE_BLOCKS);

class CRecordAreaFormatter {
public:
    // The messages are sent to `window` (the card format page), which handles them on the
    // user-interface thread while the formatter waits. `blocksPerFile` other than
    // REC_FILE_BLOCKS serves tests and benchmarks only.
    CRecordAreaFormatter(platform::WindowHandle window, platform::MessageId doneMessage,
                         platform::MessageId progressMessage, std::int32_t blocksPerFile = REC_FILE_BLOCKS);
    ~CRecordAreaFormatter();
    CRecordAreaFormatter(const CRecordAreaFormatter&) = delete;
    CRecordAreaFormatter& operator=(const CRecordAreaFormatter&) = delete;

    // Stores the card root and starts the worker, which ends by sending the done message.
    // An earlier worker is waited for first. The card confirmed by the format page is compared
    // with what is in its place first.
    void Start(const vistrel::ConfirmedCard& card, const std::filesystem::path& programFolder = {});
    // Stops a running worker without any further message and waits until it has ended
    // (serving calls into windows meanwhile when called on the user-interface thread).
    void Shutdown();
    // Asks the worker to stop and to send nothing more, without waiting.
    void RequestStop();
    bool IsRunning() const { return m_running.load(); }

    // The whole fill of the confirmed card on the calling thread: the number of files made, or a
    // result below 1. Start runs it on the worker. Nothing is written when another medium (or
    // folder) has taken the card's place since it was confirmed.
    int Run(const vistrel::ConfirmedCard& card, const std::filesystem::path& programFolder = {});

    // The text of a result; valid until the next call.
    const char* GetErrorText(int result);
    // Free MiB of the card root's volume (all free bytes / 2^20, truncated); 0 when unknown.
    std::int32_t GetFreeMegabytes();

    // Counters for the page's time estimate.
    std::int32_t FileCount() const { return m_fileCount.load(std::memory_order_relaxed); }
    std::int32_t FilesDone() const { return m_filesDone.load(std::memory_order_relaxed); }
    std::int32_t BlocksPerFile() const { return m_blocksPerFileCounter.load(std::memory_order_relaxed); }
    std::int32_t BlocksLeft() const { return m_blocksLeft.load(std::memory_order_relaxed); }

private:
    void Notify(platform::MessageId message, platform::WParam wParam);
    void StartWorker(std::function<int()> run);
    int Fill(const vistrel::ConfirmedCard& card);
    int WriteRecordFile(int folderFd, const std::string& name, std::int32_t fileCount, int& lastProgress);
    int ZeroResult();

    std::atomic<std::int32_t> m_fileCount{0};
    std::atomic<std::int32_t> m_filesDone{0};
    std::atomic<std::int32_t> m_blocksPerFileCounter{0};
    std::atomic<std::int32_t> m_blocksLeft{0};
    std::atomic<std::int32_t> m_freeMegabytes{0};
    std::vector<std::uint8_t> m_chunk;  // FORMAT_CHUNK_BLOCKS blank blocks, filled once
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_noNotify{false};
    std::filesystem::path m_cardRoot;
    platform::WindowHandle m_window;
    platform::MessageId m_doneMessage;
    platform::MessageId m_progressMessage;
    char m_errorText[64] = {};
    const std::int32_t m_blocksPerFile;
    std::thread m_worker;
    std::atomic<bool> m_running{false};
    platform::Event m_finished{platform::Event::ResetMode::Manual, true};
};
