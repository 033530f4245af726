// The arguments' parser on the two large shapes, with its dedicated scanners and with the
// general parser alone (the peer: what every text cost before the scanners), in the same run:
// a 16 MiB firmware image as a byte list and a 25 MB text with escapes (a file's lines).
// Prints each one's median of 5 in MB of text per second, and the ratio.
#include "bridge/json_text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace ostrel;

namespace {

double secondsToParse(const std::string& text, std::size_t longSpanLength) {
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        ArgumentsParse parsed = parseArgumentsText(text, 1, longSpanLength);
        const auto t1 = std::chrono::steady_clock::now();
        if (!parsed.value) {
            std::fprintf(stderr, "not parsed: %s\n", parsed.error.c_str());
            std::exit(1);
        }
        times.push_back(std::chrono::duration<double>(t1 - t0).count());
    }
    std::sort(times.begin(), times.end());
    return times[2];
}

void row(const char* what, const std::string& text) {
    const double mb = double(text.size()) / 1e6;
    const double fast = secondsToParse(text, kLongSpanLength);
    const double general = secondsToParse(text, SIZE_MAX);
    std::printf("| %s | %.1f MB | %.0f ms (%.0f MB/s) | %.0f ms (%.0f MB/s) | %.1f |\n", what, mb,
                fast * 1e3, mb / fast, general * 1e3, mb / general, general / fast);
}

} // namespace

int main() {
    std::string image = R"({"host":"192.168.1.50","fileBytes":[)";
    for (std::size_t i = 0; i < (16u << 20); ++i) {
        if (i)
            image += ',';
        image += std::to_string((i * 7 + (i >> 11)) & 255);
    }
    image += R"(],"fileName":"rtu.bin"})";
    std::string text = R"({"path":"/tmp/x.csv","contents":")";
    while (text.size() < 25'000'000)
        text += R"(2024-01-07 10:00:00;\"Tensión\";230.5;ok\n)";
    text += R"("})";
    std::printf("| arguments | text | with the scanners | general parser alone | ratio |\n");
    std::printf("|---|---|---|---|---|\n");
    row("16 MiB firmware image (byte list)", image);
    row("a 25 MB text with escapes", text);
    return 0;
}
