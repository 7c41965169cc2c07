// A worker thread loads texts while the user-interface thread switches the
// language back and forth; run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "AppSettings.h"
#include "LanguageTable.h"
#include "SettingsTestSupport.h"

using namespace settingstest;

namespace {

TEST(LangStringThreads, WorkerReadsWhileLanguageSwitches) {
    testsupport::TempDir tmp;
    FreshLanguageState(1033);
    WriteText(tmp / "zh_CN.dll", LanguageFileText("zh"));
    WriteText(tmp / "ru_RU.dll", LanguageFileText("ru"));
    CAppSettings settings;
    ASSERT_TRUE(settings.Init((tmp.Path() + "/")));

    const std::set<std::string> allowed = {"Format", Translated("zh", 130), Translated("ru", 130)};
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    std::atomic<long> reads{0};
    std::thread worker([&] {
        while (!stop.load()) {
            if (!allowed.count(LoadLangString(130).toStdString())) unexpected.fetch_add(1);
            reads.fetch_add(1);
        }
    });
    const LangId cycle[] = {2052, 1049, 1033};
    for (int i = 0; i < 300; ++i) settings.SelectLanguage(cycle[i % 3]);
    // Keep switching until the worker has read a few times, however the two
    // threads were scheduled.
    for (int i = 0; reads.load() < 50; ++i) settings.SelectLanguage(cycle[i % 3]);
    stop = true;
    worker.join();
    EXPECT_EQ(unexpected.load(), 0);
}

}  // namespace
