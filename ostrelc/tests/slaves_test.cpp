// Slaves and their queries: every interface and query kind, with the records
// they produce and the errors they raise.

#include "ostrelc/image/records.h"
#include "test_support.h"

namespace ostrelc {
namespace {

using test::compileOk;
using test::hex;
using test::singleError;

// Renders each slave as hex text in table order. The bytes are interface, id, period, encoding,
// six address bytes and the port, low byte first.
std::vector<std::string> slaveRecords(const CompileResult& r) {
    std::vector<std::string> out;
    for (const SlaveEntry& s : r.slaves) {
        out.push_back(hex(slaveRecord(s)));
    }
    return out;
}

// Renders each query as hex text: slave index, block, offset (low byte first), length in
// registers, variable type and register address (low byte first).
std::vector<std::string> queryRecords(const CompileResult& r) {
    std::vector<std::string> out;
    for (const QueryEntry& q : r.queries) {
        out.push_back(hex(queryRecord(q)));
    }
    return out;
}

// The second slave is written in mixed case to show that interface, encoding, query kind and
// access mode are matched without regard to case.
TEST(Slaves, ModbusRs485AndEveryModbusQueryKind) {
    const CompileResult r = compileOk("slave(modbus_rs485_ext1, 5, 10, little_endian) {\n"
                                      "  int hr = query(holding_registers, 100, r);\n"
                                      "  int co[4] = query(coils, 8, w);\n"
                                      "  float ir = query(input_registers, 30);\n"
                                      "  int di = query(inputs, 2);\n"
                                      "}\n"
                                      "slave(MODBUS_RS485_EXT2, 300, 600, Big_Endian) { uint x = "
                                      "query(HOLDING_REGISTERS, 70000, W); }\n");
    // F6 01 is port 502, present even on a serial slave. In the second record 300 = 0x12C is
    // stored as 2C and 600 = 0x258 as 58, and big endian sets the fourth byte to 01.
    EXPECT_EQ(slaveRecords(r), (std::vector<std::string>{
                                   "03 05 0A 00 00 00 00 00 00 00 F6 01",
                                   // id and period keep their low 8 bits
                                   "04 2C 58 01 00 00 00 00 00 00 F6 01",
                               }));
    // The second byte tells the kinds apart: coils 0, inputs 1, input registers 2, holding
    // registers 3. In the type byte 4 means read and 8 means write, added to 16 for uint or 64 for
    // float. The offset 70000 = 0x11170 keeps 0x1170, stored as 70 11.
    EXPECT_EQ(queryRecords(r), (std::vector<std::string>{
                                   "00 03 64 00 01 04 00 00", // holding registers, read
                                   "00 00 08 00 04 08 01 00", // coils, write, 4 registers at 1
                                   "00 02 1E 00 02 44 05 00", // float: 2 registers, 64 | read
                                   "00 01 02 00 01 04 07 00",
                                   "01 03 70 11 01 18 08 00", // offset keeps its low 16 bits
                               }));
    // the query bits make read variables read-only
    const auto& v = r.variables;
    // The order is hr, co, ir, di, x. co is a written int, so its type is 0 plus 8 and it stays
    // assignable.
    ASSERT_EQ(v.size(), 5u);
    EXPECT_TRUE(v[0].readOnly);
    EXPECT_FALSE(v[1].readOnly);
    EXPECT_EQ(v[1].varType, 8);
}

TEST(Slaves, QueryVariablesInCode) {
    const std::string decl =
        "slave(modbus_rs485_ext1, 1, 5, big_endian) { int rd = query(holding_registers, 1, r); "
        "int wr = query(holding_registers, 2, w); }\n";
    // The last byte of each instruction is the variable type, query bits included: load address 0
    // with type 04, store to address 1 with type 08, then END.
    EXPECT_EQ(test::program(decl + "wr = rd;"), "80 00 04 A0 01 08 51");
    EXPECT_EQ(singleError(decl + "rd = 1;"), (CompileError{"Variable 'rd' es de solo lectura", 2}));
}

// One declaration feeds two tables. The named entry has type 65 (float 64 plus telemetry 1), while
// the query entry adds the read bit and has 69.
TEST(Slaves, NamedQueryVariableKeepsItsTypeWithoutQueryBits) {
    const CompileResult r =
        compileOk("slave(modbus_tcp_modem, 10.1.2.3, 1502, 9, 60, little_endian) { telemetry float "
                  "t = query(input_registers, 1); }");
    EXPECT_EQ(r.named, (std::vector<NamedEntry>{{0, 65, 1, 1, 1, "t"}}));
    // The length here is 2 because a query counts registers, whereas the named entry above counts
    // one element.
    EXPECT_EQ(r.queries, (std::vector<QueryEntry>{{0, 2, 1, 2, 69, 0}}));
    // A TCP slave lists address, port, id, period and encoding in that order. The four IP bytes
    // are followed by two zeros, and port 1502 = 0x05DE is stored as DE 05.
    EXPECT_EQ(slaveRecords(r), (std::vector<std::string>{"02 09 3C 00 0A 01 02 03 00 00 DE 05"}));
}

// This kind of slave takes only an id and a period, and its query has no offset or access mode.
// Block and offset are then 0 and the variable is read-only float, 0x44.
TEST(Slaves, TarkoFuelLevel) {
    const CompileResult r =
        compileOk("slave(tarko_rs485_ext2, 7, 30) { float lvl = query(fuellevel); }");
    EXPECT_EQ(slaveRecords(r), (std::vector<std::string>{"0B 07 1E 00 00 00 00 00 00 00 F6 01"}));
    EXPECT_EQ(queryRecords(r), (std::vector<std::string>{"00 00 00 00 02 44 00 00"}));
    // The first two hex characters are the interface byte, which is 0A for ext1 and 0B for ext2.
    EXPECT_EQ(
        slaveRecords(compileOk("slave(tarko_rs485_ext1, 1, 5) { float l = query(fuellevel); }"))[0]
            .substr(0, 2),
        "0A");
}

TEST(Slaves, BluetoothEfentoMeasurements) {
    const CompileResult r = compileOk("slave(ble, 1A2B3C4D5E6F, 60) {\n"
                                      "  float t = query(efento, temperature);\n"
                                      "  uint h = query(efento, humidity);\n"
                                      "  float p = query(efento, pressure);\n"
                                      "  uint q = query(efento, iaq);\n"
                                      "  uint o = query(efento, onoff);\n"
                                      "}\n");
    // The MAC bytes fill the address field in the order written. The id byte is 1 although the
    // source names none.
    EXPECT_EQ(slaveRecords(r), (std::vector<std::string>{"05 01 3C 00 1A 2B 3C 4D 5E 6F F6 01"}));
    // Block 4 marks these queries and the offset selects the measurement. iaq is 6 and onoff is 5,
    // so the numbers don't follow the order of the declarations. Floats take two registers, which
    // puts the variables at 0, 2, 3, 5 and 6.
    EXPECT_EQ(queryRecords(r), (std::vector<std::string>{
                                   "00 04 01 00 02 44 00 00",
                                   "00 04 02 00 01 14 02 00",
                                   "00 04 03 00 02 44 03 00",
                                   "00 04 06 00 01 14 05 00",
                                   "00 04 05 00 01 14 06 00",
                               }));
    // the twelve digits may lex as a MACLITERAL, a DECLITERAL or a VARID
    for (const std::string address : {"001122334455", "A1B2C3D4E5F6", "a1b2c3d4e5f6"}) {
        const CompileResult s =
            compileOk("slave(ble, " + address + ", 5) { float t = query(efento, temperature); }");
        // Builds the text that hex() gives for the address: pairs of digits separated by spaces,
        // in upper case. The all-digit address must keep its leading zeros, which a conversion to
        // a number would lose.
        std::string expected;
        for (std::size_t i = 0; i < 12; i += 2) {
            expected += (i ? " " : "") + address.substr(i, 2);
        }
        for (char& c : expected) {
            // toupper is defined only for unsigned char values and EOF, hence the inner cast.
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        EXPECT_EQ(hex(s.slaves[0].ip), expected) << address;
    }
}

TEST(Slaves, Sdi12Addresses) {
    const CompileResult r = compileOk("slave(sdi12_ext2, a, 60) { float m[2] = query(sdi12, 3); }\n"
                                      "slave(sdi12_ext1, 9, 15) { float n = query(sdi12, 0); }\n");
    // The address is stored as its character code, 'a' as 61 and '9' as 39, not as the number 9.
    EXPECT_EQ(slaveRecords(r), (std::vector<std::string>{
                                   "07 61 3C 00 00 00 00 00 00 00 F6 01",
                                   "06 39 0F 00 00 00 00 00 00 00 F6 01",
                               }));
    // The argument of sdi12 becomes the offset. m holds two floats and so takes four registers,
    // 0-3, which places n at 4.
    EXPECT_EQ(queryRecords(r), (std::vector<std::string>{
                                   "00 00 03 00 04 44 00 00",
                                   "01 00 00 00 02 44 04 00",
                               }));
}

TEST(Slaves, DefinitionErrors) {
    // A valid query only for an SDI-12 slave. Attached to the other interfaces it would raise an
    // error of its own if it were compiled after a bad definition.
    const std::string q = " { float v = query(sdi12, 0); }";
    // A period that is missing or not a number is reported like a period of 0, and a missing
    // encoding like an unknown one. The generic message appears when ble or modbus_tcp_lan has no
    // further arguments.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"slave(rs232, 1, 2)" + q, "Interfaz de esclavo desconocida"},
        {"slave(modbus_rs485_ext1, 1, 0, little_endian)" + q,
         "El período de polling no puede ser 0"},
        {"slave(modbus_rs485_ext1, 1, x, little_endian)" + q,
         "El período de polling no puede ser 0"},
        {"slave(modbus_rs485_ext2, 1, 5, middle_endian)" + q,
         "Codificación inválida (usar little_endian o big_endian)"},
        {"slave(modbus_rs485_ext2, 1, 5)" + q,
         "Codificación inválida (usar little_endian o big_endian)"},
        {"slave(tarko_rs485_ext1, 1)" + q, "El período de polling no puede ser 0"},
        {"slave(ble, 1A2B3C, 5)" + q, "Dirección MAC inválida"},
        {"slave(ble, 1A2B3C4D5E6F7A, 5)" + q, "Dirección MAC inválida"},
        {"slave(ble)" + q, "Definición de esclavo incorrecta"},
        {"slave(modbus_tcp_lan, 256.1.1.1, 502, 1, 5, little_endian)" + q, "Dirección IP inválida"},
        {"slave(modbus_tcp_lan, 10, 502, 1, 5, little_endian)" + q, "Dirección IP inválida"},
        {"slave(modbus_tcp_lan)" + q, "Definición de esclavo incorrecta"},
        {"slave(modbus_tcp_lan, 1.2.3.4, 502, 1, 0, little_endian)" + q,
         "El período de polling no puede ser 0"},
        {"slave(modbus_tcp_lan, 1.2.3.4, 502, 1, 5, x)" + q,
         "Codificación inválida (usar little_endian o big_endian)"},
        {"slave(sdi12_ext1, -1, 5)" + q, "La dirección SDI-12 debe ser alfanumérica"},
        {"slave(sdi12_ext1)" + q, "La dirección SDI-12 debe ser alfanumérica"},
    };
    for (const auto& [source, message] : cases) {
        // the slave is not added and its queries are not compiled: one error only
        EXPECT_EQ(singleError(source), (CompileError{message, 1})) << source;
    }
}

TEST(Slaves, QueryErrors) {
    // Modbus slaves have their own message for a wrong query kind; the other slaves share one.
    // Coils and holding registers need r or w, while inputs and input registers are accepted
    // without a mode. Efento checks the variable type per measurement: float for temperature, uint
    // for humidity and onoff.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"slave(modbus_rs485_ext1, 1, 5, big_endian) { float t = query(efento, temperature); }",
         "Tipo de query inválido para esclavo Modbus"},
        {"slave(modbus_tcp_lan, 1.2.3.4, 502, 1, 5, big_endian) { int t = query(registers, 1); }",
         "Tipo de query inválido para esclavo Modbus"},
        {"slave(modbus_rs485_ext1, 1, 5, big_endian) { int c = query(coils, 1, x); }",
         "Modo de acceso inválido (usar r o w)"},
        {"slave(modbus_rs485_ext1, 1, 5, big_endian) { int c = query(holding_registers, 1); }",
         "Modo de acceso inválido (usar r o w)"},
        {"slave(tarko_rs485_ext1, 1, 5) { int c = query(coils, 1, r); }",
         "Tipo de query inválido para este tipo de esclavo"},
        {"slave(ble, AABBCCDDEEFF, 5) { float t = query(sdi12, 1); }",
         "Tipo de query inválido para este tipo de esclavo"},
        {"slave(sdi12_ext1, 0, 5) { float t = query(efento, temperature); }",
         "Tipo de query inválido para este tipo de esclavo"},
        {"slave(ble, AABBCCDDEEFF, 5) { float t = query(efento, co2); }",
         "Medición Efento inválida"},
        {"slave(ble, AABBCCDDEEFF, 5) { int t = query(efento, temperature); }",
         "Esta medición Efento requiere float"},
        {"slave(ble, AABBCCDDEEFF, 5) { float h = query(efento, humidity); }",
         "Esta medición Efento requiere uint"},
        {"slave(ble, AABBCCDDEEFF, 5) { int o = query(efento, onoff); }",
         "Esta medición Efento requiere uint"},
        {"slave(sdi12_ext1, 0, 5) { int m = query(sdi12, 1); }", "Definición de query incorrecta"},
        {"slave(tarko_rs485_ext1, 1, 5) { long l = query(fuellevel); }",
         "Definición de query incorrecta"},
        {"slave(sdi12_ext1, 0, 5) { float m[0] = query(sdi12, 1); }",
         "Tamaño del array no coincide con los valores de inicialización"},
    };
    for (const auto& [source, message] : cases) {
        EXPECT_EQ(singleError(source), (CompileError{message, 1})) << source;
    }
}

