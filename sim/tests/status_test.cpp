/*
 * Runs the simulator as a separate process and checks the status record it serves over HTTP, along
 * with the configuration posts and command-line options that shape it. Each test calls start()
 * first, which launches a device and logs in; configure() then posts settings and status() fetches
 * a fresh record. States that take some simulation steps to arrive are polled with eventually(),
 * while those that hold as soon as a post is answered are read directly. Refused options are
 * tested apart from the fixture, by running the program to its end and checking for exit code 2.
 */
#include "support/http_client.h"
#include "support/sim_process.h"
#include "support/wait.h"

#include <QRegularExpression>
#include <chrono>
#include <device/device_constants.h>
#include <gtest/gtest.h>
#include <thread>

using namespace nodeq_sim::test;

namespace {

// A device living fast: one simulation step every 20 ms.
class StatusTest : public ::testing::Test {
protected:
    // May be called again within a test: the new process and session replace the old ones, so
    // settings and token start afresh. The extra options follow the tick default. A failed ASSERT
    // here leaves only this helper, and the test body goes on.
    void start(QStringList extra = {}) {
        sim = std::make_unique<SimProcess>(QStringList{"--tick-ms", "20"} + extra);
        ASSERT_NE(sim->port(), 0);
        // Needs the port of the process just started; an Api kept from an earlier start() would
        // still point at the old port.
        api = std::make_unique<Api>(sim->port());
        ASSERT_EQ(api->login(kPassword).value("ok", false), true);
    }
    // Gives null when the envelope has no data. Subscripting the returned temporary yields null
    // for a missing member, but a const copy must have the member, so check contains() first where
    // it may be absent.
    Json status() { return api->get("/api/v1/status").value("data", Json()); }
    // The wrapper repeats the section name around its fields, as in {"mqtt": {...}}; the wifi
    // module instead takes two sections, wifi_ap and wifi_sta.
    void configure(const std::string& module, const Json& wrapper) {
        const Json answer = api->post(QString::fromStdString("/api/v1/config/" + module), wrapper);
        ASSERT_EQ(answer.value("ok", false), true) << answer.dump();
    }

