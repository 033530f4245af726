// Declarations: allocation, named and calendar tables, name rules, aliases and
// where declarations may stand.

#include "test_support.h"

#include <device/device_constants.h>

namespace ostrelc {
namespace {

using test::compileOk;
using test::program;
using test::singleError;

// Cycles through a to z, so any length works: 28 gives the whole alphabet followed by "ab". The
// length is exact, which the name limit tests below depend on.
std::string name(std::size_t length) {
    std::string n;
    for (std::size_t i = 0; i < length; ++i) {
        n += static_cast<char>('a' + i % 26);
    }
    return n;
}

// Each variable starts where the previous one ends. int and uint take one register, long, ulong
// and float take two: b covers 1 and 2, c covers 3 to 8, d covers 9 to 12. The row and column
// counts follow the element count, so d is 4, 2, 2 while a plain array such as c has one row.
TEST(Allocation, InDeclarationOrderWithoutGaps) {
    const CompileResult r = compileOk(
        "int a; long b; float c[3]; uint d[2, 2]; ulong e; static int f; alias g as b; int h;");
    const std::vector<VariableEntry> expected = {
        {"a", 0, 0, 1, 1, 1, false},  {"b", 32, 1, 1, 1, 1, false},  {"c", 64, 3, 3, 1, 3, false},
        {"d", 16, 9, 4, 2, 2, false}, {"e", 48, 13, 1, 1, 1, false}, {"f", 128, 15, 1, 1, 1, false},
        {"h", 0, 16, 1, 1, 1, false}, // an alias takes no memory
    };
    EXPECT_EQ(r.variables, expected);
    // 17 / 2000 is 0.85 %, which rounds to 1.
    EXPECT_EQ(r.stats.variablesPercent, 1); // 17 of 2000 registers
}

// Checks the limit from both sides. 1000 longs take exactly 2000 registers and compile, while 1999
// ints leave one register, too few for the two of a long.
TEST(Allocation, VariableMemoryIsTwoThousandRegisters) {
    compileOk("long a[1000];");
    EXPECT_EQ(singleError("int a[1999]; long b;"),
              (CompileError{"Memoria de variables insuficiente", 1}));
    EXPECT_EQ(singleError("int a[2001];"), (CompileError{"Memoria de variables insuficiente", 1}));
    // The size does not fit in 64 bits, yet it must end in the ordinary memory error and not in a
    // wrapped, smaller number that would seem to fit.
    EXPECT_EQ(singleError("int a[99999999999999999999];"),
              (CompileError{"Memoria de variables insuficiente", 1}));
    // The product 3000 * 0 is 0, so a check on the total alone would let this through.
    EXPECT_EQ(singleError("int a[3000, 0];"),
              (CompileError{"Memoria de variables insuficiente", 1}));
    // a failed declaration allocates nothing: b still gets address 0
    const auto errors = test::errorsOf("int a[2001]; int b; b = x;");
    // One error is for the oversized a and one for the undeclared x. Compilation goes on after the
    // first error, and b itself must add none.
    EXPECT_EQ(errors.size(), 2u);
}

TEST(Allocation, TypeBytes) {
    // The type is a sum of independent parts: the base type in steps of 16 (int 0 up to float 64),
    // the class in the low bits (telemetry 1, attribute 2, shared 3) and 128 for static. A static
    // telemetry float is therefore 128 + 1 + 64 = 193.
    const std::vector<std::pair<std::string, int>> cases = {
        {"int", 0},
        {"uint", 16},
        {"long", 32},
        {"ulong", 48},
        {"float", 64},
        {"static int", 128},
        {"telemetry int", 1},
        {"attribute uint", 2 | 16},
        {"shared long", 3 | 32},
        {"static telemetry float", 128 | 1 | 64},
    };
    for (const auto& [declaration, type] : cases) {
        const CompileResult r = compileOk(declaration + " v;");
        // Stops the test here on a wrong count, because the next line reads element 0.
        ASSERT_EQ(r.variables.size(), 1u);
        EXPECT_EQ(r.variables[0].varType, type) << declaration;
    }
}

// Initialisers use opcode C0, where an ordinary assignment uses A0. Its operands are the address
// and the type byte, so a float store ends in 40 and a static one in 80. Arrays get one push and
// one store per element, row by row for a matrix. A 32-bit value is pushed low half first: 70000
// is 0x11170, giving 11 70 and then 00 01, and its store goes to register 2 because each long
// takes two.
TEST(Initialisers, StoreOnlyWhenUndefined) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"int a = 3;", "00 00 03 C0 00 00 51"},
        {"float f = 1.5;", "02 00 00 03 3F C0 C0 00 40 51"},
        {"int a[3] = {1, 2, 3};", "00 00 01 C0 00 00 00 00 02 C0 01 00 00 00 03 C0 02 00 51"},
        {"long a[2] = {-1, 70000};", "01 FF FF 03 FF FF C0 00 20 00 11 70 03 00 01 C0 02 20 51"},
        {"int m[2, 2] = {1, 2, 3, 4};",
         "00 00 01 C0 00 00 00 00 02 C0 01 00 00 00 03 C0 02 00 00 00 04 C0 03 00 51"},
        {"const N = 2; int a[N] = {5, 6};", "00 00 05 C0 00 00 00 00 06 C0 01 00 51"},
        {"static int s = 1; int t = 2;", "00 00 01 C0 00 80 00 00 02 C0 01 00 51"},
    };
    for (const auto& [source, bytes] : cases) {
        EXPECT_EQ(program(source), bytes) << source;
    }
    // An initialiser list needs an array of at least two elements, even when the number of values
    // matches the size.
    EXPECT_EQ(singleError("int a[1] = {5};"),
              (CompileError{"El tamaño del array debe ser mayor a 1", 1}));
    EXPECT_EQ(singleError("int a[3] = {1, 2};"),
              (CompileError{"Tamaño del array no coincide con los valores de inicialización", 1}));
    // For a matrix the values are counted against rows times columns, here 4, and not against one
    // dimension.
    EXPECT_EQ(singleError("int a[2, 2] = {1, 2, 3};"),
              (CompileError{"Tamaño del array no coincide con los valores de inicialización", 1}));
    EXPECT_EQ(singleError("int a[N];"), (CompileError{"Constante 'N' no declarada", 1}));
}

