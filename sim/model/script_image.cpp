/*
 * Turns the JSON of an uploaded script into program size, slave records and named variables.
 * Malformed content does not stop the decoding; it only leaves gaps or omissions in the result.
 */
#include "model/script_image.h"

#include <QByteArray>
#include <device/device_constants.h>

namespace nodeq_sim {
namespace {

// Record sizes in bytes (the table gives them in registers).
constexpr qsizetype kSlaveRecordBytes = device::SIZE_SLAVE * 2;
constexpr qsizetype kNamedRecordBytes = device::SIZE_NAMED_VARIABLE * 2;
constexpr qsizetype kNameOffset = 6;
constexpr qsizetype kNameBytes = 17;

// Aborting on errors matters: by default Qt skips invalid characters and would return shortened
// data.
std::optional<QByteArray> base64(const Json& value) {
    if (!value.is_string())
        return std::nullopt;
    const auto result =
        QByteArray::fromBase64Encoding(QByteArray::fromStdString(value.get<std::string>()),
                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}

// Where char is signed, byte 0xC8 would otherwise read as -56 instead of 200.
int u8(const QByteArray& b, qsizetype i) {
    return static_cast<unsigned char>(b[i]);
}

} // namespace

ScriptImage ScriptImage::decode(const Json& script) {
    ScriptImage image;
    if (!script.is_object())
        return image;
    if (const auto program = base64(script.value("asm", Json(""))))
        image.programBytes = static_cast<std::size_t>(program->size());

    const Json slaves = script.value("slaves", Json::array());
    if (slaves.is_array()) {
        for (const Json& record : slaves) {
            const auto bytes = base64(record);
            if (!bytes || bytes->size() != kSlaveRecordBytes) {
                // The position in the list identifies the slave, so a bad record keeps its place.
                // Named records carry their own address and are simply skipped.
                image.slaves.push_back(std::nullopt);
                continue;
            }
            image.slaves.push_back(SlaveRecord{u8(*bytes, 0), u8(*bytes, 1), u8(*bytes, 2)});
        }
    }

    const Json named = script.value("named", Json::array());
    if (named.is_array()) {
        for (const Json& record : named) {
            const auto bytes = base64(record);
            if (!bytes || bytes->size() != kNamedRecordBytes)
                continue;
            NamedRecord r;
            // Low byte first: 0x2C 0x01 is 300.
            r.address = u8(*bytes, 0) | (u8(*bytes, 1) << 8);
            r.varType = u8(*bytes, 2);
            r.length = u8(*bytes, 3);
            const QByteArray name = bytes->mid(kNameOffset, kNameBytes);
            // The name ends at the first NUL, or fills all 17 bytes when there is none.
            r.name =
                name.left(name.indexOf('\0') < 0 ? name.size() : name.indexOf('\0')).toStdString();
            if (!r.name.empty())
                image.named.push_back(std::move(r));
        }
    }
    return image;
}

} // namespace nodeq_sim
