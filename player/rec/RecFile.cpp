#include "RecFile.h"

#include "RecReadSeam.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

// Blocks are handed out in place from the read-ahead buffer.
static_assert(sizeof(RecBlock) == REC_BLOCK_SIZE && alignof(RecBlock) == 1);

namespace {

constexpr std::size_t kPageBytes = 4096;

std::int64_t ModifiedNs(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Which file a read is of, for the test seam (RecReadSeam) that damages chosen blocks of it.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

FileId IdOf(const RecFileStat& stat) { return FileId{stat.device, stat.inode}; }

// Reads up to `bytes` bytes at `offset`, in as many calls as the kernel answers in; stops at the
// file's end or an error. The bytes read; `calls` counts the system calls; `error` is the errno
// of a read that failed (0 when the reads ended at the file's end or read everything).
std::size_t ReadFully(int fd, FileId id, std::int64_t offset, std::uint8_t* into, std::size_t bytes,
                      std::uint64_t& calls, int& error) {
    error = 0;
    const std::shared_ptr<const RecReadSeam> seam = CurrentRecReadSeam();
    // A block the seam makes unreadable fails the read where it starts, as a bad sector does.
    const std::size_t readable = seam ? seam->ReadableBytes(id.device, id.inode, offset, bytes) : bytes;
    std::size_t done = 0;
    while (done < readable) {
        ++calls;
        const ssize_t n =
            ::pread(fd, into + done, readable - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno != 0 ? errno : EIO;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (seam) {
        if (done == readable && readable < bytes) {
            ++calls;
            error = EIO;
        }
        seam->Apply(id.device, id.inode, offset, into, done);
    }
    return done;
}

}  // namespace

// One fetch at a time, on a thread of its own: Start hands it a file, an offset and a buffer;
// Finish waits for it and tells what it read. The thread touches nothing but the job: the
// RecFile owns the file and the buffer and does not let go of either while a fetch is under way.
class RecFile::BackgroundFetch {
public:
    struct Result {
        std::int64_t offset = 0;
        std::size_t bytes = 0;
        std::uint64_t calls = 0;
        int error = 0;
    };

    BackgroundFetch() : m_thread([this] { Run(); }) {}
    ~BackgroundFetch() {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    void Start(int fd, FileId id, std::int64_t offset, std::uint8_t* into, std::size_t bytes) {
        {
            std::lock_guard lock(m_mutex);
            m_job = {fd, id, offset, into, bytes};
            m_state = State::Queued;
        }
        m_changed.notify_all();
    }
    // False when no fetch was started since the last Finish.
    bool Finish(Result& result) {
        std::unique_lock lock(m_mutex);
        if (m_state == State::Idle) return false;
        m_changed.wait(lock, [this] { return m_state == State::Done; });
        result = m_result;
        m_state = State::Idle;
        return true;
    }

private:
    enum class State { Idle, Queued, Reading, Done };
    struct Job {
        int fd = -1;
        FileId id;
        std::int64_t offset = 0;
        std::uint8_t* into = nullptr;
        std::size_t bytes = 0;
    };

    void Run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_quit || m_state == State::Queued; });
            if (m_quit) return;
            const Job job = m_job;
            m_state = State::Reading;
            lock.unlock();
            Result r{job.offset, 0, 0, 0};
            r.bytes = ReadFully(job.fd, job.id, job.offset, job.into, job.bytes, r.calls, r.error);
            lock.lock();
            m_result = r;
            m_state = State::Done;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    State m_state = State::Idle;
    Job m_job;
    Result m_result;
    bool m_quit = false;
    std::thread m_thread;  // last: it starts once the members above are made
};

void RecFile::FreeAligned::operator()(std::uint8_t* p) const { std::free(p); }

void RecFile::StopBackground::operator()(BackgroundFetch* b) const { delete b; }

RecFile::~RecFile() { Close(); }

RecFile::RecFile(RecFile&& other) noexcept { *this = std::move(other); }

RecFile& RecFile::operator=(RecFile&& other) noexcept {
    if (this != &other) {
        Close();
        // The other's fetch under way, if any, ends before its file and buffers change hands.
        other.DropBackground();
        m_fd = std::exchange(other.m_fd, -1);
        m_pos = other.m_pos;
        m_path = std::move(other.m_path);
        m_readAhead = std::exchange(other.m_readAhead, 1);
        m_buffer = std::move(other.m_buffer);
        m_spare = std::move(other.m_spare);
        m_backgroundFetch = other.m_backgroundFetch;
        m_background = std::move(other.m_background);
        m_bufferedFrom = other.m_bufferedFrom;
        m_bufferedBytes = std::exchange(other.m_bufferedBytes, 0);
        m_lastReadEnd = std::exchange(other.m_lastReadEnd, -1);
        m_bufferedError = std::exchange(other.m_bufferedError, 0);
        m_lastRead = other.m_lastRead;
        m_lastReadError = other.m_lastReadError;
        m_stat = other.m_stat;
        m_systemReads = other.m_systemReads;
    }
    return *this;
}

bool RecFile::Open(const std::string& path) {
    if (!OpenDescriptor(path)) return false;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        DropBuffered();
        Close();
        return false;
    }
    TakeStat(RecFileStat{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                         static_cast<std::int64_t>(st.st_size), ModifiedNs(st)});
    return true;
}

bool RecFile::Open(const std::string& path, const RecFileStat& seen) {
    if (!OpenDescriptor(path)) return false;
    TakeStat(seen);
    return true;
}

bool RecFile::OpenDescriptor(const std::string& path) {
    Close();
    m_path = path;
    m_lastReadEnd = -1;
    // Non-blocking: a pipe put where a member was must not hold the open (reads of a regular
    // file are not affected).
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (m_fd < 0) {
        DropBuffered();
        return false;
    }
    return true;
}

void RecFile::TakeStat(const RecFileStat& stat) {
    // The buffered stretch stays only when this is the very file it came from, unchanged.
    if (!(stat == m_stat)) DropBuffered();
    m_stat = stat;
    m_pos = 0;
}

void RecFile::Close() {
    DropBackground();
    if (m_fd >= 0) ::close(m_fd);  // a failed close changes nothing for a read-only file
    m_fd = -1;
    m_pos = 0;
}

std::int64_t RecFile::CurrentSize() const {
    if (m_fd < 0) return -1;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

void RecFile::Rewind() {
    DropBackground();
    m_pos = 0;
    m_lastReadEnd = -1;
}

std::int32_t RecFile::BlockCount() const {
    const std::int64_t size = Size();
    if (size <= 0) return 0;
    const std::int64_t blocks = size / static_cast<std::int64_t>(REC_BLOCK_SIZE);
    return blocks > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                             : static_cast<std::int32_t>(blocks);
}

bool RecFile::Seek(std::int64_t offset) {
    if (m_fd < 0 || offset < 0) return false;
    m_pos = offset;
    return true;
}

void RecFile::SetReadAhead(std::int32_t blocks) {
    blocks = std::clamp(blocks, 1, MAX_READ_AHEAD_BLOCKS);
    if (blocks == m_readAhead && m_buffer) return;
    DropBackground();
    m_buffer.reset();
    m_spare.reset();
    DropBuffered();
    m_readAhead = blocks;
}

void RecFile::SetBackgroundFetch(bool on) {
    if (!on) DropBackground();
    m_backgroundFetch = on;
}

RecFile::Buffer RecFile::NewBuffer() const {
    const std::size_t capacity = static_cast<std::size_t>(m_readAhead) * REC_BLOCK_SIZE;
    const std::size_t rounded = (capacity + kPageBytes - 1) / kPageBytes * kPageBytes;
    return Buffer(static_cast<std::uint8_t*>(std::aligned_alloc(kPageBytes, rounded)));
}

void RecFile::Fetch(std::int64_t offset, std::size_t bytes) {
    if (!m_buffer) m_buffer = NewBuffer();
    m_bufferedFrom = offset;
    m_bufferedBytes = 0;
    m_bufferedError = 0;
    if (!m_buffer) return;  // no memory: reads as if the file ended
    m_bufferedBytes = ReadFully(m_fd, IdOf(m_stat), offset, m_buffer.get(), bytes, m_systemReads, m_bufferedError);
}

void RecFile::DropBackground() {
    BackgroundFetch::Result r;
    if (m_background && m_background->Finish(r)) m_systemReads += r.calls;
}

void RecFile::StartBackground(std::int64_t offset) {
    DropBackground();
    if (!m_spare) m_spare = NewBuffer();
    if (!m_spare) return;  // no memory: the next stretch is fetched when it is needed
    if (!m_background) m_background.reset(new BackgroundFetch);
    m_background->Start(m_fd, IdOf(m_stat), offset, m_spare.get(),
                        static_cast<std::size_t>(m_readAhead) * REC_BLOCK_SIZE);
}

bool RecFile::TakeBackground(std::int64_t offset) {
    BackgroundFetch::Result r;
    if (!m_background || !m_background->Finish(r)) return false;
    m_systemReads += r.calls;
    if (r.offset != offset) return false;
    std::swap(m_buffer, m_spare);
    m_bufferedFrom = r.offset;
    m_bufferedBytes = r.bytes;
    m_bufferedError = r.error;
    return true;
}

void RecFile::EndRead(std::int64_t from, std::int64_t got, int error) {
    if (error != 0) {
        // The block that failed is stepped over: a reader going on reads the one after it. A
        // device may give part of a block before it fails, so the step counts whole blocks.
        const auto block = static_cast<std::int64_t>(REC_BLOCK_SIZE);
        m_pos = from + (got / block + 1) * block;
        m_lastRead = RecReadResult::Failed;
    } else {
        m_pos = from + got;
        m_lastRead = got >= static_cast<std::int64_t>(REC_BLOCK_SIZE) ? RecReadResult::Read : RecReadResult::Short;
    }
    m_lastReadError = error;
    m_lastReadEnd = m_pos;
}

const RecBlock* RecFile::NextBlock() {
    if (m_fd < 0) {
        m_lastRead = RecReadResult::Short;
        m_lastReadError = 0;
        return nullptr;
    }
    const auto buffered = static_cast<std::int64_t>(m_bufferedBytes);
    const bool held =
        m_pos >= m_bufferedFrom && m_pos - m_bufferedFrom + static_cast<std::int64_t>(REC_BLOCK_SIZE) <= buffered;
    if (!held) {
        // Only a read that follows on from the last one fetches ahead.
        const bool followsOn = m_pos == m_lastReadEnd && m_readAhead > 1;
        const std::size_t stretch = static_cast<std::size_t>(followsOn ? m_readAhead : 1) * REC_BLOCK_SIZE;
        if (!(followsOn && TakeBackground(m_pos))) Fetch(m_pos, stretch);
        // A whole stretch read: the file goes on, and the background fetches what follows.
        if (followsOn && m_backgroundFetch && m_bufferedBytes == stretch)
            StartBackground(m_bufferedFrom + static_cast<std::int64_t>(stretch));
    }
    const std::int64_t at = m_pos - m_bufferedFrom;
    const std::int64_t left = at >= 0 ? std::max<std::int64_t>(static_cast<std::int64_t>(m_bufferedBytes) - at, 0) : 0;
    if (left < static_cast<std::int64_t>(REC_BLOCK_SIZE)) {
        // A short read moves past what there was, as a single read would; a failed one past the
        // block that failed. The stretch was fetched at the position, so its error is this block's.
        EndRead(m_pos, left, held ? 0 : m_bufferedError);
        return nullptr;
    }
    EndRead(m_pos, static_cast<std::int64_t>(REC_BLOCK_SIZE), 0);
    return reinterpret_cast<const RecBlock*>(m_buffer.get() + at);
}

bool RecFile::ReadBlock(RecBlock& block) {
    if (m_fd < 0) {
        m_lastRead = RecReadResult::Short;
        m_lastReadError = 0;
        return false;
    }
    if (m_readAhead > 1) {
        const std::int64_t from = m_pos;
        if (const RecBlock* b = NextBlock()) {
            std::memcpy(block.bytes.data(), b->bytes.data(), REC_BLOCK_SIZE);
            return true;
        }
        // What a short read got is in the buffer: hand it over as a single read would.
        if (m_lastRead == RecReadResult::Short && m_pos > from && from >= m_bufferedFrom)
            std::memcpy(block.bytes.data(), m_buffer.get() + (from - m_bufferedFrom),
                        static_cast<std::size_t>(m_pos - from));
        return false;
    }
    int error = 0;
    const std::size_t done =
        ReadFully(m_fd, IdOf(m_stat), m_pos, block.bytes.data(), REC_BLOCK_SIZE, m_systemReads, error);
    EndRead(m_pos, static_cast<std::int64_t>(done), done == REC_BLOCK_SIZE ? 0 : error);
    return done == REC_BLOCK_SIZE;
}

std::int32_t RecFile::ReadBlocks(RecBlock* into, std::int32_t count) {
    if (m_fd < 0 || count <= 0) {
        m_lastRead = m_fd < 0 ? RecReadResult::Short : RecReadResult::Read;
        m_lastReadError = 0;
        return 0;
    }
    static_assert(sizeof(RecBlock) == REC_BLOCK_SIZE, "blocks lie back to back as in the file");
    int error = 0;
    const std::size_t bytes = static_cast<std::size_t>(count) * REC_BLOCK_SIZE;
    const std::size_t done = ReadFully(m_fd, IdOf(m_stat), m_pos, into->bytes.data(), bytes, m_systemReads, error);
    const auto whole = static_cast<std::int32_t>(done / REC_BLOCK_SIZE);
    const std::int64_t wholeBytes = static_cast<std::int64_t>(whole) * static_cast<std::int64_t>(REC_BLOCK_SIZE);
    if (done == bytes)
        EndRead(m_pos, wholeBytes, 0);
    else if (error != 0)
        EndRead(m_pos, wholeBytes, error);
    else {
        // A block the file holds only in part is left unread, for ReadBlock to meet as it would.
        EndRead(m_pos, wholeBytes, 0);
        m_lastRead = RecReadResult::Short;
    }
    return whole;
}
