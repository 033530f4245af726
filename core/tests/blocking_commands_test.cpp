// Commands that answer in one go may wait on the system; the event loop must keep turning
// meanwhile. Each test makes the command wait for something only the event loop does, with
// a watchdog that gives up after a bound: a command run on the loop's own thread would still
// be waiting when the watchdog steps in, and the test fails.
#include "serial_client/serial_ports.h"
#include "test_registry.h"

#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

constexpr auto kBound = 10s;

TEST(BlockingCommands, SlowPortEnumerationLeavesTheEventLoopFree) {
    auto core = test::makeCore();
    CommandRegistry registry(core->registry());
    std::binary_semaphore loopTurned{0};
    std::atomic<bool> sawTheLoop = false;
    registerSerialPortCommands(registry, [&] {
        sawTheLoop = loopTurned.try_acquire_for(kBound);
        return std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyACM1"};
    });

    QTimer::singleShot(0, [&] { loopTurned.release(); });
    Outcome o = QCoro::waitFor(registry.invoke("list_serial_ports", Json::object()));

    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.result, Json({"/dev/ttyUSB0", "/dev/ttyACM1"}));
    EXPECT_TRUE(sawTheLoop) << "the enumeration held the event loop";
}

TEST(BlockingCommands, WriteToAFileWithoutReaderLeavesTheEventLoopFree) {
    // Opening a FIFO for writing waits until someone opens it for reading: the event loop
    // does, unless the watchdog has to.
    QTemporaryDir dir;
    const std::string fifo = dir.filePath("slow-disk").toStdString();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::binary_semaphore loopOpened{0};
    std::atomic<bool> watchdogOpened = false;
    std::thread watchdog([&] {
        if (loopOpened.try_acquire_for(kBound))
            return;
        watchdogOpened = true;
        int fd = ::open(fifo.c_str(), O_RDONLY);
        char sink[256];
        while (fd >= 0 && ::read(fd, sink, sizeof sink) > 0) {
        }
        ::close(fd);
    });
    int reader = -1;
    QTimer::singleShot(0, [&] {
        reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        loopOpened.release();
    });

    auto core = test::makeCore();
    Outcome o = QCoro::waitFor(core->registry().invoke(
        "write_text_file", {{"path", fifo}, {"contents", "línea\n"}}));
    watchdog.join();

    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_FALSE(watchdogOpened) << "the write held the event loop";
    ASSERT_GE(reader, 0);
    char got[64] = {};
    const ssize_t n = ::read(reader, got, sizeof got);
    ::close(reader);
    EXPECT_EQ(std::string(got, n > 0 ? size_t(n) : 0), "línea\n");
}

TEST(BlockingCommands, RunOneAtATimeInTheOrderCalled) {
    auto core = test::makeCore();
    CommandRegistry registry(core->registry());
    std::atomic<int> running = 0;
    std::atomic<int> mostAtOnce = 0;
    std::vector<std::string> order; // written by one thread at a time, or the test fails anyway
    registry.addSync(deviceCommand("write_text_file"),
                     [&](CommandContext&, const CommandArgs& args) {
                         const int now = ++running;
                         mostAtOnce = std::max(mostAtOnce.load(), now);
                         std::this_thread::sleep_for(20ms); // room for an overlap to show
                         order.push_back(args.str("path"));
                         --running;
                         return Outcome::success();
                     });
    auto call = [&](const char* path) {
        return registry.invoke("write_text_file", {{"path", path}, {"contents", ""}});
    };
    auto a = call("a");
    auto b = call("b");
    auto c = call("c");
    EXPECT_TRUE(QCoro::waitFor(std::move(c)).ok);
    EXPECT_TRUE(QCoro::waitFor(std::move(a)).ok);
    EXPECT_TRUE(QCoro::waitFor(std::move(b)).ok);
    EXPECT_EQ(mostAtOnce.load(), 1);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
}

} // namespace
