// Code generation by area: each case is a whole program and the exact bytes
// it compiles to (END, 51, included).

#include "test_support.h"

namespace ostrelc {
namespace {

using test::program;

// A program and its expected code as text: upper-case hex pairs with single spaces. The comparison
// is on strings, so spacing and letter case count.
struct Case {
    std::string source;
    std::string bytes;
};

// Uses EXPECT rather than ASSERT, so the remaining cases still run after a mismatch, and prints
// the source to show which case failed.
void expectPrograms(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(program(c.source), c.bytes) << c.source;
    }
}

// The first opcode depends on the value: 00 for an integer with bit 31 clear, 01 with bit 31 set,
// 02 for a float. A second instruction, 03, follows only when the high half is not zero. So 70000
// (0x11170) becomes 00 11 70 and 03 00 01, while 65535 needs one instruction. In an initialiser
// the minus sign belongs to the literal: -5 is loaded directly as FFFFFFFB.
TEST(Literals, LowHalfThenHighHalfWhenNeeded) {
    // int x at 0: <literal> then ST_IFNDEF x (C0 00 00)
    const std::vector<std::pair<std::string, std::string>> literals = {
        {"5", "00 00 05"},
        {"65535", "00 FF FF"},
        {"65536", "00 00 00 03 00 01"},
        {"70000", "00 11 70 03 00 01"},
        {"4294967296", "00 00 00"}, // modulo 2^32
        {"-5", "01 FF FB 03 FF FF"},
        {"-0", "00 00 00"},
        {"-2147483648", "01 00 00 03 80 00"},
        {"0x1F", "00 00 1F"},
        {"0X1f", "00 00 1F"},
        {"0x80000000", "01 00 00 03 80 00"}, // bit 31 set: LDLS
        {"0xFFFFFFFF", "01 FF FF 03 FF FF"},
        {"0x123456789", "00 67 89 03 23 45"}, // modulo 2^32
        {"0.0", "02 00 00"},
        {"1.0", "02 00 00 03 3F 80"},
        {"1.5", "02 00 00 03 3F C0"},
        {"0.1", "02 CC CD 03 3D CC"},  // nearest single: 0x3DCCCCCD
        {"-1.5", "02 00 00 03 BF C0"}, // floats always LDLF, even with bit 31 set
    };
    for (const auto& [text, bytes] : literals) {
        EXPECT_EQ(program("int x = " + text + ";"), bytes + " C0 00 00 51") << text;
    }
}

// The message quotes the whole offending text, sign and extra dots included. A name inside an
// array initialiser is reported as an invalid value, whereas the same kind of name in a scalar
// initialiser is reported as an undeclared constant (see the next test).
TEST(Literals, InvalidTextsAreReportedWhereTheyStand) {
    EXPECT_EQ(test::singleError("const K = -0x1;"), (CompileError{"Valor inválido '-0x1'", 1}));
    EXPECT_EQ(test::singleError("int a[2] = {1, 1.2.3.4};"),
              (CompileError{"Valor inválido '1.2.3.4'", 1}));
    EXPECT_EQ(test::singleError("int a[2] = {1, N};"), (CompileError{"Valor inválido 'N'", 1}));
}

// A constant produces the bytes its literal would: K gives the same two instructions as 70000
// itself. Predefined names behave alike; MODEM_STATUS_NO_SIM loads FFFFFFFD, which is -3. Storing
// the float constant F in an int adds no conversion instruction, only the float load followed by
// the int store.
TEST(Literals, ConstantsCompileTheirText) {
    expectPrograms({
        {"const K = 70000; int r; r = K;", "00 11 70 03 00 01 A0 00 00 51"},
        {"const F = 2.5; int r; r = F;", "02 00 00 03 40 20 A0 00 00 51"},
        {"int r; r = LED_BLINK_FAST;", "00 00 03 A0 00 00 51"},
        {"int r; r = MODEM_STATUS_NO_SIM;", "01 FF FD 03 FF FF A0 00 00 51"},
        {"const N = 7; int x = N;", "00 00 07 C0 00 00 51"},
    });
    EXPECT_EQ(test::singleError("int x = Q;"), (CompileError{"Constante 'Q' no declarada", 1}));
}

// Operands come first and the operator last, so the order of the operator bytes shows the
// precedence. In "a + b * 2" the 37 of the product comes before the 35 of the sum; in "a == b < 1"
// the 45 of the comparison comes before the 42 of the equality. Unary minus has no opcode of its
// own: it is a subtraction from zero, which is why the zero is loaded ahead of the operand.
TEST(Expressions, OperatorsAndPrecedence) {
    // a at 0, b at 1, r at 2; every case ends with ST r (A0 02 00) and END
    const std::string decl = "int a; int b; int r;\n";
    const std::string ldA = "80 00 00", ldB = "80 01 00", end = " A0 02 00 51";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a + b", ldA + " " + ldB + " 35"},
        {"a - b", ldA + " " + ldB + " 36"},
        {"a * b", ldA + " " + ldB + " 37"},
        {"a / b", ldA + " " + ldB + " 38"},
        {"a % b", ldA + " " + ldB + " 39"},
        {"a & b", ldA + " " + ldB + " 30"},
        {"a | b", ldA + " " + ldB + " 31"},
        {"a ^ b", ldA + " " + ldB + " 32"},
        {"a && b", ldA + " " + ldB + " 46"},
        {"a || b", ldA + " " + ldB + " 47"},
        {"a == b", ldA + " " + ldB + " 42"},
        {"a != b", ldA + " " + ldB + " 43"},
        {"a < b", ldA + " " + ldB + " 45"},
        {"a > b", ldA + " " + ldB + " 40"},
        {"a <= b", ldA + " " + ldB + " 44"},
        {"a >= b", ldA + " " + ldB + " 41"},
        {"a + b * 2", ldA + " " + ldB + " 00 00 02 37 35"},
        {"(a + b) * 2", ldA + " " + ldB + " 35 00 00 02 37"},
        {"a - b - 1", ldA + " " + ldB + " 36 00 00 01 36"}, // left-associative
        {"a || b && a", ldA + " " + ldB + " " + ldA + " 46 47"},
        {"a | b ^ a & b", ldA + " " + ldB + " " + ldA + " " + ldB + " 30 32 31"},
        {"a == b < 1", ldA + " " + ldB + " 00 00 01 45 42"},
        {"!a", ldA + " 34"},
        {"~a", ldA + " 33"},
        {"-a", "00 00 00 " + ldA + " 36"},
        {"-5", "00 00 00 00 00 05 36"}, // unary minus, not a negative literal
        {"- - a", "00 00 00 00 00 00 " + ldA + " 36 36"},
        {"-!a", "00 00 00 " + ldA + " 34 36"},
        {"!-a", "00 00 00 " + ldA + " 36 34"},
        {"((((a))))", ldA},
    };
    for (const auto& [expression, bytes] : cases) {
        EXPECT_EQ(program(decl + "r = " + expression + ";"), bytes + end) << expression;
    }
}

