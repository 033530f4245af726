// libFuzzer target: any input must compile to a result or a non-empty error
// list, without crashing, hanging or exhausting memory; and the properties a
// result promises must hold.

#include "ostrelc/compiler/compile.h"
#include "ostrelc/compiler/messages.h"
#include "ostrelc/compiler/script_compiler.h"
#include "ostrelc/image/utf8.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool endedAtALimit(const ostrelc::CompileResult& r) {
    return r.errors.size() == 1 && (r.errors[0].message == ostrelc::messages::nestingTooDeep() ||
                                    r.errors[0].message == ostrelc::messages::tooComplex());
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "ostrelc fuzz: property violated: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const ostrelc::CompileResult r = ostrelc::compileScript(input);

    if (r.success == !r.errors.empty()) {
        fail("a compile either succeeds or reports errors");
    }
    const nlohmann::json j = ostrelc::toJson(r);
    if (nlohmann::json::parse(j.dump()) != j) {
        fail("the result object survives a JSON round trip");
    }
    if (r.success) {
        if (r.bytecode.empty() || r.bytecode.back() != 0x51) {
            fail("a program ends with END");
        }
        if (r.stats.asmBytes != static_cast<int>(r.bytecode.size()) || r.bytecode.size() > 8000) {
            fail("the program fits the 8000-byte program memory and its size is reported");
        }
        if (r.listing.empty() ||
            r.listing.back() != "Instruction count = " + std::to_string(r.bytecode.size())) {
            fail("the listing ends with the byte count");
        }
        if (!r.fields) {
            fail("a successful compile carries the upload fields");
        }
        const std::string source = ostrelc::toValidUtf8(input);
        const auto unpacked = ostrelc::unpackSource(r.fields->code);
        if (ostrelc::isBlankText(source) ? unpacked.has_value() : unpacked != source) {
            fail("the packed source unpacks to the source");
        }
    } else {
        for (const ostrelc::CompileError& e : r.errors) {
            if (e.message.empty() || (e.line < 1 && e.line != -1)) {
                fail("every error has a message and a line (or -1)");
            }
        }
    }

    // The two ways of parsing must agree on every input, unless one of them
    // passed a stack or work limit: those measure what each way actually did.
    if (size <= 4096) {
        ostrelc::detail::ScriptCompiler ll;
        const ostrelc::CompileResult viaLl =
            ll.compile(ostrelc::toValidUtf8(input), ostrelc::detail::ParseStrategy::LlOnly);
        if (ostrelc::toJson(viaLl) != j && !endedAtALimit(r) && !endedAtALimit(viaLl)) {
            fail("SLL-then-LL and LL-only parsing give the same result");
        }
    }

    // The same bytes as a "code" field: no source or a source, never a crash.
    (void)ostrelc::unpackSource(input);
    return 0;
}
