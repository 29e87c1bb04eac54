// GoogleTest main for widget tests: one QApplication for the whole binary,
// offscreen unless the caller chose a platform. Each test gets a settings
// folder of its own ($XDG_CONFIG_HOME), so no test reads what another wrote
// and none touches the user's own settings.
#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace {

class TOwnSettingsFolder : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override
    {
        FDir = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", FDir->path().toLocal8Bit());
    }
    void OnTestEnd(const ::testing::TestInfo&) override { FDir.reset(); }

private:
    std::unique_ptr<QTemporaryDir> FDir;
};

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new TOwnSettingsFolder);
    return RUN_ALL_TESTS();
}
