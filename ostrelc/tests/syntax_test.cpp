// Syntax errors as the Script page shows them, the limits on nesting and size,
// and the equivalence of the two parse strategies.

#include "ostrelc/compiler/limits.h"
#include "ostrelc/compiler/messages.h"
#include "ostrelc/compiler/script_compiler.h"
#include "ostrelc/compiler/syntax.h"
#include "test_support.h"

#include <thread>

namespace ostrelc {
namespace {

using test::compileOk;

std::vector<CompileError> syntaxErrors(const std::string& source) {
    return compileScript(source).errors;
}

TEST(SyntaxErrors, MessagesAndLines) {
    const std::string expectingOperand =
        "{'!', '~', '++', '--', '-', '(', DECLITERAL, FLOATLITERAL, HEXLITERAL, VARID}";
    const std::vector<std::pair<std::string, std::vector<CompileError>>> cases = {
        // a missing ";" is reported on the line that lacks it
        {"int a;\nint b;\na = 1\nb = 2;\n", {{"mismatched input 'b' expecting ';'", 3}}},
        // (";" on line 4, the "+" before it on line 3)
        {"int a;\na = (1 +\n2 +\n;", {{"mismatched input ';' expecting " + expectingOperand, 3}}},
        {"int a;\na = (1 +\n2\n+ ;", {{"mismatched input ';' expecting " + expectingOperand, 4}}},
        // an expression is not a statement
        {"int x;\nx == 1;", {{"no viable alternative at input 'x=='", 2}}},
        {"int a;\na.3.1 = 1;", {{"mismatched input '3.1' expecting {DECLITERAL, VARID}", 2}}},
        // a no-viable-alternative that started on an earlier line covers every line up to the error
        {"int a;\nif (a\n&&\na\n)\nx",
         {{"no viable alternative at input 'if(a&&a)x'", 2},
          {"no viable alternative at input 'if(a&&a)x'", 3},
          {"no viable alternative at input 'if(a&&a)x'", 4},
          {"no viable alternative at input 'if(a&&a)x'", 5},
          {"no viable alternative at input 'if(a&&a)x'", 6}}},
        // characters that form no token, one error each, and the parse goes on
        {"slave(ble, \"1A2B3C4D5E6F\", 60) { float t = query(efento, temperature); }",
         {{"token recognition error at: '\"'", 1}, {"token recognition error at: '\"'", 1}}},
        {"int a;\na = 1 #;\na = 2 ?;",
         {{"token recognition error at: '#'", 2}, {"token recognition error at: '?'", 3}}},
        // an unterminated block comment lexes as operators and code
        {"int a;\na = 1 /* never closed\n;",
         {{"extraneous input '*' expecting " + expectingOperand, 2},
          {"extraneous input 'closed' expecting ';'", 2}}},
        // every error of one compile is reported
        {"x = 1; y = 2 z = 3;\nq = ;",
         {{"mismatched input 'z' expecting ';'", 1},
          {"mismatched input ';' expecting " + expectingOperand, 2}}},
        {"function f( { }",
         {{"mismatched input '{' expecting {'int', 'uint', 'long', 'ulong', 'float', ')'}", 1}}},
    };
    for (const auto& [source, errors] : cases) {
        EXPECT_EQ(syntaxErrors(source), errors) << source;
    }
}

TEST(SyntaxErrors, NoSemanticAnalysisAfterSyntaxErrors) {
    // the undeclared names would be errors too, but parsing failed first
    EXPECT_EQ(syntaxErrors("undeclared = 1;\nother = ;").size(), 1u);
}

TEST(Grammar, TieOrderAndAmbiguities) {
    // keywords are reserved and case-sensitive
    EXPECT_FALSE(compileScript("int int;").success);
    compileOk("int If; If = 1;");
    // "x += 1" and "x + = 1" are the same compound assignment
    EXPECT_EQ(test::program("int x; x += 1;"), test::program("int x; x + = 1;"));
    // comments
    EXPECT_EQ(test::program("// line\nint x; /* block\n over lines */ x = 1; // end"),
              "00 00 01 A0 00 00 51");
    // 1.2.3.4 is one token: an IP address is fine as a slave parameter, not as a value
    EXPECT_FALSE(compileScript("int x; x = 1.2.3.4;").success);
    // a statement call is a call statement; an increment is an assignment
    EXPECT_EQ(test::program("int x; x++;"), test::program("int x; ++x;"));
}

// Nesting as deep as the source size allows ends in one error: the stack or
// work limit, or the program memory (or another ordinary error) where the
// parser can follow it.
TEST(Nesting, DeepInputEndsInOneError) {
    const std::string tooDeep = messages::nestingTooDeep();
    const std::string tooComplex = messages::tooComplex();
    const std::string noProgramMemory = "Memoria de programa insuficiente";
    const auto repeat = [](const std::string& text, int n) {
        std::string out;
        out.reserve(text.size() * n);
        for (int i = 0; i < n; ++i) {
            out += text;
        }
        return out;
    };
    struct Deep {
        std::string name;
        std::string source;
        std::string error;
    };
    const int n = 120000; // two bytes a level: within the source size limit
    const std::vector<Deep> cases = {
        {"parentheses", "int x; x = " + std::string(n, '(') + "1" + std::string(n, ')') + ";",
         tooDeep},
        {"blocks", std::string(n, '{') + std::string(n, '}'), tooDeep},
        {"function body", "function f() " + std::string(n, '{') + std::string(n, '}'), tooDeep},
        // valid as deep as the source allows: the program memory ends them
        {"if chain", "int a;\n" + repeat("if (a) ", 35000) + "a = 1;", noProgramMemory},
        {"else-if chain", "int a;\n" + repeat("if (a) a = 1; else ", 13000) + "a = 2;",
         noProgramMemory},
        {"while chain", "int a;\n" + repeat("while (a) ", 25000) + "a = 1;", noProgramMemory},
        {"minus signs", "int x; x = " + repeat("- ", n) + "1;", noProgramMemory},
        {"initialiser list", "int a[2] = {" + repeat("1,", n) + "1};",
         "Tamaño del array no coincide con los valores de inicialización"},
        {"prefix operators", "int x; x = " + std::string(2 * n, '!') + "1;", tooDeep},
        // the kind of v[...] is only known after the "]": quadratic prediction
        {"indices", "int v[2]; int x; x = " + repeat("v[", 80000) + "0" + std::string(80000, ']') + ";",
         tooComplex},
        {"calls", "int x; x = " + repeat("abs(", 50000) + "1" + std::string(50000, ')') + ";",
         tooDeep},
    };
    for (const Deep& d : cases) {
        ASSERT_LE(d.source.size(), kMaxSourceBytes) << d.name;
        const CompileResult r = compileScript(d.source);
        ASSERT_FALSE(r.success) << d.name;
        ASSERT_EQ(r.errors.size(), 1u) << d.name << ": " << r.errors[0].message;
        EXPECT_EQ(r.errors[0].message, d.error) << d.name;
    }
}

// Compiles share long-lived compile threads: compiles made at the same time each get one of
// their own, and each measures its nesting from its own start, whatever ran before on the
// thread.
TEST(Nesting, ConcurrentCompilesGiveWhatOneAtATimeGives) {
    const std::vector<std::string> sources = {
        "int x; x = " + std::string(120000, '(') + "1" + std::string(120000, ')') + ";",
        "int a; a = 1; if (a) a = 2; else a = 3;",
        std::string(120000, '{') + std::string(120000, '}'),
        "int x; x = " + std::string(100, '(') + "1" + std::string(100, ')') + ";",
    };
    std::vector<std::string> alone;
    for (const std::string& source : sources) {
        alone.push_back(toJson(compileScript(source)).dump());
    }
    std::vector<std::string> together(sources.size() * 3);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < together.size(); ++i) {
        threads.emplace_back([&, i] {
            together[i] = toJson(compileScript(sources[i % sources.size()])).dump();
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (std::size_t i = 0; i < together.size(); ++i) {
        EXPECT_EQ(together[i], alone[i % sources.size()]) << i;
    }
}

TEST(Nesting, RealisticDepthsStillCompile) {
    // 100 nested parentheses, 40 nested if statements, 150 chained else-ifs,
    // a 2000-element initialiser, 500 nested blocks
    std::string parens = "int x; x = " + std::string(100, '(') + "1" + std::string(100, ')') + ";";
    compileOk(parens);
    std::string ifs = "int a;\n";
    for (int i = 0; i < 40; ++i)
        ifs += "if (a) {\n";
    ifs += "a = 1;\n" + std::string(40, '}');
    compileOk(ifs);
    std::string chain = "int a;\n";
    for (int i = 0; i < 150; ++i)
        chain += "if (a == " + std::to_string(i) + ") { a = 1; } else ";
    chain += "{ a = 2; }";
    compileOk(chain);
    std::string list = "int big[2000] = {";
    for (int i = 0; i < 1999; ++i)
        list += "0,";
    list += "0};";
    EXPECT_FALSE(compileScript(list).success); // 2000 initialisers exceed the program memory...
    EXPECT_EQ(compileScript(list).errors.front().message,
              "Memoria de programa insuficiente"); // ...not the depth
    compileOk(std::string(500, '{') + std::string(500, '}'));
}

TEST(Nesting, SequentialStructuresDoNotAddUp) {
    // thousands of statements in a row are fine
    std::string flat = "int a;\n";
    for (int i = 0; i < 2000; ++i)
        flat += "while (a) { a = (a + 1); } { a = -(!a); }\n";
    const CompileResult r = compileScript(flat);
    ASSERT_FALSE(r.errors.empty());
    EXPECT_EQ(r.errors.front().message, "Memoria de programa insuficiente");
}

// The callers' stack does not matter: every compile runs on a stack of its own
// and measures what it uses there.
TEST(Nesting, CompilesOnItsOwnStack) {
    const std::string deep = "int x; x = " + std::string(2000, '(') + "x" + std::string(2000, ')') + ";";
    detail::ParsedSource parsed = detail::parseSource(deep);
    EXPECT_TRUE(parsed.errors.empty());
    EXPECT_GT(parsed.deepestStack, 1000u * 1000u); // far more than a small thread would hold
    EXPECT_LT(parsed.deepestStack, detail::kStackBudget);
}

// An else-if chain and nested ifs decided from the tokens need no prediction
// work that grows with their length.
TEST(Nesting, IfChainsNeedNoLookahead) {
    std::string chain = "int x;\n";
    for (int i = 0; i < 800; ++i)
        chain += "if (x == " + std::to_string(i) + ") { x = 1; } else\n";
    chain += "{ x = 2; }";
    const detail::ParsedSource parsed = detail::parseSource(chain);
    EXPECT_TRUE(parsed.errors.empty());
    EXPECT_FALSE(parsed.reparsedWithLl);
    EXPECT_LT(parsed.predictionSteps, 100000u);
}

TEST(SourceSize, LargerSourcesAreRefusedBeforeParsing) {
    std::string big = "int x;\n";
    big += std::string(kMaxSourceBytes, ' ');
    EXPECT_EQ(syntaxErrors(big),
              (std::vector<CompileError>{{"El código fuente es demasiado grande (máximo " +
                                              std::to_string(kMaxSourceBytes) + " bytes)",
                                          1}}));
    // a large comment within the limit is fine
    compileOk("// " + std::string(kMaxSourceBytes - 10, 'x'));
}

TEST(Encoding, InvalidUtf8ReadsAsReplacementCharacters) {
    EXPECT_EQ(syntaxErrors("int x;\nx = 1; \xFF"),
              (std::vector<CompileError>{{"token recognition error at: '\xEF\xBF\xBD'", 2}}));
    // in a comment it does no harm
    compileOk("// a\xF1o\nint x;");
}

// Every parse strategy must give the same result for every source.
TEST(ParseStrategies, AllStrategiesAgree) {
    const std::vector<std::string> sources = {
        "int x; task { x = x + 1; delay(1000); }",
        "int a; int b; int r; if (a) if (b) r = 1; else r = 2;",
        "int a; int r; if (a) { r = 1; } else if (r) { r = 2; } else { r = 3; }",
        "int y; function f(int a) { return a * 2; } y = f(3);",
        "int a;\na = 1\nb = 2;\n",
        "int x;\nx == 1;",
        "int a;\nif (a\n&&\na\n)\nx",
        "slave(ble, \"1A2B3C4D5E6F\", 60) { float t = query(efento, temperature); }",
        "x = 1; y = 2 z = 3;\nq = ;",
        "int a[3] = {1, 2, 3}; a[1] += a[2] * -a[0];",
        "function f() { return; } f();",
    };
    for (const std::string& source : sources) {
        const nlohmann::json ll =
            toJson(detail::ScriptCompiler().compile(source, detail::ParseStrategy::LlOnly));
        EXPECT_EQ(
            toJson(detail::ScriptCompiler().compile(source, detail::ParseStrategy::SllThenLl)), ll)
            << source;
        EXPECT_EQ(
            toJson(detail::ScriptCompiler().compile(source, detail::ParseStrategy::ElseAware)), ll)
            << source;
    }
}

TEST(ParseStrategies, SllFallsBackToLlOnlyWhenItMust) {
    EXPECT_FALSE(
        detail::parseSource("int a; a = 1;", detail::ParseStrategy::SllThenLl).reparsedWithLl);
    // SLL cannot decide the if/else alternative at "else" without the full context
    EXPECT_TRUE(
        detail::parseSource("int a; if (a) a = 1; else a = 2;", detail::ParseStrategy::SllThenLl)
            .reparsedWithLl);
    EXPECT_TRUE(
        detail::parseSource("int a; a = ;", detail::ParseStrategy::SllThenLl).reparsedWithLl);
    // the default strategy decides if/else from the tokens, so SLL succeeds
    EXPECT_FALSE(
        detail::parseSource("int a; if (a) a = 1; else a = 2;", detail::ParseStrategy::ElseAware)
            .reparsedWithLl);
    EXPECT_FALSE(
        detail::parseSource("int a; a = 1;", detail::ParseStrategy::ElseAware).reparsedWithLl);
    EXPECT_TRUE(
        detail::parseSource("int a; a = ;", detail::ParseStrategy::ElseAware).reparsedWithLl);
}

TEST(ParseStrategies, DroppedCachesGiveTheSameResult) {
    // The caches are ANTLR's: a parse through it (the direct parser takes no
    // part) learns them again.
    const std::string source = "int a; int r; if (a) { r = 1; } else { r = abs(a) * 2; }";
    const auto viaAntlr = [&] {
        return toJson(detail::ScriptCompiler().compile(source, detail::ParseStrategy::ElseAware));
    };
    const nlohmann::json warm = viaAntlr();
    detail::dropPredictionCaches();
    EXPECT_EQ(detail::sharedDfaStates(), 0u);
    EXPECT_EQ(viaAntlr(), warm);
    EXPECT_GT(detail::sharedDfaStates(), 0u);
    EXPECT_EQ(toJson(compileScript(source)), warm);
}

TEST(ParseStrategies, SharedPredictionCachesStayBounded) {
    // Every new kind of statement teaches the DFA new states; past the limit
    // the caches are dropped after the parse, and results do not change.
    const std::size_t previousLimit = detail::setSharedDfaStateLimit(60);
    detail::dropPredictionCaches();
    const std::vector<std::string> sources = {
        "int a; a = 1;",
        "int a; if (a) { a = 2; } else { a = 3; }",
        "int a; int v[3]; v[a] = v[1] * -a;",
        "int a; while (a < 3) { a++; }",
        "int a; for (a = 0; a < 2; a++) { debug(a); }",
        "telemetry int t; log(t); task { delay(1); }",
        "function f(int x) { return x; } int b; b = f(2);",
        "slave(ble, AABBCCDDEEFF, 5) { float p = query(efento, pressure); }",
    };
    bool dropped = false;
    std::size_t previous = 0;
    for (int round = 0; round < 2; ++round) {
        for (const std::string& source : sources) {
            const nlohmann::json expected =
                toJson(detail::ScriptCompiler().compile(source, detail::ParseStrategy::LlOnly));
            EXPECT_EQ(toJson(compileScript(source)), expected) << source;
            const std::size_t states = detail::sharedDfaStates();
            EXPECT_LE(states, 60u);
            dropped = dropped || states < previous;
            previous = states;
        }
    }
    EXPECT_TRUE(dropped);
    detail::setSharedDfaStateLimit(previousLimit);
}

} // namespace
} // namespace ostrelc