// The code would take 5001 * 3 + 5000 = 20003 bytes. Getting the memory error, and not one about
// nesting, shows that a long flat chain is not counted as deep nesting. Alternating the two
// operators keeps switching between precedence levels. Line -1 marks an error that belongs to the
// whole program.
TEST(Expressions, LongOperatorChainsCompileWithoutRecursion) {
    std::string source = "int r; r = 1";
    for (int i = 0; i < 5000; ++i) {
        source += i % 2 ? " + 1" : " * 1";
    }
    source += ";";
    const CompileResult r = compileScript(source);
    // 5001 literals and 5000 operators do not fit the 8000-byte program memory
    EXPECT_EQ(r.errors, (std::vector<CompileError>{{"Memoria de programa insuficiente", -1}}));
}

// The value is computed first, then the index, then the store. Compound forms load the target
// before the right-hand side. A bit of a 32-bit variable is addressed through the 16-bit slot that
// holds it: l.31 is bit 15 of slot 12, hence F0 0C at the end.
TEST(Assignments, EveryForm) {
    // a at 0, v[4] at 1..4, m[2,3] at 5..10, l (long) at 11..12, i at 13
    const std::string decl = "int a; int v[4]; int m[2, 3]; long l; int i;\n";
    // An element's index is computed once even in a compound assignment: in v[1] += 2, opcode 04
    // duplicates the index before the load uses it up, and 05 swaps value and index into the order
    // the store expects. For m[1, 2] the code works out 1 * 3 + 2 = 5 at run time, relative to the
    // array's start at slot 5. In m[i, i] the column is reduced modulo 3 and the row modulo 2,
    // each before the multiplication.
    expectPrograms({
        {decl + "a = 7;", "00 00 07 A0 00 00 51"},
        {decl + "a += 2;", "80 00 00 00 00 02 35 A0 00 00 51"},
        {decl + "a + = 2;", "80 00 00 00 00 02 35 A0 00 00 51"},
        {decl + "a %= 2;", "80 00 00 00 00 02 39 A0 00 00 51"},
        {decl + "a ^= 2;", "80 00 00 00 00 02 32 A0 00 00 51"},
        {decl + "a.3 = 1;", "00 00 01 21 00 30 00 51"},
        {decl + "l.31 = 1;", "00 00 01 21 20 F0 0C 51"},
        {decl + "const B = 2; a.B = 1;", "00 00 01 21 00 20 00 51"},
        // a literal index is used as written; any other index is reduced modulo the length
        {decl + "v[2] = 7;", "00 00 07 00 00 02 B0 01 00 51"},
        {decl + "v[i] = 7;", "00 00 07 80 0D 00 00 00 04 39 B0 01 00 51"},
        {decl + "v[i + 0] = 7;", "00 00 07 80 0D 00 00 00 00 35 00 00 04 39 B0 01 00 51"},
        {decl + "const N = 1; v[N] = 7;", "00 00 07 00 00 01 00 00 04 39 B0 01 00 51"},
        {decl + "v[(2)] = 7;", "00 00 07 00 00 02 00 00 04 39 B0 01 00 51"},
        {decl + "v[1] += 2;", "00 00 01 04 90 01 00 00 00 02 35 05 B0 01 00 51"},
        // m[r, c]: column, row, LDL columns, MUL, ADD
        {decl + "m[1, 2] = 7;", "00 00 07 00 00 02 00 00 01 00 00 03 37 35 B0 05 00 51"},
        {decl + "m[i, i] = 7;",
         "00 00 07 80 0D 00 00 00 03 39 80 0D 00 00 00 02 39 00 00 03 37 35 B0 05 00 51"},
        {decl + "m[1, 2] *= 2;",
         "00 00 02 00 00 01 00 00 03 37 35 04 90 05 00 00 00 02 37 05 B0 05 00 51"},
        {decl + "v[1].3 = 1;", "00 00 01 00 00 01 23 00 30 01 51"},
        {decl + "m[1, 0].15 = 1;", "00 00 01 00 00 00 00 00 01 00 00 03 37 35 23 00 F0 05 51"},
    });
}

