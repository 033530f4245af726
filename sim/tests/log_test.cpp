/*
 * Checks the simulator's data log and crash log through its HTTP API: reading by range, growth,
 * clearing, import, resend, and the options that choose what a log starts with. Each test calls
 * start() before anything else, since the helpers for status, ranges and imports use the logged-in
 * api object it creates. Tests that need known contents import their own entries with reset, then
 * read them back as text. The crash log test starts the simulator several times on one state file
 * to see what is kept, stopping the old process before the next one opens the file.
 */
#include "support/http_client.h"
#include "support/sim_process.h"
#include "support/wait.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <bit>
#include <cstdlib>
#include <set>
#include <gtest/gtest.h>

using namespace nodeq_sim::test;

namespace {

class LogTest : public ::testing::Test {
protected:
    // May be called again within a test. The new process is created before the assignment destroys
    // the old object, so a test that reuses a state file has to call sim->stop() first.
    void start(QStringList extra = {}) {
        sim = std::make_unique<SimProcess>(extra);
        ASSERT_NE(sim->port(), 0);
        api = std::make_unique<Api>(sim->port());
        ASSERT_EQ(api->login(kPassword).value("ok", false), true);
    }
    Json logStatus() { return api->get("/api/v1/log/status")["data"]; }
    // Takes a start index, counted from 0 at the oldest entry, and a number of entries, not an end
    // index.
    Json range(int from, int count) {
        return api->get(
            QStringLiteral("/api/v1/log/%1/%2").arg(from).arg(count))["data"]["entries"];
    }
    Json import(bool reset, const Json& entries) {
        return api->post("/api/v1/log/import", {{"reset", reset}, {"entries", entries}});
    }

    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<Api> api;
};

// `parameter` is the raw 32-bit value; the type decides how it is shown. Time is in Unix seconds.
Json entry(const std::string& name, int varType, std::uint32_t parameter, double time) {
    return {{"name", name}, {"var_type", varType}, {"parameter", parameter}, {"time", time}};
}

TEST_F(LogTest, ANewDeviceHasAFewHundredEntriesReadByRange) {
    start();
    const Json s = logStatus();
    const int total = s["total_count"];
    EXPECT_GE(total, 200);
    EXPECT_LT(total, 1000);
    EXPECT_GT(s["pending_count"].get<int>(), 0);
    EXPECT_LE(s["pending_count"].get<int>(), total);

    const Json page = range(0, 100);
    ASSERT_EQ(page.size(), 100u);
    static const QRegularExpression time(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d$)");
    qint64 previous = 0;
    for (int i = 0; i < 100; ++i) {
        const Json& e = page[i];
        std::vector<std::string> members;
        for (const auto& [key, value] : e.items())
            members.push_back(key);
        // Comparing the whole list of names catches an extra member as well as a missing one. The
        // names are in alphabetical order because the JSON object is iterated by key.
        EXPECT_EQ(members, (std::vector<std::string>{"index", "name", "time", "unix_time", "value",
                                                     "var_type"}))
            << "only the members the Log page reads";
        EXPECT_EQ(e["index"], i);
        EXPECT_FALSE(e["name"].get<std::string>().empty());
        EXPECT_FALSE(e["value"].get<std::string>().empty());
        EXPECT_TRUE(time.match(QString::fromStdString(e["time"].get<std::string>())).hasMatch());
        EXPECT_TRUE(e["var_type"].is_number_integer());
        // Equal times are allowed, since several entries can fall in the same second.
        EXPECT_GE(e["unix_time"].get<qint64>(), previous) << "oldest first";
        previous = e["unix_time"];
    }
    // The last page is short; past the end is empty; a count over 100 gives 100.
    EXPECT_EQ(range(total - 30, 100).size(), 30u);
    // With 250 entries, for example, the page starts at 220 and its 30 entries end at index 249.
    // The total was checked to be 200 or more, so the start index cannot be negative.
    EXPECT_EQ(range(total - 30, 100).back()["index"], total - 1);
    EXPECT_EQ(range(total, 10).size(), 0u);
    EXPECT_EQ(range(5, 500).size(), 100u);
}

TEST_F(LogTest, TheLogGrowsSlowly) {
    start({"--tick-ms", "20"});
    const int before = logStatus()["total_count"];
    // Only growth is checked, not a number of entries, because how many ticks pass between two
    // polls depends on the machine.
    EXPECT_TRUE(eventually([&] { return logStatus()["total_count"].get<int>() > before; }));
}

TEST_F(LogTest, ClearEmptiesIt) {
    start();
    ASSERT_EQ(api->post("/api/v1/log/clear", Json::object()).value("ok", false), true);
    EXPECT_EQ(logStatus(), (Json{{"total_count", 0}, {"pending_count", 0}}));
    EXPECT_EQ(range(0, 100).size(), 0u);
}

TEST_F(LogTest, ImportReplacesOrAppendsAndShowsRawValuesByType) {
    start();
    const double t = 1718454600;                                 // 2024-06-15 12:30:00 UTC
    // The same 32-bit field is read in three ways. 1101266944 is 0x41A40000, the bits of 20.5;
    // 65535 is 0xFFFF, which is -1 as a signed 16-bit number; 70000 does not fit in 16 bits and
    // would show as 4464 if it were cut.
    const Json first = {entry("temp", 0x41, 1101266944, t),      // float 20.5
                        entry("contador", 0x00, 65535, t + 60),  // int -1
                        entry("energia", 0x31, 70000, t + 120)}; // ulong
    const Json answer = import(true, first);
    ASSERT_EQ(answer.value("ok", false), true) << answer.dump();
    EXPECT_EQ(answer["data"]["total_count"], 3);
    // Imported entries do not count as pending, so the resend test can start from zero.
    EXPECT_EQ(logStatus(), (Json{{"total_count", 3}, {"pending_count", 0}}));
    Json entries = range(0, 10);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]["value"], "20.5");
    EXPECT_EQ(entries[1]["value"], "-1");
    EXPECT_EQ(entries[2]["value"], "70000");
    EXPECT_EQ(entries[0]["time"], "15/06/2024 12:30:00");
    EXPECT_EQ(entries[0]["unix_time"], 1718454600);
    EXPECT_EQ(entries[2]["var_type"], 0x31);

    // Without reset the records go after the others; times follow the device's time zone.
    ASSERT_EQ(api->post("/api/v1/config/ntp", {{"ntp", {{"iface", 0}, {"timezone", -3}}}})
                  .value("ok", false),
              true);
    // Json::array() is needed for a list of one: with plain braces a single element may be copied
    // instead of wrapped, and the import would get an object, not a list.
    ASSERT_EQ(import(false, Json::array({entry("nivel", 0x10, 42, t + 180)})).value("ok", false),
              true);
    entries = range(0, 10);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[3]["name"], "nivel");
    EXPECT_EQ(entries[3]["value"], "42");
    // This entry was imported before the zone changed and showed 12:30 then. It now shows three
    // hours less, so the text is made from the Unix time when the log is read, not when it is
    // stored.
    EXPECT_EQ(entries[0]["time"], "15/06/2024 09:30:00");

    // One bad record refuses the whole import.
    for (const Json& bad :
         {Json{entry("ok", 0, 1, t), entry("nombre-de-18-chars", 0, 1, t)},
          Json::array({entry("", 0, 1, t)}),
          Json{entry("x", 0, 1, t), {{"name", "y"}, {"var_type", 0}, {"time", t}}},
          Json::array({entry("x", 0, 1, -5)}), Json::array({entry("x", 256, 1, t)})}) {
        // The bad records have a name of 18 characters, an empty name, no parameter, a negative
        // time and a type above 255. Two lists begin with a good record, and reset is true, so the
        // count of 4 checked afterwards shows that validation comes before both the clearing and
        // the first append.
        const Json refused = import(true, bad);
        EXPECT_EQ(refused.value("ok", true), false) << bad.dump();
        EXPECT_NE(refused.value("error", ""), "");
    }
    EXPECT_EQ(logStatus()["total_count"], 4);
    EXPECT_EQ(import(false, "no es una lista").value("ok", true), false);
}

