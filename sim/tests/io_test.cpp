/*
 * Starts a simulator process for each test and checks, over its HTTP API, the digital outputs and
 * inputs, the analog readings and the slave table. start() has to come first in a test: it
 * launches the process, logs in, and leaves the api object through which io() and setDout() then
 * work. Commands are checked by reading the status back. Values that move with the simulator's
 * ticks are polled with eventually(), and the tick is cut to 20 ms so that changes come soon.
 */
#include "support/http_client.h"
#include "support/sim_process.h"
#include "support/wait.h"

#include <QByteArray>
#include <device/device_constants.h>
#include <gtest/gtest.h>

using namespace nodeq_sim::test;

namespace {

class IoTest : public ::testing::Test {
protected:
    // A failed ASSERT here leaves start() but not the test that called it, so the test would go on
    // with whatever members had been set by then.
    void start(QStringList extra = {}) {
        sim = std::make_unique<SimProcess>(QStringList{"--tick-ms", "20"} + extra);
        ASSERT_NE(sim->port(), 0);
        api = std::make_unique<Api>(sim->port());
        ASSERT_EQ(api->login(kPassword).value("ok", false), true);
    }
    Json io() { return api->get("/api/v1/io/status").value("data", Json()); }
    Json setDout(int number, int state) {
        return api->post("/api/v1/io/dout", {{"dout", {{"number", number}, {"state", state}}}});
    }

    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<Api> api;
};

// One slave record: interface, unit id, period, byte order, six address bytes, port.
std::string slaveRecord(int iface, int id) {
    QByteArray r(12, '\0');
    // Bytes not set here stay zero: the byte order at 3 and the address at 4 to 9. The port goes
    // in low byte first: 502 is 0x01F6, so byte 10 is 0xF6 and byte 11 is 0x01.
    r[0] = static_cast<char>(iface);
    r[1] = static_cast<char>(id);
    r[2] = 30;
    r[10] = static_cast<char>(502 & 0xFF);
    r[11] = static_cast<char>(502 >> 8);
    return r.toBase64().toStdString();
}

TEST_F(IoTest, OutputsFollowSetDout) {
    start(); // DIN V1: outputs 0 to 7
    // Output 3 goes on and off again while 0 stays on, so the final array with ones at 0 and 7
    // also shows that switching one output leaves the others alone.
    for (const auto& [number, state] : {std::pair{3, 1}, {0, 1}, {3, 0}, {7, 1}}) {
        ASSERT_EQ(setDout(number, state).value("ok", false), true) << number;
        EXPECT_EQ(io()["dout"][number], state) << number;
    }
    const Json dout = io()["dout"];
    ASSERT_EQ(dout.size(), 14u);
    EXPECT_EQ(dout, (Json{1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
}

TEST_F(IoTest, OutputsTheHardwareLacksAreRefused) {
    start({"--model", "1", "--ext0", "5", "--ext1", "9"}); // IP68 V0, outputs, differential outputs
    struct Case {
        int number, state;
        bool accepted;
    };
    // Numbers below 14 can be refused too, when the chosen model and expansions have no such
    // output. The last case names an output that exists but a state other than 0 or 1.
    for (const Case& c : {Case{0, 1, true}, Case{1, 1, false}, Case{7, 1, false}, Case{8, 1, true},
                          Case{10, 1, true}, Case{12, 1, true}, Case{13, 1, false},
                          Case{14, 1, false}, Case{0, 2, false}}) {
        const Json answer = setDout(c.number, c.state);
        // The default is the opposite of the expected result, so an answer without "ok" fails in
        // both directions.
        EXPECT_EQ(answer.value("ok", !c.accepted), c.accepted) << c.number << '/' << c.state;
        if (!c.accepted)
            EXPECT_NE(answer.value("error", ""), "");
    }
    // Output 0 is still 1 after the refused state 2, and the refused numbers read 0.
    EXPECT_EQ(io()["dout"], (Json{1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0}));
}

TEST_F(IoTest, InputsChangeNowAndThenOnlyWhereTheyExist) {
    start({"--model", "1", "--ext0", "15", "--ext1", "15"}); // only inputs 0 and 1 exist
    bool changed = false;
    const Json first = io()["din"];
    ASSERT_EQ(first.size(), 14u);
    EXPECT_TRUE(eventually([&] {
        const Json din = io()["din"];
        for (int i = 2; i < 14; ++i)
            EXPECT_EQ(din[i], false) << i;
        // The flag lives outside the lambda, so one difference from the first reading is enough,
        // even if the input has changed back by a later poll.
        changed |= din != first;
        return changed;
    }));
}

TEST_F(IoTest, AnalogValuesAreThousandthsWithinTheInputType) {
    start(); // ext1 holds analog inputs: AIn 0, 1, 5, 6, 7 exist
    Json s = io();
    ASSERT_EQ(s["ain"].size(), 8u);
    EXPECT_EQ(s["analog_inputs_type"], 0);
    for (int i : {0, 1, 5, 6, 7}) {
        EXPECT_GE(s["ain"][i].get<int>(), 0) << i;
        EXPECT_LE(s["ain"][i].get<int>(), 10000) << i;
    }
    for (int i : {2, 3, 4})
        EXPECT_EQ(s["ain"][i], 0) << i;

    // Bits 0 and 7 are set, matching the two inputs whose range is checked next. Their readings
    // must then reach 4000, that is 4.000, where the earlier type allowed values from 0.
    const Json answer =
        api->post("/api/v1/config/io", {{"io", {{"analog_inputs_type", 0b10000001}}}});
    ASSERT_EQ(answer.value("ok", false), true);
    EXPECT_TRUE(eventually([&] {
        s = io();
        return s["analog_inputs_type"] == 0b10000001 && s["ain"][0].get<int>() >= 4000 &&
               s["ain"][7].get<int>() >= 4000;
    })) << s.dump();
    EXPECT_LE(s["ain"][0].get<int>(), 20000);
}

TEST_F(IoTest, SlavesComeFromTheScriptsRecordsAndFailNowAndThen) {
    start();
    Json slaves = api->get("/api/v1/slaves")["data"];
    ASSERT_EQ(slaves.size(), static_cast<std::size_t>(device::MAX_SLAVES));
    EXPECT_EQ(slaves, Json(std::vector<Json>(device::MAX_SLAVES, nullptr)));

    const Json script = {{"run", 1},
                         {"asm", "AQIDBA=="},
                         {"slaves",
                          {slaveRecord(device::IFACE_RS485_EXT0, 1),
                           slaveRecord(device::IFACE_WIFI, 2), slaveRecord(device::IFACE_NONE, 0),
                           "not base64!", slaveRecord(device::IFACE_BLUETOOTH, 4)}}};
    ASSERT_EQ(api->post("/api/v1/config/script", {{"script", script}}).value("ok", false), true);
    // An empty interface and a text that does not decode neither refuse the script nor shift the
    // list: positions 2 and 3 become null and the Bluetooth slave stays at 4.
    slaves = api->get("/api/v1/slaves")["data"];
    ASSERT_EQ(slaves.size(), 32u);
    EXPECT_EQ(slaves[0]["iface"], device::IFACE_RS485_EXT0);
    EXPECT_EQ(slaves[1]["iface"], device::IFACE_WIFI);
    EXPECT_TRUE(slaves[2].is_null());
    EXPECT_TRUE(slaves[3].is_null());
    EXPECT_EQ(slaves[4]["iface"], device::IFACE_BLUETOOTH);
    for (int i = 5; i < 32; ++i)
        EXPECT_TRUE(slaves[i].is_null()) << i;

    // The running script polls them: some poll fails, and a failed slave recovers later.
    bool failed[32] = {}, recovered = false;
    EXPECT_TRUE(eventually(
        [&] {
            const Json now = api->get("/api/v1/slaves")["data"];
            for (int i : {0, 1, 4}) {
                const bool error = now[i]["error"].get<bool>();
                // Recovery needs two polls of the same slave: one with an error, which sets
                // failed[i], and a later one without. A slave that has not failed yet does not
                // count.
                recovered |= failed[i] && !error;
                failed[i] |= error;
            }
            return recovered;
        },
        10000));
}

} // namespace
