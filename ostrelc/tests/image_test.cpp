// The script image: base64, table records, the packed source and its unpacking
// rule, and the upload fields of a compile.

#include "ostrelc/image/base64.h"
#include "ostrelc/image/packed_source.h"
#include "ostrelc/image/records.h"
#include "ostrelc/image/utf8.h"
#include "test_support.h"

#include <zlib.h>

namespace ostrelc {
namespace {

using test::hex;

std::vector<std::uint8_t> bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

TEST(Base64, StandardAlphabetWithPadding) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xFB\xFF\xFE", "+//+"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64Encode(bytes(plain)), encoded);
        EXPECT_EQ(base64Decode(encoded), bytes(plain)) << encoded;
    }
}

TEST(Base64, DecodesLikeAtob) {
    EXPECT_EQ(base64Decode("Zm8"), bytes("fo"));            // padding may be left out
    EXPECT_EQ(base64Decode(" Zm9v\nYg== "), bytes("foob")); // white space is ignored
    EXPECT_FALSE(base64Decode("Zm9vY"));                    // a length no encoder writes
    EXPECT_FALSE(base64Decode("Zm9v!"));
    EXPECT_FALSE(base64Decode("Zm-v")); // URL alphabet is not accepted
    EXPECT_FALSE(base64Decode("Zg==="));
}

