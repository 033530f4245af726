// Checks the device constant table (through the generated header and
// TypeScript module) and the generator that produces both.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <device/device_constants.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifdef _WIN32
#define popen _popen
#define pclose _pclose
#endif

namespace {

namespace fs = std::filesystem;

static_assert(device::find("HR_TIME") == device::HR_TIME);
static_assert(device::find("MODEM_STATUS_NO_SIM") == -3);
static_assert(!device::find("NOT_A_CONSTANT").has_value());

struct MapEntry {
    std::string name;
    int address;
    int size;
    int end() const { return address + size; }
};

// The IR_* or HR_* entries in table order, each with the SIZE_* that must
// follow it directly in the table.
std::vector<MapEntry> mapEntries(std::string_view prefix) {
    std::vector<MapEntry> entries;
    const auto& all = device::kAllConstants;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!all[i].name.starts_with(prefix)) {
            continue;
        }
        const std::string sizeName = "SIZE_" + std::string(all[i].name.substr(prefix.size()));
        if (i + 1 >= all.size() || all[i + 1].name != sizeName) {
            ADD_FAILURE() << all[i].name << " is not directly followed by " << sizeName;
            continue;
        }
        entries.push_back({std::string(all[i].name), all[i].value, all[i + 1].value});
    }
    return entries;
}

// Where one entry ends and the next begins at a different address.
std::vector<std::pair<int, int>> discontinuities(const std::vector<MapEntry>& entries) {
    std::vector<std::pair<int, int>> result;
    for (std::size_t i = 1; i < entries.size(); ++i) {
        if (entries[i - 1].end() != entries[i].address) {
            result.emplace_back(entries[i - 1].end(), entries[i].address);
        }
    }
    return result;
}

TEST(DeviceRegisterMap, InputRegistersAreContiguousAndFillTheArea) {
    const auto entries = mapEntries("IR_");
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().address, 0);
    for (const MapEntry& entry : entries) {
        EXPECT_GT(entry.size, 0) << entry.name;
    }
    EXPECT_EQ(discontinuities(entries), (std::vector<std::pair<int, int>>{}));
    EXPECT_EQ(entries.back().end(), device::SIZE_MODBUS_INPUT_REGISTERS);
}

TEST(DeviceRegisterMap, HoldingRegistersAreContiguousExceptTheUnmappedStretches) {
    const auto entries = mapEntries("HR_");
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().address, 0);
    for (const MapEntry& entry : entries) {
        EXPECT_GT(entry.size, 0) << entry.name;
    }
    // Registers 85..999 and 3284..3999 are not mapped; nothing else may be missing or overlap.
    EXPECT_EQ(discontinuities(entries),
              (std::vector<std::pair<int, int>>{{85, 1000}, {3284, 4000}}));

    // The low block ends where the first stretch begins.
    const auto lowEnd = std::find_if(entries.begin(), entries.end(),
                                     [](const MapEntry& e) { return e.address >= 1000; });
    ASSERT_NE(lowEnd, entries.begin());
    EXPECT_EQ(std::prev(lowEnd)->end(), device::SIZE_MODBUS_HOLDING_REGISTERS);

    EXPECT_EQ(entries.back().name, "HR_LORA_APPLY_CHANGES");
    EXPECT_EQ(device::SIZE_MODBUS_HOLDING_REGISTERS_PROTECTED,
              device::HR_LORA_APPLY_CHANGES + 1 - 3000);
    EXPECT_EQ(device::HR_LOCAL_VARIABLES, 3000);
}

