#include "CRecordAreaFormatter.h"
#include "platform/DispatchingWait.h"
#include "platform/FakeVolumeService.h"
#include "testsupport/RunCommand.h"
#include "testsupport/TempDir.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace fs = std::filesystem;
using platform::FakeVolumeService;
using platform::ScopedVolumeService;
using platform::VolumeType;
using vistrel::CardCheck;
using vistrel::ConfirmedCard;

namespace {

constexpr std::int32_t SMALL_FILE_BLOCKS = 2 * FORMAT_CHUNK_BLOCKS;  // 15.9375 MiB per file
constexpr std::uint64_t MiB = 1u << 20;

struct Message {
    std::uint32_t id;
    std::intptr_t value;
};

// The card format page's part: a window that records every message on the user-interface
// thread; `onMessage` may act there too.
class Receiver : public platform::MessageWindow {
public:
    ~Receiver() override { DetachMessages(); }
    std::vector<Message> Messages() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_messages;
    }
    std::vector<std::intptr_t> Progress() {
        std::vector<std::intptr_t> out;
        for (const Message& m : Messages())
            if (m.id == WM_FORMAT_PROGRESS) out.push_back(m.value);
        return out;
    }
    // Waits for the done message, handling the messages meanwhile.
    bool WaitDone() { return platform::DispatchingWait(done); }

    std::function<void(std::uint32_t, std::intptr_t)> onMessage;
    bool allOnUiThread = true;

protected:
    platform::LResult WindowProc(platform::MessageId message, platform::WParam wParam, platform::LParam) override {
        allOnUiThread = allOnUiThread && platform::IsUiThread();
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_messages.push_back({message, static_cast<std::intptr_t>(wParam)});
        }
        if (onMessage) onMessage(message, static_cast<std::intptr_t>(wParam));
        if (message == WM_FORMAT_DONE) done.Set();
        return 0;
    }

private:
    platform::Event done{platform::Event::ResetMode::Manual, false};
    std::mutex m_lock;
    std::vector<Message> m_messages;
};

// The offscreen Qt application that carries the messages to the windows.
class QtAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        m_app = std::make_unique<QApplication>(m_argc, m_argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    int m_argc = 1;
    char m_name[16] = "formatter_tests";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_app;
};
const auto* const kQtApp = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

fs::path ReferenceFile(const testsupport::TempDir& dir, std::int32_t blocks) {
    const fs::path ref = dir / ("reference-" + std::to_string(blocks) + ".rec");
    if (!fs::exists(ref)) {
        const std::string script = std::string(VISTREL_SOURCE_DIR) + "/player/tools/formatter/tests/write_blank_rec.py";
        std::string out;
        EXPECT_EQ(testsupport::RunCommand("python3 " + testsupport::Quote(script) + " " +
                                              testsupport::Quote(ref.string()) + " " + std::to_string(blocks),
                                          out),
                  0);
    }
    return ref;
}

bool SameBytes(const fs::path& a, const fs::path& b) {
    std::string out;
    return testsupport::RunCommand("cmp " + testsupport::Quote(a.string()) + " " + testsupport::Quote(b.string()),
                                   out) == 0;
}

std::vector<std::string> RecordNames(const fs::path& card) {
    return fs::exists(card / "Records") ? testsupport::ListNames(card / "Records")
                                        : std::vector<std::string>{"<no Records>"};
}

// Free space that gives `files` files of `blocks` blocks and a little over.
std::uint64_t FreeFor(int files, std::int32_t blocks) {
    return (FORMAT_RESERVE_MIB * MiB) + static_cast<std::uint64_t>(files) * blocks * 8224 + MiB;
}

// A temporary folder "card" declared as a volume of the given type and free space for the
// life of the object; `prepare` runs on the folder before it is declared.
struct FakeCard {
    FakeCard(VolumeType type, std::uint64_t freeBytes, const std::function<void(const fs::path&)>& prepare = {}) {
        fs::create_directory(Root());
        if (prepare) prepare(Root());
        fake.Declare(Root(), type, freeBytes);
        scope.emplace(fake);
    }
    fs::path Root() const { return dir / "card"; }
    // The card as the format page hands it over: confirmed while the test's volumes are in place.
    ConfirmedCard Confirmed() const {
        const CardCheck check = CardCheck::Of(Root(), {});
        EXPECT_TRUE(check.Ok()) << static_cast<int>(check.refusal);
        return check.card.value_or(ConfirmedCard());
    }
    testsupport::TempDir dir;
    FakeVolumeService fake;
    std::optional<ScopedVolumeService> scope;
};

}  // namespace

