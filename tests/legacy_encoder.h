// A GIF-style LZW encoder (LSB-first codes, clear 256, end 257) written for the
// tests, to make legacy streams the program itself never writes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

// `clearWhenFull` emits a clear code when code 4,095 has been defined,
// otherwise it goes on at 12 bits without new codes (which the decoder must
// refuse). `codeEnds` gets the input offset reached after each code other
// than clear.
inline std::vector<uint8_t> LegacyEncode(const std::vector<uint8_t> &in, bool clearWhenFull,
                                         bool endCode = true,
                                         std::vector<size_t> *codeEnds = nullptr) {
    std::vector<uint8_t> out;
    uint64_t acc = 0;
    int accBits = 0;
    auto put = [&](int code, int width) {
        acc |= (uint64_t)code << accBits;
        accBits += width;
        while (accBits >= 8) {
            out.push_back((uint8_t)acc);
            acc >>= 8;
            accBits -= 8;
        }
    };
    std::map<std::pair<int, int>, int> dict;
    int width = 9, next = 258;
    put(256, width);
    if (in.empty()) return out;
    int w = in[0];
    for (size_t i = 1; i < in.size(); i++) {
        auto it = dict.find({w, in[i]});
        if (it != dict.end()) {
            w = it->second;
            continue;
        }
        put(w, width);
        if (codeEnds) codeEnds->push_back(i);
        if (next < 4096) {
            dict[{w, in[i]}] = next++;
            if (next == (1 << width) + 1 && width < 12) width++;
        } else if (clearWhenFull) {
            put(256, width);
            dict.clear();
            width = 9, next = 258;
        }
        w = in[i];
    }
    put(w, width);
    if (codeEnds) codeEnds->push_back(in.size());
    // The decoder has defined one more entry by now, which may widen it.
    if (endCode) put(257, next == (1 << width) && width < 12 ? width + 1 : width);
    if (accBits) out.push_back((uint8_t)acc);
    return out;
}
