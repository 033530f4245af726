// The script_compile object, and the ostrelc command line.

#include "test_support.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

namespace ostrelc {
namespace {

using nlohmann::json;

// Register addresses come from one running count in source order: temp is a float and takes 0-1, c
// takes 2, v takes 3-8 and h takes 9.
TEST(ScriptCompileObject, SuccessCarriesTablesStatsListingAndFields) {
    const json j = toJson(test::compileOk(
        "telemetry float temp; calendar int c = 1; int v[2, 3]; alias e as v[1, 1].2;\n"
        "slave(ble, AABBCCDDEEFF, 60) { uint h = query(efento, humidity); }\n"
        "temp = 1.5;"));
    EXPECT_EQ(j["success"], true);
    EXPECT_EQ(j["errors"], json::array());
    // varType 65 is 64 for float plus 1 for telemetry. length counts elements here, so one float
    // gives 1 although it fills two registers.
    EXPECT_EQ(j["named"],
              json::parse(
                  R"([{"address":0,"varType":65,"length":1,"rows":1,"columns":1,"name":"temp"}])"));
    EXPECT_EQ(
        j["calendar"],
        json::parse(R"([{"address":2,"varType":12,"length":1,"defaultValue":0,"name":"c"}])"));
    // For a ble slave the ip bytes hold the MAC address, from AA = 170 to FF = 255. The source
    // gives no id, encoding or port, so 1, 0 and 502 are filled in.
    EXPECT_EQ(j["slaves"], json::parse(R"([{"iface":5,"slaveId":1,"period":60,"encoding":0,
                                           "ip":[170,187,204,221,238,255],"port":502}])"));
    EXPECT_EQ(
        j["queries"],
        json::parse(
            R"([{"slaveIndex":0,"block":4,"offset":2,"length":1,"varType":20,"address":9}])"));
    // v[1, 1] of a 2 by 3 array is element 1 * 3 + 1 = 4 counted from 0. v starts at 3, so the
    // alias lands on address 7.
    EXPECT_EQ(j["aliases"],
              json::parse(R"([{"address":7,"varType":0,"bit":2,"name":"e","system":false,
                                            "inputRegister":false,"modbusAddress":1007}])"));
    EXPECT_EQ(j["variables"], json::parse(R"([
        {"name":"temp","varType":65,"address":0,"length":1,"rows":1,"columns":1,"readOnly":false},
        {"name":"c","varType":12,"address":2,"length":1,"rows":1,"columns":1,"readOnly":true},
        {"name":"v","varType":0,"address":3,"length":6,"rows":2,"columns":3,"readOnly":false},
        {"name":"h","varType":20,"address":9,"length":1,"rows":1,"columns":1,"readOnly":true}])"));
    EXPECT_EQ(j["stats"], json::parse(R"({"asmBytes":16,"asmPercent":0,"variablesPercent":1})"));
    // The initialiser takes 6 bytes, the float literal 6, its store 3 and END 1.
    EXPECT_EQ(j["bytecode"].size(), 16u); // calendar initialiser, temp = 1.5, END
    EXPECT_EQ(j["bytecode"].back(), 0x51);
    // Six instructions plus the closing line make 7. The closing number counts bytes, so it equals
    // asmBytes.
    EXPECT_EQ(j["listing"].size(), 7u);
    EXPECT_EQ(j["listing"].back(), "Instruction count = 16");
    ASSERT_TRUE(j.contains("fields"));
    EXPECT_EQ(j["fields"]["named"], json::array({"AABBAQEBdGVtcAAAAAAAAAAAAAAAAAAA"}));
    // Base64 turns 16 bytes into six groups of 4 characters, the last one padded.
    EXPECT_EQ(j["fields"]["asm"].get<std::string>().size(), 24u);
    EXPECT_EQ(j["fields"]["slaves"].size(), 1u);
    EXPECT_EQ(j["fields"]["queries"].size(), 1u);
    EXPECT_EQ(j["fields"]["calendar"].size(), 1u);
    EXPECT_TRUE(j["packedSourceBytes"].is_number_unsigned());
    EXPECT_EQ(unpackSource(j["fields"]["code"].get<std::string>()).has_value(), true);
}

TEST(ScriptCompileObject, FailureIsEmptyExceptTheErrors) {
    const json j = toJson(compileScript("int a;\nb = 1;\nc = 2;"));
    // The whole object is compared, so a failed compile must also leave out "fields" and
    // "packedSourceBytes". Two errors show that analysis goes on after the first undeclared name.
    EXPECT_EQ(j, json::parse(R"({
        "success": false, "bytecode": [],
        "errors": [{"message":"Variable 'b' no declarada","line":2},
                   {"message":"Variable 'c' no declarada","line":3}],
        "named": [], "calendar": [], "slaves": [], "queries": [], "aliases": [], "variables": [],
        "stats": {"asmBytes":0,"asmPercent":0,"variablesPercent":0}, "listing": []})"));
}

// --- the command line ---------------------------------------------------------