TEST_F(LogTest, ResendMarksTheNewestEntriesPending) {
    start();
    Json entries = Json::array();
    for (int i = 0; i < 5; ++i)
        entries.push_back(entry("v" + std::to_string(i), 0x10, i, 1718454600 + i));
    // Starting from an imported log with nothing pending makes the later counts depend on the
    // resend requests alone.
    ASSERT_EQ(import(true, entries).value("ok", false), true);
    ASSERT_EQ(logStatus()["pending_count"], 0);

    ASSERT_EQ(api->post("/api/v1/log/resend", {{"count", 2}}).value("ok", false), true);
    EXPECT_EQ(logStatus()["pending_count"], 2);
    // A count above the size of the log is accepted and limited to its 5 entries. Two were pending
    // already and the result is 5, not 7, so an entry marked twice counts once.
    ASSERT_EQ(api->post("/api/v1/log/resend", {{"count", 50}}).value("ok", false), true);
    EXPECT_EQ(logStatus(), (Json{{"total_count", 5}, {"pending_count", 5}}));
    // A negative count and a missing one are refused instead of being taken as zero.
    EXPECT_EQ(api->post("/api/v1/log/resend", {{"count", -1}}).value("ok", true), false);
    EXPECT_EQ(api->post("/api/v1/log/resend", Json::object()).value("ok", true), false);
}

