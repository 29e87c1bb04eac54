// Linked into every end-to-end test: QProcess wants an application object.
#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

class TQtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int Argc = 1;
        static char Name[] = "e2e_test";
        static char* Argv[] = {Name, nullptr};
        FApp = new QCoreApplication(Argc, Argv);
    }
    void TearDown() override { delete FApp; }

private:
    QCoreApplication* FApp = nullptr;
};

const auto* const Env = ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

}  // namespace