TEST(RecordAreaFormatterTest, FileCountFollowsFreeSpace) {
    struct Row {
        const char* edge;
        std::int32_t freeMiB;
        std::int32_t files;
    } rows[] = {
        {"eight_gigabytes", 8000, 16}, {"one_short_of_a_file", 544, 0}, {"just_one_file", 545, 1},
        {"reserve_only", 50, 0},       {"nothing_free", 0, 0},          {"almost_two_files", 1038, 1},
        {"two_files", 1039, 2},
    };
    for (const Row& row : rows) EXPECT_EQ(RecordFileCount(row.freeMiB), row.files) << row.edge;
}

TEST(RecordAreaFormatterTest, ErrorTexts) {
    CRecordAreaFormatter formatter(platform::WindowHandle(), WM_FORMAT_DONE, WM_FORMAT_PROGRESS);
    const std::pair<int, const char*> rows[] = {
        {-1, "WriteFile Error"}, {-2, "CreateFile Error"}, {-3, "Empty Path Error"},     {-4, "User Stop"},
        {-5, "No Enough Space"}, {0, "Unkown Error"},      {-6, "Not A Removable Card"}, {-7, "Not The Confirmed Card"},
        {-8, "Unkown Error"}};
    for (const auto& [result, text] : rows) EXPECT_STREQ(formatter.GetErrorText(result), text) << result;
}

// A real-size record file: 62992 blank blocks, identical to an independently written one,
// with progress in 62 steps up to the end and the done message with the count.
TEST(RecordAreaFormatterTest, FullSizeFileOnACardWithRoomForOne) {
    FakeCard card(VolumeType::Removable, 545 * MiB);
    const testsupport::TempDir& dir = card.dir;
    const fs::path reference = ReferenceFile(dir, REC_FILE_BLOCKS);

    Receiver receiver;
    CRecordAreaFormatter formatter(receiver.Handle(), WM_FORMAT_DONE, WM_FORMAT_PROGRESS);
    formatter.Start(card.Confirmed());
    ASSERT_TRUE(receiver.WaitDone());
    formatter.Shutdown();

    const auto messages = receiver.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().id, WM_FORMAT_DONE);
    EXPECT_EQ(messages.back().value, 1);
    EXPECT_EQ(RecordNames(dir / "card"), std::vector<std::string>{"00010001.rec"});
    EXPECT_EQ(fs::file_size(dir / "card" / "Records" / "00010001.rec"), 518046208u);
    EXPECT_TRUE(SameBytes(dir / "card" / "Records" / "00010001.rec", reference));
    const auto progress = receiver.Progress();
    ASSERT_EQ(progress.size(), 62u);
    EXPECT_EQ(progress.front(), 161);
    EXPECT_GE(progress.back(), 9999);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(formatter.FileCount(), 1);
    EXPECT_EQ(formatter.FilesDone(), 1);
    EXPECT_EQ(formatter.BlocksPerFile(), REC_FILE_BLOCKS);
    EXPECT_EQ(formatter.BlocksLeft(), 0);
    EXPECT_TRUE(receiver.allOnUiThread);
}

