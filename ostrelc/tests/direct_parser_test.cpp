// The direct parser builds ANTLR's parse tree, node for node, for every
// program it accepts, and leaves every other source to ANTLR.

#include "ostrelc/compiler/direct_parser.h"
#include "ostrelc/compiler/script_compiler.h"
#include "ostrelc/compiler/syntax.h"
#include "ostrelc/image/utf8.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <typeinfo>

namespace ostrelc {
namespace {

using antlr4::ParserRuleContext;
using antlr4::tree::ParseTree;
using antlr4::tree::TerminalNode;

std::string tokenText(const antlr4::Token* t) {
    if (t == nullptr) {
        return "null";
    }
    return std::to_string(t->getTokenIndex()) + ":" + t->getText() + "@" +
           std::to_string(t->getLine()) + "." + std::to_string(t->getCharPositionInLine()) + "#" +
           std::to_string(t->getType());
}

// Everything the compiler can see of a tree: each node's class, its start and
// stop tokens, its children in order, and whether each child names its parent.
void dumpInto(ParseTree* node, ParseTree* parent, std::string& out) {
    if (node->parent != parent) {
        out += "[wrong parent]";
    }
    if (auto* terminal = dynamic_cast<TerminalNode*>(node)) {
        out += "'" + tokenText(terminal->getSymbol()) + "' ";
        return;
    }
    auto* rule = dynamic_cast<ParserRuleContext*>(node);
    ASSERT_NE(rule, nullptr);
    out += typeid(*rule).name();
    out += "{" + tokenText(rule->getStart()) + ".." + tokenText(rule->getStop());
    if (rule->exception) {
        out += " exception";
    }
    out += " ";
    for (ParseTree* child : rule->children) {
        dumpInto(child, node, out);
    }
    out += "} ";
}

std::string dump(ParseTree* tree) {
    std::string out;
    if (tree != nullptr) {
        dumpInto(tree, nullptr, out);
    }
    return out;
}

// The direct parse must be taken and must equal ANTLR's (LL) tree.
void expectSameTree(const std::string& source) {
    const detail::ParsedSource direct = detail::parseSource(source, detail::ParseStrategy::Direct);
    ASSERT_NE(direct.direct, nullptr) << "not accepted by the direct parser:\n" << source;
    ASSERT_TRUE(direct.errors.empty()) << source;
    const detail::ParsedSource ll = detail::parseSource(source, detail::ParseStrategy::LlOnly);
    ASSERT_TRUE(ll.errors.empty()) << source << "\n" << ll.errors.front().message;
    EXPECT_EQ(dump(direct.tree), dump(ll.tree)) << source;
}

// One program per construct: every labelled alternative of the grammar, the
// ambiguous spots (a minus before a literal, return in a function, dangling
// else) and the tokens whose longest match is not obvious.
TEST(DirectParser, BuildsAntlrsTree) {
    const std::vector<std::string> sources = {
        "",
        "// only a comment\n/* and a block\n comment */",
        "const K = 5; const N = -2; const F = 1.5; const H = 0x1F;",
        "int a; uint b, c, d; long e; ulong f; float g;",
        "static telemetry int t; attribute float at; shared long sh; calendar int cal; "
        "static int s;",
        "int v[3]; int m[2, 3]; const N = 4; int w[N]; int n[N, N]; int p[2, N]; int q[N, 2];",
        "int a = 3; float b = -2.5; int c = 0xff; const K = 7; int d = K;",
        "int v[3] = {1, -2, 3}; float w[2] = {1.5, K};",
        "int x; alias y as x; alias z as x.3; int v[4]; alias e as v[2]; alias f as v[1].B; "
        "const B = 2;",
        "slave(ble, AABBCCDDEEFF, 5) { float p = query(efento, pressure); "
        "static int r[2] = query(modbus, 1, 2); }",
        "slave(tcp, 192.168.1.20, 502, 1, -3, 2.5, 0x10, 12ab) { int h = query(modbus, 3, 1); "
        "telemetry int k = query(modbus, 4, 1); }",
        "function f() { } function g(int a) { return a; } function h(int a, float b, long c) { "
        "int local; return; } f(); g(1); h(1, 2.0, 3);",
        "function f(int a) { int b = 2; if (a) return b; return a * b; }",
        "int x; int y; x = y; x += 1; x -= 1; x *= 2; x /= 2; x %= 3; x |= 1; x &= 1; x ^= 1;",
        "int x; x.3 = 1; x.B = 0; const B = 4;",
        "int v[4]; int m[2, 2]; int i; v[i] = 1; v[i + 1] += 2; m[i, 1] = 3; m[1, i] -= 4; "
        "v[2].3 = 1; m[1, 1].B = 0; const B = 1;",
        "int x; int v[3]; int m[2, 2]; x++; x--; ++x; --x; v[1]++; --v[2]; m[1, 1]++; ++m[0, 1];;",
        "int x; int y; int v[3]; int m[2, 2]; y = x++ + ++x + v[1]-- + --v[2] + m[0, 1]++ + "
        "++m[1, 0];",
        "int a; int b; int r; r = a || b && a | b ^ a & b == a != b < a > b <= a >= b + a - b * a "
        "/ b % a;",
        "int a; int r; r = !a + ~a - -a + -1 - - 2 + !!~-a;",
        "int a; float f; r = (a + 1) * (f - 2.5) / 0x10;",
        "int v[3]; int m[2, 2]; int r; r = v[1] + m[1, 0] + v[2].3 + m[1, 1].B + r.2 + r.B;",
        "int r; r = abs(-3); r = max(1, 2); r = scale(r, 0, 0.0, 4095, 100.0); debug(); r = "
        "abs(abs(max(abs(1), (2)))); set_output(0, r > 1);",
        "int a; int r; if (a) r = 1; if (a) r = 1; else r = 2; if (a) if (r) r = 3; else r = 4;",
        "int a; int r; if (a) { r = 1; } else if (r) { r = 2; } else { if (a) { } r = 3; }",
        "int i; int r; while (i < 3) { i++; } while (i) i--; for (i = 0; i < 4; i++) { r += i; } "
        "for (i = 9; i; i -= 1) r = i;",
        "task { delay(10); } task { } { { } } int a; task { if (a) { return; } }",
        "int x; x = 1;; x = 2;;;",
        "int x;\r\nx = 1; // comment\r\n/* block\n\xC3\xB1 */ x = x /* inline */ + 1;\n\n",
        "int x_1; int _y; int intx; int iff; x_1 = _y + intx + iff;",
    };
    for (const std::string& source : sources) {
        expectSameTree(source);
    }
}

// The bench's block, and every valid program of the fuzzer's seed corpus.
TEST(DirectParser, BuildsAntlrsTreeForLongerPrograms) {
    expectSameTree(R"(telemetry float tank_level;
int level_raw; int pump_state; int i;
float history[16];
function scaled(int raw) { return scale(raw, 0, 0.0, 4095, 100.0); }
task {
  level_raw = ain[3];
  tank_level = scaled(level_raw);
  history[i % 16] = tank_level;
  if (level_raw > 850 && pump_state == 1) {
    set_output(3, 0); pump_state = 0;
  } else if (level_raw < 150) {
    set_output(3, 1); pump_state = 1;
  }
  for (i = 0; i < 4; i++) { history[i] = history[i] + 1.5; }
  delay(103);
}
)");
    int accepted = 0;
    for (const auto& entry : std::filesystem::directory_iterator(OSTRELC_FUZZ_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string source = toValidUtf8(text.str());
        if (detail::parseSource(source, detail::ParseStrategy::LlOnly).errors.empty()) {
            SCOPED_TRACE(entry.path().string());
            expectSameTree(source);
            ++accepted;
        }
    }
    EXPECT_GE(accepted, 8);
}

// Sources the direct parser leaves to ANTLR, whose errors they keep.
TEST(DirectParser, LeavesEverythingElseToAntlr) {
    const std::string deep =
        "int x; x = " + std::string(150, '(') + "1" + std::string(150, ')') + ";";
    const std::vector<std::string> sources = {
        "int x; x = 1",                  // syntax error
        "int x;\nx = ;",                 // syntax error
        "int x; x == 1;",                // an expression as a statement
        "int x; x = 1; #",               // a character that is no token
        "int x; x = 1; \xC3\xB1",        // nor is a non-ASCII one outside comments
        "int x; x = 1; /* unterminated", // "/" and "*" to ANTLR
        "int x; x = 1.2.3;",             // 1.2 then . then 3
        "int v[3]; v[1, 2, 3] = 1;",     // three indices
        deep,                            // nested deeper than the direct parser goes
        "int x; x = " + std::string(150, '!') + "x;",
        "int x; " + std::string(120, '{') + std::string(120, '}'),
    };
    for (const std::string& source : sources) {
        const detail::ParsedSource parsed =
            detail::parseSource(source, detail::ParseStrategy::Direct);
        EXPECT_EQ(parsed.direct, nullptr) << source;
        EXPECT_EQ(toJson(detail::ScriptCompiler().compile(source, detail::ParseStrategy::Direct)),
                  toJson(detail::ScriptCompiler().compile(source, detail::ParseStrategy::LlOnly)))
            << source;
    }
}

// Tokens whose longest match the lexer must get right, each where the grammar
// accepts it (a slave's parameters take every literal kind).
TEST(DirectParser, LexesAsAntlrDoes) {
    const std::vector<std::string> params = {
        "1.2.3.4", "1.2",  "12", "0x1F", "0X1f", "12ab", "0e5",
        "AB12",    "ab_1", "-7", "-0x2", "-1.5", "00",   "0",
    };
    for (const std::string& p : params) {
        expectSameTree("slave(ble, " + p + ", 5) { int v = query(a); }");
    }
    std::vector<detail::SourceToken> tokens;
    ASSERT_TRUE(detail::lexDirect("a\n  b /* x\n y */ c", tokens));
    ASSERT_EQ(tokens.size(), 4u);
    EXPECT_EQ(tokens[2].getLine(), 3u);
    EXPECT_EQ(tokens[2].getCharPositionInLine(), 6u);
    EXPECT_EQ(tokens[3].getType(), antlr4::Token::EOF);
}

} // namespace
} // namespace ostrelc
