// Syntax errors as the Script page shows them, the limits on nesting and size,
// and the equivalence of the two parse strategies.

#include "ostrelc/compiler/messages.h"
#include "ostrelc/compiler/nesting.h"
#include "ostrelc/compiler/script_compiler.h"
#include "ostrelc/compiler/syntax.h"
#include "test_support.h"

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

TEST(Nesting, DeepInputEndsInAnError) {
    const std::string tooDeep = messages::nestingTooDeep();
    struct Deep {
        std::string name;
        std::string source;
    };
    const int n = 13000; // within the source size limit for every shape
    std::vector<Deep> cases;
    std::string s;
    s = "int x; x = ";
    s += std::string(n, '(') + "1" + std::string(n, ')') + ";";
    cases.push_back({"parentheses", s});
    s = std::string(n, '{') + std::string(n, '}');
    cases.push_back({"blocks", s});
    s = "int a;\n";
    for (int i = 0; i < n; ++i)
        s += "if (a) ";
    s += "a = 1;";
    cases.push_back({"if chain", s});
    s = "int a;\n";
    for (int i = 0; i < n; ++i)
        s += "if (a) a = 1; else ";
    s += "a = 2;";
    cases.push_back({"else-if chain", s});
    s = "int a;\n";
    for (int i = 0; i < n; ++i)
        s += "while (a) ";
    s += "a = 1;";
    cases.push_back({"while chain", s});
    s = "int x; x = " + std::string(n, '!') + "1;";
    cases.push_back({"prefix operators", s});
    s = "int x; x = ";
    for (int i = 0; i < n; ++i)
        s += "- ";
    s += "1;";
    cases.push_back({"minus signs", s});
    s = "int a[2] = {";
    for (int i = 0; i < n; ++i)
        s += "1,";
    s += "1};";
    cases.push_back({"initialiser list", s});
    s = "int v[2]; int x; x = ";
    for (int i = 0; i < n; ++i)
        s += "v[";
    s += "0" + std::string(n, ']') + ";";
    cases.push_back({"indices", s});
    s = "int x; x = ";
    for (int i = 0; i < n; ++i)
        s += "abs(";
    s += "1" + std::string(n, ')') + ";";
    cases.push_back({"calls", s});
    s = "function f() ";
    s += std::string(n, '{') + std::string(n, '}');
    cases.push_back({"function body", s});
    for (const Deep& d : cases) {
        const CompileResult r = compileScript(d.source);
        ASSERT_FALSE(r.success) << d.name;
        ASSERT_EQ(r.errors.size(), 1u) << d.name;
        EXPECT_EQ(r.errors[0].message, tooDeep) << d.name;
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

TEST(Nesting, EstimateCountsOpenConstructsOnly) {
    // sequential structures do not add up: thousands of statements in a row are fine
    std::string flat = "int a;\n";
    for (int i = 0; i < 2000; ++i)
        flat += "while (a) { a = (a + 1); } { a = -(!a); }\n";
    const CompileResult r = compileScript(flat);
    ASSERT_FALSE(r.errors.empty());
    EXPECT_EQ(r.errors.front().message, "Memoria de programa insuficiente");
}

TEST(Nesting, LookaheadTheParserCannotAffordIsRefused) {
    const std::string tooComplex = messages::tooComplex();
    // more than 64 if statements open at once, well within the depth limit
    std::string ifs = "int a;\n";
    for (int i = 0; i < 65; ++i)
        ifs += "if (a)\n";
    EXPECT_EQ(syntaxErrors(ifs + "a = 1;"), (std::vector<CompileError>{{tooComplex, 66}}));
    // ten ifs around a long block: every if reads the whole block ahead
    std::string wrapped = "int a;\n";
    for (int i = 0; i < 10; ++i)
        wrapped += "if (a) {\n";
    for (int i = 0; i < 1500; ++i)
        wrapped += "a = a + 1;\n";
    wrapped += std::string(10, '}');
    const auto errors = syntaxErrors(wrapped);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, tooComplex);
    // the same block inside two ifs is fine (it exceeds the program memory instead)
    std::string two = "int a;\nif (a) { if (a) {\n";
    for (int i = 0; i < 1500; ++i)
        two += "a = a + 1;\n";
    EXPECT_EQ(syntaxErrors(two + "} }").front().message, "Memoria de programa insuficiente");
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
    // with an "else" in the source the default strategy goes straight to LL
    EXPECT_FALSE(
        detail::parseSource("int a; if (a) a = 1; else a = 2;", detail::ParseStrategy::ElseAware)
            .reparsedWithLl);
    EXPECT_FALSE(
        detail::parseSource("int a; a = 1;", detail::ParseStrategy::ElseAware).reparsedWithLl);
    EXPECT_TRUE(
        detail::parseSource("int a; a = ;", detail::ParseStrategy::ElseAware).reparsedWithLl);
}

TEST(ParseStrategies, DroppedCachesGiveTheSameResult) {
    const std::string source = "int a; int r; if (a) { r = 1; } else { r = abs(a) * 2; }";
    const nlohmann::json warm = toJson(compileScript(source));
    detail::dropPredictionCaches();
    EXPECT_EQ(detail::sharedDfaStates(), 0u);
    EXPECT_EQ(toJson(compileScript(source)), warm);
    EXPECT_GT(detail::sharedDfaStates(), 0u);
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