TEST(DeviceRegisterMap, AreaSizesAgreeWithTheFactsTheyDescribe) {
    struct Case {
        const char* what;
        int actual;
        int expected;
    };
    const Case cases[] = {
        {"RTC holding area = script variable area", device::SIZE_MODBUS_HOLDING_REGISTERS_RTC,
         device::SIZE_VARIABLES},
        {"variable area = global variable limit", device::SIZE_VARIABLES,
         device::MAX_GLOBAL_VARIABLES},
        {"local variable area = local limit", device::SIZE_LOCAL_VARIABLES,
         device::MAX_LOCAL_VARIABLES},
        {"timer_et: two registers per timer", device::SIZE_TIMER_ET, 2 * device::MAX_SCRIPT_TIMER},
        {"pulses: two registers per input", device::SIZE_PULSE_COUNT,
         2 * device::DIGITAL_INPUT_COUNT},
        {"one register per analog input", device::SIZE_ANALOG_INPUTS, device::ANALOG_INPUT_COUNT},
        {"one debounce register per input", device::SIZE_IO_INPUT_DEBOUNCE,
         device::DIGITAL_INPUT_COUNT},
        {"one coil per digital output", device::SIZE_MODBUS_COILS, device::DIGITAL_OUTPUT_COUNT},
        {"one discrete input per digital input", device::SIZE_MODBUS_INPUTS,
         device::DIGITAL_INPUT_COUNT},
        {"HR_TIME: six registers", device::SIZE_TIME, 6},
        {"program memory limit", device::SIZE_SCRIPT, 8000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.what;
    }
}

TEST(DeviceRegisterMap, ScriptTableAreasAreEntriesTimesRecordSize) {
    struct Case {
        const char* area;
        int areaSize;
        int maxEntries;
        int recordSize;
    };
    const Case cases[] = {
        {"named variables", device::SIZE_SCRIPT_NAMED_VARIABLES, device::MAX_NAMED_VARIABLES,
         device::SIZE_NAMED_VARIABLE},
        {"calendar variables", device::SIZE_SCRIPT_CALENDAR_VARIABLES,
         device::MAX_CALENDAR_VARIABLES, device::SIZE_CALENDAR_VARIABLE},
        {"calendar events", device::SIZE_SCRIPT_CALENDAR_EVENTS, device::MAX_CALENDAR_EVENTS,
         device::SIZE_CALENDAR_EVENTS},
        {"local calendar events", device::SIZE_SCRIPT_LOCAL_CALENDAR_EVENTS,
         device::MAX_LOCAL_CALENDAR_EVENTS, device::SIZE_LOCAL_CALENDAR_EVENTS},
        {"slaves", device::SIZE_SLAVES, device::MAX_SLAVES, device::SIZE_SLAVE},
        {"queries", device::SIZE_SCRIPT_QUERIES, device::MAX_QUERIES, device::SIZE_QUERY},
        {"SMS phones", device::SIZE_SMS_PHONES, device::MAX_SMS_PHONES, device::SIZE_SMS_PHONE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.areaSize, c.maxEntries * c.recordSize) << c.area;
    }
}

TEST(DeviceEnumerations, SharedAttributeRequestAndResponseUseOnePort) {
    EXPECT_EQ(device::LORA_PORT_SHARED_ATTRIBUTES_REQUEST, 103);
    EXPECT_EQ(device::LORA_PORT_SHARED_ATTRIBUTES_RESPONSE, 103);
    EXPECT_NE(device::LORA_PORT_SHARED_ATTRIBUTES, device::LORA_PORT_SHARED_ATTRIBUTES_REQUEST);
}

TEST(DeviceEnumerations, TypeByteFieldsDoNotOverlap) {
    constexpr int classMask = 3;
    constexpr int bindingMask = 12;
    constexpr int valueMask = 112;
    constexpr int staticMask = 128;

    EXPECT_EQ(device::TYPE_CALENDAR, device::TYPE_QUERY_READ | device::TYPE_QUERY_WRITE);
    EXPECT_EQ(device::TYPE_QUERY_READ & device::TYPE_QUERY_WRITE, 0);

    struct Field {
        const char* name;
        int value;
        int mask;
    };
    const Field fields[] = {
        {"TYPE_TELEMETRY", device::TYPE_TELEMETRY, classMask},
        {"TYPE_ATTRIBUTE", device::TYPE_ATTRIBUTE, classMask},
        {"TYPE_SHARED", device::TYPE_SHARED, classMask},
        {"TYPE_QUERY_READ", device::TYPE_QUERY_READ, bindingMask},
        {"TYPE_QUERY_WRITE", device::TYPE_QUERY_WRITE, bindingMask},
        {"TYPE_CALENDAR", device::TYPE_CALENDAR, bindingMask},
        {"TYPE_INT", device::TYPE_INT, valueMask},
        {"TYPE_UINT", device::TYPE_UINT, valueMask},
        {"TYPE_LONG", device::TYPE_LONG, valueMask},
        {"TYPE_ULONG", device::TYPE_ULONG, valueMask},
        {"TYPE_FLOAT", device::TYPE_FLOAT, valueMask},
        {"TYPE_STATIC", device::TYPE_STATIC, staticMask},
    };
    for (const Field& f : fields) {
        EXPECT_EQ(f.value & ~f.mask, 0) << f.name << " leaks out of its field";
    }

    // A calendar variable is neither a query-read nor a query-write variable.
    const int calendarBinding = (device::TYPE_CALENDAR | device::TYPE_FLOAT) & bindingMask;
    EXPECT_NE(calendarBinding, device::TYPE_QUERY_READ);
    EXPECT_NE(calendarBinding, device::TYPE_QUERY_WRITE);
}

TEST(DeviceConstantTable, EveryValueFitsA16BitRegister) {
    for (const device::Constant& c : device::kAllConstants) {
        EXPECT_GE(c.value, INT16_MIN) << c.name;
        EXPECT_LE(c.value, UINT16_MAX) << c.name;
    }
    // Negative modem states survive the trip through an unsigned register word.
    for (int status : {device::MODEM_STATUS_NO_SIM, device::MODEM_STATUS_WAITING_PIN,
                       device::MODEM_STATUS_WRONG_PIN}) {
        const auto word = static_cast<std::uint16_t>(status);
        EXPECT_GT(word, 0x7fff);
        EXPECT_EQ(static_cast<std::int16_t>(word), status);
    }
}

TEST(DeviceConstantTable, NamesAreUniqueAndFoundByExactName) {
    std::set<std::string_view> seen;
    for (const device::Constant& c : device::kAllConstants) {
        EXPECT_TRUE(seen.insert(c.name).second) << "duplicate " << c.name;
        EXPECT_EQ(device::find(c.name), c.value) << c.name;
    }
    for (std::string_view unknown : {"", "hr_time", "HR_TIM", "HR_TIME ", "ASM_"}) {
        EXPECT_FALSE(device::find(unknown).has_value()) << '"' << unknown << '"';
    }
}

// --- generated TypeScript module ---------------------------------------------

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct TsModule {
    std::vector<std::pair<std::string, int>> values; // DeviceConstants, in source order
    std::vector<std::string> order;                  // DEVICE_CONSTANT_ORDER
};

// Reads the object literal and the order array of a generated module.
TsModule parseTsModule(const std::string& text) {
    static const std::regex entryLine(R"(^  ([A-Z][A-Z0-9_]*): (-?[0-9]+),( //.*)?$)");
    static const std::regex orderLine(R"(^  '([A-Z][A-Z0-9_]*)',$)");
    enum class Block { None, Values, Order } block = Block::None;
    TsModule module;
    std::istringstream lines(text);
    std::string line;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (line == "export const DeviceConstants = Object.freeze({") {
            block = Block::Values;
        } else if (line.starts_with("export const DEVICE_CONSTANT_ORDER: readonly "
                                    "DeviceConstantName[] = Object.freeze([")) {
            block = Block::Order;
        } else if (line == "} as const);" || line == "] as const);") {
            block = Block::None;
        } else if (block == Block::Values) {
            EXPECT_TRUE(std::regex_match(line, m, entryLine)) << "unexpected line: " << line;
            if (!m.empty()) {
                module.values.emplace_back(m[1].str(), std::stoi(m[2].str()));
            }
        } else if (block == Block::Order) {
            EXPECT_TRUE(std::regex_match(line, m, orderLine)) << "unexpected line: " << line;
            if (!m.empty()) {
                module.order.push_back(m[1].str());
            }
        }
    }
    return module;
}