TEST(Assignments, TargetErrors) {
    const std::string decl = "int a; int v[4]; int m[2, 3]; const K = 1;\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"K = 2;", "No se puede modificar la constante 'K'"},
        {"LED_ON = 2;", "No se puede modificar la constante 'LED_ON'"},
        {"K++;", "No se puede modificar la constante 'K'"},
        {"zz = 1;", "Variable 'zz' no declarada"},
        {"v = 1;", "'v' es un array; se requiere índice"},
        {"m = 1;", "'m' es un array 2D; se requieren 2 índices"},
        {"v.1 = 1;", "'v' es un array; se requiere índice"},
        {"week_day = 1;", "Variable 'week_day' es de solo lectura"},
        {"ain[0] = 1;", "Variable 'ain' es de solo lectura"},
        {"a.16 = 1;", "Bit '16' fuera de rango"},
        {"a.Z = 1;", "Constante 'Z' no declarada"},
        {"v[4] = 1;", "Índice de array fuera de rango"},
        {"m[2, 0] = 1;", "Índice de array fuera de rango"},
        {"m[0, 3] = 1;", "Índice de array fuera de rango"},
        {"v[0].16 = 1;", "Bit '16' fuera de rango"},
    };
    for (const auto& [statement, message] : cases) {
        EXPECT_EQ(test::singleError(decl + statement), (CompileError{message, 2})) << statement;
    }
}

