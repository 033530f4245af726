// The desktop executable in batch mode: JSON lines in, JSON lines out, one process.
#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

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
    EXPECT_EQ(lines[0], R"({"ok":true,"result":null})");
    auto ports = nlohmann::json::parse(lines[1].toStdString());
    EXPECT_TRUE(ports["ok"].get<bool>());
    EXPECT_TRUE(ports["result"].is_array());
    EXPECT_EQ(nlohmann::json::parse(lines[2].toStdString())["ok"], false);
    EXPECT_EQ(nlohmann::json::parse(lines[3].toStdString())["error"],
              "Comando desconocido: `does_not_exist`.");
    QFile written(QString::fromUtf8(path));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("N;Variable;Valor\n1;nivel;2,5"));
}

TEST(BatchProcess, EmptyInputEndsAtOnce) {
    int code = -1;
    const QList<QByteArray> lines = runBatch(QByteArray(), &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(lines.join().trimmed(), QByteArray());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