// The count rule, the ring names and the contents with small files.
TEST(RecordAreaFormatterTest, ResultsAndFilesByCard) {
    struct Row {
        const char* edge;
        VolumeType type;
        std::uint64_t freeBytes;
        bool emptyRoot;
        bool staleFile;  // an older, longer 00010001.rec is already there
        int result;
        std::vector<std::string> files;
        bool recordsLinkOutside = false;  // "Records" is a symbolic link to a folder outside the card
    } rows[] = {
        {"sixteen_files",
         VolumeType::Removable,
         FreeFor(16, SMALL_FILE_BLOCKS),
         false,
         false,
         16,
         {"00010016.rec", "00020016.rec", "00030016.rec", "00040016.rec", "00050016.rec", "00060016.rec",
          "00070016.rec", "00080016.rec", "00090016.rec", "00100016.rec", "00110016.rec", "00120016.rec",
          "00130016.rec", "00140016.rec", "00150016.rec", "00160016.rec"}},
        {"existing_file_written_anew",
         VolumeType::Removable,
         FreeFor(1, SMALL_FILE_BLOCKS),
         false,
         true,
         1,
         {"00010001.rec"}},
        {"not_enough_space", VolumeType::Removable, FORMAT_RESERVE_MIB * MiB + 15 * MiB, false, false, -5, {}},
        {"empty_root", VolumeType::Removable, FreeFor(2, SMALL_FILE_BLOCKS), true, false, -3, {"<no Records>"}},
        {"a_fixed_disk_in_the_confirmed_place",
         VolumeType::Fixed,
         FreeFor(2, SMALL_FILE_BLOCKS),
         false,
         false,
         -6,
         {"<no Records>"}},
        {"records_a_link_outside_the_card",
         VolumeType::Removable,
         FreeFor(2, SMALL_FILE_BLOCKS),
         false,
         false,
         -2,
         {},
         true},
    };
    testsupport::TempDir refs;
    const fs::path reference = ReferenceFile(refs, SMALL_FILE_BLOCKS);
    for (const Row& row : rows) {
        // Confirmed while a removable volume was in place; the row's volume is there at the fill.
        ConfirmedCard confirmed;
        FakeCard card(row.type, row.freeBytes, [&](const fs::path& root) {
            if (row.recordsLinkOutside) {
                fs::create_directory(root.parent_path() / "outside");
                fs::create_directory_symlink(root.parent_path() / "outside", root / "Records");
            }
            if (row.staleFile) {
                fs::create_directory(root / "Records");
                testsupport::WriteBytes(root / "Records" / "00010001.rec", std::vector<std::uint8_t>(20u << 20, 0x11));
            }
            if (row.emptyRoot) return;
            FakeVolumeService removable;
            removable.Declare(root, VolumeType::Removable, row.freeBytes);
            ScopedVolumeService scope(removable);
            const CardCheck check = CardCheck::Of(root, {});
            ASSERT_TRUE(check.Ok()) << row.edge;
            confirmed = *check.card;
        });
        const testsupport::TempDir& dir = card.dir;
        Receiver receiver;
        CRecordAreaFormatter formatter(receiver.Handle(), WM_FORMAT_DONE, WM_FORMAT_PROGRESS, SMALL_FILE_BLOCKS);
        formatter.Start(confirmed);
        ASSERT_TRUE(receiver.WaitDone()) << row.edge;
        formatter.Shutdown();
        EXPECT_EQ(receiver.Messages().back().value, row.result) << row.edge;
        EXPECT_EQ(RecordNames(dir / "card"), row.files) << row.edge;
        if (row.recordsLinkOutside) {
            EXPECT_TRUE(testsupport::ListNames(dir / "outside").empty()) << row.edge;
        }
        if (row.result > 0) {
            for (const std::string& name : row.files)
                EXPECT_TRUE(SameBytes(dir / "card" / "Records" / name, reference)) << row.edge << " " << name;
            EXPECT_EQ(receiver.Progress().size(), static_cast<std::size_t>(2 * row.result)) << row.edge;
        } else {
            EXPECT_TRUE(receiver.Progress().empty()) << row.edge;
        }
    }
}

// The card confirmed before the preparation is looked at again before the fill: another card
// put into the same slot (same device, same mount point, another file system) gets nothing.
TEST(RecordAreaFormatterTest, TheFillWritesNothingOnAnotherCardInTheConfirmedSlot) {
    FakeCard card(VolumeType::Removable, FreeFor(2, SMALL_FILE_BLOCKS));
    card.fake.SetMedium(card.Root(), "1234-ABCD");
    const CardCheck check = CardCheck::Of(card.Root(), {});
    ASSERT_TRUE(check.Ok());
    card.fake.SetMedium(card.Root(), "0B5E-7A11");
    CRecordAreaFormatter formatter(platform::WindowHandle(), WM_FORMAT_DONE, WM_FORMAT_PROGRESS, SMALL_FILE_BLOCKS);
    EXPECT_EQ(formatter.Run(*check.card), FORMAT_CARD_CHANGED);
    EXPECT_EQ(RecordNames(card.Root()), std::vector<std::string>{"<no Records>"});
    card.fake.SetMedium(card.Root(), "1234-ABCD");  // the confirmed card back in its slot
    EXPECT_EQ(formatter.Run(*check.card), 2);
}

// Another writer takes the space between two files: the run ends with the zero result.
TEST(RecordAreaFormatterTest, ShrinkingFreeSpaceEndsWithZero) {
    FakeCard card(VolumeType::Removable, FreeFor(2, SMALL_FILE_BLOCKS));
    const testsupport::TempDir& dir = card.dir;
    Receiver receiver;
    bool filled = false;
    receiver.onMessage = [&](std::uint32_t id, std::intptr_t) {
        if (id == WM_FORMAT_PROGRESS && !filled) {
            filled = true;
            // A sparse 60 MiB file counts against the declared free space.
            fs::resize_file((testsupport::WriteBytes(dir / "card" / "other", {}), dir / "card" / "other"), 60 * MiB);
        }
    };
    CRecordAreaFormatter formatter(receiver.Handle(), WM_FORMAT_DONE, WM_FORMAT_PROGRESS, SMALL_FILE_BLOCKS);
    formatter.Start(card.Confirmed());
    ASSERT_TRUE(receiver.WaitDone());
    formatter.Shutdown();
    EXPECT_EQ(receiver.Messages().back().value, 0);
    EXPECT_EQ(formatter.FileCount(), 0);
    EXPECT_EQ(formatter.FilesDone(), 0);
    EXPECT_EQ(RecordNames(dir / "card"), std::vector<std::string>{"00010002.rec"});
}