// As a statement, an increment leaves no value behind, so both spellings can share their code.
TEST(Increments, PrefixAndPostfixCompileTheSame) {
    // r at 0, v[3] at 1..3, m[2,2] at 4..7
    const std::string decl = "int r; int v[3]; int m[2, 2];\n";
    const std::string inc = "80 00 00 00 00 01 35 A0 00 00 51";
    const std::string dec = "80 00 00 00 00 01 36 A0 00 00 51";
    // The same shape as v[1] += 1: the index is duplicated by 04 and brought back by 05, so it is
    // evaluated once.
    const std::string element = "00 00 01 04 90 01 00 00 00 01 35 05 B0 01 00 51";
    // Column 1, row 1 and 2 columns give 1 * 2 + 1 = 3, the last cell of m, relative to slot 4.
    const std::string cell =
        "00 00 01 00 00 01 00 00 02 37 35 04 90 04 00 00 00 01 36 05 B0 04 00 51";
    expectPrograms({
        {decl + "r++;", inc},
        {decl + "++r;", inc},
        {decl + "r--;", dec},
        {decl + "--r;", dec},
        {decl + "v[1]++;", element},
        {decl + "++v[1];", element},
        {decl + "m[1, 1]--;", cell},
        {decl + "--m[1, 1];", cell},
    });
}

// Bits of the long l are split across its two slots: l.15 is bit 15 of slot 11 (F0 0B), l.16 is
// bit 0 of slot 12 (00 0C), and l.20 is bit 4 of slot 12 (40 0C). System variables use their own
// opcodes, 88 and 98 in place of 80 and 90, and carry their index instead of an address, so 53 is
// 83 for timer_et.
TEST(Values, VariablesElementsAndBits) {
    // a at 0, v[4] at 1..4, m[2,3] at 5..10, l at 11..12, r at 13
    const std::string decl = "int a; int v[4]; int m[2, 3]; long l; int r;\n";
    const std::string st = " A0 0D 00 51";
    expectPrograms({
        {decl + "r = v[2];", "00 00 02 90 01 00" + st},
        {decl + "r = v[a];", "80 00 00 00 00 04 39 90 01 00" + st},
        {decl + "r = m[1, 2];", "00 00 02 00 00 01 00 00 03 37 35 90 05 00" + st},
        {decl + "r = a.3;", "20 00 30 00" + st},
        {decl + "r = l.15;", "20 20 F0 0B" + st},
        {decl + "r = l.16;", "20 20 00 0C" + st},
        {decl + "r = l.20;", "20 20 40 0C" + st},
        {decl + "r = v[1].3;", "00 00 01 22 00 30 01" + st},
        {decl + "r = m[1, 2].4;", "00 00 02 00 00 01 00 00 03 37 35 22 00 40 05" + st},
        // system variables: ain (index 0), pulses (8, ulong), timer_et (83, ulong)
        {decl + "r = ain[2];", "00 00 02 98 00 00" + st},
        {decl + "r = pulses[1];", "00 00 01 98 08 30" + st},
        {decl + "r = timer_et[0];", "00 00 00 98 53 30" + st},
        {decl + "r = latitude;", "88 3E 40" + st},
    });
    // Reads go through the same index and bit limits as writes. K is not declared in this test, so
    // it is reported as an unknown variable.
    const std::vector<std::pair<std::string, std::string>> errors = {
        {"r = v;", "'v' es un array; se requiere índice"},
        {"r = m;", "'m' es un array 2D; se requieren 2 índices"},
        {"r = nope;", "Variable 'nope' no declarada"},
        {"r = l.32;", "Bit '32' fuera de rango"},
        {"r = v[0].16;", "Bit '16' fuera de rango"},
        {"r = v[9];", "Índice de array fuera de rango"},
        {"r = K[1];", "Variable 'K' no declarada"},
    };
    for (const auto& [statement, message] : errors) {
        EXPECT_EQ(test::singleError(decl + statement), (CompileError{message, 2})) << statement;
    }
}

