/*
 * Exercises the secret store and the other platform services by service name and JSON arguments,
 * and checks the outcome of each call. The keyring tests depend on the environment: one skips
 * itself when no session bus address is set, another expects an address that leads nowhere. The
 * rest cover argument checks and the save folder, the latter by changing environment variables and
 * putting them back.
 */
#include "platform/platform_services.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace ostrel;

namespace {

// Platform calls are coroutines; waitFor runs the event loop until this one has finished, so the
// tests can read its outcome in straight order.
Outcome run(PlatformServices& platform, const std::string& op, Json args) {
    return QCoro::waitFor(platform.run(op, std::move(args)));
}

// Runs against the private keyring that scripts/with-test-keyring.sh provides.
TEST(SecretStore, StoresReadsAndDeletesSecrets) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no session bus";
    SecretStore store(QStringLiteral("Ostrel Configurator tests"));
    PlatformServices platform(store);
    // The first read expects nothing under this key, so an entry left in the keyring from earlier
    // would fail the test.
    const Json key = {{"key", "ostrel_last_host:192.168.4.1"}};

    Outcome o = run(platform, "secret_get", key);
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_TRUE(o.result.is_null()); // nothing stored yet

    o = run(platform, "secret_set", {{"key", key["key"]}, {"secret", "contraseña ñ 1234"}});
    ASSERT_TRUE(o.ok) << o.error;
    o = run(platform, "secret_get", key);
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.result, "contraseña ñ 1234");

    ASSERT_TRUE(run(platform, "secret_delete", key).ok);
    o = run(platform, "secret_get", key);
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_TRUE(o.result.is_null());
    // Deleting again is not an error.
    EXPECT_TRUE(run(platform, "secret_delete", key).ok);
}

// Registered with a session bus address that leads nowhere.
TEST(SecretStoreUnavailable, FailsWithAClearText) {
    SecretStore store(QStringLiteral("Ostrel Configurator tests"));
    PlatformServices platform(store);
    Outcome o = run(platform, "secret_set", {{"key", "k"}, {"secret", "s"}});
    EXPECT_FALSE(o.ok);
    EXPECT_NE(o.error.find("almacén de credenciales"), std::string::npos) << o.error;
    // With the store out of reach a read fails, while a key that merely has no secret succeeds
    // with null. Callers can tell the two apart.
    o = run(platform, "secret_get", {{"key", "k"}});
    EXPECT_FALSE(o.ok);
}

TEST(PlatformServices, ChecksArgumentsAndRefusesUnknownServices) {
    SecretStore store(QStringLiteral("unused"));
    PlatformServices platform(store);
    EXPECT_FALSE(run(platform, "secret_set", {{"key", "k"}}).ok); // secret missing
    EXPECT_FALSE(run(platform, "secret_get", {{"key", 5}}).ok);
    EXPECT_EQ(run(platform, "launch", Json::object()).error,
              "Servicio de la plataforma desconocido: `launch`.");
    // Only web addresses reach the system browser.
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ms-settings:", "nodeq"}) {
        Outcome o = run(platform, "open_url", {{"url", url}});
        EXPECT_FALSE(o.ok) << url;
        EXPECT_NE(o.error.find("http"), std::string::npos) << url;
    }
    // Asks the check directly, since running open_url with a good address could open a browser.
    EXPECT_TRUE(isBrowsableUrl("https://docs.example.com/nodeq/dashboard"));
    EXPECT_FALSE(run(platform, "save_dialog", {{"filters", "json"}}).ok);
}

// The served page's save dialog proposes this folder: Downloads where it exists, else home.
TEST(PlatformServices, SaveFolderIsTheDownloadsFolderOrHome) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    const QByteArray oldDownload = qgetenv("XDG_DOWNLOAD_DIR");
    // With a new home and both XDG variables gone, the user's own folder settings cannot steer the
    // lookup.
    qputenv("HOME", home.path().toUtf8());
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_DOWNLOAD_DIR");
    SecretStore store(QStringLiteral("unused"));
    PlatformServices platform(store);

    Outcome o = run(platform, "save_folder", Json::object());
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.result, QDir::cleanPath(home.path()).toStdString());

    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("Downloads")));
    // The same platform object has to notice the new folder, so the answer cannot be one kept from
    // the first call.
    o = run(platform, "save_folder", Json::object());
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.result, QDir::cleanPath(home.path() + QStringLiteral("/Downloads")).toStdString());

    qputenv("HOME", oldHome);
    // A null value means the variable was unset before, which differs from set but empty.
    if (oldConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);
    if (!oldDownload.isNull())
        qputenv("XDG_DOWNLOAD_DIR", oldDownload);
}

} // namespace
