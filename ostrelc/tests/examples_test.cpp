// The worked examples that pin the compiler's output byte for byte.

#include "ostrelc/image/records.h"
#include "test_support.h"

namespace ostrelc {
namespace {

using test::compileOk;
using test::hex;
using test::program;

// The task header holds the offset just past the task's last byte: TASK END sits at 23, so the end
// is 24, written 00 18. The task's code can thus be skipped in one jump.
TEST(WorkedExample, TaskWithDelay) {
    const CompileResult r = compileOk("int x; task { x = x + 1; delay(1000); }");
    EXPECT_EQ(hex(r.bytecode),
              "54 00 00 18 00 80 00 00 00 00 01 35 A0 00 00 55 00 03 E8 52 00 14 53 56 51");
    // Twelve instructions plus the closing total. That total counts bytes, 25 here, in spite of
    // its label.
    ASSERT_EQ(r.listing.size(), 13u);
    EXPECT_EQ(r.listing[0], "0     54 00 00 18 00 TASK 0 [end=24] [pool=0]");
    EXPECT_EQ(r.listing[1], "5     80 00 00       LD x(0)");
    EXPECT_EQ(r.listing[7], "19    52 00          CALLS delay");
    EXPECT_EQ(r.listing[10], "23    56             TASK 0 END");
    EXPECT_EQ(r.listing[11], "24    51             END");
    EXPECT_EQ(r.listing.back(), "Instruction count = 25");
    EXPECT_EQ(r.stats, (CompileStats{25, 0, 0}));
}

// A function is compiled where it is declared, so a jump to 17 takes the main program past its
// body. The caller pushes 3, and the body's first ST_LOCAL moves it into slot 1. The frame has one
// slot more than there are parameters, hence ALLOC 2. CALL names offset 3, the ALLOC, and not the
// jump in front of it.
TEST(WorkedExample, UserFunction) {
    const CompileResult r = compileOk("int y; function f(int a) { return a * 2; } y = f(3);");
    EXPECT_EQ(hex(r.bytecode),
              "10 00 11 57 00 02 F2 01 00 F0 01 00 00 00 02 37 58 00 00 03 13 00 03 A0 00 00 51");
    const std::vector<std::string> listing = {
        "0     10 00 11       JMP [func_end f] 17",
        "3     57 00 02       ALLOC 2 [f]",
        "6     F2 01 00       ST_LOCAL a(1)",
        "9     F0 01 00       LD_LOCAL a(1)",
        "12    00 00 02       LDL 2",
        "15    37             MUL",
        "16    58             RETURNF [f]",
        "17    00 00 03       LDL 3",
        "20    13 00 03       CALL f(3)",
        "23    A0 00 00       ST y(0)",
        "26    51             END",
        "Instruction count = 27",
    };
    EXPECT_EQ(r.listing, listing);
}

TEST(WorkedExample, EmptyProgramIsOneEnd) {
    const CompileResult r = compileOk("");
    EXPECT_EQ(hex(r.bytecode), "51");
    EXPECT_EQ(r.listing,
              (std::vector<std::string>{"0     51             END", "Instruction count = 1"}));
    // fields is optional and is dereferenced on the next line, so its presence must be established
    // first.
    ASSERT_TRUE(r.fields.has_value());
    EXPECT_EQ(r.fields->asmBase64, "UQ==");
}

// Each row isolates one encoding rule. For g at address 300, or 0x12C, the low byte 2C is the
// operand and the 1 goes into the opcode, turning 80 into 81 and A0 into A1. In a[i] -= 3 the
// index i is loaded once although the element is read and written. -0x10 in an expression becomes
// 0 - 16, while -5 in a declaration is folded into a constant. log receives 1 for b, 0 for a and
// then the count 2, not the values of the variables.
TEST(WorkedExample, SmallEncodings) {
    struct Case {
        const char* source;
        const char* bytes;
    };
    const Case cases[] = {
        {"int x; x = 5;", "00 00 05 A0 00 00 51"},
        // a system variable sets bit 3 of the opcode byte: hours is system index 36
        {"hours = 1;", "00 00 01 A8 24 00 51"},
        // address bits 10-8 go into the opcode byte
        {"int pad[300]; int g; g = g;", "81 2C 00 A1 2C 00 51"},
        {"int x; x -= 3;", "80 00 00 00 00 03 36 A0 00 00 51"},
        {"int a[4]; int i; a[i] -= 3;",
         "80 04 00 00 00 04 39 04 90 00 00 00 00 03 36 05 B0 00 00 51"},
        // bits 16-31 of a long live in its second register
        {"long v; int r; r = v.20;", "20 20 40 01 A0 02 00 51"},
        {"int x; x = -0x10;", "00 00 00 00 00 10 36 A0 00 00 51"},
        {"int x = -5;", "01 FF FB 03 FF FF C0 00 00 51"},
        {"delay(1000);", "00 03 E8 52 00 53 51"},
        {"telemetry int a; telemetry int b; log(a, b);", "00 00 01 00 00 00 00 00 02 52 0A 53 51"},
        {"calendar int c = 5;", "00 00 05 C0 00 0C 51"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(program(c.source), c.bytes) << c.source;
    }
}

// An initialiser takes a literal value, so the subtraction that makes x = -0x10 work as a
// statement does not apply here.
TEST(WorkedExample, NegativeHexInDeclarationIsInvalid) {
    EXPECT_EQ(test::singleError("int x = -0x10;"), (CompileError{"Valor inválido '-0x10'", 1}));
}

TEST(WorkedExample, NinthPidCallSite) {
    std::string source = "float o;\n";
    for (int i = 0; i < 9; ++i) {
        source += "o = pid(1.0, 2.0, 1.0, 0.0, 0.0, 0.0, 100.0);\n";
    }
    EXPECT_EQ(test::singleError(source),
              (CompileError{"Función 'pid': demasiadas llamadas (máximo 8)", 10}));
}

// An int has bits 0 to 15. The same v.20 compiles when v is a long, where it becomes bit 4 of the
// second register.
TEST(WorkedExample, BitOutsideAnInt) {
    EXPECT_EQ(test::singleError("int v; int r; r = v.20;"),
              (CompileError{"Bit '20' fuera de rango", 1}));
}

// Outside a task the same call is only argument, CALLS and POP. The mark and yield add two bytes,
// and with the 5-byte header and TASK END the task ends at 14, written 00 0E.
TEST(WorkedExample, DelayInsideATask) {
    // TASK_MARK, argument, CALLS, TASK_YIELD, POP; no second POP for the statement
    EXPECT_EQ(program("task { delay(1000); }"), "54 00 00 0E 00 55 00 03 E8 52 00 14 53 56 51");
}

// When c is zero the test jumps to 19, past the return inside the if. The second RETURNF stands
// there; without it control would run on into the END of the main program at 20.
TEST(WorkedExample, FunctionEndingInIfReturnStillReturns) {
    const CompileResult r = compileOk("function h(int c) { if (c) { return 1; } }");
    EXPECT_EQ(hex(r.bytecode), "10 00 14 57 00 02 F2 01 00 F0 01 00 12 00 13 00 00 01 58 58 51");
    EXPECT_EQ(r.listing[6], "18    58             RETURNF [h]");
    EXPECT_EQ(r.listing[7], "19    58             RETURNF [h]");
}

// Each pool starts after the frames of everything before it. The main program needs 3 slots for f,
// so task 0 starts at 3; task 0 needs 2 for g, so task 1 starts at 5.
TEST(WorkedExample, TaskPoolsFollowTheMainProgram) {
    // f's frame is 3 slots (two parameters), g's 2; main calls f, task 0 calls g.
    const CompileResult r = compileOk("function f(int a, int b) { } function g(int a) { }\n"
                                      "f(1, 2);\n"
                                      "task { g(1); }\n"
                                      "task { }\n");
    // Each TASK line: its text names the pool, its fifth byte carries it.
    std::vector<std::string> texts;
    std::vector<std::string> poolBytes;
    // A listing line has 6 columns for the offset and then 3 per byte. The fifth byte therefore
    // starts at 6 + 12 = 18, and the text after five bytes at 21.
    for (const std::string& line : r.listing) {
        if (line.find("[pool=") != std::string::npos) {
            texts.push_back(line.substr(21));
            poolBytes.push_back(line.substr(6 + 12, 2));
        }
    }
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(texts[0].starts_with("TASK 0 [end=") && texts[0].ends_with("] [pool=3]"))
        << texts[0];
    EXPECT_TRUE(texts[1].starts_with("TASK 1 [end=") && texts[1].ends_with("] [pool=5]"))
        << texts[1];
    EXPECT_EQ(poolBytes, (std::vector<std::string>{"03", "05"}));
}

// Names within one declaration get their addresses from last to first, so c comes before a.
// Separate declarations keep their source order, as the second program shows: f takes 0 and 1, i
// takes 2.
TEST(WorkedExample, AllocationOrderAndStatistics) {
    const CompileResult list = compileOk("int a, b, c;");
    ASSERT_EQ(list.variables.size(), 3u);
    EXPECT_EQ(list.variables[0].name, "c");
    EXPECT_EQ(list.variables[0].address, 0);
    EXPECT_EQ(list.variables[1].name, "b");
    EXPECT_EQ(list.variables[1].address, 1);
    EXPECT_EQ(list.variables[2].name, "a");
    EXPECT_EQ(list.variables[2].address, 2);

    const CompileResult mixed = compileOk("float f; int i;");
    ASSERT_EQ(mixed.variables.size(), 2u);
    EXPECT_EQ(mixed.variables[0], (VariableEntry{"f", 64, 0, 1, 1, 1, false}));
    EXPECT_EQ(mixed.variables[1], (VariableEntry{"i", 0, 2, 1, 1, 1, false}));
    EXPECT_EQ(mixed.stats.variablesPercent, 0); // round(300 / 2000)
}

// The record starts with the address and the type, 0x41 for float plus telemetry, and the name
// begins at byte 6, padded with zeros to 24 bytes. As 24 is divisible by 3, the base64 text has 32
// characters and no = padding.
TEST(WorkedExample, NamedRecordOfATelemetryFloat) {
    const CompileResult r = compileOk("telemetry float temp;");
    ASSERT_EQ(r.named.size(), 1u);
    EXPECT_EQ(r.named[0], (NamedEntry{0, 0x41, 1, 1, 1, "temp"}));
    EXPECT_EQ(hex(namedRecord(r.named[0])),
              "00 00 41 01 01 01 74 65 6D 70 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    ASSERT_TRUE(r.fields.has_value());
    EXPECT_EQ(r.fields->named, (std::vector<std::string>{"AABBAQEBdGVtcAAAAAAAAAAAAAAAAAAA"}));
}

// The name field is bytes 6 to 23. Seventeen characters fill it up to byte 22 and leave exactly
// one zero at the end.
TEST(WorkedExample, SeventeenCharacterNameFillsTheRecord) {
    const CompileResult r = compileOk("telemetry int abcdefghijklmnopq;");
    ASSERT_EQ(r.named.size(), 1u);
    const auto record = namedRecord(r.named[0]);
    ASSERT_EQ(record.size(), 24u);
    EXPECT_EQ(std::string(record.begin() + 6, record.begin() + 23), "abcdefghijklmnopq");
    EXPECT_EQ(record[23], 0);
}

// The address field is six bytes wide, so an IPv4 address is followed by two zeros. The port comes
// last with its low byte first, 502 being 0x01F6, unlike bytecode operands, which put the high
// byte first.
TEST(WorkedExample, ModbusTcpSlaveRecord) {
    const CompileResult r =
        compileOk("slave(modbus_tcp_lan, 192.168.1.10, 502, 1, 30, big_endian) {\n"
                  "  int r = query(holding_registers, 0, r);\n"
                  "}\n");
    ASSERT_EQ(r.slaves.size(), 1u);
    EXPECT_EQ(hex(slaveRecord(r.slaves[0])), "01 01 1E 01 C0 A8 01 0A 00 00 F6 01");
    EXPECT_EQ(r.fields->slaves, (std::vector<std::string>{"AQEeAcCoAQoAAPYB"}));
}

TEST(WorkedExample, Sdi12SlaveAndQuery) {
    const CompileResult r = compileOk("slave(sdi12_ext1, 0, 60) { float m[3] = query(sdi12, 1); }");
    ASSERT_EQ(r.slaves.size(), 1u);
    // The SDI-12 address is kept as its character code: '0' is 48.
    EXPECT_EQ(r.slaves[0].slaveId, 48);
    ASSERT_EQ(r.queries.size(), 1u);
    EXPECT_EQ(r.queries[0], (QueryEntry{0, 0, 1, 6, 64 | 4, 0}));
}

// A Bluetooth address uses the same field as an IP address but fills all six bytes, in the order
// written.
TEST(WorkedExample, BluetoothAddressBytes) {
    const CompileResult r =
        compileOk("slave(ble, AABBCCDDEEFF, 60) { float t = query(efento, temperature); }");
    ASSERT_EQ(r.slaves.size(), 1u);
    EXPECT_EQ(hex(r.slaves[0].ip), "AA BB CC DD EE FF");
}

// The limit concerns the slave's index among slaves of every kind, not the number of TCP slaves.
// Eight SDI-12 slaves take indexes 0 to 7, so the very first TCP slave gets index 8 and is
// refused.
TEST(WorkedExample, NinthModbusTcpSlave) {
    std::string source;
    for (int i = 0; i < 8; ++i) {
        // The number in the variable name keeps the names distinct; a repeated one would add
        // errors of its own, and the test expects exactly one.
        source += "slave(sdi12_ext1, " + std::to_string(i) + ", 60) { float s" + std::to_string(i) +
                  " = query(sdi12, 0); }\n";
    }
    source += "slave(modbus_tcp_lan, 10.0.0.1, 502, 1, 30, little_endian) { int r = query(inputs, "
              "0); }\n";
    EXPECT_EQ(test::singleError(source),
              (CompileError{
                  "Los esclavos modbus TCP no pueden tener índice mayor o igual que 8. El índice "
                  "actual es 8",
                  9}));
}

} // namespace
} // namespace ostrelc
