// Compile-time benchmark of the ostrelC toolchain on a program close to the
// 8000-byte program limit.
//
//   ostrelc_bench [google benchmark flags]     warm and cold-cache compiles, parse share
//   ostrelc_bench --write-script else|no-else  the benchmark script, on standard output
//   ostrelc_bench --first-compile FILE [ll|sll-ll|else-aware|direct]
//                                              the first and second compile of FILE in
//                                              this (fresh) process, in ms
//
// run_bench.sh runs both and prints the ratios.

#include "ostrelc/compiler/compile.h"
#include "ostrelc/compiler/script_compiler.h"
#include "ostrelc/compiler/syntax.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using ostrelc::detail::ParseStrategy;

// A script of the kind a NodeQ runs: named variables, a Modbus slave with
// queries, helper functions, tasks, branches and loops. The body is repeated
// until the program is just under the limit. `withElse` = false writes every
// branch without "else", which SLL prediction parses without falling back.
std::string benchmarkScript(bool withElse) {
    std::string head = "telemetry float tank_level;\n"
                       "telemetry float flow_rate;\n"
                       "attribute int pump_state;\n"
                       "static int pump_cycles;\n"
                       "calendar int schedule = 1;\n"
                       "int level_raw; int alarm_state; int i;\n"
                       "float history[16];\n"
                       "const HIGH = 850;\n"
                       "const LOW = 150;\n"
                       "slave(modbus_rs485_ext1, 3, 10, big_endian) {\n"
                       "  float remote_pressure = query(input_registers, 30);\n"
                       "  int remote_setpoint = query(holding_registers, 40, w);\n"
                       "}\n"
                       "function scaled(int raw) { return scale(raw, 0, 0.0, 4095, 100.0); }\n"
                       "function average() { float sum = 0.0; for (i = 0; i < 16; i++) { sum = sum "
                       "+ history[i]; } "
                       "return sum / 16.0; }\n";
    std::string body;
    for (int k = 0; k < 6; ++k) {
        body += "task {\n"
                "  level_raw = ain[" +
                std::to_string(k % 8) +
                "];\n"
                "  tank_level = scaled(level_raw);\n"
                "  history[i % 16] = tank_level;\n"
                "  if (level_raw > HIGH && pump_state == 1) { set_output(" +
                std::to_string(k) + ", 0); pump_state = 0; }\n";
        body += withElse ? "  else if (level_raw < LOW) { set_output(" + std::to_string(k) +
                               ", 1); pump_state = 1; pump_cycles++; }\n"
                         : "  if (level_raw < LOW) { set_output(" + std::to_string(k) +
                               ", 1); pump_state = 1; pump_cycles++; }\n";
        body += withElse ? "  else { debug(level_raw); }\n"
                         : "  if (level_raw >= LOW) { debug(level_raw); }\n";
        body += "  while (get_input(" + std::to_string(k) +
                ") == 1 && alarm_state < 3) { alarm_state += 1; delay(100); }\n"
                "  flow_rate = average() * 0.25 + remote_pressure / 2.0;\n"
                "  if (flow_rate > 10.0) { log(tank_level, flow_rate); }\n"
                "  delay(1000);\n"
                "}\n";
    }
    std::string main = "if (hours == 0 && minutes == 0) { pump_cycles = 0; }\n";
    std::string script = head + body;
    // Fill with main-program statements up to just below 8000 bytes.
    std::string best = script;
    for (int n = 0;; ++n) {
        const std::string candidate = script + main;
        const ostrelc::CompileResult r = ostrelc::compileScript(candidate);
        if (!r.success) {
            break;
        }
        best = candidate;
        script = candidate;
        main = "level_raw = (level_raw * 3 + ain[" + std::to_string(n % 8) +
               "]) / 4; remote_setpoint = level_raw;\n";
        if (r.stats.asmBytes > 7950) {
            break;
        }
    }
    return best;
}

const std::string& script(bool withElse) {
    static const std::string a = benchmarkScript(true);
    static const std::string b = benchmarkScript(false);
    return withElse ? a : b;
}

ostrelc::CompileResult compileWith(const std::string& source, ParseStrategy strategy) {
    ostrelc::detail::ScriptCompiler compiler;
    return compiler.compile(source, strategy);
}

void report(benchmark::State& state, const std::string& source, ParseStrategy strategy) {
    const ostrelc::CompileResult r = compileWith(source, strategy);
    state.counters["programBytes"] = r.stats.asmBytes;
    state.counters["sourceBytes"] = static_cast<double>(source.size());
    state.counters["reparsedWithLl"] =
        ostrelc::detail::parseSource(source, strategy).reparsedWithLl ? 1 : 0;
}

