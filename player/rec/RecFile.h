#pragma once
// One REC file opened read-only. Other programs (and the recorder's card tools) may read
// and write the file meanwhile; nothing here locks it. Offsets are 64-bit so that files
// and rings of several GiB are addressed correctly.
//
// Sequential readers (the playing reader, the full segment scan) may ask for read-ahead: a read
// that follows on from the previous one then fetches up to that many blocks with one system
// call into a page-aligned buffer, and the next blocks are served from there. Blocks come out
// exactly as single reads would give them: the same bytes, the same short read at the file's
// end, the same position afterwards. A seek into the fetched stretch is served from it; any
// other seek costs one single-block read before read-ahead starts again, so searches that jump
// about (bisections, backward steps) read no more than they did.
//
// The playing reader also has the next stretch fetched in the background (SetBackgroundFetch):
// while it checks and splits the blocks of one stretch, a thread of the file's own reads the
// next into a second buffer, so that the card and the kernel's copy work while the reader
// does. The blocks are the same; only when they are read differs. The background thread is
// made the first time it is needed and ends with the object; a close, open or change of
// read-ahead waits for a fetch under way before it lets go of the file or the buffer.
//
// Opening looks at the file once (fstat on the descriptor) and keeps what it saw: the size is
// that of the open, since a card's files do not change while it is played, and a file that
// does change shows in reads that come short; the next open looks again. The ring's listing
// opens each member once; the opens that follow at once while the ring is being opened take
// the listing's look instead of a second one (Open with a RecFileStat).
#include <cstdint>
#include <memory>
#include <string>

#include "RecBlock.h"

// How the last read of a RecFile (ReadBlock, NextBlock, ReadBlocks) ended. A damaged card is told
// from a short file by it: Failed means the bytes are there and the device would not give them
// (EIO from a worn card, or the test seam of RecReadSeam.h), so the block is unreadable, never
// blank and never the end of the file's data; Short means the file really ends there.
enum class RecReadResult : std::uint8_t {
    Read,    // every block asked for was read
    Short,   // the file ends before the next whole block (or no file is open)
    Failed,  // the read of the next block failed; the position is past that block
};

// What an open saw of a file: which file it is, its size and when it was last written.
struct RecFileStat {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = -1;
    std::int64_t modifiedNs = 0;
    bool operator==(const RecFileStat&) const = default;
};

class RecFile {
public:
    RecFile() = default;
    ~RecFile();
    RecFile(const RecFile&) = delete;
    RecFile& operator=(const RecFile&) = delete;
    RecFile(RecFile&& other) noexcept;
    RecFile& operator=(RecFile&& other) noexcept;

    // Opens the regular file at path (links followed) and looks at it once.
    bool Open(const std::string& path);
    // Opens path taking `seen` as what it is, without looking at it again: for the opens that
    // follow the ring's listing at once. A file put in its place meanwhile reads short at worst
    // (a pipe or a device never blocks the open).
    bool Open(const std::string& path, const RecFileStat& seen);
    void Close();
    // Back to the start of the open file, as a new open of the same unchanged file would be.
    void Rewind();
    bool IsOpen() const { return m_fd >= 0; }
    const std::string& Path() const { return m_path; }

    // Size in bytes when the file was opened, or -1 when it is not open.
    std::int64_t Size() const { return m_fd >= 0 ? m_stat.size : -1; }
    // What the last open saw of the file.
    const RecFileStat& Stat() const { return m_stat; }
    // Size in bytes as the file is now (it looks at the file), or -1 when it is not open or
    // cannot be looked at: tells a file that shrank since it was opened from a read that failed.
    std::int64_t CurrentSize() const;
    // Whole blocks in the file; a trailing partial block is not a block.
    std::int32_t BlockCount() const;
    // Moves the position; true when the new position equals offset.
    bool Seek(std::int64_t offset);
    std::int64_t Position() const { return m_pos; }
    // Reads one whole block at the position and moves past what was read (past the block, when
    // its read failed); false on a short read or a failed one, which LastRead() tells apart.
    bool ReadBlock(RecBlock& block);
    // The same read without a copy: the block inside the read-ahead buffer, valid until the
    // next read, open, close or SetReadAhead; null on a short read or a failed one (LastRead()).
    const RecBlock* NextBlock();
    // How the last ReadBlock, NextBlock or ReadBlocks ended, and the errno of a failed one (0
    // otherwise). After Failed the position is just past the block that could not be read, so a
    // reader that steps over it reads on; the blocks before it were read.
    RecReadResult LastRead() const { return m_lastRead; }
    int LastReadError() const { return m_lastReadError; }