TEST(Records, LayoutsAreLittleEndian) {
    EXPECT_EQ(hex(slaveRecord({5, 0xAB, 0xCD, 1, {1, 2, 3, 4, 5, 6}, 0x1234})),
              "05 AB CD 01 01 02 03 04 05 06 34 12");
    EXPECT_EQ(hex(queryRecord({3, 2, 0x0102, 4, 0x44, 0x0705})), "03 02 02 01 04 44 05 07");
    EXPECT_EQ(hex(namedRecord({0x0123, 0x81, 300, 2, 150, "n"})),
              "23 01 81 2C 02 96 6E 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(hex(calendarRecord({0x0010, 0x0C, 1, 0xA1B2C3D4, "cal"})),
              "10 00 0C 01 D4 C3 B2 A1 63 61 6C 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    // names longer than 17 bytes are cut; the last byte stays 0
    const auto named = namedRecord({0, 0, 1, 1, 1, "abcdefghijklmnopqrstu"});
    EXPECT_EQ(std::string(named.begin() + 6, named.end()), std::string("abcdefghijklmnopq") + '\0');
}

std::string gunzipAll(const std::vector<std::uint8_t>& gz) {
    z_stream zs{};
    EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
    std::string out(1 << 20, '\0');
    zs.next_in = const_cast<Bytef*>(gz.data());
    zs.avail_in = static_cast<uInt>(gz.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    inflateEnd(&zs);
    return out;
}

TEST(PackedSource, CountThenAStandardGzipStream) {
    const std::string source = "int x; // año\ntask { x = x + 1; }\n";
    const std::vector<std::uint8_t> packed = packSourceBytes(source);
    ASSERT_GT(packed.size(), 20u);
    const std::size_t n = packed[0] | (packed[1] << 8);
    EXPECT_EQ(n, packed.size() - 2);
    // gzip magic, deflate, no flags, no time stamp, Unix
    EXPECT_EQ(hex(std::vector<std::uint8_t>(packed.begin() + 2, packed.begin() + 12)),
              "1F 8B 08 00 00 00 00 00 00 03");
    EXPECT_EQ(gunzipAll({packed.begin() + 2, packed.end()}), source);
    EXPECT_EQ(unpackSource(base64Encode(packed)), source);
}

TEST(PackedSource, UnpackingRule) {
    const auto packed = [](std::string_view text) { return base64Encode(packSourceBytes(text)); };
    EXPECT_EQ(unpackSource(packed("x = 1;")), "x = 1;");
    // a blank text is no source (JavaScript's trim: also no-break and ideographic spaces)
    EXPECT_FALSE(unpackSource(packed("")));
    EXPECT_FALSE(unpackSource(packed(" \t\r\n\xC2\xA0\xE3\x80\x80\xEF\xBB\xBF")));
    // fewer than 4 bytes
    EXPECT_FALSE(unpackSource(base64Encode(bytes("\x01\x00\x1F"))));
    EXPECT_FALSE(unpackSource(""));
    // not base64, not gzip, not UTF-8
    EXPECT_FALSE(unpackSource("@@@@"));
    EXPECT_FALSE(unpackSource(base64Encode(bytes("\x04\x00plain text"))));
    EXPECT_FALSE(unpackSource(packed("bad \xFF byte")));
    // a stream cut short, or followed by garbage
    std::vector<std::uint8_t> cut = packSourceBytes("int x; x = 1;");
    cut.resize(cut.size() - 3);
    EXPECT_FALSE(unpackSource(base64Encode(cut)));
    std::vector<std::uint8_t> trailing = packSourceBytes("int x; x = 1;");
    trailing.push_back('!');
    EXPECT_FALSE(unpackSource(base64Encode(trailing)));
    // the count is not what finds the stream: the rest of the bytes is
    std::vector<std::uint8_t> wrongCount = packSourceBytes("int y;");
    wrongCount[0] = 0xFF;
    wrongCount[1] = 0xFF;
    EXPECT_EQ(unpackSource(base64Encode(wrongCount)), "int y;");
    // two members inflate as one text
    std::vector<std::uint8_t> two = packSourceBytes("int a;");
    const std::vector<std::uint8_t> second = packSourceBytes(" int b;");
    two.insert(two.end(), second.begin() + 2, second.end());
    EXPECT_EQ(unpackSource(base64Encode(two)), "int a; int b;");
}

TEST(PackedSource, InflatedSizeIsBounded) {
    // a small field that would inflate past the limit is no source
    const std::string huge(kMaxUnpackedSourceBytes + 1, 'a');
    const std::vector<std::uint8_t> packed = packSourceBytes(huge);
    EXPECT_LT(packed.size(), 10000u);
    EXPECT_FALSE(unpackSource(base64Encode(packed)));
    const std::string fits(kMaxUnpackedSourceBytes, 'a');
    EXPECT_EQ(unpackSource(base64Encode(packSourceBytes(fits))), fits);
}

TEST(Utf8, ValidationAndRepair) {
    EXPECT_TRUE(isValidUtf8("año ✓ 😀"));
    EXPECT_FALSE(isValidUtf8("\xC0\xAF"));         // overlong
    EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));     // surrogate
    EXPECT_FALSE(isValidUtf8("\xF4\x90\x80\x80")); // above U+10FFFF
    EXPECT_FALSE(isValidUtf8("\xE2\x82"));         // cut short
    EXPECT_EQ(toValidUtf8("a\xFF"
                          "b\xE2\x82"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(toValidUtf8("año"), "año");
}

TEST(UploadFields, EveryTableAsRecordsAndTheProgram) {
    const std::string source = "telemetry float temp;\n"
                               "calendar int c = 2;\n"
                               "slave(modbus_tcp_lan, 192.168.1.10, 502, 1, 30, big_endian) { int "
                               "r = query(holding_registers, 0, r); }\n"
                               "temp = 1.5;\n";
    const CompileResult r = test::compileOk(source);
    ASSERT_TRUE(r.fields.has_value());
    const ScriptFields& f = *r.fields;
    EXPECT_EQ(f.asmBase64, base64Encode(r.bytecode));
    EXPECT_EQ(f.named, (std::vector<std::string>{"AABBAQEBdGVtcAAAAAAAAAAAAAAAAAAA"}));
    EXPECT_EQ(f.calendar,
              (std::vector<std::string>{base64Encode(calendarRecord({2, 12, 1, 0, "c"}))}));
    EXPECT_EQ(f.slaves, (std::vector<std::string>{"AQEeAcCoAQoAAPYB"}));
    EXPECT_EQ(f.queries, (std::vector<std::string>{base64Encode(queryRecord({0, 3, 0, 1, 4, 3}))}));
    EXPECT_EQ(unpackSource(f.code), source);
    EXPECT_EQ(f.packedSourceBytes, base64Decode(f.code)->size());
    EXPECT_EQ(serializeScriptFields(source, r), f);
}

} // namespace
} // namespace ostrelc
