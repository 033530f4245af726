/*
 * Drives the restore point commands through the command registry and checks both their answers and
 * the files they leave on disk. The fixture moves the data folder to a temporary one before a
 * command runs; its write helper returns the new point's id, which tests feed back to the list,
 * read and delete commands. Where files matter, a test builds the expected path itself from the
 * root, the escaped identity and the id, and then looks at permissions, foreign files or attempts
 * to leave the folder. The folder naming function is also called directly, without touching the
 * disk.
 */
#include "bridge/json_text.h"
#include "restore_points/restore_point_store.h"
#include "test_registry.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ostrel;
using ostrel::test::invokeNow;

namespace {

// The commands store under the application's data folder: each test points it at a folder
// of its own.
class RestorePointCommands : public ::testing::Test {
protected:
    // The variable has to change before the root is asked for, because the root is derived from
    // it. If the root still lay elsewhere, the assertion stops the test before it writes among the
    // user's own points.
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        previous_ = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", home_.path().toUtf8());
        root_ = RestorePointStore::defaultRoot();
        ASSERT_TRUE(root_.startsWith(home_.path())) << root_.toStdString();
    }
    void TearDown() override {
        if (previous_.isEmpty())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", previous_);
    }

    Outcome call(const std::string& name, Json args) {
        return invokeNow(core_->registry(), name, std::move(args));
    }
    // Writes one point and returns its id, or an empty string after recording the failure. An
    // ASSERT macro cannot be used in a function that returns a value, so a caller that depends on
    // the id has to check it.
    std::string write(const std::string& identity, const std::string& reason,
                      Json contents = {{"wifi_sta", {{"ssid", "planta"}}}}) {
        Outcome o = call("restore_point_write",
                         {{"identity", identity}, {"reason", reason}, {"contents", contents}});
        EXPECT_TRUE(o.ok) << o.error;
        return o.ok ? o.result.get<std::string>() : std::string();
    }
    // Every file and folder below the test's data folder, relative to it.
    QStringList everything() const {
        QStringList out;
        QDirIterator it(home_.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            out << QDir(home_.path()).relativeFilePath(it.next());
        out.sort();
        return out;
    }

    QTemporaryDir home_;
    QByteArray previous_;
    QString root_;
    // Built before SetUp runs, so the commands have to look the data folder up when they are
    // called and not when the core is made.
    std::unique_ptr<CoreServices> core_ = test::makeCore();
};

TEST_F(RestorePointCommands, WriteListReadDeleteRoundTrip) {
    // The contents mix what a careless encoding would damage: line breaks, a letter outside ASCII
    // and an array inside an object.
    const Json contents = {{"wifi_sta", {{"ssid", "planta"}, {"password", "secreta"}}},
                           {"mqtt", {{"certificate", "-----BEGIN CERTIFICATE-----\nÁ\n"}}},
                           {"script", {{"asm", "AAECAw=="}, {"slaves", Json::array({1, 2})}}}};
    Outcome written = call("restore_point_write", {{"identity", "tcp:192.168.1.50"},
                                                   {"reason", "firmware"},
                                                   {"contents", contents},
                                                   {"firmware", 5000}});
    ASSERT_TRUE(written.ok) << written.error;
    const std::string id = written.result.get<std::string>();
    EXPECT_TRUE(isRestorePointId(id)) << id;

    Outcome listed = call("restore_point_list", {{"identity", "tcp:192.168.1.50"}});
    ASSERT_TRUE(listed.ok) << listed.error;
    ASSERT_EQ(listed.result.size(), 1u);
    const Json& entry = listed.result[0];
    EXPECT_EQ(entry["id"], id);
    EXPECT_EQ(entry["reason"], "firmware");
    EXPECT_EQ(entry["firmware"], 5000);
    EXPECT_GT(entry["size"].get<std::int64_t>(), 100);
    EXPECT_TRUE(QDateTime::fromString(QString::fromStdString(entry["created"].get<std::string>()),
                                      Qt::ISODateWithMs)
                    .isValid());

    Outcome read = call("restore_point_read", {{"identity", "tcp:192.168.1.50"}, {"id", id}});
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(toPlainJson(read.result["contents"]), contents);
    EXPECT_EQ(read.result["reason"], "firmware");

    // Another device sees none of it.
    Outcome other = call("restore_point_list", {{"identity", "tcp:192.168.1.51"}});
    ASSERT_TRUE(other.ok);
    EXPECT_EQ(other.result, Json::array());

    ASSERT_TRUE(call("restore_point_delete", {{"identity", "tcp:192.168.1.50"}, {"id", id}}).ok);
    EXPECT_EQ(call("restore_point_list", {{"identity", "tcp:192.168.1.50"}}).result, Json::array());
    // The id is still well formed after the delete, so the read gets as far as looking for the
    // point and reports it missing rather than invalid.
    Outcome again = call("restore_point_read", {{"identity", "tcp:192.168.1.50"}, {"id", id}});
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.error, "El punto de restauración no existe.");
}