    // Declared before api so that it is destroyed after it: the client closes its connection while
    // the process object still exists.
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<Api> api;
};

TEST_F(StatusTest, TheRecordCarriesTheMembersThePagesRead) {
    start({"--model", "2", "--ext0", "5", "--ext1", "15", "--firmware-version", "5003"});
    const Json s = status();
    EXPECT_EQ(s["model"], device::MODEL_DIN_V0);
    EXPECT_EQ(s["version"], 5003);
    // Compares the whole object, so an extra slot or a renamed key fails as well as a wrong code.
    EXPECT_EQ(s["module"],
              (Json{{"ext0", device::MODULE_OUTPUTS}, {"ext1", device::MODULE_EMPTY}}));
    EXPECT_GE(s["battery"]["percentage"].get<int>(), 0);
    EXPECT_LE(s["battery"]["percentage"].get<int>(), 100);
    EXPECT_TRUE(s["battery"]["status"].is_number_integer());
    static const QRegularExpression ts(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d$)");
    EXPECT_TRUE(ts.match(QString::fromStdString(s["time"]["ts"].get<std::string>())).hasMatch())
        << s["time"].dump();
    // Nothing has set the clock yet: source 0 goes with an unsynced time. The tests below see 1
    // after NTP and 2 after a manual sync.
    EXPECT_EQ(s["time"]["synced"], false);
    EXPECT_EQ(s["time"]["sync_source"], 0);
    for (const char* key :
         {"green_led_state", "red_led_state", "green_led_config", "red_led_config"})
        EXPECT_TRUE(s["io"].contains(key)) << key;
    EXPECT_EQ(s["mqtt_status"], device::MQTT_STATUS_DISCONNECTED);
    EXPECT_EQ(s["script_running"], false);
    for (const char* key : {"status", "ip", "mac", "signal"})
        EXPECT_TRUE(s["info_sta"].contains(key)) << key;
    EXPECT_EQ(s["info_sta"]["status"], device::WIFI_STATUS_OFF);
    EXPECT_TRUE(s["info_modem"].contains("module_type"));
}

TEST_F(StatusTest, TheClockRunsAndAManualSyncSetsItInTheDeviceTimeZone) {
    start();
    const std::string first = status()["time"]["ts"];
    // The text has a resolution of one second, so a change can take about that long to show,
    // however short the steps are.
    EXPECT_TRUE(eventually([&] { return status()["time"]["ts"] != first; }, 3000));

    // The zone is what shifts the manual time below: the sync is taken as UTC and shown three
    // hours earlier, so 13:45:10 reads 10:45:10.
    configure("ntp", {{"ntp", {{"iface", 0}, {"server", "pool.ntp.org"}, {"timezone", -3}}}});
    const Json sync = {{"hour", 13}, {"minute", 45}, {"second", 10},
                       {"day", 29},  {"month", 2},   {"year", 2024}};
    ASSERT_EQ(api->post("/api/v1/ntp/sync", sync).value("ok", false), true);
    const Json time = status()["time"];
    // The prefix stops after the tens of the seconds, so 10:45:10 to 10:45:19 all pass and a slow
    // reply does not fail the test. The date is a leap day, which must be accepted.
    EXPECT_TRUE(time["ts"].get<std::string>().starts_with("29/02/2024 10:45:1")) << time.dump();
    EXPECT_EQ(time["synced"], true);
    EXPECT_EQ(time["sync_source"], 2);

    // A day that February lacks even in a leap year, an hour past 23, and a time without its year:
    // each must be refused.
    for (const Json& bad :
         {Json{
              {"hour", 1}, {"minute", 0}, {"second", 0}, {"day", 30}, {"month", 2}, {"year", 2024}},
          Json{
              {"hour", 24}, {"minute", 0}, {"second", 0}, {"day", 1}, {"month", 1}, {"year", 2024}},
          Json{{"hour", 1}, {"minute", 0}, {"second", 0}, {"day", 1}, {"month", 1}}}) {
        EXPECT_EQ(api->post("/api/v1/ntp/sync", bad).value("ok", true), false) << bad.dump();
    }
    // The refused times would have moved the date to another day, so finding the 29th shows that
    // they left the clock alone.
    EXPECT_TRUE(status()["time"]["ts"].get<std::string>().starts_with("29/02/2024"));
}

TEST_F(StatusTest, LanNtpAndMqttComeUpAsConfigured) {
    start();
    configure("wifi", {{"wifi_ap", {{"enabled", 0}}},
                       {"wifi_sta",
                        {{"enabled", 1},
                         {"ssid", "Planta"},
                         {"password", "x"},
                         {"use_static_ip", 1},
                         {"ip", "10.1.2.7"}}}});
    configure("ntp", {{"ntp", {{"iface", 1}, {"server", "pool.ntp.org"}, {"timezone", 0}}}});
    configure("mqtt", {{"mqtt", {{"iface", 1}, {"uri", "mqtt://broker:1883"}}}});
    // All three must hold in one and the same record, so a link that comes up and drops again
    // before MQTT connects does not pass.
    ASSERT_TRUE(eventually([&] {
        const Json s = status();
        return s["info_sta"]["status"] == device::WIFI_STATUS_CONNECTED &&
               s["time"]["sync_source"] == 1 && s["mqtt_status"] == device::MQTT_STATUS_CONNECTED;
    })) << status().dump();
    const Json sta = status()["info_sta"];
    EXPECT_EQ(sta["ip"], 10u | (1u << 8) | (2u << 16) | (7u << 24)); // first octet lowest
    EXPECT_LT(sta["signal"].get<int>(), 0);
    EXPECT_EQ(status()["time"]["synced"], true);

    // Switching to Ethernet goes through "Ethernet disconnected" to "Ethernet connected".
    configure("wifi",
              {{"wifi_ap", {{"enabled", 0}}}, {"wifi_sta", {{"enabled", 0}, {"ethernet", 1}}}});
    // Only the final state is awaited; the one in between may fall between two polls.
    EXPECT_TRUE(eventually(
        [&] { return status()["info_sta"]["status"] == device::WIFI_STATUS_ETH_CONNECTED; }));
    // The broker stays the same and only iface goes from 1 to 0, so the drop comes from the choice
    // of interface.
    configure("mqtt", {{"mqtt", {{"iface", 0}, {"uri", "mqtt://broker:1883"}}}});
    EXPECT_TRUE(
        eventually([&] { return status()["mqtt_status"] == device::MQTT_STATUS_DISCONNECTED; }));
}

TEST_F(StatusTest, TheWanModuleIsTheOneChosenOnTheCommandLine) {
    {
        start({"--wan", "none"});
        // An empty slot reports its type and nothing else; any further member would fail this
        // comparison.
        EXPECT_EQ(status()["info_modem"], (Json{{"module_type", device::MODEM_DEVICE_EMPTY}}));
    }
    {
        start({"--wan", "eg91"});
        configure("modem", {{"modem", {{"use_data", 1}, {"apn", "internet"}}}});
        // The default of 0 covers records that carry no status yet, as while the module is still
        // being detected.
        ASSERT_TRUE(eventually([&] {
            return status()["info_modem"].value("status", 0) == device::MODEM_STATUS_CONNECTED;
        })) << status()["info_modem"].dump();
        const Json m = status()["info_modem"];
        EXPECT_EQ(m["module_type"], device::MODEM_DEVICE_EG91);
        EXPECT_FALSE(m.value("imei", "").empty());
        EXPECT_FALSE(m.value("ip", "").empty());
        EXPECT_LT(m["signal"].get<int>(), 0);
    }
    {
        start({"--wan", "lora"});
        configure("lora", {{"lora",
                            {{"on_at_startup", 1},
                             {"activation", 1},
                             {"appeui", "70B3D57ED0000001"},
                             {"appkey", "2B96DC16D895EAC5D16AA9E46EF442DD"}}}});
        ASSERT_TRUE(eventually([&] {
            return status()["info_modem"].value("status", 0) == device::LORA_STATUS_JOINED;
        })) << status()["info_modem"].dump();
        const Json m = status()["info_modem"];
        EXPECT_EQ(m["module_type"], device::MODEM_DEVICE_RAK);
        EXPECT_FALSE(m.value("deveui", "").empty());
        EXPECT_FALSE(m.value("devaddr", "").empty());
        EXPECT_TRUE(m.contains("snr") && m.contains("rssi"));
        // Without its keys the radio cannot join.
        configure("lora", {{"lora", {{"appkey", ""}}}}); // the other fields stay
        // The post above changed the key alone. The module is still set to start and activate, so
        // it ends in a join timeout and not in the off state.
        EXPECT_TRUE(eventually([&] {
            return status()["info_modem"].value("status", 0) == device::LORA_STATUS_JOIN_TIMEOUT;
        }));
    }
}

TEST_F(StatusTest, LedsFollowTheirConfiguredDrivers) {
    start();
    configure(
        "io",
        {{"io", {{"green_led", device::LED_CONFIG_ON}, {"red_led", device::LED_CONFIG_SCRIPT}}}});
    // Read once without polling: the LED members must already follow the new settings when the
    // post is answered.
    Json io = status()["io"];
    EXPECT_EQ(io["green_led_config"], device::LED_CONFIG_ON);
    EXPECT_EQ(io["green_led_state"], device::LED_ON);
    EXPECT_EQ(io["red_led_config"], device::LED_CONFIG_SCRIPT);
    EXPECT_EQ(io["red_led_state"], device::LED_OFF); // no script runs

    configure("script", {{"script", {{"run", 1}, {"asm", "AQIDBA=="}}}});
    // Any state but off will do, since the test does not fix how a running script drives the LED.
    EXPECT_NE(status()["io"]["red_led_state"], device::LED_OFF);
    configure(
        "io",
        {{"io", {{"green_led", device::LED_CONFIG_OFF}, {"red_led", device::LED_CONFIG_WIFI}}}});
    // The script is still running here, so the red LED going dark shows that the configured driver
    // alone decides its state.
    io = status()["io"];
    EXPECT_EQ(io["green_led_state"], device::LED_OFF);
    EXPECT_EQ(io["red_led_state"], device::LED_OFF); // Wi-Fi is off
}

TEST_F(StatusTest, ScriptStopAndResumeShowInTheStatusAndTheRunFlag) {
    start();
    // Nothing to resume before a program is uploaded.
    EXPECT_EQ(api->post("/api/v1/script/resume", Json::object()).value("ok", true), false);
    EXPECT_EQ(status()["script_running"], false);

    configure("script", {{"script", {{"run", 1}, {"asm", "AQIDBA=="}}}});
    EXPECT_EQ(status()["script_running"], true);
    ASSERT_EQ(api->post("/api/v1/script/stop", Json::object()).value("ok", false), true);
    EXPECT_EQ(status()["script_running"], false);
    // Stopping is written back to the stored configuration, and resuming sets the flag again, so
    // the run flag and script_running agree after each command.
    EXPECT_EQ(api->get("/api/v1/config/script")["data"]["run"], 0);
    ASSERT_EQ(api->post("/api/v1/script/resume", Json::object()).value("ok", false), true);
    EXPECT_EQ(status()["script_running"], true);
    EXPECT_EQ(api->get("/api/v1/config/script")["data"]["run"], 1);

    // A program of one byte is the empty program: it does not count as running.
    configure("script", {{"script", {{"run", 1}, {"asm", "AA=="}}}});
    // The run flag was posted as 1, yet the status says no: the flag alone does not make a script
    // count as running.
    EXPECT_EQ(status()["script_running"], false);
}

} // namespace

