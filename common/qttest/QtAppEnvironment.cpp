// A Qt application (offscreen platform) made before the first test and kept for the whole run,
// for test programs whose worker threads need it from their start. Linked as an object library,
// so that the environment registers itself without being named.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QApplication>

namespace {

class QtAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app_ = new QApplication(argc_, argv_);
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

private:
    int argc_ = 1;
    char name_[16] = "vistrel_tests";
    char* argv_[2] = {name_, nullptr};
    QApplication* app_ = nullptr;
};

const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

}  // namespace