    // Reads up to `count` whole blocks at the position straight into `into` (one system call
    // unless the kernel answers in parts), bypassing read-ahead, and moves past the whole blocks
    // read; returns how many. A block the file holds only in part is left unread, for ReadBlock
    // to meet as it would (LastRead() Short). When a block's read fails, the ones before it are
    // returned and the position is past the failed one (LastRead() Failed). For copies that take
    // many blocks at a time.
    std::int32_t ReadBlocks(RecBlock* into, std::int32_t count);

    // Blocks fetched per system call when reads follow on from each other (1: no read-ahead,
    // the default; at most MAX_READ_AHEAD_BLOCKS). Kept across Open.
    void SetReadAhead(std::int32_t blocks);
    std::int32_t ReadAhead() const { return m_readAhead; }
    // Whether a read that fetches ahead also starts fetching the stretch after it in the
    // background (off by default; it takes effect with read-ahead only). Kept across Open.
    void SetBackgroundFetch(bool on);
    static constexpr std::int32_t MAX_READ_AHEAD_BLOCKS = 512;
    // Read system calls made by this object since it was made (what read-ahead saves).
    std::uint64_t SystemReads() const { return m_systemReads; }

private:
    struct FreeAligned {
        void operator()(std::uint8_t* p) const;
    };
    using Buffer = std::unique_ptr<std::uint8_t, FreeAligned>;
    class BackgroundFetch;
    // Defined where BackgroundFetch is complete (the inline constructor needs the deleter).
    struct StopBackground {
        void operator()(BackgroundFetch* b) const;
    };
    // Opens path read-only; false (and the buffered stretch dropped) when it cannot be opened.
    bool OpenDescriptor(const std::string& path);
    // Takes what an open saw of the file, keeping the buffered stretch only for the same file.
    void TakeStat(const RecFileStat& stat);
    Buffer NewBuffer() const;
    // Starts fetching the stretch at `offset` into the spare buffer (waiting first for a fetch
    // still under way).
    void StartBackground(std::int64_t offset);
    // Takes the stretch the background fetched when it begins at `offset`: true, and it is the
    // buffered stretch. A stretch from elsewhere (a seek came in between) is dropped.
    bool TakeBackground(std::int64_t offset);
    // Waits for a fetch under way and drops what it read.
    void DropBackground();
    // Fetches up to `bytes` bytes at `offset` into the buffer (one system call unless the
    // kernel answers in parts); what was fetched becomes the buffered stretch.
    void Fetch(std::int64_t offset, std::size_t bytes);
    void DropBuffered() { m_bufferedBytes = 0; }
    // Ends a read that began at `from` and got `got` bytes: the position, LastRead and the
    // errno of a failed read.
    void EndRead(std::int64_t from, std::int64_t got, int error);

    int m_fd = -1;
    std::int64_t m_pos = 0;
    std::string m_path;

    std::int32_t m_readAhead = 1;
    Buffer m_buffer;                                      // page-aligned, m_readAhead blocks
    Buffer m_spare;                                       // the one the background fills
    std::int64_t m_bufferedFrom = 0;                      // file offset of the buffer's first byte
    std::size_t m_bufferedBytes = 0;                      // bytes of the file the buffer holds
    std::int64_t m_lastReadEnd = -1;                      // where the previous read ended
    int m_bufferedError = 0;                              // errno that ended the buffered stretch's fetch
    RecReadResult m_lastRead = RecReadResult::Read;
    int m_lastReadError = 0;
    // What the open file looked like when the buffer was filled: a reopen of the same
    // unchanged file keeps the buffered stretch.
    RecFileStat m_stat;
    std::uint64_t m_systemReads = 0;
    bool m_backgroundFetch = false;
    // Declared after the buffers: it is stopped before they are freed.
    std::unique_ptr<BackgroundFetch, StopBackground> m_background;
};