// In set_output(1, 2) the 2 is loaded first, which leaves the first argument on top of the stack.
// A call used as a statement ends with 53, which drops the result, even for reset(); inside an
// expression the result stays for the next operation. The second flow() call differs from the
// first only in its instance number, 1 instead of 0.
TEST(Calls, BuiltinsArgumentsLastFirst) {
    const std::string decl = "int a; int r;\n"; // a 0, r 1
    expectPrograms({
        {decl + "set_output(1, 2);", "00 00 02 00 00 01 52 06 53 51"},
        {decl + "reset();", "52 03 53 51"},
        {decl + "r = get_input(3);", "00 00 03 52 08 A0 01 00 51"},
        {decl + "r = abs(abs(a));", "80 00 00 52 20 52 20 A0 01 00 51"},
        {decl + "r = debug(a) + 1;", "80 00 00 52 25 00 00 01 35 A0 01 00 51"},
        {decl + "wait(a, 100);", "00 00 64 80 00 00 52 11 53 51"},
        // per-call-site instances: the instance number follows the arguments
        {decl + "r = flow(a, 1.0, 10); r = flow(a, 1.0, 10);",
         "00 00 0A 02 00 00 03 3F 80 80 00 00 00 00 00 52 0F A0 01 00 "
         "00 00 0A 02 00 00 03 3F 80 80 00 00 00 00 01 52 0F A0 01 00 51"},
        {decl + "r = timer(TIMER_TON, a, 500);",
         "00 01 F4 80 00 00 00 00 00 00 00 00 52 26 A0 01 00 51"},
    });
}

// The limit is inclusive: exactly `max` calls must compile and one more must fail. Each builtin is
// tried in a program of its own.
TEST(Calls, InstanceLimitsPerBuiltin) {
    // `call` is the source text, `name` is what the message quotes, and `max` is the highest
    // number of call sites that still compiles.
    struct Limit {
        std::string call;
        std::string name;
        int max;
    };
    const std::vector<Limit> limits = {
        {"flow(a, 1.0, 10)", "flow", 8},
        {"filter(1.0, 4, 2, 100)", "filter", 64},
        {"pid(1.0, 2.0, 1.0, 0.0, 0.0, 0.0, 9.0)", "pid", 8},
        {"alarm(a, 1, 2)", "alarm", 64},
        {"timer(TIMER_TP, a, 5)", "timer", 16},
        {"log_on_change(t)", "log_on_change", 64},
        {"report_on_change(t)", "report_on_change", 64},
    };
    for (const Limit& l : limits) {
        std::string source = "int a; telemetry int t; float r;\n";
        for (int i = 0; i < l.max; ++i) {
            source += "r = " + l.call + ";\n";
        }
        test::compileOk(source);
        source += "r = " + l.call + ";\n";
        EXPECT_EQ(test::singleError(source),
                  (CompileError{"Función '" + l.name + "': demasiadas llamadas (máximo " +
                                    std::to_string(l.max) + ")",
                                l.max + 2}))
            << l.name;
    }
}

// log(t, u) loads address 7, then address 0, then the argument count 2. For f[2] the address is 2
// * 2 + 1 = 5, since a float takes two slots and f starts at 1; a variable index is first reduced
// modulo 3. The on_change forms take no count: the address is followed by the instance number.
// Inside abs(i) the variable is loaded by value again.
TEST(Calls, LogAndReportPassAddresses) {
    // t at 0, f[3] (float) at 1..6, u (attribute) at 7, i at 8
    const std::string decl = "telemetry int t; telemetry float f[3]; attribute int u; int i;\n";
    expectPrograms({
        {decl + "log(t, u);", "00 00 07 00 00 00 00 00 02 52 0A 53 51"},
        {decl + "report(u);", "00 00 07 00 00 01 52 0B 53 51"},
        // element address: index (x2 for 32-bit elements) + array address
        {decl + "log(f[i]);", "80 08 00 00 00 03 39 00 00 02 37 00 00 01 35 00 00 01 52 0A 53 51"},
        {decl + "log(f[2]);", "00 00 02 00 00 02 37 00 00 01 35 00 00 01 52 0A 53 51"},
        // constants stay values; nested calls get values again
        {decl + "log(t, 5, abs(i));", "80 08 00 52 20 00 00 05 00 00 00 00 00 03 52 0A 53 51"},
        {decl + "log_on_change(t);", "00 00 00 00 00 00 52 23 53 51"},
        {decl + "report_on_change(u);", "00 00 07 00 00 00 52 24 53 51"},
    });
    // Only telemetry and attribute variables can be logged; a plain, a shared and a system
    // variable are each refused. An array of the right class still needs an index.
    const std::vector<std::pair<std::string, std::string>> errors = {
        {"log(i);", "'i' no es telemetría ni atributo; no se puede usar en log/report"},
        {"shared int s; log(s);",
         "'s' no es telemetría ni atributo; no se puede usar en log/report"},
        {"log(hours);", "'hours' no es telemetría ni atributo; no se puede usar en log/report"},
        {"report(f);", "'f' es un array; se requiere índice"},
    };
    for (const auto& [statement, message] : errors) {
        const auto errs = test::errorsOf(decl + statement);
        if (!message.empty()) {
            EXPECT_EQ(errs, (std::vector<CompileError>{{message, 2}})) << statement;
        }
    }
}

