// Programs that a review of the compiler found mishandled, one table row each:
// valid programs the nesting limits refused, task pools under mutual
// recursion, the text of a bit out of range, float literals near a rounding
// boundary or the largest single, bits of unindexed arrays and of one-bit
// aliases, and the length of the error list.

#include "ostrelc/compiler/messages.h"
#include "test_support.h"

#include <functional>
#include <random>

namespace ostrelc {
namespace {

using Check = std::function<void(const CompileResult&)>;

struct Case {
    std::string what;
    std::string source;
    Check check;
};

// The whole program, END included.
Check bytes(std::string expected) {
    return [expected](const CompileResult& r) {
        EXPECT_TRUE(r.success);
        EXPECT_EQ(test::hex(r.bytecode), expected);
    };
}

// A successful compile of `size` program bytes.
Check compilesTo(int size) {
    return [size](const CompileResult& r) {
        EXPECT_TRUE(r.success) << (r.errors.empty() ? std::string()
                                                    : "line " + std::to_string(r.errors[0].line) +
                                                          ": " + r.errors[0].message);
        EXPECT_EQ(r.stats.asmBytes, size);
    };
}

Check errors(std::vector<CompileError> expected) {
    return [expected](const CompileResult& r) {
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.errors, expected);
    };
}

// The pool (first local slot) of every task, read from the TASK instructions.
Check pools(std::vector<int> expected) {
    return [expected](const CompileResult& r) {
        ASSERT_TRUE(r.success);
        std::vector<int> found;
        std::size_t offset = 0;
        for (const std::string& line : r.listing) {
            if (line.find("[pool=") != std::string::npos) {
                // offset column, then the five bytes of ASM_TASK
                offset = std::stoul(line.substr(0, 6));
                found.push_back(r.bytecode.at(offset + 4));
                EXPECT_NE(line.find("[pool=" + std::to_string(found.back()) + "]"),
                          std::string::npos)
                    << line;
            }
        }
        EXPECT_EQ(found, expected);
    };
}

std::string repeat(const std::string& text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += text;
    }
    return out;
}

// An else-if chain of `n` branches, one per line, dispatching on s.
std::string elseIfChain(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += "if (s == " + std::to_string(i) + ") { r = " + std::to_string(i) + "; } else\n";
    }
    return s + "{ r = 0; }\n";
}

// `depth` nested ifs (10 bytes each) around `calls` calls (11 bytes each).
std::string nestedIfsAroundCalls(int depth, int calls) {
    std::string s = "int a; int b;\n";
    for (int i = 0; i < depth; ++i) {
        s += "if (a > " + std::to_string(i) + ") {\n";
    }
    s += repeat("debug(pow(a, b));\n", calls);
    return s + std::string(depth, '}');
}

// Random text of names, numbers, operators and characters that form no
// token, without brackets.
std::string randomText(std::size_t n) {
    static constexpr char kCharacters[] = "abcxyz_019 \n\t=;+-*/.,&|!#?:\"$";
    std::mt19937 random(21);
    std::string s(n, '\0');
    for (char& c : s) {
        c = kCharacters[random() % (sizeof kCharacters - 1)];
    }
    return s;
}

std::string undeclaredAssignments(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += "v" + std::to_string(i) + " = 1;\n";
    }
    return s;
}

