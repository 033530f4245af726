/*
 * Checks how the simulator stores and returns its configuration over HTTP: defaults, writes,
 * merging of partial writes, and refusals. The fixture starts a new simulator for each of its
 * tests and logs in, so no test sees what another wrote. Data goes out through write() as sections
 * under their own keys and comes back through read() without the answer's envelope. A module and
 * its section can have different names: "bt" is written as "bluetooth", and "wifi" holds both
 * "wifi_ap" and "wifi_sta". The last test starts its own process because it needs an extra option.
 */
#include "support/http_client.h"
#include "support/sim_process.h"

#include <gtest/gtest.h>

using namespace nodeq_sim::test;

namespace {

class ConfigTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely on a
    // listening simulator and an open session.
    void SetUp() override {
        ASSERT_NE(sim.port(), 0);
        ASSERT_EQ(api.login(kPassword).value("ok", false), true);
    }
    // Returns only the "data" part of the answer. The check is not fatal: after a refused read the
    // test goes on with whatever "data" holds, or with a null value if there is none, and the
    // comparison in the caller then fails as well.
    Json read(const std::string& module) {
        const Json answer = api.get(QString::fromStdString("/api/v1/config/" + module));
        EXPECT_EQ(answer.value("ok", false), true) << module << ": " << answer.dump();
        return answer.value("data", Json());
    }
    // Returns the whole envelope unchecked, because some callers expect "ok" to be true and others
    // expect a refusal. The wrapper must already contain the section key, for example {"io":
    // {"green_led": 2}} for module "io".
    Json write(const std::string& module, const Json& wrapper) {
        return api.post(QString::fromStdString("/api/v1/config/" + module), wrapper);
    }

    // The order of these two members matters: members are initialised in declaration order, and
    // api takes its port from sim. Swapped, sim.port() would be called on an object that does not
    // exist yet.
    SimProcess sim;
    Api api{sim.port()};
};

TEST_F(ConfigTest, EveryModuleStartsWithTheFactoryDefaults) {
    struct Case {
        const char* module;
        const char* pointer;
        Json expected;
    };
    // The second column is a JSON pointer into the data of the module. It has two levels for
    // "wifi", as in "/wifi_ap/ssid", because that module returns two sections; the other modules
    // return their fields directly.
    const Case cases[] = {
        {"wifi", "/wifi_ap/enabled", 0},
        {"wifi", "/wifi_ap/ssid", ""},
        {"wifi", "/wifi_sta/ethernet", 0},
        {"wifi", "/wifi_sta/ip", "0.0.0.0"},
        {"wifi", "/wifi_sta/subnet", "255.255.255.0"},
        {"lora", "/activation", 0},
        {"lora", "/appkey", ""},
        {"modem", "/apn", ""},
        {"modem", "/lte_bands", 0},
        {"mqtt", "/watchdog", 60},
        {"mqtt", "/uri", ""},
        {"mqtt_cert", "/certificate", ""},
        {"ntp", "/iface", 0},
        {"ntp", "/timezone", 0},
        {"serial", "/baud_rate_0", 2},
        {"serial", "/parity_1", 0},
        {"modbus", "/slave_id", 1},
        {"modbus", "/tcp_port", 502},
        {"sms", "/phones", Json::array()},
        {"sms", "/incoming", 0},
        {"bt", "/name", "NodeQ"},
        {"bt", "/enabled", 0},
        {"io", "/analog_inputs_type", 0},
        {"io", "/green_led", 0},
        {"io", "/debounce_input_0", 50},
        {"io", "/debounce_input_13", 50},
        {"script", "/run", 0},
        {"script", "/asm", ""},
        {"script", "/code", ""},
        {"info", "/title", ""},
        {"info", "/version", ""},
    };
    for (const Case& c : cases) {
        const Json module = read(c.module);
        const Json::json_pointer pointer(c.pointer);
        // The lookup on the next line is made on a const value and needs the key to exist, so a
        // missing field has to end the test here.
        ASSERT_TRUE(module.contains(pointer)) << c.module << c.pointer << " in " << module.dump();
        EXPECT_EQ(module[pointer], c.expected) << c.module << c.pointer;
    }
    // Values the implementation picks: a server name and a four-digit PIN.
    EXPECT_FALSE(read("ntp").value("server", "").empty());
    // With 0 as the fallback, a missing PIN fails the lower bound instead of passing unnoticed.
    const int pin = read("bt").value("pin", 0);
    EXPECT_GE(pin, 1000);
    EXPECT_LE(pin, 9999);
    // The certificate is read apart.
    EXPECT_FALSE(read("mqtt").contains("certificate"));
    // Two keys, "wifi_ap" and "wifi_sta": the module may carry other sections in a write, but a
    // read must not return them.
    EXPECT_EQ(read("wifi").size(), 2u);
}

