// The desktop executable in batch mode: JSON lines in, JSON lines out, one process.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// Writes all the input at once and closes the channel, since end of input is what makes the
// application exit. A final newline leaves an empty last element, so four answers give five. The
// checks are EXPECT because ASSERT works only in functions that return void.
QList<QByteArray> runBatch(const QByteArray& input, int* exitCode) {
    QProcess app;
    app.start(QStringLiteral(OSTREL_APP_PATH), {QStringLiteral("--batch")});
    EXPECT_TRUE(app.waitForStarted(10000));
    app.write(input);
    app.closeWriteChannel();
    EXPECT_TRUE(app.waitForFinished(30000));
    *exitCode = app.exitCode();
    return app.readAllStandardOutput().split('\n');
}

TEST(BatchProcess, RunsCommandsInOrderAndEndsWithTheInput) {
    QTemporaryDir dir;
    const QByteArray path = dir.filePath("export.csv").toUtf8();
    // The path is pasted into the JSON without escaping, so it must hold no quotes or backslashes.
    // Inside the raw strings \n is a JSON escape, which keeps the command on one line; only the
    // separate "\n" literals end a command.
    const QByteArray input =
        R"({"command":"write_text_file","args":{"path":")" + path +
        R"(","contents":"N;Variable;Valor\n1;nivel;2,5"}})"
        "\n"
        R"({"command":"list_serial_ports","args":{}})"
        "\n"
        R"({"command":"rtu_set_dout","args":{"host":"h","token":"t","number":-1,"state":1}})"
        "\n"
        R"({"command":"does_not_exist"})"
        "\n";
    int code = -1;
    const QList<QByteArray> lines = runBatch(input, &code);
    EXPECT_EQ(code, 0);
    ASSERT_GE(lines.size(), 4);
    // Compared as text, which also pins the key order and spacing. The later answers are parsed,
    // so only their values count.
    EXPECT_EQ(lines[0], R"({"ok":true,"result":null})");
    auto ports = nlohmann::json::parse(lines[1].toStdString());
    EXPECT_TRUE(ports["ok"].get<bool>());
    EXPECT_TRUE(ports["result"].is_array());
    // A failing command still gets its own answer line, and the next command runs after it.
    // Neither failure changes the exit code of 0.
    EXPECT_EQ(nlohmann::json::parse(lines[2].toStdString())["ok"], false);
    EXPECT_EQ(nlohmann::json::parse(lines[3].toStdString())["error"],
              "Comando desconocido: `does_not_exist`.");
    QFile written(QString::fromUtf8(path));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The escaped \n has become a real newline, and no bytes were added or converted.
    EXPECT_EQ(written.readAll(), QByteArray("N;Variable;Valor\n1;nivel;2,5"));
}

TEST(BatchProcess, EmptyInputEndsAtOnce) {
    int code = -1;
    const QList<QByteArray> lines = runBatch(QByteArray(), &code);
    EXPECT_EQ(code, 0);
    // Splitting empty output still gives one empty element, so the joined text is checked instead
    // of the list's size.
    EXPECT_EQ(lines.join().trimmed(), QByteArray());
}

// The commands' coroutines under Memcheck: g++ 12 has miscompiled coroutine frames here
// before (a local destroyed twice), which the allocator notices only now and then. Commands
// that need no peer, and their failure paths against a closed port.
TEST(BatchProcess, CommandsRunCleanUnderMemcheck) {
    const QString valgrind = QStandardPaths::findExecutable(QStringLiteral("valgrind"));
    if (valgrind.isEmpty())
        GTEST_SKIP() << "valgrind is not installed (scripts/install-deps.sh installs it)";
    const QString image = QFileInfo(QStringLiteral(OSTREL_APP_PATH)).dir().filePath("rtu.bin");
    ASSERT_TRUE(QFileInfo::exists(image)) << "the build packages rtu.bin beside the app";
    // Listening briefly gets a free port number from the system. Once closed, the port refuses
    // connections, so the commands below fail quickly instead of waiting for a peer.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QByteArray port = QByteArray::number(closed.serverPort());
    closed.close();
    const QByteArray host = "127.0.0.1:" + port;

    // The order matters: the first two commands must succeed and the rest must fail, and the loops
    // below rely on that split. mqtt_rpc follows a failed mqtt_connect, so it runs without a
    // connection.
    const QList<QByteArray> commands = {
        R"({"command":"rtu_read_build_bin","args":{}})",
        R"({"command":"rtu_read_build_bin","args":{}})",
        R"({"command":"rtu_get_status","args":{"host":")" + host + R"(","token":"t"}})",
        R"({"command":"rtu_auth","args":{"host":")" + host + R"(","password":"p"}})",
        R"({"command":"rtu_check_legacy_version","args":{"host":"127.0.0.1:1"}})",
        R"({"command":"mqtt_connect","args":{"host":"127.0.0.1","port":)" + port +
            R"(,"topic":"t","username":"","password":""}})",
        R"({"command":"mqtt_rpc","args":{"method":"getStatus","params":null}})",
        R"({"command":"tb_login","args":{"server":"http://)" + host +
            R"(","username":"u","password":"p"}})",
    };
    QProcess app;
    app.setProcessChannelMode(QProcess::SeparateChannels);
    // Valgrind returns 99 when it finds errors and the application's own code otherwise, so a
    // single test for 0 covers both. With --quiet, standard error is kept mostly to the reports
    // worth printing.
    app.start(valgrind, {QStringLiteral("--error-exitcode=99"), QStringLiteral("--quiet"),
                         QStringLiteral(OSTREL_APP_PATH), QStringLiteral("--batch")});
    ASSERT_TRUE(app.waitForStarted(10000));
    app.write(commands.join('\n') + '\n');
    app.closeWriteChannel();
    // Memcheck slows a program down many times, hence four minutes instead of the 30 seconds in
    // runBatch.
    ASSERT_TRUE(app.waitForFinished(240000));
    const QByteArray errors = app.readAllStandardError();
    EXPECT_EQ(app.exitCode(), 0) << errors.toStdString();
    // Trimming removes the final newline, so the list has exactly one element per command and the
    // sizes can be compared.
    const QList<QByteArray> lines = app.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(lines.size(), commands.size()) << errors.toStdString();
    for (int i = 0; i < 2; ++i) {
        const auto read = nlohmann::json::parse(lines[i].toStdString());
        ASSERT_TRUE(read["ok"].get<bool>()) << lines[i].toStdString();
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The result is an array with one number per byte, so its element count must equal the
        // file size.
        EXPECT_EQ(read["result"].size(), std::size_t(file.size()));
    }
    for (qsizetype i = 2; i < lines.size(); ++i)
        EXPECT_EQ(nlohmann::json::parse(lines[i].toStdString())["ok"], false)
            << lines[i].toStdString();
}

} // namespace

int main(int argc, char** argv) {
    // Qt's process and socket classes expect an application object. Its event loop is never
    // started, because the tests use the blocking waitFor calls.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