TEST(ReviewCases, EachProgramGivesItsResult) {
    const std::string tooMany = messages::tooManyErrors(kMaxErrors);
    // A branch of the dispatcher: LD s, LDL k, EQ, JMPCN, LDL k, ST r, JMP (19
    // bytes); the last else: LDL 0, ST r (6); END.
    const int dispatcher256 = 256 * 19 + 6 + 1;
    const std::vector<Case> cases = {
        // Nesting that fits the program memory compiles.
        {"else-if chain of 256 branches", "int s; int r;\n" + elseIfChain(256),
         compilesTo(dispatcher256)},
        {"else-if chain of 256 branches in a task", "int s; int r;\ntask {\n" + elseIfChain(256) + "}",
         compilesTo(5 + dispatcher256 - 1 + 1 + 1)},
        {"else-if chain of 400 branches in a function",
         "int r;\nfunction f(int s) {\n" + elseIfChain(400) + "}\nf(1);",
         compilesTo(3 + 3 + 3 + 400 * 19 + 6 + 1 + 3 + 3 + 1)},
        {"the longest else-if chain that fits: 888 empty branches",
         "int x;\n" + repeat("if (x) {} else\n", 888) + "{}", compilesTo(888 * 9 + 1)},
        {"five nested ifs around 715 calls", nestedIfsAroundCalls(5, 715),
         compilesTo(5 * 10 + 715 * 11 + 1)},
        {"forty nested ifs around 600 calls", nestedIfsAroundCalls(40, 600),
         compilesTo(40 * 10 + 600 * 11 + 1)},
        {"the deepest if nest that fits: 1331 ifs",
         "int x;\n" + repeat("if (x)\n", 1331) + "x = 1;", compilesTo(1331 * 6 + 6 + 1)},
        {"444 nested while loops", "int x;\n" + repeat("while (x) {\n", 444) + std::string(444, '}'),
         compilesTo(444 * 9 + 1)},
        {"300 nested parentheses",
         "int x; x = " + std::string(300, '(') + "x" + std::string(300, ')') + ";",
         bytes("80 00 00 A0 00 00 51")},

        // Local-slot pools under mutual recursion: f needs 4 + 3, g 3 + 4, h 2.
        {"pools of tasks calling mutually recursive functions",
         "int y;\n"
         "function h(int c) { y = c; }\n"
         "function f(int a) { int l1; int l2;\n"
         "  function g(int b) { int m1; f(b); }\n"
         "  g(a); }\n"
         "task { f(1); }  task { g(1); }  task { h(1); }",
         pools({0, 7, 14})},
        {"pools when the recursive function is reached first from a task",
         "function f(int a) { int l1; int l2;\n"
         "  function g(int b) { int m1; f(b); }\n"
         "  g(a); }\n"
         "task { g(1); }  task { f(1); }  task { g(2); }",
         pools({0, 7, 14})},

        // The bit number as written.
        {"a bit far out of range", "int x; int y; y = x.2000000;",
         errors({{"Bit '2000000' fuera de rango", 1}})},
        {"a bit out of range beyond 2^40", "long x; x.123456789012345678901234567890 = 1;",
         errors({{"Bit '123456789012345678901234567890' fuera de rango", 1}})},
        {"a bit out of range with leading zeros", "int x; int y; y = x.0016;",
         errors({{"Bit '16' fuera de rango", 1}})},
        {"a constant bit out of range", "const B = 5000000; int x; x.B = 1;",
         errors({{"Bit '5000000' fuera de rango", 1}})},

        // Float literals rounded once (int x = literal: literal, ST_IFNDEF x).
        {"a float just above half a unit over 1.0",
         "int x = 1.0000000596046447753906250000000001;", bytes("02 00 01 03 3F 80 C0 00 00 51")},
        {"a float exactly half a unit over 1.0 (ties to even)",
         "int x = 1.000000059604644775390625;", bytes("02 00 00 03 3F 80 C0 00 00 51")},
        {"the largest literal that still rounds to the largest single",
         "int x = 340282356779733661637539395458142568447.0;",
         bytes("02 FF FF 03 7F 7F C0 00 00 51")},
        {"the smallest literal that rounds to infinity",
         "int x = 340282356779733661637539395458142568448.0;",
         bytes("02 00 00 03 7F 80 C0 00 00 51")},
        {"a literal just over half the smallest subnormal",
         "int x = 0.0000000000000000000000000000000000000000000007006492321624086;",
         bytes("02 00 01 C0 00 00 51")},

        // Reading a bit of an unindexed array reads its first element
        // (LDBIT: 20, type, bit << 4 | address bits 10-8, address bits 7-0).
        {"a bit of an unindexed array", "int a[3]; int x; x = a.3;",
         bytes("20 00 30 00 A0 03 00 51")},
        {"bit 20 of an unindexed long array", "long a[2]; int x; x = a.20;",
         bytes("20 20 40 01 A0 04 00 51")},
        {"assigning a bit of an unindexed array still needs an index",
         "int a[3]; a.3 = 1;", errors({{"'a' es un array; se requiere índice", 1}})},
        // Bit 0 of a one-bit alias is the aliased bit.
        {"reading bit 0 of a one-bit alias", "int x; alias b as x.5; int r; r = b.0;",
         bytes("20 00 50 00 A0 01 00 51")},
        {"writing bit 0 of a one-bit alias", "int x; alias b as x.5; b.0 = 1;",
         bytes("00 00 01 21 00 50 00 51")},
        {"bit 1 of a one-bit alias", "int x; alias b as x.5; int r; r = b.1;",
         errors({{"Bit '1' fuera de rango", 1}})},

        // The error list stops after kMaxErrors errors.
        {"100 errors are all reported", undeclaredAssignments(100),
         [](const CompileResult& r) {
             ASSERT_EQ(r.errors.size(), 100u);
             EXPECT_EQ(r.errors.back(), (CompileError{"Variable 'v99' no declarada", 100}));
         }},
        {"the 101st semantic error closes the list", undeclaredAssignments(150),
         [tooMany](const CompileResult& r) {
             ASSERT_EQ(r.errors.size(), 101u);
             EXPECT_EQ(r.errors[99], (CompileError{"Variable 'v99' no declarada", 100}));
             EXPECT_EQ(r.errors.back(), (CompileError{tooMany, 101}));
         }},
        {"200 KB of random text", randomText(200 * 1024),
         [tooMany](const CompileResult& r) {
             EXPECT_FALSE(r.success);
             ASSERT_EQ(r.errors.size(), 101u);
             EXPECT_EQ(r.errors.back().message, tooMany);
             EXPECT_GE(r.errors.back().line, r.errors[99].line);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.check(compileScript(c.source));
    }
}

} // namespace
} // namespace ostrelc
