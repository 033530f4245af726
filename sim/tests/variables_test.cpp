/*
 * Checks the simulator's debug endpoints for reading and writing variables over HTTP. Each test
 * gets a fresh simulator and a logged-in Api from the fixture, writes through write(), and
 * compares what read() returns in request order. Together the tests cover type conversion, word
 * order, single bits, the limits of the address area, and the separation of script variables from
 * system ones.
 */
#include "support/http_client.h"
#include "support/sim_process.h"

#include <QDateTime>
#include <device/device_constants.h>
#include <gtest/gtest.h>

using namespace nodeq_sim::test;

namespace {

constexpr int kInt = device::TYPE_INT, kUint = device::TYPE_UINT, kLong = device::TYPE_LONG,
              kUlong = device::TYPE_ULONG, kFloat = device::TYPE_FLOAT;

class VariablesTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body, so the tests can rely on a running
    // simulator and a valid login.
    void SetUp() override {
        ASSERT_NE(sim.port(), 0);
        ASSERT_EQ(api.login(kPassword).value("ok", false), true);
    }
    // A null bit writes the whole value; a number writes just that bit.
    Json write(int address, int varType, double value, Json bit = nullptr) {
        return api.post(
            "/api/v1/debug/variable",
            {{"address", address}, {"varType", varType}, {"value", value}, {"bit", bit}});
    }
    Json read(const std::vector<Json>& vars) {
        const Json answer = api.post("/api/v1/debug/variables", {{"vars", Json(vars)}});
        EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
        return answer["data"];
    }
    static Json var(int address, int varType, bool system = false) {
        return {{"address", address}, {"varType", varType}, {"system", system}};
    }

    SimProcess sim;
    // Must stay below sim, because its initialiser needs the port and members are built in
    // declaration order.
    Api api{sim.port()};
};

TEST_F(VariablesTest, WrittenValuesReadBackInTheirType) {
    struct Case {
        int address, varType;
        double written, read;
    };
    // Values are fitted to their type: 40000 as a signed 16-bit number is 40000 - 65536 = -25536,
    // 7.9 loses its fraction, and -1 as unsigned 32-bit is 4294967295. Two-register types take the
    // next address too, so the addresses leave room for them, and 1998 uses the last two
    // registers.
    const Case cases[] = {
        {0, kInt, -1, -1},
        {1, kUint, 65535, 65535},
        {2, kInt, 40000, -25536},
        {3, kUint, 7.9, 7},
        {4, kLong, -70000, -70000},
        {6, kUlong, 70000, 70000},
        {8, kFloat, 1.5, 1.5},
        {10, kFloat, 20.5, 20.5},
        {12, kUlong, -1, 4294967295.0},
        {1998, kLong, 123456, 123456},
        {14, kUlong | device::TYPE_TELEMETRY, 5, 5},
    };
    std::vector<Json> vars;
    Json expected = Json::array();
    for (const Case& c : cases) {
        ASSERT_EQ(write(c.address, c.varType, c.written).value("ok", false), true) << c.address;
        vars.push_back(var(c.address, c.varType));
        expected.push_back(c.read);
    }
    // All values are read after the last write, so a write that spilled into a neighbour would
    // show.
    EXPECT_EQ(read(vars), expected);
}

TEST_F(VariablesTest, TwoRegisterValuesAreLowWordFirst) {
    ASSERT_EQ(write(100, kUlong, 70000).value("ok", false), true);
    // 70000 is 1 * 65536 + 4464, so address 100 holds 4464 and address 101 holds 1.
    EXPECT_EQ(read({var(100, kUint), var(101, kUint)}), (Json{70000 & 0xFFFF, 1}));
    ASSERT_EQ(write(102, kFloat, 1.5).value("ok", false), true);
    // 1.5 as a 32-bit float is 0x3FC00000, so the low word is 0.
    EXPECT_EQ(read({var(102, kUint), var(103, kUint)}), (Json{0x0000, 0x3FC0}));
}