TEST_F(ConfigTest, AWrittenModuleReadsBackAsWrittenAndOthersStayUntouched) {
    const Json wifiAp = {
        {"enabled", 1}, {"ssid", "NodeQ-AP"}, {"password", "abc12345"}, {"hide_ssid", 0}};
    const Json wifiSta = {{"enabled", 1},          {"ethernet", 0},        {"ssid", "Planta"},
                          {"password", "pw"},      {"use_static_ip", 1},   {"ip", "10.0.0.7"},
                          {"subnet", "255.0.0.0"}, {"gateway", "10.0.0.1"}};
    // A write of some fields of a key keeps the others.
    Json ioMerged = read("io");
    // The expected value is the full current module with two fields changed. Comparing against it
    // later proves both that the two were stored and that the remaining fields kept their values.
    ioMerged["analog_inputs_type"] = 5;
    ioMerged["green_led"] = 2;
    struct Case {
        const char* module;
        Json wrapper;
        Json expectedRead;
    };
    // Wrapper and expected read differ in shape: the section key is needed for writing, but a
    // single-section module is read without it. So {"bluetooth": {"pin": 4321, ...}} comes back as
    // {"pin": 4321, ...}.
    const Case cases[] = {
        {"wifi",
         {{"wifi_ap", wifiAp}, {"wifi_sta", wifiSta}},
         {{"wifi_ap", wifiAp}, {"wifi_sta", wifiSta}}},
        {"bt",
         {{"bluetooth", {{"enabled", 1}, {"name", "Tanque 3"}, {"pin", 4321}}}},
         {{"enabled", 1}, {"name", "Tanque 3"}, {"pin", 4321}}},
        {"io",
         {{"io", {{"analog_inputs_type", 5}, {"green_led", 2}}}},
         ioMerged},
        {"sms",
         {{"sms", {{"phones", {"+59899123456"}}, {"messages", {"Alarma"}}, {"incoming", 1}}}},
         {{"phones", {"+59899123456"}}, {"messages", {"Alarma"}}, {"incoming", 1}}},
        {"info",
         {{"info", {{"title", "Bombeo Norte"}, {"version", "2.1"}}}},
         {{"title", "Bombeo Norte"}, {"version", "2.1"}}},
        {"ntp",
         {{"ntp", {{"iface", 8}, {"server", "ntp.example"}, {"timezone", -3}}}},
         {{"iface", 8}, {"server", "ntp.example"}, {"timezone", -3}}},
    };
    // "modbus" is not written by the cases below, so it serves as the control for a write that
    // spills into another module.
    const Json modbusBefore = read("modbus");
    for (const Case& c : cases) {
        const Json answer = write(c.module, c.wrapper);
        EXPECT_EQ(answer.value("ok", false), true) << c.module << ": " << answer.dump();
        // Whole values are compared, so an additional or missing field fails too, not just a wrong
        // one.
        EXPECT_EQ(read(c.module), c.expectedRead) << c.module;
    }
    EXPECT_EQ(read("modbus"), modbusBefore);
}

// An imported configuration file is written in one call through module "wifi".
TEST_F(ConfigTest, AWholeConfigurationIsWrittenThroughModuleWifi) {
    // Stored beforehand so that the merge can be seen at the end: the imported script section
    // carries neither "asm" nor "code".
    ASSERT_EQ(write("script", {{"script", {{"asm", "AQID"}, {"code", "AAAA"}}}}).value("ok", false),
              true);
    Json whole;
    // Here module name and section key are the same, so the data can be copied straight in. "wifi"
    // and "bt" are added separately below because their section keys differ.
    for (const char* module :
         {"lora", "modem", "mqtt", "ntp", "serial", "modbus", "sms", "io", "info"})
        whole[module] = read(module);
    whole["wifi_ap"] = read("wifi")["wifi_ap"];
    whole["wifi_sta"] = read("wifi")["wifi_sta"];
    whole["bluetooth"] = read("bt");
    whole["script"] = {{"run", 0}, {"enable_calendar", 1}};
    whole["info"] = {{"title", "Importado"}, {"version", "v2"}};
    // From here one field per section is changed to a value that differs from the one just read.
    // Without that, a section the simulator ignored would still read back as expected.
    whole["ntp"]["timezone"] = -5;
    whole["modbus"]["slave_id"] = 7;
    whole["bluetooth"]["name"] = "Pozo 4";
    whole["wifi_sta"]["ssid"] = "Oficina";

    // One request to "wifi" carries all the sections. Other modules do not accept foreign
    // sections; the test of refused writes sends "wifi_ap" to "io" and expects an error.
    const Json answer = write("wifi", whole);
    ASSERT_EQ(answer.value("ok", false), true) << answer.dump();
    EXPECT_EQ(read("info"), whole["info"]);
    EXPECT_EQ(read("ntp")["timezone"], -5);
    EXPECT_EQ(read("modbus")["slave_id"], 7);
    EXPECT_EQ(read("bt")["name"], "Pozo 4");
    EXPECT_EQ(read("wifi")["wifi_sta"]["ssid"], "Oficina");
    // The script is still merged: what the file leaves out stays.
    EXPECT_EQ(read("script")["asm"], "AQID");
    EXPECT_EQ(read("script")["enable_calendar"], 1);
}