// A calendar variable has 12 in the class bits of its type, so a calendar float is 12 | 64. It
// shares the register space with the other variables, which is why d follows c at address 1.
TEST(Calendar, VariablesAreInitialisedScalars) {
    const CompileResult r = compileOk("calendar int c = 5; calendar float d = 2.0;");
    EXPECT_EQ(r.calendar,
              (std::vector<CalendarEntry>{{0, 12, 1, 0, "c"}, {1, 12 | 64, 1, 0, "d"}}));
    // The calendar class alone does not put a variable in the named table.
    EXPECT_TRUE(r.named.empty());
    EXPECT_TRUE(r.variables[0].readOnly);
    EXPECT_EQ(singleError("calendar int c;"),
              (CompileError{"Las variables calendario deben inicializarse", 1}));
    // This declaration breaks two rules, no initial value and being an array. The missing value is
    // reported first and is the only error.
    EXPECT_EQ(singleError("calendar int c[3];"),
              (CompileError{"Las variables calendario deben inicializarse", 1}));
    EXPECT_EQ(singleError("calendar int c[3] = {1, 2, 3};"),
              (CompileError{"Las variables calendario no pueden ser arrays", 1}));
    // The initialiser is the one write the program text may make; a later assignment is refused.
    EXPECT_EQ(singleError("calendar int c = 1; c = 2;"),
              (CompileError{"Variable 'c' es de solo lectura", 1}));
    // static calendar variables are also named
    const CompileResult both = compileOk("static calendar int s = 1;");
    EXPECT_EQ(both.named.size(), 1u);
    EXPECT_EQ(both.calendar.size(), 1u);
}

