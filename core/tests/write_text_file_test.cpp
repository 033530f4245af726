/*
 * Checks that the write_text_file command stores text byte for byte, replaces old content and
 * reports failure through Outcome's ok and error. Two tests go through the command registry, with
 * arguments as a page would send them; the others call writeTextFile directly. Each test works in
 * its own QTemporaryDir, so they share no files and can run in any order.
 */
#include "files/write_text_file.h"
#include "bridge/json_text.h"
#include "test_registry.h"

#include <QDir>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ostrel;

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

TEST(WriteTextFile, WritesUtf8ExactlyAndReplacesExistingFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("rtu-config.json");
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // 4096 bytes is longer than the new text, so a write that did not truncate would leave a
        // tail of x behind and fail the comparison below.
        old.write(QByteArray(4096, 'x'));
    }
    auto core = test::makeCore();
    // Mixes \r\n with a bare \n, uses non-ASCII letters and has no final line end, so newline
    // translation, re-encoding or an added last newline would change the bytes.
    const std::string contents = "Configuración\r\nañadida: \"sí\"\nÚltima línea sin fin";
    Outcome o = test::invokeNow(core->registry(), "write_text_file",
                                {{"path", path.toStdString()}, {"contents", contents}});
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_TRUE(o.result.is_null());
    EXPECT_EQ(readAll(path), QByteArray::fromStdString(contents)); // no BOM, no CRLF change
}

TEST(WriteTextFile, EmptyContentsMakeAnEmptyFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("empty.txt");
    ASSERT_TRUE(writeTextFile(path.toStdString(), "").ok);
    // Needed beside the size check, because readAll also gives an empty array when the file is
    // missing.
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(readAll(path).size(), 0);
}

TEST(WriteTextFile, MissingFolderFailsWithTheSystemText) {
    QTemporaryDir dir;
    Outcome o = writeTextFile(dir.filePath("no/such/folder/out.csv").toStdString(), "x");
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, "No such file or directory");
}

TEST(WriteTextFile, FolderInsteadOfFileFails) {
    QTemporaryDir dir;
    Outcome o = writeTextFile(dir.path().toStdString(), "x");
    EXPECT_FALSE(o.ok);
    EXPECT_FALSE(o.error.empty());
}

} // namespace

namespace {

// A path with a NUL inside (JSON "\u0000") must not become the shorter path before the NUL.
TEST(WriteTextFile, RefusesAPathContainingNul) {
    QTemporaryDir dir;
    const std::string shorter = dir.filePath("export.txt").toStdString();
    auto args = parseJsonText(R"({"path":")" + shorter + R"(\u0000.json","contents":"x"})");
    ASSERT_TRUE(args);
    auto core = test::makeCore();
    Outcome o = test::invokeNow(core->registry(), "write_text_file", *args);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, "Ruta no válida: contiene el carácter NUL.");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(shorter)));
    // Also catches a file created under some other name.
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

} // namespace