TEST_F(ConfigTest, ScriptWritesAreMergedFieldByField) {
    ASSERT_EQ(write("script", {{"script", {{"run", 0}, {"asm", "AQID"}, {"code", "AAAA"}}}})
                  .value("ok", false),
              true);
    // Sends a single field. If the section were replaced instead of merged, the three fields
    // written before would be lost.
    ASSERT_EQ(write("script", {{"script", {{"enable_calendar", 2}}}}).value("ok", false), true);
    const Json script = read("script");
    EXPECT_EQ(script["asm"], "AQID");
    EXPECT_EQ(script["code"], "AAAA");
    EXPECT_EQ(script["run"], 0);
    EXPECT_EQ(script["enable_calendar"], 2);
}

TEST_F(ConfigTest, TheMqttCertificateIsWrittenWithMqttAndReadApart) {
    const Json mqtt = {{"iface", 1}, {"uri", "mqtts://broker:8883"}, {"watchdog", 10}};
    Json withCert = mqtt;
    withCert["certificate"] = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----";
    ASSERT_EQ(write("mqtt", {{"mqtt", withCert}}).value("ok", false), true);
    // Compared field by field because the stored section may hold further mqtt fields that this
    // test did not send.
    for (const auto& [field, value] : mqtt.items())
        EXPECT_EQ(read("mqtt")[field], value) << field;
    EXPECT_FALSE(read("mqtt").contains("certificate"));
    EXPECT_EQ(read("mqtt_cert")["certificate"], withCert["certificate"]);

    // A write without a certificate leaves the stored one alone.
    ASSERT_EQ(write("mqtt", {{"mqtt", mqtt}}).value("ok", false), true);
    // A missing key means "keep", as with the other fields; the next write does send the key, and
    // then the stored certificate is replaced.
    EXPECT_EQ(read("mqtt_cert")["certificate"], withCert["certificate"]);
    ASSERT_EQ(write("mqtt", {{"mqtt", {{"iface", 0}, {"certificate", ""}}}}).value("ok", false),
              true);
    EXPECT_EQ(read("mqtt_cert")["certificate"], "");
}

// Merging is checked in two ways: two writes in a row to the same section must both survive, and a
// field that was never sent must keep its default. The "wifi_sta" part repeats this for a section
// nested inside its module.
TEST_F(ConfigTest, EveryKeyIsMergedFieldByField) {
    ASSERT_EQ(write("io", {{"io", {{"debounce_input_3", 200}}}}).value("ok", false), true);
    ASSERT_EQ(write("io", {{"io", {{"red_led", 4}}}}).value("ok", false), true);
    const Json io = read("io");
    EXPECT_EQ(io["debounce_input_3"], 200);
    EXPECT_EQ(io["red_led"], 4);
    EXPECT_EQ(io["debounce_input_4"], 50) << "the factory value stays";
    ASSERT_EQ(write("wifi", {{"wifi_sta", {{"ssid", "Galpon"}}}}).value("ok", false), true);
    EXPECT_EQ(read("wifi")["wifi_sta"]["subnet"], "255.255.255.0");
    EXPECT_EQ(read("wifi")["wifi_sta"]["ssid"], "Galpon");
}