TEST(DeviceConstantsTs, HoldsTheSameConstantsInTheSameOrderAsTheHeader) {
    const std::string text = readFile(OSTREL_DEVICE_CONSTANTS_TS_PATH);
    ASSERT_FALSE(text.empty()) << OSTREL_DEVICE_CONSTANTS_TS_PATH;
    EXPECT_TRUE(text.starts_with("// generated from device/constants.table — do not edit\n"));
    EXPECT_NE(text.find("export type DeviceConstantName = keyof typeof DeviceConstants;"),
              std::string::npos);

    const TsModule module = parseTsModule(text);
    std::vector<std::pair<std::string, int>> expected;
    std::vector<std::string> expectedOrder;
    for (const device::Constant& c : device::kAllConstants) {
        expected.emplace_back(std::string(c.name), c.value);
        expectedOrder.emplace_back(c.name);
    }
    EXPECT_EQ(module.values, expected);
    EXPECT_EQ(module.order, expectedOrder);
}

// --- the generator -------------------------------------------------------------

struct RunResult {
    int status;
    std::string output;
};

RunResult runGenerator(const fs::path& table, const std::vector<std::string>& args) {
    std::string command =
        std::string("\"") + OSTREL_CMAKE_COMMAND + "\" \"-DTABLE=" + table.string() + "\"";
    for (const std::string& arg : args) {
        command += " \"" + arg + "\"";
    }
    command += std::string(" -P \"") + OSTREL_DEVICE_GENERATOR + "\" 2>&1";
    RunResult result{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr) {
        result.output += buffer.data();
    }
    result.status = pclose(pipe);
    // CMake wraps long messages; compare with runs of whitespace folded to one space.
    result.output = std::regex_replace(result.output, std::regex(R"(\s+)"), " ");
    return result;
}