TEST_F(LogTest, CrashLogHasAFewRecordsWithTheirMembers) {
    start();
    const Json s = api->get("/api/v1/crashlog/status")["data"];
    const int total = s["total_count"];
    EXPECT_GE(total, 2);
    EXPECT_GE(s["boot_count"].get<int>(), 1);
    const Json records =
        api->get(QStringLiteral("/api/v1/crashlog/0/%1").arg(total))["data"]["entries"];
    ASSERT_EQ(records.size(), static_cast<std::size_t>(total));
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Json& r = records[i];
        // Sequence numbers start at 1, while the index in the request path starts at 0.
        EXPECT_EQ(r["sequence"], i + 1);
        for (const char* key : {"reset_reason", "task_name", "pc", "elf_sha256"})
            EXPECT_TRUE(r[key].is_string()) << key;
        EXPECT_TRUE(r["has_coredump"].is_boolean());
        EXPECT_TRUE(r["backtrace"].is_array());
        // The two members must agree: a record with a core dump has a backtrace, and one without
        // has an empty array.
        EXPECT_EQ(r["has_coredump"].get<bool>(), !r["backtrace"].empty());
        EXPECT_TRUE(r["fw_version"].is_number());
        EXPECT_GT(r["free_heap"].get<int>(), 0);
    }
    EXPECT_EQ(
        api->get(QStringLiteral("/api/v1/crashlog/%1/20").arg(total))["data"]["entries"].size(),
        0u);
}

TEST_F(LogTest, ARefusedResendMarksNothing) {
    start({"--fault-refuse-resend"});
    const Json before = logStatus();
    const Json answer = api->post("/api/v1/log/resend", {{"count", 5}});
    EXPECT_EQ(answer.value("ok", true), false);
    // The exact text matters here, so a refusal for some other reason does not pass.
    EXPECT_EQ(answer.value("error", ""), "Reenvío rechazado: hay un envío al servidor en curso");
    EXPECT_EQ(logStatus(), before);
}

