// The three programs' command lines: read before anything else, so that --version, --help
// and usage errors work on a box without a display.
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Outcome of one run. The code stays -1 if the program did not start, did not finish in time or
// crashed, and no test here expects that value.
struct Finished {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// Runs `program` with no display of any kind in its environment.
Finished runHeadless(const QString& program, const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The rest of the environment is kept. QT_QPA_PLATFORM goes too, since a value such as
    // "offscreen" would let a Qt program open windows without a display.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "OSTREL_VERBOSE"})
        env.remove(QString::fromLatin1(name));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    // A program that reads standard input sees its end at once instead of waiting for the time
    // limit; the --batch run below relies on this.
    process.closeWriteChannel();
    Finished run;
    // On a timeout both outputs stay empty, and destroying the QProcess kills a program that is
    // still running.
    if (!process.waitForStarted(10000) || !process.waitForFinished(30000))
        return run;
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

const QString kApp = QStringLiteral(OSTREL_APP_PATH);

TEST(CommandLine, VersionsNeedNoDisplay) {
    const std::vector<std::pair<QString, QByteArray>> programs = {
        {kApp, "ostrel-configurator"},
        {QStringLiteral(NODEQ_SIM_PATH), "nodeq-sim"},
        {QStringLiteral(OSTRELC_PATH), "ostrelc"},
    };
    for (const auto& [program, name] : programs) {
        const Finished run = runHeadless(program, {QStringLiteral("--version")});
        EXPECT_EQ(run.code, 0) << name.toStdString() << run.err.toStdString();
        // The whole output is compared, so one extra line fails the test: for the simulator it
        // must be "nodeq-sim 5.0.1" and a newline.
        EXPECT_EQ(run.out, name + " " OSTREL_VERSION "\n");
        EXPECT_EQ(run.err, QByteArray()) << name.toStdString();
    }
    // Pins the number itself, so raising the version means changing this line too.
    EXPECT_STREQ(OSTREL_VERSION, "5.0.1");
}

// The help names every option of the manual page.
TEST(CommandLine, HelpListsTheManualPagesOptions) {
    QFile man(QStringLiteral(OSTREL_MAN_PAGE));
    ASSERT_TRUE(man.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(man.readAll());
    QStringList options;
    // Finds lines that start with .B, .BI or .BR followed by a long option, whose dashes the page
    // writes as \-. From a line starting ".BI \-\-port" it captures "\-\-port", and removing the
    // backslashes leaves "--port".
    static const QRegularExpression option(QStringLiteral(R"(^\.B[IR]? +(\\-\\-[a-zA-Z\\-]+))"),
                                           QRegularExpression::MultilineOption);
    for (auto it = option.globalMatch(page); it.hasNext();) {
        const QString name = it.next().captured(1).remove('\\');
        if (!options.contains(name))
            options << name;
    }
    // Without this a pattern that matched nothing would leave the list empty, and the loop over
    // the options would pass without checking one.
    ASSERT_GE(options.size(), 6) << page.toStdString();
    for (const QString& flag : {QStringLiteral("--help"), QStringLiteral("-h")}) {
        const Finished run = runHeadless(kApp, {flag});
        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        EXPECT_EQ(run.err, QByteArray());
        for (const QString& name : options)
            EXPECT_TRUE(run.out.contains(name.toUtf8())) << name.toStdString() << " in\n"
                                                         << run.out.toStdString();
    }
}

TEST(CommandLine, WithoutADisplayTheWindowSuggestsServeMode) {
    for (const QStringList& args : {QStringList{}, QStringList{QStringLiteral("--verbose")}}) {
        const Finished run = runHeadless(kApp, args);
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.out, QByteArray());
        // One newline in all, and at the very end, means exactly one line of text; --verbose must
        // not add to it.
        EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.endsWith('\n'));
        EXPECT_TRUE(run.err.contains("no hay pantalla")) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("--serve")) << run.err.toStdString();
    }
}

TEST(CommandLine, UsageErrorsEndWithStatusTwoBeforeAnyWindow) {
    // In turn: two modes at once, an unknown option, a port above the highest possible 65535, a
    // value that --ble-sim does not take, and a stray argument.
    const std::vector<QStringList> cases = {
        {QStringLiteral("--serve"), QStringLiteral("--batch")},
        {QStringLiteral("--no-such-option")},
        {QStringLiteral("--serve"), QStringLiteral("--port"), QStringLiteral("70000")},
        {QStringLiteral("--ble-sim"), QStringLiteral("nowhere")},
        {QStringLiteral("stray")},
    };
    for (const QStringList& args : cases) {
        const Finished run = runHeadless(kApp, args);
        EXPECT_EQ(run.code, 2) << args.join(' ').toStdString();
        EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
        // Qt's own complaint about a missing screen speaks of a display; its absence shows that
        // the arguments were rejected before a window was tried.
        EXPECT_FALSE(run.err.contains("display")) << run.err.toStdString();
    }
    // Batch mode still needs no display and reads its input.
    const Finished batch = runHeadless(kApp, {QStringLiteral("--batch")});
    // Standard input is already closed here, so empty input has to count as success.
    EXPECT_EQ(batch.code, 0) << batch.err.toStdString();
}

} // namespace

int main(int argc, char** argv) {
    // The core application class needs no display, so the tests themselves run on a headless box.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