TEST_F(RestorePointCommands, FilesAndFoldersAreTheUsersOnly) {
    const std::string id = write("mqtt:broker.local:1883:nodeq/rpc", "import");
    // Written out by hand so that a change in the escaping shows: ':' becomes %3A, '.' becomes %2E
    // and '/' becomes %2F, which keeps the topic from opening a subfolder.
    const QString folder = root_ + QStringLiteral("/mqtt%3Abroker%2Elocal%3A1883%3Anodeq%2Frpc");
    const QString file = folder + QLatin1Char('/') + QString::fromStdString(id) + ".json";
    ASSERT_TRUE(QFileInfo::exists(file)) << everything().join(' ').toStdString();
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Qt also reports flags for the current user, so the mask keeps just the owner, group and
    // other bits. A file must be left with mode 0600; the folders below need the execute bit to be
    // entered, which makes 0700.
    EXPECT_EQ(QFile::permissions(file) & (owner | others | QFileDevice::ExeOwner), owner);
    for (const QString& dir : {root_, folder}) {
        EXPECT_EQ(QFile::permissions(dir) & (owner | others | QFileDevice::ExeOwner),
                  owner | QFileDevice::ExeOwner)
            << dir.toStdString();
    }
    // Written whole: no temporary file is left beside the point.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files),
              QStringList{QString::fromStdString(id) + ".json"});
}

TEST_F(RestorePointCommands, IdentitiesThatLookLikePathsStayInOneFolderOfTheRoot) {
    for (const std::string identity : {"tcp:../../x", "..", "/", "/etc/passwd", "a/../../b",
                                       "tcp:..\\..\\x", ".", "mqtt:h:1:%2F"}) {
        const std::string id = write(identity, "manual");
        ASSERT_FALSE(id.empty()) << identity;
        Outcome listed = call("restore_point_list", {{"identity", identity}});
        ASSERT_TRUE(listed.ok) << identity;
        ASSERT_EQ(listed.result.size(), 1u) << identity; // each identity a folder of its own
    }
    // Every file sits in a folder of its own right below the root.
    QDirIterator it(home_.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    // The walk starts at the data folder and not at the root, so a file that slipped out of the
    // root would still be met and fail the check below. One that left the data folder altogether
    // would make the count fall short of the eight identities.
    int files = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        const QString inside = QDir(root_).relativeFilePath(path);
        EXPECT_FALSE(inside.startsWith(QStringLiteral(".."))) << path.toStdString();
        // A path such as folder/id.json has exactly one slash; an unescaped '/' in an identity
        // would give more.
        EXPECT_EQ(inside.count(QLatin1Char('/')), 1) << path.toStdString();
        ++files;
    }
    EXPECT_EQ(files, 8);
}