// The room for a name shrinks with the digits of the highest index: [10] ends at 9 and costs one
// character, [11] and [100] cost two, [101] costs three. Matrices do not follow their element
// count: telemetry [2, 50] loses one character although it holds 100 values, and static [3, 3]
// loses two although it holds 9.
TEST(Names, LengthBandsByClassAndShape) {
    struct Band {
        std::string declaration; // {} stands for the name
        std::size_t accepted;    // longest name accepted
        std::string message;     // for one character more
    };
    const std::string telemetry =
        "El nombre de las variables de tipo telemetry, attribute y shared tienen un largo máximo "
        "de 17 caracteres. En el caso que sean arrays, es 1 o 2 caracteres menor dependiendo del "
        "tamaño del array.";
    const std::string isStatic =
        "El nombre de las variables de tipo static tienen un largo máximo de 15 caracteres. En el "
        "caso que sean arrays, es 1 o 2 caracteres menor dependiendo del tamaño del array.";
    const std::string calendar =
        "El nombre de las variables de tipo calendar tienen un largo máximo de 17 caracteres.";
    const std::vector<Band> bands = {
        {"telemetry int {};", 17, telemetry},
        {"attribute int {}[10];", 16, telemetry},
        {"shared int {}[11];", 15, telemetry},
        {"telemetry int {}[100];", 15, telemetry},
        {"telemetry int {}[101];", 14, telemetry},
        {"telemetry int {}[2, 50];", 16, telemetry},
        {"static int {};", 15, isStatic},
        {"static int {}[2];", 14, isStatic},
        {"static int {}[11];", 13, isStatic},
        {"static int {}[101];", 12, isStatic},
        {"static int {}[3, 3];", 13, isStatic},
        {"static telemetry int {};", 15,
         isStatic}, // the class rule passes, the static one does not
        {"calendar int {} = 1;", 17, calendar},
        {"static calendar int {} = 1;", 15, isStatic},
        {"int {};", 200, ""}, // unnamed variables have no limit
    };
    for (const Band& b : bands) {
        // The text must contain {}, since its position splits the declaration into the parts
        // before and after the name.
        const auto at = b.declaration.find("{}");
        const auto make = [&](std::size_t n) {
            return b.declaration.substr(0, at) + name(n) + b.declaration.substr(at + 2);
        };
        // Testing the longest accepted name and then one character more pins the limit exactly, so
        // a band that is off by one in either direction fails.
        compileOk(make(b.accepted));
        if (!b.message.empty()) {
            EXPECT_EQ(singleError(make(b.accepted + 1)), (CompileError{b.message, 1}))
                << b.declaration;
        }
    }
}

// Telemetry and static variables fill the same table, so one static declaration after 50 telemetry
// ones is already too many. With one declaration per line, the error line equals the position of
// the refused variable: 51 here, 21 for calendars.
TEST(Names, TableLimits) {
    std::string source;
    for (int i = 0; i < device::MAX_NAMED_VARIABLES; ++i) {
        source += "telemetry int t" + std::to_string(i) + ";\n";
    }
    EXPECT_EQ(compileOk(source).named.size(), 50u);
    EXPECT_EQ(singleError(source + "static int extra;"),
              (CompileError{"Demasiadas variables nombradas (máximo 50)", 51}));

    std::string calendars;
    for (int i = 0; i < device::MAX_CALENDAR_VARIABLES; ++i) {
        // The initial value is required; without it each line would fail for that reason before
        // the table could fill.
        calendars += "calendar int c" + std::to_string(i) + " = 0;\n";
    }
    EXPECT_EQ(compileOk(calendars).calendar.size(), 20u);
    EXPECT_EQ(singleError(calendars + "calendar int extra = 0;"),
              (CompileError{"Demasiadas variables calendario (máximo 20)", 21}));
}

// Built-in functions, constants and system variables share one set of names with the user's
// constants, variables and aliases. A clash with a variable has its own message; the other clashes
// report a reserved name.
TEST(Names, ReservedAndDuplicate) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"int delay;", "'delay' es un nombre reservado"},
        {"int LED_ON;", "'LED_ON' es un nombre reservado"},
        {"int hours;", "'hours' es un nombre reservado"},
        {"const K = 1; int K;", "'K' es un nombre reservado"},
        {"int a; float a;", "Ya existe una variable con el nombre 'a'"},
        {"int a; alias a as a;", "Ya existe una variable con el nombre 'a'"},
        {"int a; alias timer as a;", "'timer' es un nombre reservado"},
    };
    for (const auto& [source, message] : cases) {
        EXPECT_EQ(singleError(source), (CompileError{message, 1})) << source;
    }
    // keywords are case-sensitive: If is an ordinary name
    compileOk("int If; If = 1;");
    // a user constant may not be redefined by a later one: the first stays
    EXPECT_EQ(program("const K = 1; const K = 2; int r; r = K;"), "00 00 01 A0 00 00 51");
}

// Any statement closes the section for globals, even an empty block, an if with an empty body or a
// task. Aliases and variables declared inside a slave block count as declarations too.
TEST(DeclarationOrder, GlobalsPrecedeTheFirstStatement) {
    const std::string refused = "No se pueden declarar variables después de las sentencias";
    const std::vector<std::pair<std::string, int>> cases = {
        {"int a;\na = 1;\nint b;", 3},
        {"int a;\na++;\nint b[2];", 3},
        {"int a;\nreset();\nint b = 1;", 3},
        {"int a;\nif (a) { }\nalias b as a;", 3},
        {"int a;\n{ }\nint b;", 3},
        {"task { }\nslave(ble, AABBCCDDEEFF, 10) { float t = query(efento, temperature); }", 2},
        // statements inside a function body count too
        {"int a;\nfunction f() { a = 1; }\nint b;", 3},
    };
    // The late declaration stands on a line of its own, so the expected line shows that the error
    // belongs to it and not to the statement before it.
    for (const auto& [source, line] : cases) {
        EXPECT_EQ(singleError(source), (CompileError{refused, line})) << source;
    }
    // constants and functions may come after statements; locals are always allowed
    compileOk("int a;\na = 1;\nconst K = 2;\nfunction f() { a = 1; int t = K; }\nf();");
    // an empty function body is no statement
    compileOk("function f() { }\nint a;");
}