TEST(Calls, CountAndExistenceErrors) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"set_output(1);", "Función 'set_output': se esperaban 2 parámetros, se recibieron 1"},
        {"reset(1);", "Función 'reset': se esperaban 0 parámetros, se recibieron 1"},
        {"foo();", "Función 'foo' no declarada"},
        {"f(); function f() { }", "Función 'f' no declarada"}, // called before its declaration
        {"function f(int a) { } f(1, 2);",
         "Función 'f': se esperaban 1 parámetros, se recibieron 2"},
    };
    for (const auto& [source, message] : cases) {
        EXPECT_EQ(test::singleError(source), (CompileError{message, 1})) << source;
    }
}

// Jump operands are absolute offsets with the high byte first. In the if/else case the condition
// and its jump take bytes 0 to 5, the first branch 6 to 11 and the jump over the else 12 to 14, so
// the else starts at 0F and the code after it at 15. In the for loop the start value takes 6
// bytes, so the closing jump returns to 0006, where the condition is tested again, and the exit
// target is 0023, just past that jump.
TEST(ControlFlow, JumpsArePatchedToByteOffsets) {
    const std::string decl = "int a; int b; int r;\n";
    expectPrograms({
        {decl + "if (a) r = 1;", "80 00 00 12 00 0C 00 00 01 A0 02 00 51"},
        {decl + "if (a) r = 1; else r = 2;",
         "80 00 00 12 00 0F 00 00 01 A0 02 00 10 00 15 00 00 02 A0 02 00 51"},
        // the else belongs to the nearest if
        {decl + "if (a) if (b) r = 1; else r = 2;",
         "80 00 00 12 00 1B 80 01 00 12 00 15 00 00 01 A0 02 00 10 00 1B 00 00 02 A0 02 00 51"},
        {decl + "while (a) r++;", "80 00 00 12 00 13 80 02 00 00 00 01 35 A0 02 00 10 00 00 51"},
        {decl + "for (r = 0; r < 3; r++) a = r;",
         "00 00 00 A0 02 00 80 02 00 00 00 03 45 12 00 23 80 02 00 A0 00 00 "
         "80 02 00 00 00 01 35 A0 02 00 10 00 06 51"},
        {decl + "{ a = 1; { b = 2; } }", "00 00 01 A0 00 00 00 00 02 A0 01 00 51"},
        {decl + "a = 1;;;", "00 00 01 A0 00 00 51"},
    });
}

