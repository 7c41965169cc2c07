#pragma once
// One file a backup writes: made new (an existing file is never replaced), written in whole
// units, closed with its result checked. A write that fails part-way cuts the file back to the
// last whole unit that went in, so a backup that ends in a failure leaves whole blocks only. A
// write may carry many units (the REC copy writes many blocks a call); the file then keeps those
// of them that went in whole, as one write per unit would have.
//
// The writes and closes go through BackupFileSystem, which tests replace to make a disk fill
// up or a close fail. One thread uses a file at a time.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

class BackupFileSystem {
public:
    virtual ~BackupFileSystem() = default;
    // As write(2) and close(2): -1 with errno on failure.
    virtual ssize_t Write(int fd, const void* data, std::size_t bytes);
    virtual int Close(int fd);
};

// The file system in use: the real one unless a test put a replacement in place.
BackupFileSystem& BackupFiles();

// Puts `replacement` in place until the end of the scope.
class ScopedBackupFileSystem {
public:
    explicit ScopedBackupFileSystem(BackupFileSystem& replacement);
    ~ScopedBackupFileSystem();
    ScopedBackupFileSystem(const ScopedBackupFileSystem&) = delete;
    ScopedBackupFileSystem& operator=(const ScopedBackupFileSystem&) = delete;

private:
    BackupFileSystem* m_previous;
};

class BackupOutputFile {
public:
    BackupOutputFile() = default;
    ~BackupOutputFile();
    BackupOutputFile(const BackupOutputFile&) = delete;
    BackupOutputFile& operator=(const BackupOutputFile&) = delete;

    // Creates `path`; false (with the reason in Error()) when it exists or cannot be made.
    bool Create(const std::string& path);
    // Appends all `bytes` or nothing: a failed write leaves the file as it was before it.
    bool Write(const void* data, std::size_t bytes) { return WriteUnits(data, bytes, bytes); }
    // Appends `bytes` made of units of `unit` bytes; a failed write keeps the whole units that
    // went in before it failed (Size() tells how many) and nothing of the rest.
    bool WriteUnits(const void* data, std::size_t bytes, std::size_t unit);
    // Cuts the file back to its first `size` bytes (no more than it holds); false with the
    // reason in Error() when the file cannot be cut.
    bool CutBack(std::uint64_t size);
    // Closes the file; false when the close reported a failure (data may not have reached the
    // disk). Closing a file that is not open succeeds.
    bool Close();
    bool IsOpen() const { return m_fd >= 0; }
    const std::string& Path() const { return m_path; }
    std::uint64_t Size() const { return m_size; }
    const std::string& Error() const { return m_error; }

private:
    bool Fail(const std::string& what, int error);

    int m_fd = -1;
    std::string m_path;
    std::uint64_t m_size = 0;
    std::string m_error;
};
