#include <QCoreApplication>
#include <gtest/gtest.h>

// The link runs on the Qt event loop; the broker is a QProcess.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