// A function's code stands where it is declared, with a jump in front so that normal flow skips
// it. In g() the jump takes bytes 0 to 2 and the body bytes 3 to 12, so the jump leads to 0D and
// calls to 0003. The operand of 57 is the frame size: one slot plus the parameters and locals, so
// int t and long u give 1 + 1 + 2 = 4. The first argument is on top when the body starts, which is
// why parameters are stored in declaration order.
TEST(Functions, FramesCallsAndReturns) {
    const std::string decl = "int r;\n";
    expectPrograms({
        // no value returned: the call statement leaves nothing to drop
        {decl + "function g() { r = 1; } g();",
         "10 00 0D 57 00 01 00 00 01 A0 00 00 58 13 00 03 51"},
        // a value returned: the call statement drops it
        {decl + "function g() { return 4; } g();", "10 00 0A 57 00 01 00 00 04 58 13 00 03 53 51"},
        // locals: slots from 1, a long takes two; initialisers use ST_LOCAL
        {decl + "function k() { int t = 5; long u; t = 1; }",
         "10 00 13 57 00 04 00 00 05 F2 01 00 00 00 01 F2 01 00 58 51"},
        // a local hides the global of the same name; class keywords do nothing on locals
        {"int t; function k() { telemetry float t; t = 1.0; }",
         "10 00 10 57 00 03 02 00 00 03 3F 80 F2 01 40 58 51"},
        // arguments last first, parameters stored first to last
        {decl + "function s(int a, long b) { r = a; } s(1, 2);",
         "10 00 13 57 00 04 F2 01 00 F2 02 20 F0 01 00 A0 00 00 58 00 00 02 00 00 01 13 00 03 51"},
        {decl + "function v() { return; }", "10 00 07 57 00 01 58 51"},
        // recursion
        {decl + "function f(int n) { return f(n); }",
         "10 00 10 57 00 02 F2 01 00 F0 01 00 13 00 03 58 51"},
        // delay inside a function is marked and yields like in a task
        {decl + "function d() { delay(5); }", "10 00 0F 57 00 01 55 00 00 05 52 00 14 53 58 51"},
        // declarations and statements may alternate inside a function
        {decl + "function a() { r = 1; int t; t = 2; }",
         "10 00 13 57 00 02 00 00 01 A0 00 00 00 00 02 F2 01 00 58 51"},
        // a local array and its initialisers
        {decl + "function z() { long q[2] = {1, 2}; }",
         "10 00 13 57 00 05 00 00 01 F2 01 20 00 00 02 F2 03 20 58 51"},
    });
}

TEST(Functions, Errors) {
    const std::vector<std::pair<std::string, CompileError>> cases = {
        {"return 1;", {"No se puede usar return fuera de una función", 1}},
        {"int r;\nreturn;", {"No se puede usar return fuera de una función", 2}},
        {"function f(int a, int a) { }", {"Ya existe una variable con el nombre 'a'", 1}},
        {"function f(int delay) { }", {"'delay' es un nombre reservado", 1}},
        {"function f() {\n int t;\n int t;\n}", {"Ya existe una variable con el nombre 't'", 3}},
        {"function f() { int big[300]; }", {"Memoria de variables locales insuficiente", 1}},
        {"function f() { int a[1] = {1}; }", {"El tamaño del array debe ser mayor a 1", 1}},
    };
    for (const auto& [source, error] : cases) {
        EXPECT_EQ(test::singleError(source), error) << source;
    }
}

// The task header holds the index and the offset just past the task, high byte first. The first
// task takes bytes 0 to 5, so its end is 0006; the second takes 6 to 11 and ends at 000C.
TEST(Tasks, IndicesEndsAndLimit) {
    expectPrograms({
        {"task { } task { }", "54 00 00 06 00 56 54 01 00 0C 00 56 51"},
    });
    std::string source;
    for (int i = 0; i < 16; ++i) {
        source += "task { }\n";
    }
    // Sixteen tasks must still compile; only the seventeenth makes the program fail, with an error
    // for the whole program.
    test::compileOk(source);
    source += "task { }\n";
    EXPECT_EQ(compileScript(source).errors,
              (std::vector<CompileError>{{"Demasiadas tareas (máximo 16)", -1}}));
}