TEST_F(VariablesTest, SingleBitsAreWrittenAndReadAlone) {
    ASSERT_EQ(write(20, kUint, 0x00F0).value("ok", false), true);
    ASSERT_EQ(write(20, kUint, 1, 0).value("ok", false), true);
    // 0x00F0 with bit 0 set is 0x00F1, and with bit 4 cleared 0x00E1. Bits 0, 4 and 5 then read 1,
    // 0, 1.
    ASSERT_EQ(write(20, kUint, 0, 4).value("ok", false), true);
    std::vector<Json> bits;
    for (int b : {0, 4, 5})
        bits.push_back({{"address", 20}, {"varType", kUint}, {"system", false}, {"bit", b}});
    EXPECT_EQ(read(bits), (Json{1, 0, 1}));
    EXPECT_EQ(read({var(20, kUint)}), Json::array({0x00E1}));
    ASSERT_EQ(write(30, kUlong, 0, 20).value("ok", false), true);
    ASSERT_EQ(write(30, kUlong, 1, 20).value("ok", false), true);
    EXPECT_EQ(read({var(30, kUlong)}), Json::array({1 << 20}));

    // A bit takes only 0 or 1, and a 16-bit value has bits 0 to 15. The default of true makes a
    // reply without "ok" fail the check.
    for (const Json& refused :
         {write(20, kUint, 2, 3), write(20, kUint, 1, 16), write(20, kUint, 0.5, 1)})
        EXPECT_EQ(refused.value("ok", true), false);
    EXPECT_EQ(read({var(20, kUint)}), Json::array({0x00E1}));
}

TEST_F(VariablesTest, AddressesOutsideTheAreaAreRefusedOrUnread) {
    EXPECT_EQ(write(1999, kInt, 5).value("ok", false), true);
    EXPECT_EQ(write(1999, kUlong, 5).value("ok", true), false);
    EXPECT_EQ(write(2000, kInt, 5).value("ok", true), false);
    EXPECT_EQ(write(0, 0x50, 5).value("ok", true), false); // no such value type
    // The 5 is still there, so the refused two-register write at 1999 did not change its first
    // half. What lies outside the area reads as null, without failing the whole request.
    EXPECT_EQ(read({var(1999, kInt), var(1999, kUlong), var(2000, kInt)}),
              (Json{5, nullptr, nullptr}));
    EXPECT_EQ(api.post("/api/v1/debug/variables", {{"vars", "todas"}}).value("ok", true), false);
    EXPECT_EQ(api.post("/api/v1/debug/variables",
                       {{"vars", Json::array({{{"varType", 0}, {"system", false}}})}})
                  .value("ok", true),
              false);
}

TEST_F(VariablesTest, SystemVariablesAreReadBySystemIndexFromTheLiveDevice) {
    // unix_ts_utc (43), battery_percentage (70), mqtt_pending_log (59), year (41).
    const Json values = read(
        {var(43, kUlong, true), var(70, kInt, true), var(59, kUlong, true), var(41, kInt, true)});
    const double now = static_cast<double>(QDateTime::currentSecsSinceEpoch());
    EXPECT_NEAR(values[0].get<double>(), now, 600); // an unsynchronised clock runs a little off
    EXPECT_GE(values[1].get<int>(), 0);
    EXPECT_LE(values[1].get<int>(), 100);
    EXPECT_EQ(values[1], api.get("/api/v1/status")["data"]["battery"]["percentage"]);
    EXPECT_EQ(values[2], api.get("/api/v1/log/status")["data"]["pending_count"]);
    const int year = values[3];
    // The device's clock may run behind, so just after New Year the year of ten minutes ago is
    // accepted too.
    EXPECT_TRUE(year == QDateTime::currentDateTimeUtc().date().year() ||
                year == QDateTime::currentDateTimeUtc().addSecs(-600).date().year());
    // The system area and the script area are apart.
    ASSERT_EQ(write(70, kInt, -7).value("ok", false), true);
    // A percentage cannot be -7, so reading that value would mean the write had reached the system
    // area.
    EXPECT_NE(read({var(70, kInt, true)})[0], -7);
    EXPECT_EQ(read({var(70, kInt, false)})[0], -7);
    // Index 114 still gives a value and 115 gives null, which marks the end of the system area.
    EXPECT_EQ(read({var(114, kInt, true), var(115, kInt, true)}), (Json{0, nullptr}));
}

} // namespace
