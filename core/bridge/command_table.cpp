#include "bridge/command_table.h"

#include <array>
#include <stdexcept>
#include <string>

namespace ostrel {
namespace {

using T = ArgType;

constexpr ArgSpec kScriptSource[] = {{"source", T::String}};
constexpr ArgSpec kScriptCode[] = {{"code", T::String}};
constexpr ArgSpec kSession[] = {{"host", T::String}, {"token", T::String}};
constexpr ArgSpec kAuth[] = {{"host", T::String}, {"password", T::String}};
constexpr ArgSpec kModule[] = {{"host", T::String}, {"token", T::String}, {"module", T::String}};
constexpr ArgSpec kSetConfig[] = {
    {"host", T::String}, {"token", T::String}, {"module", T::String}, {"data", T::Any}};
constexpr ArgSpec kSetDout[] = {
    {"host", T::String}, {"token", T::String}, {"number", T::U32}, {"state", T::U8}};
constexpr ArgSpec kChangePassword[] = {
    {"host", T::String}, {"token", T::String}, {"actual", T::String}, {"next", T::String}};
constexpr ArgSpec kRange[] = {
    {"host", T::String}, {"token", T::String}, {"from", T::U32}, {"count", T::U32}};
constexpr ArgSpec kSerialConnect[] = {
    {"port", T::String}, {"baudRate", T::U32}, {"parity", T::U8}, {"slaveId", T::U8}};
constexpr ArgSpec kBtConnect[] = {{"address", T::String}};
constexpr ArgSpec kRpc[] = {{"method", T::String}, {"params", T::Any}};
constexpr ArgSpec kLogImport[] = {
    {"host", T::String}, {"token", T::String}, {"reset", T::Bool}, {"entries", T::Any}};
constexpr ArgSpec kResendLog[] = {{"host", T::String}, {"token", T::String}, {"count", T::U32}};
constexpr ArgSpec kSyncTime[] = {{"host", T::String}, {"token", T::String}, {"hour", T::U8},
                                 {"minute", T::U8},   {"second", T::U8},    {"day", T::U8},
                                 {"month", T::U8},    {"year", T::U16}};
constexpr ArgSpec kDebugLog[] = {{"host", T::String}, {"token", T::String}, {"from", T::U32}};
constexpr ArgSpec kDebugCommand[] = {{"host", T::String}, {"token", T::String}, {"cmd", T::String}};
constexpr ArgSpec kDebugVariables[] = {{"host", T::String}, {"token", T::String}, {"vars", T::Any}};
constexpr ArgSpec kDebugWrite[] = {{"host", T::String}, {"token", T::String},
                                   {"address", T::U16}, {"varType", T::U8},
                                   {"value", T::F64},   {"bit", T::OptionalU8}};
constexpr ArgSpec kReadRegs[] = {{"host", T::String}, {"start", T::U16}, {"count", T::U16}};
constexpr ArgSpec kWriteRegs[] = {{"host", T::String}, {"start", T::U16}, {"values", T::U16Array}};
constexpr ArgSpec kOtaFromFile[] = {
    {"host", T::String}, {"token", T::String}, {"fileBytes", T::Bytes}, {"fileName", T::String}};
constexpr ArgSpec kOtaFromUrl[] = {{"host", T::String}, {"token", T::String}, {"url", T::String}};
constexpr ArgSpec kOtaLegacy[] = {{"host", T::String}, {"fileBytes", T::Bytes}};
constexpr ArgSpec kHostOnly[] = {{"host", T::String}};
constexpr ArgSpec kMqttConnect[] = {{"host", T::String},
                                    {"port", T::U16},
                                    {"topic", T::String},
                                    {"username", T::String},
                                    {"password", T::String}};
constexpr ArgSpec kTbLogin[] = {
    {"server", T::String}, {"username", T::String}, {"password", T::String}};
constexpr ArgSpec kTbTwoWay[] = {{"server", T::String}, {"deviceId", T::String},
                                 {"jwt", T::String},    {"method", T::String},
                                 {"params", T::Any},    {"timeoutMs", T::OptionalUInt}};
constexpr ArgSpec kTbOneWay[] = {{"server", T::String},
                                 {"deviceId", T::String},
                                 {"jwt", T::String},
                                 {"method", T::String},
                                 {"params", T::Any}};
constexpr ArgSpec kWriteTextFile[] = {{"path", T::String}, {"contents", T::String}};
constexpr ArgSpec kRestorePointList[] = {{"identity", T::String}};
constexpr ArgSpec kRestorePoint[] = {{"identity", T::String}, {"id", T::String}};
constexpr ArgSpec kRestorePointWrite[] = {{"identity", T::String},
                                          {"reason", T::String},
                                          {"contents", T::Any},
                                          {"firmware", T::OptionalUInt}};
// With an empty list checkArgs() skips its loop: members that were sent are dropped and the
// handler gets an empty object.
constexpr std::span<const ArgSpec> kNone{};

constexpr auto A = RunMode::Async;
// A handler marked this way must give its outcome in one go, without awaiting anything.
constexpr auto S = RunMode::Sync;

constexpr std::array kCommands = {
    CommandSignature{"rtu_auth", kAuth, A},
    CommandSignature{"rtu_get_io_status", kSession, A},
    CommandSignature{"rtu_get_slaves", kSession, A},
    CommandSignature{"rtu_get_config", kModule, A},
    CommandSignature{"rtu_set_config", kSetConfig, A},
    CommandSignature{"rtu_set_dout", kSetDout, A},
    CommandSignature{"rtu_script_stop", kSession, A},
    CommandSignature{"rtu_script_resume", kSession, A},
    CommandSignature{"rtu_change_password", kChangePassword, A},
    CommandSignature{"rtu_log_status", kSession, A},
    CommandSignature{"rtu_get_log", kRange, A},
    CommandSignature{"serial_connect", kSerialConnect, A},
    CommandSignature{"serial_disconnect", kNone, A},
    CommandSignature{"list_bt_devices", kNone, A},
    CommandSignature{"bt_connect", kBtConnect, A},
    CommandSignature{"bt_disconnect", kNone, A},
    CommandSignature{"bt_rpc", kRpc, A},
    CommandSignature{"rtu_get_status", kSession, A},
    CommandSignature{"rtu_log_clear", kSession, A},
    CommandSignature{"rtu_log_import", kLogImport, A},
    CommandSignature{"rtu_resend_log", kResendLog, A},
    CommandSignature{"rtu_get_crash_log_status", kSession, A},
    CommandSignature{"rtu_get_crash_log", kRange, A},
    CommandSignature{"rtu_sync_time", kSyncTime, A},
    CommandSignature{"rtu_get_debug_log", kDebugLog, A},
    CommandSignature{"rtu_debug_command", kDebugCommand, A},
    CommandSignature{"rtu_debug_variables", kDebugVariables, A},
    CommandSignature{"rtu_debug_write_variable", kDebugWrite, A},
    CommandSignature{"rtu_read_holding_regs", kReadRegs, A},
    CommandSignature{"rtu_write_holding_regs", kWriteRegs, A},
    CommandSignature{"rtu_read_input_regs", kReadRegs, A},
    CommandSignature{"rtu_ota_from_file", kOtaFromFile, A},
    CommandSignature{"rtu_ota_from_url", kOtaFromUrl, A},
    CommandSignature{"rtu_ota_legacy", kOtaLegacy, A},
    CommandSignature{"rtu_get_ota_status", kSession, A},
    CommandSignature{"rtu_check_legacy_version", kHostOnly, A},
    CommandSignature{"mqtt_connect", kMqttConnect, A},
    CommandSignature{"mqtt_disconnect", kNone, A},
    CommandSignature{"mqtt_rpc", kRpc, A},
    CommandSignature{"tb_login", kTbLogin, A},
    CommandSignature{"tb_rpc_twoway", kTbTwoWay, A},
    CommandSignature{"tb_rpc_oneway", kTbOneWay, A},
    CommandSignature{"write_text_file", kWriteTextFile, S},
    CommandSignature{"list_serial_ports", kNone, S},
    CommandSignature{"rtu_read_build_bin", kNone, A},
    CommandSignature{"restore_point_list", kRestorePointList, S},
    CommandSignature{"restore_point_read", kRestorePoint, S},
    CommandSignature{"restore_point_write", kRestorePointWrite, S},
    CommandSignature{"restore_point_delete", kRestorePoint, S},
    // the script toolchain's, run in the core
    CommandSignature{"script_compile", kScriptSource, A},
    CommandSignature{"script_unpack_source", kScriptCode, A},
};
static_assert(kCommands.size() == 51);

} // namespace

std::span<const CommandSignature> commandTable() {
    return kCommands;
}

const CommandSignature& deviceCommand(std::string_view name) {
    for (const CommandSignature& sig : kCommands) {
        if (sig.name == name)
            return sig;
    }
    throw std::out_of_range("no command named " + std::string(name));
}

} // namespace ostrel