// Crash logs the pages must show, kept in the state file once chosen.
TEST_F(LogTest, CrashLogPresetsAreKeptInTheStateFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("nodeq.json");
    // Reads the whole crash log in pages of 20; 45 records take requests from 0, 20 and 40, the
    // last giving 5. It reaches api through `this`, so after another start() it talks to the new
    // process.
    const auto records = [this] {
        const int total = api->get("/api/v1/crashlog/status")["data"]["total_count"];
        Json all = Json::array();
        for (int from = 0; from < total; from += 20) {
            const Json page = api->get(QStringLiteral("/api/v1/crashlog/%1/20").arg(from));
            for (const Json& r : page["data"]["entries"])
                all.push_back(r);
        }
        return all;
    };

    start({"--crash-log", "many", "--state-file", path});
    Json many = records();
    ASSERT_EQ(many.size(), 45u);
    for (std::size_t i = 0; i < many.size(); ++i) {
        EXPECT_EQ(many[i]["sequence"], i + 1);
        EXPECT_EQ(many[i]["has_coredump"].get<bool>(), !many[i]["backtrace"].empty());
    }
    // The process has to end, with exit code 0, before the next one opens the same file.
    ASSERT_EQ(sim->stop(), 0);
    start({"--state-file", path}); // no option: the kept log
    // Compares whole records, so a log generated again with the same number of records but other
    // contents would fail.
    EXPECT_EQ(records(), many);
    ASSERT_EQ(sim->stop(), 0);

    start({"--crash-log", "empty", "--state-file", path});
    EXPECT_EQ(api->get("/api/v1/crashlog/status")["data"]["total_count"], 0);
    EXPECT_EQ(records(), Json::array());
    ASSERT_EQ(sim->stop(), 0);
    // A new device has at least two crash records, so an empty list here means that the empty log
    // itself was stored and was not taken for a missing one.
    start({"--state-file", path});
    EXPECT_EQ(records(), Json::array());

    // In this preset the firmware version is a string, where the crash records of a plain start
    // have a number. It needs no state file.
    start({"--crash-log", "text-version"});
    const Json texts = records();
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0]["fw_version"], "v4.9.00-rc2");
    EXPECT_EQ(texts[3]["fw_version"], "v5.0.00");
}

} // namespace

TEST_F(LogTest, FloatValuesReadBackAsTheSameBits) {
    start();
    // 20.5, a value seven digits cannot hold, -123.456, the largest float, the smallest
    // subnormal, 1e-7.
    const std::vector<std::uint32_t> raws = {0x41A40000, 0x40129B5D, 0xC2F6E979,
                                             0x7F7FFFFF, 0x00000001, 0x33D6BF95};
    Json entries = Json::array();
    for (std::uint32_t raw : raws)
        entries.push_back(entry("f", 0x41, raw, 1718454600));
    // The entries share one time, so the checks by index below rely on the log keeping the order
    // of the import.
    ASSERT_EQ(import(true, entries).value("ok", false), true);
    const Json read = range(0, 10);
    ASSERT_EQ(read.size(), raws.size());
    EXPECT_EQ(read[0]["value"], "20.5");
    for (std::size_t i = 0; i < raws.size(); ++i) {
        const std::string text = read[i]["value"];
        // The smallest subnormal is about 1.4e-45, so its text needs more than forty decimals, and
        // the largest float has 39 digits before the point.
        EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text << ": no exponent";
        const float back = std::strtof(text.c_str(), nullptr);
        // Bits are compared, not values, so that a difference in the last place shows: the text
        // must carry enough digits for strtof to round back to the same float.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(back), raws[i]) << text;
    }
}

TEST_F(LogTest, LogEntriesOptionStartsALongLogOfEveryValueType) {
    start({"--log-entries", "2500"});
    // The exact counts hold because the tick is left at its default here; the test of growth
    // shortens it.
    EXPECT_EQ(logStatus(), (Json{{"total_count", 2500}, {"pending_count", 12}}));
    std::set<int> kinds;
    qint64 previous = 0;
    for (int from = 0; from < 2500; from += 100) {
        const Json page = range(from, 100);
        ASSERT_EQ(page.size(), 100u);
        for (const Json& e : page) {
            // The mask drops the low four bits and keeps the kind: 0x41 becomes 0x40 and 0x31
            // becomes 0x30.
            kinds.insert(e["var_type"].get<int>() & 0x70);
            EXPECT_GE(e["unix_time"].get<qint64>(), previous);
            previous = e["unix_time"];
        }
    }
    EXPECT_EQ(kinds, (std::set<int>{0x00, 0x10, 0x20, 0x30, 0x40}));
    // The log keeps that many: one more drops the oldest.
    const Json oldestButOne = range(1, 1)[0];
    // Dropping the oldest moves each remaining entry down by one: the entry read at index 1 is now
    // at 0, and the new one takes 2499. The import still answers ok.
    ASSERT_EQ(import(false, Json::array({entry("nuevo", 0x10, 7, 1718454600)})).value("ok", false),
              true);
    EXPECT_EQ(logStatus()["total_count"], 2500);
    EXPECT_EQ(range(0, 1)[0]["unix_time"], oldestButOne["unix_time"]);
    EXPECT_EQ(range(2499, 1)[0]["name"], "nuevo");
}