TEST(Aliases, AddressesBitsAndReadOnly) {
    const std::string decl = "int v[4]; int m[2, 3]; long l[3]; int f; long w; int r;\n";
    // v 0..3, m 4..9, l 10..15, f 16, w 17..18, r 19
    const CompileResult r = compileOk(decl + "alias e as v[2];\n"
                                             "alias c as m[1, 2];\n"
                                             "alias k as l[2];\n"
                                             "alias b3 as f.3;\n"
                                             "alias hi as w.17;\n"
                                             "alias h as hours;\n"
                                             "alias a1 as ain[1];\n"
                                             "const B = 5;\n"
                                             "alias bb as v[1].B;\n");
    // The fields are address, type, bit (-1 for the whole variable), name, whether the target is a
    // system variable, whether it is read-only, and the external register. For user variables that
    // register is 1000 plus the address, so v[2] gives 1002. hours is a system variable that may
    // be written, ain is one that may not. A bit alias keeps the address of the whole variable: hi
    // stays at 17 although bit 17 lies in register 18.
    const std::vector<AliasEntry> expected = {
        {2, 0, -1, "e", false, false, 1002},
        {9, 0, -1, "c", false, false, 1009},   // 4 + 1 * 3 + 2
        {14, 32, -1, "k", false, false, 1014}, // two registers per element
        {16, 0, 3, "b3", false, false, 1016},
        {17, 32, 17, "hi", false, false, 1017},
        {36, 0, -1, "h", true, false, device::HR_TIME},
        {1, 0, -1, "a1", true, true, device::IR_ANALOG_INPUTS + 1},
        {1, 0, 5, "bb", false, false, 1001},
    };
    EXPECT_EQ(r.aliases, expected);
    EXPECT_EQ(r.variables.size(), 6u); // aliases are not variables

    // An alias leaves no trace in the code; it compiles to the same access as its target. Bit
    // opcodes 20 and 21 carry the type, the bit in the upper half of a byte, and the register: 00
    // 30 10 is bit 3 of register 16.
    const std::vector<std::pair<std::string, std::string>> uses = {
        {"alias e as v[2]; e = 1;", "00 00 01 A0 02 00 51"},
        {"alias b3 as f.3; b3 = 1; r = b3;", "00 00 01 21 00 30 10 20 00 30 10 A0 13 00 51"},
        // bit 17 of a long: bit 1 of its second register
        {"alias hi as w.17; hi = 1;", "00 00 01 21 20 10 12 51"},
        {"alias h as hours; h = 3;", "00 00 03 A8 24 00 51"},
        {"alias k as l[2]; r = k;", "80 0E 20 A0 13 00 51"},
    };
    // The declarations in front have no initialisers, so they emit no bytes but fix the addresses
    // used in the expected code.
    for (const auto& [source, bytes] : uses) {
        EXPECT_EQ(program(decl + source), bytes) << source;
    }
    EXPECT_EQ(singleError(decl + "alias a1 as ain[1]; a1 = 1;"),
              (CompileError{"Variable 'a1' es de solo lectura", 2}));
}

// Indexes run from 0 to size - 1 and the bits of an int from 0 to 15, so v[4] and f.16 are each
// one past the end. A scalar cannot be indexed at all with 1.
TEST(Aliases, Errors) {
    const std::string decl = "int v[4]; int f;\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"alias e as v[4];", "Índice de array fuera de rango"},
        {"alias e as f[1];", "Índice de array fuera de rango"},
        {"alias e as nope;", "Variable 'nope' no declarada"},
        {"alias e as f.16;", "Bit '16' fuera de rango"},
        {"alias e as v[N];", "Constante 'N' no declarada"},
        {"alias e as f.N;", "Constante 'N' no declarada"},
        {"alias f as v;", "Ya existe una variable con el nombre 'f'"},
        {"alias pow as v;", "'pow' es un nombre reservado"},
    };
    for (const auto& [source, message] : cases) {
        EXPECT_EQ(singleError(decl + source), (CompileError{message, 2})) << source;
    }
}

} // namespace
} // namespace ostrelc
