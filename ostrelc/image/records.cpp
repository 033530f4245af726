/*
 * Lays out compiler results as fixed-size binary records and gathers them, with the program and
 * the packed source, as base64 text for the upload fields. Each record function allocates a zeroed
 * buffer of the full record size, then writes its fields at fixed offsets. The put helpers do no
 * bounds check, so offsets and sizes must be changed together. serializeScriptFields() ties the
 * parts together and expects a finished compile result.
 */
#include "ostrelc/image/records.h"

#include "ostrelc/image/base64.h"
#include "ostrelc/image/packed_source.h"

#include <algorithm>
#include <device/device_constants.h>
#include <string_view>

namespace ostrelc {
namespace {

constexpr std::size_t kRecordNameBytes = 17;

// Keeps the low byte only: 300 is stored as 2C, and -1, cast by the caller, as FF.
void put8(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    out[at] = static_cast<std::uint8_t>(v & 0xFF);
}
void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    out[at] = static_cast<std::uint8_t>(v & 0xFF);
    out[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
// Low half first, so 0x12345678 is stored as 78 56 34 12.
void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    put16(out, at, v & 0xFFFF);
    put16(out, at + 2, v >> 16);
}
// Cuts longer names at 17 bytes and writes no terminator. Shorter names are padded by the zeros
// already in the buffer.
void putName(std::vector<std::uint8_t>& out, std::size_t at, std::string_view name) {
    const std::size_t n = std::min(name.size(), kRecordNameBytes);
    std::copy_n(name.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(at));
}

// Keeps the order of the entries, so a record's position equals its entry's index.
template <class Entry, class Encode>
std::vector<std::string> encodeAll(const std::vector<Entry>& entries, Encode encode) {
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (const Entry& e : entries) {
        out.push_back(base64Encode(encode(e)));
    }
    return out;
}

} // namespace

std::vector<std::uint8_t> slaveRecord(const SlaveEntry& slave) {
    // The size constants count 16-bit units; doubling them gives bytes, here 12.
    std::vector<std::uint8_t> out(device::SIZE_SLAVE * 2, 0);
    put8(out, 0, static_cast<std::uint32_t>(slave.iface));
    put8(out, 1, static_cast<std::uint32_t>(slave.slaveId));
    put8(out, 2, static_cast<std::uint32_t>(slave.period));
    put8(out, 3, static_cast<std::uint32_t>(slave.encoding));
    // Six address bytes fill offsets 4 to 9, right up to the port at 10.
    std::copy(slave.ip.begin(), slave.ip.end(), out.begin() + 4);
    put16(out, 10, static_cast<std::uint32_t>(slave.port));
    return out;
}

std::vector<std::uint8_t> queryRecord(const QueryEntry& query) {
    std::vector<std::uint8_t> out(device::SIZE_QUERY * 2, 0);
    put8(out, 0, static_cast<std::uint32_t>(query.slaveIndex));
    put8(out, 1, static_cast<std::uint32_t>(query.block));
    put16(out, 2, static_cast<std::uint32_t>(query.offset));
    put8(out, 4, static_cast<std::uint32_t>(query.length));
    put8(out, 5, static_cast<std::uint32_t>(query.varType));
    put16(out, 6, static_cast<std::uint32_t>(query.address));
    return out;
}

std::vector<std::uint8_t> namedRecord(const NamedEntry& named) {
    std::vector<std::uint8_t> out(device::SIZE_NAMED_VARIABLE * 2, 0);
    put16(out, 0, static_cast<std::uint32_t>(named.address));
    put8(out, 2, static_cast<std::uint32_t>(named.varType));
    put8(out, 3, static_cast<std::uint32_t>(named.length));
    put8(out, 4, static_cast<std::uint32_t>(named.rows));
    put8(out, 5, static_cast<std::uint32_t>(named.columns));
    // The name covers offsets 6 to 22, so byte 23 stays zero even after a name of full length.
    putName(out, 6, named.name);
    return out;
}

std::vector<std::uint8_t> calendarRecord(const CalendarEntry& calendar) {
    std::vector<std::uint8_t> out(device::SIZE_CALENDAR_VARIABLE * 2, 0);
    put16(out, 0, static_cast<std::uint32_t>(calendar.address));
    put8(out, 2, static_cast<std::uint32_t>(calendar.varType));
    put8(out, 3, static_cast<std::uint32_t>(calendar.length));
    put32(out, 4, calendar.defaultValue);
    // The name covers offsets 8 to 24, and byte 25 stays zero.
    putName(out, 8, calendar.name);
    return out;
}

ScriptFields serializeScriptFields(std::string_view source, const CompileResult& result) {
    ScriptFields fields;
    fields.asmBase64 = base64Encode(result.bytecode);
    const std::vector<std::uint8_t> packed = packSourceBytes(source);
    fields.code = base64Encode(packed);
    // Counts the two prefix bytes and the gzip stream, before base64 makes them longer.
    fields.packedSourceBytes = packed.size();
    fields.slaves = encodeAll(result.slaves, slaveRecord);
    fields.queries = encodeAll(result.queries, queryRecord);
    fields.named = encodeAll(result.named, namedRecord);
    fields.calendar = encodeAll(result.calendar, calendarRecord);
    return fields;
}

std::optional<std::string> unpackSource(std::string_view codeBase64) {
    return unpackSourceField(codeBase64);
}

} // namespace ostrelc