// A write that fails (the file-size limit stands in for a full card) ends with -1, never
// with success, and leaves no partial record file.
TEST(RecordAreaFormatterTest, FullDiskIsAFailure) {
    FakeCard card(VolumeType::Removable, FreeFor(3, SMALL_FILE_BLOCKS));
    const testsupport::TempDir& dir = card.dir;
    Receiver receiver;
    CRecordAreaFormatter formatter(receiver.Handle(), WM_FORMAT_DONE, WM_FORMAT_PROGRESS, SMALL_FILE_BLOCKS);

    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    limited.rlim_cur = 12u << 20;  // the first file cannot grow past 12 MiB
    const ConfirmedCard confirmed = card.Confirmed();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    formatter.Start(confirmed);
    const bool done = receiver.WaitDone();
    formatter.Shutdown();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    ASSERT_TRUE(done);
    EXPECT_EQ(receiver.Messages().back().value, -1);
    EXPECT_STREQ(formatter.GetErrorText(-1), "WriteFile Error");
    EXPECT_TRUE(RecordNames(dir / "card").empty());
}

// A stop inside a file ends with -4 and removes that file; a stop between files keeps the
// finished ones and ends with their number. Neither sends anything after the stop.
TEST(RecordAreaFormatterTest, StopInsideAndBetweenFiles) {
    struct Row {
        const char* edge;
        std::function<bool(CRecordAreaFormatter&)> stopWhen;
        int result;
        std::vector<std::string> files;
    } rows[] = {
        {"inside_the_first_file", [](CRecordAreaFormatter& f) { return f.BlocksLeft() > 0; }, -4, {}},
        {"after_the_first_file",
         [](CRecordAreaFormatter& f) { return f.BlocksLeft() == 0 && f.FilesDone() == 0; },
         1,
         {"00010003.rec"}},
    };
    for (const Row& row : rows) {
        FakeCard card(VolumeType::Removable, FreeFor(3, SMALL_FILE_BLOCKS));
        const testsupport::TempDir& dir = card.dir;
        Receiver receiver;
        CRecordAreaFormatter formatter(receiver.Handle(), WM_FORMAT_DONE, WM_FORMAT_PROGRESS, SMALL_FILE_BLOCKS);
        std::size_t messagesAtStop = 0;
        receiver.onMessage = [&](std::uint32_t, std::intptr_t) {
            if (!messagesAtStop && row.stopWhen(formatter)) {
                messagesAtStop = receiver.Messages().size();
                formatter.RequestStop();
            }
        };
        EXPECT_EQ(formatter.Run(card.Confirmed()), row.result) << row.edge;
        EXPECT_GT(messagesAtStop, 0u) << row.edge;
        EXPECT_EQ(receiver.Messages().size(), messagesAtStop) << row.edge;
        EXPECT_EQ(RecordNames(dir / "card"), row.files) << row.edge;
    }
}

// The page going away: Shutdown on the user-interface thread while the worker is sending
// returns (the pending message is served), sends nothing more and leaves only whole files.
TEST(RecordAreaFormatterTest, ShutdownFromTheUserInterfaceThread) {
    // Room for many files, so that the stop arrives long before the end.
    FakeCard card(VolumeType::Removable, FreeFor(10, SMALL_FILE_BLOCKS));
    Receiver receiver;
    platform::Event firstProgress{platform::Event::ResetMode::Manual, false};
    receiver.onMessage = [&](std::uint32_t id, std::intptr_t) {
        if (id == WM_FORMAT_PROGRESS) firstProgress.Set();
    };
    CRecordAreaFormatter formatter(receiver.Handle(), WM_FORMAT_DONE, WM_FORMAT_PROGRESS, SMALL_FILE_BLOCKS);
    formatter.Start(card.Confirmed());
    ASSERT_TRUE(platform::DispatchingWait(firstProgress));
    formatter.Shutdown();
    EXPECT_FALSE(formatter.IsRunning());
    const std::size_t afterShutdown = receiver.Messages().size();
    QCoreApplication::processEvents();
    EXPECT_EQ(receiver.Messages().size(), afterShutdown);
    for (const Message& m : receiver.Messages()) EXPECT_NE(m.id, WM_FORMAT_DONE);
    for (const std::string& name : RecordNames(card.Root()))
        EXPECT_EQ(fs::file_size(card.Root() / "Records" / name), std::uintmax_t(SMALL_FILE_BLOCKS) * 8224) << name;
}