// Values of the wrong type or out of range are refused with the field named; a refused write
// changes nothing, not even its other keys.
TEST_F(ConfigTest, ValuesTheDeviceCannotTakeAreRefused) {
    struct Case {
        const char* module;
        Json wrapper;
        const char* field;
    };
    // Each row expects the refusal to name the section and field, not the module, hence
    // "bluetooth.name" for module "bt". The rows mix wrong types, such as "50" or 1.5 for an
    // integer, with values out of range. The gateway row puts a valid "wifi_ap" change next to the
    // bad field, so a write applied section by section would show up in the comparison after the
    // loop.
    const Case cases[] = {
        {"io", {{"io", {{"green_led", 7}}}}, "io.green_led"},
        {"io", {{"io", {{"debounce_input_2", -1}}}}, "io.debounce_input_2"},
        {"io", {{"io", {{"debounce_input_2", "50"}}}}, "io.debounce_input_2"},
        {"io", {{"io", {{"analog_inputs_type", 256}}}}, "io.analog_inputs_type"},
        {"wifi", {{"wifi_ap", {{"ssid", std::string(33, 's')}}}}, "wifi_ap.ssid"},
        {"wifi", {{"wifi_sta", {{"enabled", 2}}}}, "wifi_sta.enabled"},
        {"wifi", {{"wifi_sta", {{"ip", "192.168.1.300"}}}}, "wifi_sta.ip"},
        {"wifi", {{"wifi_ap", {{"enabled", 1}}}, {"wifi_sta", {{"gateway", "router"}}}},
         "wifi_sta.gateway"},
        {"modbus", {{"modbus", {{"slave_id", 0}}}}, "modbus.slave_id"},
        {"modbus", {{"modbus", {{"tcp_port", 70000}}}}, "modbus.tcp_port"},
        {"serial", {{"serial", {{"baud_rate_1", 8}}}}, "serial.baud_rate_1"},
        {"serial", {{"serial", {{"parity_0", 1.5}}}}, "serial.parity_0"},
        {"mqtt", {{"mqtt", {{"format", 5}}}}, "mqtt.format"},
        {"mqtt", {{"mqtt", {{"uri", std::string(129, 'u')}}}}, "mqtt.uri"},
        {"mqtt", {{"mqtt", {{"watchdog", "60"}}}}, "mqtt.watchdog"},
        {"ntp", {{"ntp", {{"iface", 3}}}}, "ntp.iface"},
        {"ntp", {{"ntp", {{"timezone", "-3"}}}}, "ntp.timezone"},
        {"lora", {{"lora", {{"datarate", 5}}}}, "lora.datarate"},
        {"lora", {{"lora", {{"appkey", std::string(65, 'k')}}}}, "lora.appkey"},
        {"modem", {{"modem", {{"network", 5}}}}, "modem.network"},
        {"modem", {{"modem", {{"apn", 7}}}}, "modem.apn"},
        {"sms", {{"sms", {{"phones", {"1", "2", "3", "4", "5", "6"}}}}}, "sms.phones"},
        {"sms", {{"sms", {{"phones", {std::string(21, '9')}}}}}, "sms.phones"},
        {"sms", {{"sms", {{"messages", Json(Json::array({std::string(120, 'm'),
                                                         std::string(120, 'm'),
                                                         std::string(120, 'm'),
                                                         std::string(120, 'm'),
                                                         std::string(120, 'm')}))}}}},
         "sms.messages"}, // 5 x 121 > 600
        {"bt", {{"bluetooth", {{"name", std::string(33, 'n')}}}}, "bluetooth.name"},
        {"info", {{"info", {{"title", std::string(17, 't')}}}}, "info.title"},
        {"script", {{"script", {{"run", "yes"}}}}, "script.run"},
    };
    // Taken once before all the refused writes. A single comparison after the loop is then enough
    // to show that none of them left a trace.
    const Json before = {{"io", read("io")},         {"wifi", read("wifi")},
                         {"modbus", read("modbus")}, {"serial", read("serial")},
                         {"mqtt", read("mqtt")},     {"ntp", read("ntp")},
                         {"lora", read("lora")},     {"modem", read("modem")},
                         {"sms", read("sms")},       {"bt", read("bt")},
                         {"info", read("info")},     {"script", read("script")}};
    for (const Case& c : cases) {
        const Json answer = write(c.module, c.wrapper);
        EXPECT_EQ(answer.value("ok", true), false) << c.wrapper.dump();
        // rfind with position 0 can match only at the start, so this is a prefix test. The first
        // row needs "Valor inválido en io.green_led: ", and the explanation after the colon is
        // left free.
        EXPECT_EQ(answer.value("error", "").rfind(std::string("Valor inválido en ") + c.field + ": ",
                                                   0),
                  0u)
            << answer.dump();
    }
    for (const auto& [module, value] : before.items())
        EXPECT_EQ(read(module), value) << module;
    // Within range, at the edges, is taken; so is a field the device does not know.
    const Json edges = {{"modbus", {{"slave_id", 247}, {"tcp_port", 1}, {"gateway", 2}}}};
    EXPECT_EQ(write("modbus", edges).value("ok", false), true);
    // "wachdog" is not the known "watchdog", so the write is accepted, while a bad value for the
    // known field is refused above.
    EXPECT_EQ(write("mqtt", {{"mqtt", {{"wachdog", 30}}}}).value("ok", false), true);
    // A message of 120 characters is accepted here, so length alone is not what refuses the five
    // above. Counted the same way, this list takes 121 + 3 = 124, well under 600.
    EXPECT_EQ(write("sms", {{"sms", {{"messages", {std::string(120, 'm'), "ok"}}}}})
                  .value("ok", false),
              true);
}