fs::path workDir(const std::string& name) {
    const fs::path dir = fs::path(OSTREL_DEVICE_TEST_WORK_DIR) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

const fs::path kFixtures = OSTREL_DEVICE_FIXTURES_DIR;

TEST(DeviceConstantsGenerator, RejectsABadTableNamingTheLineAndWritesNothing) {
    struct Case {
        const char* fixture;
        const char* message;
    };
    const Case cases[] = {
        {"duplicate.table", ":4: duplicate constant 'ALPHA' (first defined at line 2)"},
        {"non_integer.table", ":3: value '1.5' of BETA is not a 32-bit integer"},
        {"out_of_range.table", ":3: value '2147483648' of BIG is not a 32-bit integer"},
        {"malformed.table", ":3: malformed line 'BETA 2 3'"},
        {"missing_value.table", ":3: malformed line 'BETA'"},
        {"malformed_name.table", ":3: malformed name 'beta'"},
        {"bad_setting.table", ":2: setting KEY = 70000 is not a 16-bit register value"},
    };
    for (const Case& c : cases) {
        const fs::path dir = workDir(std::string("bad_") + c.fixture);
        const RunResult run =
            runGenerator(kFixtures / c.fixture, {"-DCPP_OUT=" + (dir / "out.h").string(),
                                                 "-DTS_OUT=" + (dir / "out.ts").string()});
        EXPECT_NE(run.status, 0) << c.fixture;
        EXPECT_NE(run.output.find(std::string(c.fixture) + c.message), std::string::npos)
            << c.fixture << ": " << run.output;
        EXPECT_FALSE(fs::exists(dir / "out.h")) << c.fixture;
        EXPECT_FALSE(fs::exists(dir / "out.ts")) << c.fixture;
    }
}

TEST(DeviceConstantsGenerator, ReadsCommentsHexAndNegativeValuesInOrder) {
    const fs::path dir = workDir("good");
    const RunResult run =
        runGenerator(kFixtures / "good.table", {"-DCPP_OUT=" + (dir / "out.h").string(),
                                                "-DTS_OUT=" + (dir / "out.ts").string()});
    ASSERT_EQ(run.status, 0) << run.output;

    const TsModule module = parseTsModule(readFile(dir / "out.ts"));
    const std::vector<std::pair<std::string, int>> expected{
        {"ALPHA", 1}, {"BETA", -3}, {"GAMMA", 16}, {"DELTA", 0}, {"SECRET", 42405}};
    EXPECT_EQ(module.values, expected);
    EXPECT_EQ(module.order,
              (std::vector<std::string>{"ALPHA", "BETA", "GAMMA", "DELTA", "SECRET"}));

    const std::string header = readFile(dir / "out.h");
    EXPECT_NE(header.find("inline constexpr int BETA = -3;"), std::string::npos);
    EXPECT_NE(header.find("inline constexpr std::array<Constant, 5> kAllConstants{{\n"
                          "    {\"ALPHA\", ALPHA},\n    {\"BETA\", BETA},\n"),
              std::string::npos);
}

TEST(DeviceConstantsGenerator, SettingsTakeAConfiguredValue) {
    struct Case {
        const char* override;
        bool accepted;
        const char* expected; // header text, or error text when refused
    };
    const Case cases[] = {
        {"", true, "inline constexpr int SECRET = 42405;"},
        {"-DOSTREL_SECRET=0x1234", true, "inline constexpr int SECRET = 4660;"},
        {"-DOSTREL_SECRET=7", true, "inline constexpr int SECRET = 7;"},
        {"-DOSTREL_SECRET=seven", false, "OSTREL_SECRET: value 'seven' is not an integer"},
        {"-DOSTREL_SECRET=65536", false, "setting SECRET = 65536 is not a 16-bit register value"},
        {"-DOSTREL_SECRET=-1", false, "setting SECRET = -1 is not a 16-bit register value"},
        {"-DOSTREL_ALPHA=99", true, "inline constexpr int ALPHA = 1;"}, // not a setting
    };
    int index = 0;
    for (const Case& c : cases) {
        const fs::path dir = workDir("setting_" + std::to_string(index++));
        std::vector<std::string> args{"-DCPP_OUT=" + (dir / "out.h").string()};
        if (*c.override != '\0') {
            args.emplace_back(c.override);
        }
        const RunResult run = runGenerator(kFixtures / "good.table", args);
        if (c.accepted) {
            ASSERT_EQ(run.status, 0) << c.override << ": " << run.output;
            EXPECT_NE(readFile(dir / "out.h").find(c.expected), std::string::npos) << c.override;
        } else {
            EXPECT_NE(run.status, 0) << c.override;
            EXPECT_NE(run.output.find(c.expected), std::string::npos)
                << c.override << ": " << run.output;
            EXPECT_FALSE(fs::exists(dir / "out.h")) << c.override;
        }
    }
}

TEST(DeviceConstantsGenerator, LeavesAnUnchangedOutputUntouched) {
    const fs::path dir = workDir("unchanged");
    const fs::path header = dir / "out.h";
    const std::vector<std::string> args{"-DCPP_OUT=" + header.string()};
    ASSERT_EQ(runGenerator(kFixtures / "good.table", args).status, 0);

    const auto past = fs::last_write_time(header) - std::chrono::hours(1);
    fs::last_write_time(header, past);
    ASSERT_EQ(runGenerator(kFixtures / "good.table", args).status, 0);
    EXPECT_EQ(fs::last_write_time(header), past) << "same content was rewritten";

    std::vector<std::string> changed = args;
    changed.emplace_back("-DOSTREL_SECRET=1");
    ASSERT_EQ(runGenerator(kFixtures / "good.table", changed).status, 0);
    EXPECT_NE(fs::last_write_time(header), past) << "new content was not written";
    EXPECT_NE(readFile(header).find("inline constexpr int SECRET = 1;"), std::string::npos);
}

} // namespace