// Compile with the prediction caches already warm (every compile after the first).
void BM_CompileWarm(benchmark::State& state, bool withElse, ParseStrategy strategy) {
    const std::string& source = script(withElse);
    compileWith(source, strategy);
    for (auto _ : state) {
        benchmark::DoNotOptimize(compileWith(source, strategy));
    }
    report(state, source, strategy);
}

// Parse only (lexing, depth check, parse tree), caches warm.
void BM_ParseWarm(benchmark::State& state, bool withElse, ParseStrategy strategy) {
    const std::string& source = script(withElse);
    compileWith(source, strategy);
    for (auto _ : state) {
        auto parsed = ostrelc::detail::parseSource(source, strategy);
        benchmark::DoNotOptimize(parsed.tree);
    }
}

// Compile with empty prediction caches, as the first compile of a process
// (without the one-time initialisation of the generated parser's tables).
void BM_CompileColdCaches(benchmark::State& state, bool withElse, ParseStrategy strategy) {
    const std::string& source = script(withElse);
    for (auto _ : state) {
        state.PauseTiming();
        ostrelc::detail::dropPredictionCaches();
        state.ResumeTiming();
        benchmark::DoNotOptimize(compileWith(source, strategy));
    }
    ostrelc::detail::dropPredictionCaches();
}

BENCHMARK_CAPTURE(BM_CompileWarm, else_Direct, true, ParseStrategy::Direct)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompileWarm, noElse_Direct, false, ParseStrategy::Direct)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseWarm, else_Direct, true, ParseStrategy::Direct)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseWarm, else_ElseAware, true, ParseStrategy::ElseAware)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompileWarm, else_ElseAware, true, ParseStrategy::ElseAware)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompileWarm, noElse_ElseAware, false, ParseStrategy::ElseAware)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompileWarm, else_SllThenLl, true, ParseStrategy::SllThenLl)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompileWarm, else_LlOnly, true, ParseStrategy::LlOnly)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompileWarm, noElse_SllThenLl, false, ParseStrategy::SllThenLl)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompileWarm, noElse_LlOnly, false, ParseStrategy::LlOnly)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseWarm, else_SllThenLl, true, ParseStrategy::SllThenLl)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseWarm, else_LlOnly, true, ParseStrategy::LlOnly)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseWarm, noElse_SllThenLl, false, ParseStrategy::SllThenLl)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseWarm, noElse_LlOnly, false, ParseStrategy::LlOnly)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompileColdCaches, else_ElseAware, true, ParseStrategy::ElseAware)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompileColdCaches, noElse_ElseAware, false, ParseStrategy::ElseAware)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompileColdCaches, else_SllThenLl, true, ParseStrategy::SllThenLl)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompileColdCaches, else_LlOnly, true, ParseStrategy::LlOnly)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompileColdCaches, noElse_SllThenLl, false, ParseStrategy::SllThenLl)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompileColdCaches, noElse_LlOnly, false, ParseStrategy::LlOnly)
    ->Unit(benchmark::kMillisecond);

// One compile in a process that has compiled nothing yet: the script comes
// from a file written by --write-script, so that nothing is parsed before.
int firstCompile(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    std::string source;
    if (FILE* f = std::fopen(argv[2], "rb")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
            source.append(buffer, n);
        }
        std::fclose(f);
    }
    ParseStrategy strategy = ParseStrategy::ElseAware;
    if (argc > 3 && std::strcmp(argv[3], "ll") == 0) {
        strategy = ParseStrategy::LlOnly;
    } else if (argc > 3 && std::strcmp(argv[3], "sll-ll") == 0) {
        strategy = ParseStrategy::SllThenLl;
    } else if (argc > 3 && std::strcmp(argv[3], "direct") == 0) {
        strategy = ParseStrategy::Direct;
    }
    const auto start = std::chrono::steady_clock::now();
    const ostrelc::CompileResult r = compileWith(source, strategy);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const auto again = std::chrono::steady_clock::now();
    compileWith(source, strategy);
    const double secondMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - again).count();
    // first compile, second compile (ms), program bytes
    std::printf("%.3f %.3f %d\n", ms, secondMs, r.stats.asmBytes);
    return r.success ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--first-compile") == 0) {
        return firstCompile(argc, argv);
    }
    if (argc > 2 && std::strcmp(argv[1], "--write-script") == 0) {
        std::fputs(script(std::strcmp(argv[2], "no-else") != 0).c_str(), stdout);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
