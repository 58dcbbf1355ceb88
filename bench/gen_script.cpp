// Writes a register script of `lines` lines "0xNN, 0xMM" (CR LF), registers
// drawn from 0x40..0x7E and values from 0..255, no pauses. A fixed seed gives
// the same file on every run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <path> <lines> [seed]\n", argv[0]);
        return 1;
    }
    const long lines = std::strtol(argv[2], nullptr, 10);
    const unsigned seed = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 12345u;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> reg(0x40, 0x7E);
    std::uniform_int_distribution<int> value(0, 255);
    std::string out;
    out.reserve(static_cast<size_t>(lines) * 12);
    char line[32];
    for (long i = 0; i < lines; ++i) {
        const int n = std::snprintf(line, sizeof line, "0x%02X, 0x%02X\r\n", reg(rng), value(rng));
        out.append(line, static_cast<size_t>(n));
    }
    FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