TEST_F(ConfigTest, RefusedWritesChangeNothing) {
    const Json ioBefore = read("io");
    const Json wifiBefore = read("wifi");
    const Json loraBefore = read("lora");
    struct Case {
        const char* module;
        const char* body;
    };
    // The bodies fail for different reasons: an unknown section beside a valid one, a section that
    // is not an object, a section foreign to the module, an empty object, an array at the top
    // level, and module names that cannot be written. "mqtt_cert" can be read but is written
    // through "mqtt".
    for (const Case& c :
         {Case{"wifi", R"({"lora":{"band":1},"nothing":{}})"},
          Case{"wifi", R"({"wifi_ap":{"enabled":1},"io":7})"},
          Case{"io", R"({"io":{"green_led":1},"wifi_ap":{"enabled":1}})"},
          Case{"io", R"({"io":5})"}, Case{"io", R"({})"}, Case{"io", R"([1,2])"},
          Case{"mqtt_cert", R"({"mqtt":{"certificate":"x"}})"},
          Case{"nothing", R"({"nothing":{}})"}, Case{"wifi_ap", R"({"wifi_ap":{"enabled":1}})"}}) {
        const HttpReply reply = api.raw("POST", QString("/api/v1/config/") + c.module, c.body);
        ASSERT_TRUE(reply.complete());
        const Json answer = reply.json();
        EXPECT_EQ(answer.value("ok", true), false) << c.module << ' ' << c.body;
        EXPECT_NE(answer.value("error", ""), "") << c.module << ' ' << c.body;
    }
    EXPECT_EQ(read("io"), ioBefore);
    EXPECT_EQ(read("wifi"), wifiBefore);
    EXPECT_EQ(read("lora"), loraBefore);
    // "wifi_ap" and "bluetooth" are valid section keys in a write but not modules, so reading them
    // is refused like a name that does not exist.
    for (const char* unknown : {"nothing", "wifi_ap", "bluetooth"}) {
        const Json answer = api.get(QString("/api/v1/config/") + unknown);
        EXPECT_EQ(answer.value("ok", true), false) << unknown;
    }
}

// The LAN page's "changes applied" path: the write is done, the read after it fails once.
TEST(ConfigFaults, TheReadAfterALanWriteFails) {
    SimProcess sim({"--fault-wifi-reread"});
    ASSERT_NE(sim.port(), 0);
    Api api(sim.port());
    ASSERT_EQ(api.login(kPassword).value("ok", false), true);
    EXPECT_EQ(api.get("/api/v1/config/wifi").value("ok", false), true) << "no write yet";
    ASSERT_EQ(api.post("/api/v1/config/wifi", {{"wifi_ap", {{"ssid", "Nuevo"}}}}).value("ok", false),
              true);
    // The write arms the fault and the first read afterwards uses it up. The write itself is
    // answered with success, and the next read must return the new value, which shows that only
    // the answer was lost.
    const Json reread = api.get("/api/v1/config/wifi");
    EXPECT_EQ(reread.value("ok", true), false);
    EXPECT_EQ(reread.value("error", ""), "Sin respuesta del módulo de red (reconfigurándose)");
    const Json later = api.get("/api/v1/config/wifi");
    ASSERT_EQ(later.value("ok", false), true);
    EXPECT_EQ(later["data"]["wifi_ap"]["ssid"], "Nuevo");
    // Other modules are not touched by it.
    ASSERT_EQ(api.post("/api/v1/config/io", {{"io", {{"red_led", 1}}}}).value("ok", false), true);
    // A write to "io" must not arm the fault, so this read of "wifi" succeeds at once.
    EXPECT_EQ(api.get("/api/v1/config/wifi").value("ok", false), true);
}

} // namespace
