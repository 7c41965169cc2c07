#include "io/FileIo.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace {

// The fault seam: the Nth write or close after arming fails with the planned error, the others
// go through; a failed write writes nothing and a failed close still releases the descriptor.
TEST(FileFaultSeam, FailsExactlyThePlannedCall) {
    struct Row {
        const char* edge;
        FileFaultPlan plan;
        bool firstWrite, secondWrite, close;
        std::vector<std::uint8_t> content;
    } rows[] = {
        {"no_fault", {}, true, true, true, {'a', 'b'}},
        {"first_write_fails", {.failingWrite = 1, .error = ENOSPC}, false, true, true, {'b'}},
        {"second_write_fails", {.failingWrite = 2}, true, false, true, {'a'}},
        {"close_fails", {.failingClose = 1}, true, true, false, {'a', 'b'}},
    };
    for (const Row& row : rows) {
        testsupport::TempDir dir;
        const int fd = ::open(dir.File("f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ScopedFileFault fault(row.plan);
        EXPECT_EQ(WriteAll(fd, "a", 1), row.firstWrite) << row.edge;
        if (!row.firstWrite) {
            EXPECT_EQ(errno, row.plan.error) << row.edge;
        }
        EXPECT_EQ(WriteAll(fd, "b", 1), row.secondWrite) << row.edge;
        EXPECT_EQ(CloseFile(fd), row.close) << row.edge;
        if (!row.close) {
            EXPECT_EQ(errno, row.plan.error) << row.edge;
        }
        EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << row.edge << ": the descriptor stayed open";
        EXPECT_EQ(fault.WritesSeen(), 2) << row.edge;
        EXPECT_EQ(fault.ClosesSeen(), 1) << row.edge;
        EXPECT_EQ(testsupport::ReadBytes(dir / "f"), row.content) << row.edge;
    }
}

}  // namespace