TEST_F(RestorePointCommands, RefusesIdsAndIdentitiesThatCouldLeaveTheFolder) {
    const std::string good = write("tcp:10.0.0.1", "manual");
    // A file outside the device's folder that a crafted id would reach.
    QDir().mkpath(root_);
    // It sits one level above the device's folder, just where "../victim" plus the .json ending
    // would lead.
    QFile outside(root_ + "/victim.json");
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write(R"({"contents":{}})");
    outside.close();

    // The first 26 characters make a well-formed id and the NUL is the 27th. The explicit length
    // keeps it in the string; code that read it as a C string would stop there and see a valid id.
    const std::string nul = std::string("20270103T235005123Z-1a2b3c\0", 27);
    for (const std::string& id :
         {std::string(".."), std::string("../victim"), std::string("/etc/passwd"),
          std::string("a/b"), nul, good + "/..", std::string("../") + good,
          std::string("20270103T235005123Z-1A2B3C"), std::string(""), good + ".json"}) {
        for (const char* command : {"restore_point_read", "restore_point_delete"}) {
            Outcome o = call(command, {{"identity", "tcp:10.0.0.1"}, {"id", id}});
            EXPECT_FALSE(o.ok) << command << " " << id;
            // The text shows that the form of the id was refused. Had the path been tried, a
            // missing file would give the other message, and the victim could have been read or
            // deleted.
            EXPECT_EQ(o.error, "Identificador de punto de restauración no válido.") << id;
        }
    }
    EXPECT_TRUE(outside.exists());

    // An identity with NUL (the name would end there) or none at all.
    const std::string nulIdentity = std::string("tcp:10.0.0.1\0/../x", 18);
    for (const std::string& identity : {nulIdentity, std::string()}) {
        for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
                 {"restore_point_list", {{"identity", identity}}},
                 {"restore_point_read", {{"identity", identity}, {"id", good}}},
                 {"restore_point_delete", {{"identity", identity}, {"id", good}}},
                 {"restore_point_write",
                  {{"identity", identity}, {"reason", "manual"}, {"contents", Json::object()}}}}) {
            Outcome o = call(command, args);
            EXPECT_FALSE(o.ok) << command;
            EXPECT_EQ(o.error, "Identidad de equipo no válida.") << command;
        }
    }
    // The NUL came through JSON text as "\u0000", as the page would send it.
    auto args = parseJsonText(R"({"identity":"tcp:10.0.0.1\u0000x"})");
    ASSERT_TRUE(args);
    EXPECT_FALSE(call("restore_point_list", *args).ok);

    Outcome badReason =
        call("restore_point_write",
             {{"identity", "tcp:10.0.0.1"}, {"reason", "../x"}, {"contents", Json::object()}});
    EXPECT_FALSE(badReason.ok);
    // Still just the first point: the refused writes left nothing behind.
    EXPECT_EQ(call("restore_point_list", {{"identity", "tcp:10.0.0.1"}}).result.size(), 1u);
}

TEST_F(RestorePointCommands, NewestFirstAndTheOldestAutomaticOnesGoPastTwenty) {
    const std::string identity = "bt:AA:BB:CC:DD:EE:FF";
    std::vector<std::string> ids;
    ids.push_back(write(identity, "manual"));   // 0: oldest of all, manual
    ids.push_back(write(identity, "import"));   // 1: oldest automatic
    ids.push_back(write(identity, "firmware")); // 2
    for (int i = 3; i < RestorePointStore::kKeptPerDevice; ++i)
        ids.push_back(write(identity, i % 2 ? "import" : "firmware"));
    Outcome listed = call("restore_point_list", {{"identity", identity}});
    ASSERT_EQ(listed.result.size(), 20u);
    // The writes follow one another without a pause, so the order has to hold even for points made
    // within moments of each other.
    for (std::size_t i = 0; i < 20; ++i)
        EXPECT_EQ(listed.result[i]["id"], ids[19 - i]) << i; // newest first

    ids.push_back(write(identity, "import")); // the 21st: the oldest automatic one goes
    listed = call("restore_point_list", {{"identity", identity}});
    ASSERT_EQ(listed.result.size(), 20u);
    // With ids[1] gone the list runs from ids[20] down to ids[2] in places 0 to 18 and then jumps
    // to ids[0] in place 19.
    EXPECT_EQ(listed.result[0]["id"], ids[20]);
    EXPECT_EQ(listed.result[19]["id"], ids[0]); // the manual one stays
    EXPECT_EQ(listed.result[18]["id"], ids[2]);
    for (const Json& e : listed.result)
        EXPECT_NE(e["id"], ids[1]);

    ids.push_back(write(identity, "manual")); // a manual one pushes out an automatic one too
    listed = call("restore_point_list", {{"identity", identity}});
    ASSERT_EQ(listed.result.size(), 20u);
    EXPECT_EQ(listed.result[18]["id"], ids[3]);
}