namespace {

// The LoRa module's DevEUI is known only once the module has been switched on.
TEST_F(StatusTest, TheLoraDevEuiComesOnceTheModuleIsOn) {
    start({"--wan", "lora"});
    ASSERT_TRUE(eventually([&] {
        return status()["info_modem"].value("module_type", -1) == device::MODEM_DEVICE_RAK;
    }));
    // Detected, switched off: no DevEUI, however long one waits.
    for (int i = 0; i < 10; ++i) {
        // Ten reads 30 ms apart span some 300 ms, or about 15 steps, enough for a DevEUI that came
        // by itself to show up.
        const Json m = status()["info_modem"];
        EXPECT_EQ(m["status"], device::LORA_STATUS_OFF);
        EXPECT_FALSE(m.contains("deveui")) << m.dump();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    configure("lora", {{"lora", {{"on_at_startup", 1}}}});
    ASSERT_TRUE(eventually([&] { return status()["info_modem"].contains("deveui"); }));
    // Compares by order and not for equality, as the module may have moved past plain "on" by now.
    // This relies on the later states having higher codes.
    EXPECT_GE(status()["info_modem"]["status"].get<int>(), device::LORA_STATUS_ON);
    EXPECT_EQ(status()["info_modem"]["deveui"], "AC1F09FFFE0A1B2C");
    // Switched off again, the device still knows it.
    configure("lora", {{"lora", {{"on_at_startup", 0}}}});
    ASSERT_TRUE(
        eventually([&] { return status()["info_modem"]["status"] == device::LORA_STATUS_OFF; }));
    EXPECT_EQ(status()["info_modem"]["deveui"], "AC1F09FFFE0A1B2C");
}

// A modem switched on meets the SIM problem it was given instead of registering.
TEST_F(StatusTest, TheModemStopsAtAMissingOrLockedSim) {
    const std::pair<const char*, int> cases[] = {{"none", device::MODEM_STATUS_NO_SIM},
                                                 {"pin", device::MODEM_STATUS_WAITING_PIN},
                                                 {"wrong-pin", device::MODEM_STATUS_WRONG_PIN}};
    // Each card gets its own device, so no modem state carries over from the case before.
    for (const auto& [card, code] : cases) {
        start({"--sim-card", card});
        configure("modem", {{"modem", {{"on_at_startup", 1}}}});
        ASSERT_TRUE(eventually([&] { return status()["info_modem"].value("status", 99) == code; }))
            << card << ": " << status()["info_modem"].dump();
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // ten steps later
        // The second look proves that the modem stays in this state and was not just passing
        // through it on its way to registering.
        EXPECT_EQ(status()["info_modem"]["status"], code) << card;
        EXPECT_EQ(status()["info_modem"]["module_type"], device::MODEM_DEVICE_BG95_M3);
    }
    QByteArray out, err;
    // Port 0 lets the system pick a free port, so this run cannot collide with the device still
    // running from the loop.
    EXPECT_EQ(SimProcess::runToEnd(
                  {"--http", "127.0.0.1:0", "--password", "x", "--sim-card", "broken"}, &out, &err),
              2);
}

TEST_F(StatusTest, MembersCanBeLeftOutAsOlderFirmwareDoes) {
    start({"--status-omit", "info_modem,info_sta,io,mqtt_status,sync_source"});
    const Json s = status();
    for (const char* member : {"info_modem", "info_sta", "io", "mqtt_status"})
        EXPECT_FALSE(s.contains(member)) << member;
    // Unlike the other names in the list, sync_source sits inside time; only that member goes and
    // its neighbour synced stays.
    EXPECT_FALSE(s["time"].contains("sync_source"));
    EXPECT_TRUE(s["time"].contains("synced"));
    EXPECT_TRUE(s.contains("battery") && s.contains("version") && s.contains("module"));

    // A new process with a shorter list: info_modem is back, so its absence before came from the
    // option.
    start({"--status-omit", "sync_source"});
    EXPECT_TRUE(status().contains("info_modem"));
    EXPECT_FALSE(status()["time"].contains("sync_source"));
    QByteArray out, err;
    // Only certain members can be left out; battery is not one of them, and the program refuses to
    // start.
    EXPECT_EQ(
        SimProcess::runToEnd(
            {"--http", "127.0.0.1:0", "--password", "x", "--status-omit", "battery"}, &out, &err),
        2);
}

TEST_F(StatusTest, AKnownModuleWithoutStatusAndOtherBatteryStates) {
    start({"--wan-no-status", "--battery-status", "2"});
    // Wait for detection to end first: a module still being detected has no status either, and the
    // check below would pass for the wrong reason.
    ASSERT_TRUE(eventually([&] {
        return status()["info_modem"].value("module_type", -1) == device::MODEM_DEVICE_BG95_M3;
    }));
    EXPECT_FALSE(status()["info_modem"].contains("status")) << status()["info_modem"].dump();
    EXPECT_EQ(status()["battery"]["status"], device::BATTERY_STATUS_NO_POWER);
    start({"--battery-status", "3"});
    EXPECT_EQ(status()["battery"]["status"], device::BATTERY_STATUS_OTHER);
}

TEST_F(StatusTest, TheWanModuleIsBeingDetectedForTheStepsAsked) {
    // 50 steps of 20 ms: a second at least of "being detected", then the module itself.
    start({"--wan", "bg96", "--wan-detect-ticks", "50"});
    // This first read has to come within the 50 steps, about one second after power-on, so keep
    // slow work out of the space between start() and here.
    EXPECT_EQ(status()["info_modem"],
              (Json{{"module_type", device::MODEM_DEVICE_CELULAR_UNKNOWN}}));
    ASSERT_TRUE(eventually([&] {
        return status()["info_modem"].value("module_type", -1) == device::MODEM_DEVICE_BG96;
    }));
    start({"--wan", "lora", "--wan-detect-ticks", "50"});
    // The placeholder type depends on the kind of module: a LoRa one is announced as unknown LoRa,
    // not as unknown cellular.
    EXPECT_EQ(status()["info_modem"], (Json{{"module_type", device::MODEM_DEVICE_LORA_UNKNOWN}}));
    QByteArray out, err;
    EXPECT_EQ(SimProcess::runToEnd({"--http", "127.0.0.1:0", "--password", "x",
                                    "--wan-detect-ticks", "-1"},
                                   &out, &err),
              2);
}

// A low battery without power stays low; one on its charger charges.
TEST_F(StatusTest, BatteryLevelAtPowerOn) {
    start({"--battery-level", "20", "--battery-status", "2", "--tick-ms", "20"});
    std::this_thread::sleep_for(std::chrono::milliseconds(600)); // 30 steps: 2 % if charging
    // At 2 % per 30 steps a charging battery would read 22 by now, so an exact 20 shows that the
    // level stands still.
    EXPECT_EQ(status()["battery"]["percentage"], 20);
    EXPECT_EQ(status()["battery"]["status"], device::BATTERY_STATUS_NO_POWER);
    start({"--battery-level", "20", "--tick-ms", "20"});
    // Without --battery-status the device is on its charger, so the same starting level has to
    // rise.
    EXPECT_TRUE(eventually([&] { return status()["battery"]["percentage"] > 20; }));
    EXPECT_EQ(status()["battery"]["status"], device::BATTERY_STATUS_CHARGING);
    QByteArray out, err;
    // 101 is the first value above a full battery, which pins down the upper limit of the option.
    EXPECT_EQ(
        SimProcess::runToEnd({"--http", "127.0.0.1:0", "--password", "x", "--battery-level", "101"},
                             &out, &err),
        2);
}

} // namespace