struct CliRun {
    // Stays -1 when the pipe can't be opened, a value that matches no exit status expected below.
    int status = -1;
    std::string out;
};

// Runs the command through a shell, which splits `arguments` at spaces. Only standard output is
// captured, so the error lines checked below must be written there.
CliRun run(const std::string& arguments, const std::string& input = {}) {
    const std::filesystem::path in =
        std::filesystem::temp_directory_path() / "ostrelc_cli_stdin.txt";
    // The temporary stream is closed at the end of this statement, so the input is on disk before
    // the command starts. With no input the command reads an empty file.
    std::ofstream(in, std::ios::binary) << input;
    const std::string command =
        std::string(OSTRELC_CLI) + " " + arguments + " < " + in.string() + " 2>/dev/null";
    CliRun r;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return r;
    }
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        r.out.append(buffer.data(), n);
    }
    const int status = pclose(pipe);
    // pclose returns a wait status, from which the exit code has to be extracted. A child killed
    // by a signal gives -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Replaces any file of that name and returns its path, which the command prints in front of its
// messages.
std::string writeScript(const std::string& name, const std::string& text) {
    const std::filesystem::path p = std::filesystem::temp_directory_path() / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
}

TEST(CommandLine, OutputsAndExitStatus) {
    const std::string ok =
        writeScript("ostrelc_ok.osc", "int x; task { x = x + 1; delay(1000); }\n");
    const std::string bad = writeScript("ostrelc_bad.osc", "int a;\nb = 1;\na = ;\n");

    const CliRun summary = run(ok);
    EXPECT_EQ(summary.status, 0);
    EXPECT_EQ(summary.out, ok + ": 25 bytes de programa (0% del programa, 0% de las variables)\n");

    const CliRun hex = run("--hex " + ok);
    EXPECT_EQ(hex.status, 0);
    EXPECT_EQ(hex.out,
              "54 00 00 18 00 80 00 00 00 00 01 35 A0 00 00 55 00 03 E8 52 00 14 53 56 51\n");

    const CliRun listing = run("--listing " + ok);
    EXPECT_EQ(listing.status, 0);
    EXPECT_TRUE(listing.out.starts_with(
        "0     54 00 00 18 00 TASK 0 [end=24] [pool=0]\n5     80 00 00       LD x(0)\n"));
    EXPECT_TRUE(listing.out.ends_with("24    51             END\nInstruction count = 25\n"));

    const CliRun jsonRun = run("--json " + ok);
    EXPECT_EQ(jsonRun.status, 0);
    // The source text must stay the same as in ok, because the object includes the packed source.
    EXPECT_EQ(nlohmann::json::parse(jsonRun.out),
              toJson(compileScript("int x; task { x = x + 1; delay(1000); }\n")));

    // syntax errors stop before semantic analysis: only the parse error is listed
    const CliRun errors = run(bad);
    EXPECT_EQ(errors.status, 1);
    EXPECT_EQ(errors.out,
              bad +
                  ":3: mismatched input ';' expecting {'!', '~', '++', '--', '-', '(', DECLITERAL, "
                  "FLOATLITERAL, HEXLITERAL, VARID}\n");
    const CliRun semantic = run(writeScript("ostrelc_sem.osc", "int a;\nb = 1;\nc = 2;\n"));
    EXPECT_EQ(semantic.status, 1);
    EXPECT_EQ(semantic.out, std::filesystem::temp_directory_path().string() +
                                "/ostrelc_sem.osc:2: Variable 'b' no declarada\n" +
                                std::filesystem::temp_directory_path().string() +
                                "/ostrelc_sem.osc:3: Variable 'c' no declarada\n");
    const CliRun badJson = run("--json " + bad);
    EXPECT_EQ(badJson.status, 1);
    EXPECT_EQ(nlohmann::json::parse(badJson.out)["success"], false);

    // The leading bytes are a UTF-8 byte order mark, which must be skipped and not reported as an
    // error.
    const CliRun stdinRun = run("--hex -", "\xEF\xBB\xBFint y; y = 2;");
    EXPECT_EQ(stdinRun.status, 0);
    EXPECT_EQ(stdinRun.out, "00 00 02 A0 00 00 51\n");
    const CliRun stdinErrors = run("-", "y = 2;");
    EXPECT_EQ(stdinErrors.status, 1);
    EXPECT_EQ(stdinErrors.out, "<stdin>:1: Variable 'y' no declarada\n");

    // Status 2 marks a call that can't be carried out: no file, two output formats, an unknown
    // option, two files or an unreadable path. Errors in the script itself give 1.
    EXPECT_EQ(run("").status, 2);
    EXPECT_EQ(run("--json --hex " + ok).status, 2);
    EXPECT_EQ(run("--bogus " + ok).status, 2);
    EXPECT_EQ(run(ok + " " + ok).status, 2);
    EXPECT_EQ(run("/nonexistent/dir/script.osc").status, 2);
}

} // namespace
} // namespace ostrelc
