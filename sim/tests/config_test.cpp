#include "support/http_client.h"
#include "support/sim_process.h"

#include <gtest/gtest.h>

using namespace nodeq_sim::test;

namespace {

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(sim.port(), 0);
        ASSERT_EQ(api.login(kPassword).value("ok", false), true);
    }
    Json read(const std::string& module) {
        const Json answer = api.get(QString::fromStdString("/api/v1/config/" + module));
        EXPECT_EQ(answer.value("ok", false), true) << module << ": " << answer.dump();
        return answer.value("data", Json());
    }
    Json write(const std::string& module, const Json& wrapper) {
        return api.post(QString::fromStdString("/api/v1/config/" + module), wrapper);
    }

    SimProcess sim;
    Api api{sim.port()};
};

TEST_F(ConfigTest, EveryModuleStartsWithTheFactoryDefaults) {
    struct Case {
        const char* module;
        const char* pointer;
        Json expected;
    };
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
        ASSERT_TRUE(module.contains(pointer)) << c.module << c.pointer << " in " << module.dump();
        EXPECT_EQ(module[pointer], c.expected) << c.module << c.pointer;
    }
    // Values the implementation picks: a server name and a four-digit PIN.
    EXPECT_FALSE(read("ntp").value("server", "").empty());
    const int pin = read("bt").value("pin", 0);
    EXPECT_GE(pin, 1000);
    EXPECT_LE(pin, 9999);
    // The certificate is read apart.
    EXPECT_FALSE(read("mqtt").contains("certificate"));
    EXPECT_EQ(read("wifi").size(), 2u);
}

TEST_F(ConfigTest, AWrittenModuleReadsBackAsWrittenAndOthersStayUntouched) {
    const Json wifiAp = {
        {"enabled", 1}, {"ssid", "NodeQ-AP"}, {"password", "abc12345"}, {"hide_ssid", 0}};
    const Json wifiSta = {{"enabled", 1},          {"ethernet", 0},        {"ssid", "Planta"},
                          {"password", "pw"},      {"use_static_ip", 1},   {"ip", "10.0.0.7"},
                          {"subnet", "255.0.0.0"}, {"gateway", "10.0.0.1"}};
    struct Case {
        const char* module;
        Json wrapper;
        Json expectedRead;
    };
    const Case cases[] = {
        {"wifi",
         {{"wifi_ap", wifiAp}, {"wifi_sta", wifiSta}},
         {{"wifi_ap", wifiAp}, {"wifi_sta", wifiSta}}},
        {"bt",
         {{"bluetooth", {{"enabled", 1}, {"name", "Tanque 3"}, {"pin", 4321}}}},
         {{"enabled", 1}, {"name", "Tanque 3"}, {"pin", 4321}}},
        {"io",
         {{"io", {{"analog_inputs_type", 5}, {"green_led", 2}}}},
         {{"analog_inputs_type", 5}, {"green_led", 2}}}, // written whole: other fields go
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
    const Json modbusBefore = read("modbus");
    for (const Case& c : cases) {
        const Json answer = write(c.module, c.wrapper);
        EXPECT_EQ(answer.value("ok", false), true) << c.module << ": " << answer.dump();
        EXPECT_EQ(read(c.module), c.expectedRead) << c.module;
    }
    EXPECT_EQ(read("modbus"), modbusBefore);
}

// An imported configuration file is written in one call through module "wifi".
TEST_F(ConfigTest, AWholeConfigurationIsWrittenThroughModuleWifi) {
    ASSERT_EQ(write("script", {{"script", {{"asm", "AQID"}, {"code", "AAAA"}}}}).value("ok", false),
              true);
    Json whole;
    for (const char* module :
         {"lora", "modem", "mqtt", "ntp", "serial", "modbus", "sms", "io", "info"})
        whole[module] = read(module);
    whole["wifi_ap"] = read("wifi")["wifi_ap"];
    whole["wifi_sta"] = read("wifi")["wifi_sta"];
    whole["bluetooth"] = read("bt");
    whole["script"] = {{"run", 0}, {"enable_calendar", 1}};
    whole["info"] = {{"title", "Importado"}, {"version", "v2"}};
    whole["ntp"]["timezone"] = -5;
    whole["modbus"]["slave_id"] = 7;
    whole["bluetooth"]["name"] = "Pozo 4";
    whole["wifi_sta"]["ssid"] = "Oficina";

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
    EXPECT_EQ(read("mqtt"), mqtt);
    EXPECT_EQ(read("mqtt_cert")["certificate"], withCert["certificate"]);

    // A write without a certificate leaves the stored one alone.
    ASSERT_EQ(write("mqtt", {{"mqtt", mqtt}}).value("ok", false), true);
    EXPECT_EQ(read("mqtt_cert")["certificate"], withCert["certificate"]);
    ASSERT_EQ(write("mqtt", {{"mqtt", {{"iface", 0}, {"certificate", ""}}}}).value("ok", false),
              true);
    EXPECT_EQ(read("mqtt_cert")["certificate"], "");
}

TEST_F(ConfigTest, RefusedWritesChangeNothing) {
    const Json ioBefore = read("io");
    const Json wifiBefore = read("wifi");
    const Json loraBefore = read("lora");
    struct Case {
        const char* module;
        const char* body;
    };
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
    for (const char* unknown : {"nothing", "wifi_ap", "bluetooth"}) {
        const Json answer = api.get(QString("/api/v1/config/") + unknown);
        EXPECT_EQ(answer.value("ok", true), false) << unknown;
    }
}

} // namespace
