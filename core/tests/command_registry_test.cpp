/*
 * Pins down the contract between the command table and the registry, and what happens to a call on
 * its way to a handler. The table tests compare names, order, argument types and run modes with
 * lists written out here. The registry tests start from a core made by test::makeCore; most copy
 * its registry, bind a handler of their own over an existing name, and call it through invokeNow
 * with JSON arguments. Failures come back as an Outcome whose error text is checked, so the
 * wording of several messages is part of what is tested.
 */
#include "app/register_commands.h"
#include "bridge/command_table.h"
#include "test_registry.h"

#include <gtest/gtest.h>

using namespace ostrel;
using ostrel::test::invokeNow;

namespace {

TEST(CommandTable, AllDeviceCommandsAreRegisteredInTableOrder) {
    // The comparison is between vectors, so position counts as well as presence: a command added
    // to the table must be added here at the same place, or this test fails.
    const std::vector<std::string> expected = {"rtu_auth",
                                               "rtu_get_io_status",
                                               "rtu_get_slaves",
                                               "rtu_get_config",
                                               "rtu_set_config",
                                               "rtu_set_dout",
                                               "rtu_script_stop",
                                               "rtu_script_resume",
                                               "rtu_change_password",
                                               "rtu_log_status",
                                               "rtu_get_log",
                                               "serial_connect",
                                               "serial_disconnect",
                                               "list_bt_devices",
                                               "bt_connect",
                                               "bt_disconnect",
                                               "bt_rpc",
                                               "rtu_get_status",
                                               "rtu_log_clear",
                                               "rtu_log_import",
                                               "rtu_resend_log",
                                               "rtu_get_crash_log_status",
                                               "rtu_get_crash_log",
                                               "rtu_sync_time",
                                               "rtu_get_debug_log",
                                               "rtu_debug_command",
                                               "rtu_debug_variables",
                                               "rtu_debug_write_variable",
                                               "rtu_read_holding_regs",
                                               "rtu_write_holding_regs",
                                               "rtu_read_input_regs",
                                               "rtu_ota_from_file",
                                               "rtu_ota_from_url",
                                               "rtu_ota_legacy",
                                               "rtu_get_ota_status",
                                               "rtu_check_legacy_version",
                                               "mqtt_connect",
                                               "mqtt_disconnect",
                                               "mqtt_rpc",
                                               "tb_login",
                                               "tb_rpc_twoway",
                                               "tb_rpc_oneway",
                                               "write_text_file",
                                               "list_serial_ports",
                                               "rtu_read_build_bin",
                                               "restore_point_list",
                                               "restore_point_read",
                                               "restore_point_write",
                                               "restore_point_delete",
                                               // the script toolchain's commands follow the device commands
                                               "script_compile",
                                               "script_unpack_source"};
    auto core = test::makeCore();
    EXPECT_EQ(core->registry().names(), expected);
}

// The registry made from the context alone starts with no commands, and commandBindingFaults fills
// it as well as reporting on it. It therefore has to run before names() is read. Equal lists
// afterwards mean that no table entry is missing, doubled or out of order.
TEST(CommandTable, EachCommandIsBoundExactlyOnceAndNothingElse) {
    auto core = test::makeCore();
    CommandRegistry fresh(core->registry().context());
    EXPECT_EQ(commandBindingFaults(fresh), std::vector<std::string>{});
    std::vector<std::string> tableNames;
    for (const CommandSignature& sig : commandTable())
        tableNames.emplace_back(sig.name);
    EXPECT_EQ(fresh.names(), tableNames);
}

// Gives adoptInTableOrder one example of each mismatch. Bindings are collected in one registry and
// offered to a second, which takes them over by the rows of a small table. No command is invoked,
// so the handlers matter only for their kind: coroutine or plain function.
TEST(CommandRegistry, AdoptingNamesEveryBindingThatDoesNotFitTheTable) {
    auto core = test::makeCore();
    const auto ok = [](CommandContext&, CommandArgs) -> QCoro::Task<Outcome> {
        co_return Outcome::success();
    };
    // Differs from the real rtu_auth arguments in both count and type: the table has two strings,
    // host and password, while this has a single host as U32.
    constexpr ArgSpec kOther[] = {{"host", ArgType::U32}};
    // Arguments are borrowed from the real table, so the only mismatches are the ones planted
    // below. The row order also sets the order in which the faults are expected.
    const CommandSignature table[] = {
        {"rtu_get_status", deviceCommand("rtu_get_status").args, RunMode::Async},
        {"rtu_auth", deviceCommand("rtu_auth").args, RunMode::Async},
        {"rtu_get_slaves", deviceCommand("rtu_get_slaves").args, RunMode::Async},
        {"rtu_log_clear", deviceCommand("rtu_log_clear").args, RunMode::Async},
    };
    CommandRegistry bound(core->registry().context());
    bound.addAsync(table[0], ok);
    bound.addAsync(table[0], ok);                                             // twice
    bound.addAsync(CommandSignature{"rtu_auth", kOther, RunMode::Async}, ok); // other arguments
    // The signature is the table's own row, so it matches. The fault is that the row says Async
    // while addSync supplies a plain function.
    bound.addSync(table[3], [](CommandContext&, const CommandArgs&) { return Outcome::success(); });
    bound.addAsync(CommandSignature{"rtu_format_disk", {}, RunMode::Async}, ok); // no entry
    // rtu_get_slaves: no handler

    CommandRegistry target(core->registry().context());
    const std::vector<std::string> faults = target.adoptInTableOrder(bound, table);
    // Faults tied to a row come first, in row order and not in the order of binding:
    // rtu_get_slaves, which was never bound, stands before rtu_log_clear. The binding without a
    // row comes last. A double binding is reported but does not keep the command out, which is why
    // rtu_get_status is still adopted.
    EXPECT_EQ(faults, (std::vector<std::string>{
                          "`rtu_get_status` is bound more than once",
                          "`rtu_auth` is bound with a signature other than the table's",
                          "`rtu_get_slaves` has no handler",
                          "`rtu_log_clear` is bound to the wrong kind of handler",
                          "`rtu_format_disk` has a handler but no entry in the command table",
                      }));
    // Only what fits was taken.
    EXPECT_EQ(target.names(), std::vector<std::string>{"rtu_get_status"});
}

// name, argument list as "name:type" in order, sync?
struct SignatureCase {
    const char* command;
    // Order is significant, because the whole vector is compared with the table's argument list.
    std::vector<std::pair<std::string, ArgType>> args;
    // Async unless a row says otherwise, so only the Sync commands spell it out.
    RunMode run = RunMode::Async;
};

TEST(CommandTable, ArgumentNamesAndTypes) {
    using T = ArgType;
    // A selection of commands, not the whole table: rtu_get_status, for one, has no row here, so a
    // change to its arguments would pass this test.
    const std::vector<SignatureCase> cases = {
        {"rtu_auth", {{"host", T::String}, {"password", T::String}}},
        {"rtu_set_dout",
         {{"host", T::String}, {"token", T::String}, {"number", T::U32}, {"state", T::U8}}},
        {"rtu_set_config",
         {{"host", T::String}, {"token", T::String}, {"module", T::String}, {"data", T::Any}}},
        {"serial_connect",
         {{"port", T::String}, {"baudRate", T::U32}, {"parity", T::U8}, {"slaveId", T::U8}}},
        {"rtu_sync_time",
         {{"host", T::String},
          {"token", T::String},
          {"hour", T::U8},
          {"minute", T::U8},
          {"second", T::U8},
          {"day", T::U8},
          {"month", T::U8},
          {"year", T::U16}}},
        {"rtu_debug_write_variable",
         {{"host", T::String},
          {"token", T::String},
          {"address", T::U16},
          {"varType", T::U8},
          {"value", T::F64},
          {"bit", T::OptionalU8}}},
        {"rtu_write_holding_regs",
         {{"host", T::String}, {"start", T::U16}, {"values", T::U16Array}}},
        {"rtu_ota_from_file",
         {{"host", T::String},
          {"token", T::String},
          {"fileBytes", T::Bytes},
          {"fileName", T::String}}},
        {"rtu_ota_legacy", {{"host", T::String}, {"fileBytes", T::Bytes}}},
        {"mqtt_connect",
         {{"host", T::String},
          {"port", T::U16},
          {"topic", T::String},
          {"username", T::String},
          {"password", T::String}}},
        {"tb_rpc_twoway",
         {{"server", T::String},
          {"deviceId", T::String},
          {"jwt", T::String},
          {"method", T::String},
          {"params", T::Any},
          {"timeoutMs", T::OptionalUInt}}},
        {"bt_rpc", {{"method", T::String}, {"params", T::Any}}},
        {"write_text_file", {{"path", T::String}, {"contents", T::String}}, RunMode::Sync},
        {"list_serial_ports", {}, RunMode::Sync},
        {"rtu_read_build_bin", {}},
        {"restore_point_list", {{"identity", T::String}}, RunMode::Sync},
        {"restore_point_read", {{"identity", T::String}, {"id", T::String}}, RunMode::Sync},
        {"restore_point_write",
         {{"identity", T::String},
          {"reason", T::String},
          {"contents", T::Any},
          {"firmware", T::OptionalUInt}},
         RunMode::Sync},
        {"restore_point_delete", {{"identity", T::String}, {"id", T::String}}, RunMode::Sync},
    };
    for (const auto& c : cases) {
        const CommandSignature& sig = deviceCommand(c.command);
        std::vector<std::pair<std::string, ArgType>> actual;
        // Copies each spec into the pair form used by the cases, so that one comparison covers
        // names, types, order and count. Swapping number and state in rtu_set_dout would fail,
        // even with both still present.
        for (const ArgSpec& a : sig.args)
            actual.emplace_back(a.name, a.type);
        EXPECT_EQ(actual, c.args) << c.command;
        EXPECT_EQ(sig.run, c.run) << c.command;
    }
}

TEST(CommandRegistry, UnknownCommandFailsAndRunsNothing) {
    auto core = test::makeCore();
    Outcome o = invokeNow(core->registry(), "rtu_format_disk", Json::object());
    EXPECT_FALSE(o.ok);
    // The full text is compared, backticks and final period included.
    EXPECT_EQ(o.error, "Comando desconocido: `rtu_format_disk`.");
}

TEST(CommandRegistry, BadArgumentsNeverReachTheHandler) {
    auto core = test::makeCore();
    CommandRegistry registry(core->registry()); // a copy sharing the core's states
    int runs = 0;
    // Binding a name the copy already holds replaces its handler, so the calls below reach this
    // counter.
    registry.addSync(deviceCommand("rtu_set_dout"), [&runs](CommandContext&, const CommandArgs&) {
        ++runs;
        return Outcome::success();
    });
    // Valid as it stands. Each bad case changes one value in a fresh copy, so a refusal can only
    // come from that argument.
    const Json base = {{"host", "10.0.0.5"}, {"token", "t"}, {"number", 3}, {"state", 1}};
    struct Bad {
        const char* arg;
        Json value;
    };
    // In turn: below the unsigned range, not a whole number, one past the u8 maximum of 255, a
    // number where a string is due, and null for an argument that is not optional.
    for (const Bad& b : {Bad{"number", -1}, Bad{"number", 1.5}, Bad{"state", 256}, Bad{"host", 7},
                         Bad{"token", nullptr}}) {
        Json args = base;
        args[b.arg] = b.value;
        Outcome o = invokeNow(registry, "rtu_set_dout", args);
        EXPECT_FALSE(o.ok) << b.arg;
        // The message must name both the argument and the command, each in backticks; the words
        // around them are free to change.
        EXPECT_NE(o.error.find(std::string("`") + b.arg + "`"), std::string::npos) << o.error;
        EXPECT_NE(o.error.find("`rtu_set_dout`"), std::string::npos) << o.error;
    }
    EXPECT_EQ(runs, 0);
    // A state of 2 fits u8: the bridge passes it on.
    Json two = base;
    two["state"] = 2;
    EXPECT_TRUE(invokeNow(registry, "rtu_set_dout", two).ok);
    // One run in total: the five refused calls added nothing, and the accepted one added exactly
    // one.
    EXPECT_EQ(runs, 1);
}

// An absent key and an explicit null must look the same to the handler, both as nullopt, while a
// number arrives as its value.
TEST(CommandRegistry, BitMayBeLeftOutOrNull) {
    auto core = test::makeCore();
    CommandRegistry registry(core->registry());
    std::vector<std::optional<std::uint64_t>> seen;
    registry.addAsync(deviceCommand("rtu_debug_write_variable"),
                      [&seen](CommandContext&, CommandArgs args) -> QCoro::Task<Outcome> {
                          // The reference to seen belongs to the lambda object, not to the
                          // coroutine's frame, so the stored handler has to outlive the call. The
                          // arguments are taken by value and live in the frame.
                          seen.push_back(args.optionalUInt("bit"));
                          co_return Outcome::success();
                      });
    Json args = {{"host", "h"}, {"token", "t"}, {"address", 12}, {"varType", 64}, {"value", 1.25}};
    EXPECT_TRUE(invokeNow(registry, "rtu_debug_write_variable", args).ok);
    args["bit"] = nullptr;
    EXPECT_TRUE(invokeNow(registry, "rtu_debug_write_variable", args).ok);
    args["bit"] = 5;
    EXPECT_TRUE(invokeNow(registry, "rtu_debug_write_variable", args).ok);
    EXPECT_EQ(seen, (std::vector<std::optional<std::uint64_t>>{std::nullopt, std::nullopt, 5}));
}

TEST(CommandRegistry, EscapedExceptionBecomesAnErrorText) {
    auto core = test::makeCore();
    CommandRegistry registry(core->registry());
    // The explicit return type is needed: a body that only throws would be deduced as returning
    // void.
    registry.addSync(
        deviceCommand("list_serial_ports"),
        [](CommandContext&, const CommandArgs&) -> Outcome { throw std::runtime_error("boom"); });
    // Null stands in for an empty argument object here. Finding "boom" in the error shows that the
    // call got as far as the handler.
    Outcome o = invokeNow(registry, "list_serial_ports", nullptr);
    EXPECT_FALSE(o.ok);
    EXPECT_NE(o.error.find("boom"), std::string::npos);
}

TEST(CommandRegistry, ListSerialPortsAnswersAnArrayOfNames) {
    auto core = test::makeCore();
    Outcome o = invokeNow(core->registry(), "list_serial_ports", Json::object());
    ASSERT_TRUE(o.ok) << o.error;
    // Stops the test here because the loop below checks elements only and would pass on a result
    // that has none. An empty array is a valid answer.
    ASSERT_TRUE(o.result.is_array());
    for (const Json& name : o.result)
        EXPECT_TRUE(name.is_string());
}

} // namespace