TEST_F(RestorePointCommands, ManualPointsAreKeptPastTwenty) {
    const std::string identity = "tcp:10.0.0.9";
    for (int i = 0; i < RestorePointStore::kKeptPerDevice; ++i)
        write(identity, "manual");
    // The device is already full of manual points when this one comes. Whether it goes at once or
    // with the next write is left open, as the list is read only after both.
    const std::string automatic = write(identity, "import");
    write(identity, "manual");
    Outcome listed = call("restore_point_list", {{"identity", identity}});
    // 21 manual points stay; the automatic one is the only one that could go, and went.
    ASSERT_EQ(listed.result.size(), 21u);
    for (const Json& e : listed.result) {
        EXPECT_EQ(e["reason"], "manual");
        EXPECT_NE(e["id"], automatic);
    }
}

TEST_F(RestorePointCommands, AFileReplacedWholeNeverShowsHalfAPoint) {
    // Another program's leftovers (a temporary file, a damaged point) are not listed.
    const std::string id = write("tcp:10.0.0.2", "manual");
    const QString folder = QFileInfo(root_ + "/tcp%3A10%2E0%2E0%2E2/x").path();
    QFile junk(folder + "/" + QString::fromStdString(id) + ".json.a1b2c3.tmp");
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("{\"contents\":");
    junk.close();
    // The name is a well-formed id, so only the content, cut off inside a string, gives the damage
    // away.
    QFile damaged(folder + "/20200101T000000000Z-abcdef.json");
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("{\"contents\":{\"wifi");
    damaged.close();
    Outcome listed = call("restore_point_list", {{"identity", "tcp:10.0.0.2"}});
    ASSERT_EQ(listed.result.size(), 1u);
    EXPECT_EQ(listed.result[0]["id"], id);
    Outcome read = call("restore_point_read",
                        {{"identity", "tcp:10.0.0.2"}, {"id", "20200101T000000000Z-abcdef"}});
    EXPECT_FALSE(read.ok);
}

TEST(RestorePointNames, LongIdentitiesGetABoundedDistinctName) {
    // Both identities share their first 312 characters, 12 of the prefix and 300 of the topic.
    // Merely cutting the name to length would make them equal, so it has to depend on the tail as
    // well.
    const std::string topic(300, 'a');
    const auto one = identityFolderName("mqtt:h:1883:" + topic);
    const auto two = identityFolderName("mqtt:h:1883:" + topic + "b");
    ASSERT_TRUE(one && two);
    EXPECT_LE(one->size(), 120);
    EXPECT_NE(*one, *two);
    EXPECT_EQ(identityFolderName("tcp:10.0.0.1:8080"),
              QStringLiteral("tcp%3A10%2E0%2E0%2E1%3A8080"));
    // The '%' has to be escaped too. Otherwise "a%3Ab" would stay as it is, "a:b" would turn into
    // the same name, and two devices would share a folder.
    EXPECT_NE(identityFolderName("a%3Ab"), identityFolderName("a:b"));
}

} // namespace
