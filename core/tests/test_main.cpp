#include <QCoreApplication>
#include <gtest/gtest.h>

// Tests of the core run coroutines and sockets: they need an application object.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
