#include <QCoreApplication>
#include <gtest/gtest.h>

// The configurator and the simulator run as child processes (QProcess wants an application).
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