TEST(Slaves, TableLimits) {
    std::string slaves;
    for (int i = 0; i < 32; ++i) {
        slaves +=
            "slave(sdi12_ext1, 0, 5) { float s" + std::to_string(i) + " = query(sdi12, 0); }\n";
    }
    EXPECT_EQ(compileOk(slaves).slaves.size(), 32u);
    EXPECT_EQ(singleError(slaves + "slave(sdi12_ext1, 0, 5) { float x = query(sdi12, 0); }"),
              (CompileError{"Demasiados esclavos (máximo 32)", 33}));

    std::string queries = "slave(modbus_rs485_ext1, 1, 5, big_endian) {\n";
    for (int i = 0; i < 200; ++i) {
        queries += "int q" + std::to_string(i) + " = query(inputs, " + std::to_string(i) + ");\n";
    }
    EXPECT_EQ(compileOk(queries + "}").queries.size(), 200u);
    EXPECT_EQ(singleError(queries + "int extra = query(inputs, 0);\n}"),
              (CompileError{"Demasiadas queries (máximo 200)", 202}));
}

// Queries of different slaves share one table in source order, linked to their slave by its index
// from 0. Their variables take registers from the same count as ordinary ones, so `between` shifts
// c by one.
TEST(Slaves, QueriesFollowTheirSlave) {
    const CompileResult r = compileOk(
        "slave(sdi12_ext1, 0, 5) { float a = query(sdi12, 0); float b = query(sdi12, 1); }\n"
        "int between;\n"
        "slave(ble, AABBCCDDEEFF, 5) { float c = query(efento, pressure); }\n");
    ASSERT_EQ(r.queries.size(), 3u);
    EXPECT_EQ(r.queries[0].slaveIndex, 0);
    EXPECT_EQ(r.queries[1].slaveIndex, 0);
    EXPECT_EQ(r.queries[2].slaveIndex, 1);
    EXPECT_EQ(r.queries[2].address, 5); // a 0-1, b 2-3, between 4
}

} // namespace
} // namespace ostrelc