// Each task's pool starts after the space needed by the main program and the earlier tasks. That
// space is the deepest call chain, not the sum of the calls.
TEST(Tasks, PoolsAddTheDeepestChainOfFrames) {
    // f: 2 slots, g calls f: 2 + 2, h calls g and itself: 1 + 4
    const std::string functions =
        "function f(int a) { } function g(int b) { f(b); } function h() { g(1); h(); }\n";
    // `pools` lists the expected start of each task's pool, in the order of the tasks in `body`.
    struct PoolCase {
        std::string body;
        std::vector<int> pools;
    };
    // With h() called from the main program and from the first task, each needs 5 slots, giving
    // starts 5 and 10. A task that calls g (4 slots) and h (5 slots) one after the other needs
    // only the larger, so the next task starts at 5. The recursive call in h is counted once, and
    // delay(), a builtin, needs no slots.
    const std::vector<PoolCase> cases = {
        {"task { f(1); } task { }", {0, 2}},
        {"task { g(1); } task { f(1); } task { }", {0, 4, 6}},
        {"h(); task { h(); } task { }", {5, 10}},
        {"task { delay(1); } task { g(2); h(); } task { }", {0, 0, 5}},
    };
    for (const PoolCase& c : cases) {
        const CompileResult r = test::compileOk(functions + c.body);
        std::vector<int> pools;
        for (const std::string& line : r.listing) {
            const auto at = line.find("[pool=");
            // stoi() begins after the 6 characters of "[pool=" and stops at the first character
            // that is not a digit. Lines without the marker are skipped.
            if (at != std::string::npos) {
                pools.push_back(std::stoi(line.substr(at + 6)));
            }
        }
        EXPECT_EQ(pools, c.pools) << c.body;
    }
}

// f needs 201 slots and is accepted by itself, as no error is given for its line. Two tasks
// calling it need 402 together, and that sum is what gets refused.
TEST(Tasks, LocalPoolsBeyondTheDeviceAreaAreRefused) {
    std::string source = "function f() { int a[200]; }\n";
    source += "task { f(); } task { f(); }\n";
    EXPECT_EQ(compileScript(source).errors,
              (std::vector<CompileError>{{"Memoria de variables locales insuficiente", -1}}));
}

// The stats list the program bytes, the program memory percentage and the variable memory
// percentage. Five stores of 6 bytes, one of 9 for 70000 and END make 40 bytes, exactly half a
// percent of 8000.
TEST(Statistics, PercentagesRoundHalvesUp) {
    const std::string fiveStores = "int x; x = 1; x = 1; x = 1; x = 1; x = 1;";
    const CompileResult forty = test::compileOk(fiveStores + " x = 70000;"); // 40 bytes: 0.5%
    EXPECT_EQ(forty.stats, (CompileStats{40, 1, 0}));
    // One store of 6 bytes, two of 9, two bit stores of 7 and END make 39 bytes, just under the
    // half, so the result is 0.
    const CompileResult thirtyNine =
        test::compileOk("int x; x = 1; x = 70000; x = 70000; x.3 = 1; x.3 = 1;"); // 0.4875%
    EXPECT_EQ(thirtyNine.stats, (CompileStats{39, 0, 0}));
    EXPECT_EQ(test::compileOk("int a[10];").stats.variablesPercent, 1); // 0.5%
    EXPECT_EQ(test::compileOk("int a[9];").stats.variablesPercent, 0);  // 0.45%
    // A long takes two slots, so this array fills 2000 slots, which is all of the variable memory;
    // ten int slots are therefore exactly 0.5%.
    EXPECT_EQ(test::compileOk("long a[1000];").stats.variablesPercent, 100);
}

TEST(ProgramMemory, TheLimitIsEightThousandBytes) {
    // 1332 stores of 6 bytes, a 7-byte bit store and END: exactly 8000 bytes
    std::string source = "int x;\n";
    // These stores take 7986 bytes and leave 14. A 6-byte store, a 7-byte bit store and END fill
    // them exactly; two bit stores and END need 15, so the two programs differ by a single byte on
    // either side of the limit.
    for (int i = 0; i < 1331; ++i) {
        source += "x = 1;\n";
    }
    const CompileResult full = test::compileOk(source + "x = 1;\nx.3 = 1;\n");
    EXPECT_EQ(full.stats, (CompileStats{8000, 100, 0}));
    // 1331 stores and two bit stores: 8001 bytes
    EXPECT_EQ(compileScript(source + "x.3 = 1;\nx.3 = 1;\n").errors,
              (std::vector<CompileError>{{"Memoria de programa insuficiente", -1}}));
}

} // namespace
} // namespace ostrelc
