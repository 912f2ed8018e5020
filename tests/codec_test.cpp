// The block codec, the legacy decoder and the file checksum, byte for byte,
// plus the brelto-tool commands that expose them.
#include "exchange/codec.h"
#include "tests/legacy_encoder.h"
#include "tests/test_support.h"
#include <climits>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <random>

namespace {
using Bytes = std::vector<uint8_t>;

Bytes Encode(const Bytes &in) {
    Bytes block(in.size() + 5, 0xEE);
    int length = CompressBlock(block.data(), in.data(), (int)in.size(), (int)block.size());
    EXPECT_GE(length, 2);
    block.resize(length > 0 ? (size_t)length : 0);
    return block;
}

// Decodes into a buffer with guard bytes on both sides; the guards and any
// byte past the decoded count must keep their fill value.
Bytes Decode(const Bytes &block, int dstLen, int *produced = nullptr) {
    Bytes out((size_t)dstLen + 64, 0xA5);
    int n = DecodeBlock(out.data() + 32, block.data(), dstLen, (int)block.size());
    for (size_t i = 0; i < 32; i++)
        EXPECT_EQ(out[i], 0xA5) << "wrote before the buffer";
    for (size_t i = 32 + (size_t)n; i < out.size(); i++)
        EXPECT_EQ(out[i], 0xA5) << "wrote past the decoded bytes at " << i - 32;
    if (produced) *produced = n;
    return Bytes(out.begin() + 32, out.begin() + 32 + n);
}

Bytes RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto &x : b)
        x = (uint8_t)gen();
    return b;
}

// Sets the encoder's tuning for one test and restores it afterwards.
struct Tuning {
    int credit = ResetCredit, threshold = ResetThreshold;
    Tuning(int c, int t) { ResetCredit = c, ResetThreshold = t; }
    ~Tuning() { ResetCredit = credit, ResetThreshold = threshold; }
};

// Bit-at-a-time CRC with the same parameters, as an independent reference.
uint32_t ReferenceCrc(const Bytes &data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : data) {
        crc ^= (uint32_t)b << 24;
        for (int i = 0; i < 8; i++)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ kChecksumPolynomial : crc << 1;
    }
    return crc;
}

} // namespace

TEST(BlockCodec, ShortInputsAreStored) {
    EXPECT_EQ(ChooseKeyByte(TextBytes("abc").data(), 3), 0x9D);
    EXPECT_EQ(Encode(TextBytes("abc")), (Bytes{0x00, 0x61, 0x62, 0x63}));
    for (int x : {0x00, 0x01, 0x7F, 0xFF}) {
        Bytes one{(uint8_t)x};
        EXPECT_EQ(Encode(one), (Bytes{0x00, (uint8_t)x})) << x;
        EXPECT_EQ(Decode(Encode(one), 1), one);
    }
}

TEST(BlockCodec, AbracadabraBlockByteForByte) {
    Bytes in;
    for (int i = 0; i < 20; i++)
        for (char c : std::string("abracadabra "))
            in.push_back((uint8_t)c);
    const Bytes expected{0x9c, 0xfe, 0xff, 0xef, 0xfe, 0xf8, 0xfe, 0xf9, 0x01, 0x07, 0xf6, 0x22,
                         0x24, 0x68, 0x70, 0xa1, 0x42, 0x81, 0x0c, 0x0f, 0x42, 0x7c, 0x38, 0xb0,
                         0xa0, 0xc4, 0x84, 0x0b, 0x2d, 0x3a, 0xcc, 0xd8, 0x70, 0x22, 0xc7, 0x8b,
                         0xfe, 0x14, 0x23, 0x6e, 0x84, 0xa8, 0xd1, 0x63, 0xc9, 0x8e, 0x18, 0x51,
                         0x82, 0x14, 0x69, 0x52, 0x65, 0xc5, 0x94, 0x21, 0x3f, 0x92, 0x84, 0xc9,
                         0x72, 0xe6, 0xc9, 0x9a, 0x34, 0x47, 0xe2, 0xdc, 0xf9, 0xb2, 0x67, 0x48};
    Bytes block = Encode(in);
    EXPECT_EQ(block, expected);
    EXPECT_EQ(Decode(expected, 240), in);
}

TEST(BlockCodec, CountingSequenceFillsTheDictionary) {
    Bytes in(400000);
    for (size_t i = 0; i < in.size(); i++)
        in[i] = (uint8_t)(i % 20);
    Bytes block = Encode(in);
    EXPECT_EQ(block.size(), 6748u);
    EXPECT_EQ(block[0], 0xFC);
    EXPECT_EQ(Decode(block, 400000), in);
}

TEST(BlockCodec, ZeroTableCodesSmallWithoutReset) {
    Bytes in(1171280, 0);
    Bytes block(1171293);
    int length = CompressBlock(block.data(), in.data(), (int)in.size(), (int)block.size());
    ASSERT_GT(length, 1);
    EXPECT_EQ(block[0], 254);
    EXPECT_LT(length, 4000);
    block.resize((size_t)length);
    EXPECT_EQ(Decode(block, (int)in.size()), in);
    // The balance never reaches the threshold: an encoder that cannot reset
    // on it writes the same block.
    Tuning never(1, INT_MAX);
    EXPECT_EQ(Encode(in), block);
}

TEST(BlockCodec, ResetsFireAndRoundTrip) {
    std::mt19937 gen(7);
    Bytes dna(3000);
    for (auto &x : dna)
        x = (uint8_t) "ACGT"[gen() % 4];
    Bytes block = Encode(dna);
    EXPECT_NE(block[0], 0);
    EXPECT_EQ(Decode(block, 3000), dna);
    {
        Tuning never(1, INT_MAX);
        EXPECT_NE(Encode(dna), block) << "no reset fired on this input";
    }
    // Other tunings, as the program image has them before start-up, still
    // give blocks the one decoder reads.
    Tuning other(6, 208);
    EXPECT_EQ(Decode(Encode(dna), 3000), dna);
}

TEST(BlockCodec, IncompressibleInputIsStored) {
    Bytes perm(256);
    for (int i = 0; i < 256; i++)
        perm[i] = (uint8_t)i;
    std::shuffle(perm.begin(), perm.end(), std::mt19937(3));
    for (const Bytes &in : {perm, RandomBytes(100000, 5)}) {
        Bytes block = Encode(in);
        ASSERT_EQ(block.size(), in.size() + 1);
        EXPECT_EQ(block[0], 0);
        EXPECT_TRUE(std::equal(in.begin(), in.end(), block.begin() + 1));
        EXPECT_EQ(Decode(block, (int)in.size()), in);
    }
    // Below the callers' n + 5 a stream cut by the write limit is stored too,
    // never returned half-written.
    Bytes in = RandomBytes(5000, 9);
    Bytes block(in.size() + 1);
    ASSERT_EQ(CompressBlock(block.data(), in.data(), (int)in.size(), (int)block.size()), 5001);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(CompressBlock(block.data(), in.data(), (int)in.size(), 5000), 0);
}

// Hand-made blocks for the first-code and bit-saving rules. Key 1: data byte
// x is coded as ((x + 1) mod 256) XOR 1, so code 0 is x = 0 and code 1 is
// x = 0xFF.
TEST(BlockCodec, HandMadeStreams) {
    struct Case {
        const char *what;
        Bytes block;
        Bytes expected;
    } cases[] = {
        // Code 0 first takes 9 bits; then code 1 with 9 bits (1 | 256 < 258).
        {"zero literal first", {0x01, 0x00, 0x02, 0x00}, {0x00, 0xFF}},
        // Code 5 first takes 8 bits; then 257 (the pair 5,5, not yet defined)
        // in 9 bits.
        {"eight-bit first", {0x01, 0x05, 0x01, 0x01}, {0x03, 0x03, 0x03}},
        // 5, then reset (256 in 9 bits), then 0 in 9 bits after the reset.
        {"reset", {0x01, 0x05, 0x00, 0x01, 0x00}, {0x03, 0x00}},
        // 5, then eight bits where a 9-bit code is due: the input has ended.
        {"input ends inside a code", {0x01, 0x05, 0x01}, {0x03}},
        {"stored, short", {0x00, 0x10, 0x20}, {0x10, 0x20}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Decode(c.block, (int)c.expected.size() + 4), c.expected) << c.what;
}

TEST(BlockCodec, TruncatedAndHostileBlocksStayInsideTheBuffers) {
    Bytes in;
    for (int i = 0; i < 20000; i++)
        in.push_back((uint8_t)((i * i) >> 7));
    Bytes block = Encode(in);
    ASSERT_NE(block[0], 0);
    int produced = 0;
    // Cut anywhere: a prefix of the data comes out, the rest is untouched.
    for (size_t cut : {size_t(1), size_t(2), block.size() / 3, block.size() - 1}) {
        Bytes part(block.begin(), block.begin() + (long)cut);
        Bytes out = Decode(part, (int)in.size(), &produced);
        EXPECT_LT(produced, (int)in.size()) << cut;
        EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin())) << cut;
    }
    // A short output buffer stops the decoder at its end.
    EXPECT_EQ(Decode(block, 1000), Bytes(in.begin(), in.begin() + 1000));
    // Garbage with every key, and flipped bits: never out of bounds (the
    // guards and the sanitizer build check that), never a hang.
    std::mt19937 gen(11);
    for (int trial = 0; trial < 600; trial++) {
        Bytes junk = RandomBytes(1 + gen() % 3000, (unsigned)trial);
        Decode(junk, 1 + (int)(gen() % 50000));
        Bytes flipped = block;
        flipped[1 + gen() % (flipped.size() - 1)] ^= (uint8_t)(1u << (gen() % 8));
        Decode(flipped, (int)in.size());
    }
    EXPECT_EQ(DecodeBlock(nullptr, block.data(), 10, (int)block.size()), 0);
    uint8_t one = 0x42;
    EXPECT_EQ(DecodeBlock(&one, block.data(), 0, (int)block.size()), 0);
    EXPECT_EQ(one, 0x42);
}

TEST(LegacyCodec, DecodesGifStyleStreams) {
    Bytes text;
    for (int i = 0; i < 300; i++)
        for (char c : std::string("to be or not to be, "))
            text.push_back((uint8_t)c);
    Bytes noisy = RandomBytes(60000, 21); // fills the table: clears on the way
    for (size_t i = 0; i < noisy.size(); i++)
        noisy[i] = (uint8_t)(noisy[i] % 7 + (i / 5000));
    for (const Bytes &in : {text, noisy, Bytes{0x00}, Bytes{0xFF, 0xFF, 0xFF, 0xFF}}) {
        Bytes stream = LegacyEncode(in, true);
        Bytes out(in.size() + 4 + 32, 0xA5);
        int n =
            DecodeLegacyBlock(out.data(), stream.data(), (int)in.size() + 4, (int)stream.size(), 8);
        ASSERT_EQ(n, (int)in.size());
        EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin()));
        EXPECT_EQ(out[in.size()], 0xA5) << "the end code stops the output";
    }
}

TEST(LegacyCodec, StopsAtTheLimits) {
    Bytes in = RandomBytes(40000, 33);
    for (auto &x : in)
        x %= 5;
    // Without a clear code, the code that would define entry 4,096 ends it.
    std::vector<size_t> ends;
    Bytes stream = LegacyEncode(in, false, true, &ends);
    ASSERT_GT(ends.size(), 3840u);
    Bytes out(in.size() + 4);
    int n = DecodeLegacyBlock(out.data(), stream.data(), (int)out.size(), (int)stream.size(), 8);
    EXPECT_EQ(n, (int)ends[3839]);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + n, in.begin()));
    // A short output buffer, and a stream cut short without its end code.
    Bytes fine = LegacyEncode(in, true);
    EXPECT_EQ(DecodeLegacyBlock(out.data(), fine.data(), 777, (int)fine.size(), 8), 777);
    int cut = DecodeLegacyBlock(out.data(), fine.data(), (int)out.size(), 500, 8);
    EXPECT_GT(cut, 0);
    EXPECT_LT(cut, (int)in.size());
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + cut, in.begin()));
    // Garbage, including unknown initial code sizes.
    for (int trial = 0; trial < 300; trial++) {
        Bytes junk = RandomBytes(1 + trial * 7, (unsigned)trial + 100);
        Bytes dst(1 + trial * 13);
        int m = DecodeLegacyBlock(dst.data(), junk.data(), (int)dst.size(), (int)junk.size(),
                                  trial % 14);
        EXPECT_LE(m, (int)dst.size());
    }
}

TEST(FileChecksum, MatchesTheBitwiseDefinition) {
    TempDir dir;
    WriteWholeFile(dir / "abc", TextBytes("abc"));
    EXPECT_EQ(FileChecksum(kChecksumPolynomial, (dir / "abc").c_str(), 0), 0xEF3074BFu);
    // Across several 4,096-byte chunks, with the stored tail left out.
    Bytes data = RandomBytes(10001, 2);
    uint32_t crc = ReferenceCrc(data);
    Bytes file = data;
    for (int i = 0; i < 4; i++)
        file.push_back((uint8_t)(crc >> (8 * i)));
    WriteWholeFile(dir / "f", file);
    EXPECT_EQ(FileChecksum(kChecksumPolynomial, (dir / "f").c_str(), 4), crc);
    EXPECT_EQ(FileChecksum(kChecksumPolynomial, (dir / "f").c_str(), 0), ReferenceCrc(file));
    EXPECT_EQ(BufferChecksum(kChecksumPolynomial, data.data(), (int64_t)data.size()), crc);
    // Nothing to check: a missing file, an empty one, a tail as long as the file.
    WriteWholeFile(dir / "empty", {});
    EXPECT_EQ(FileChecksum(kChecksumPolynomial, (dir / "missing").c_str(), 0), 0u);
    EXPECT_EQ(FileChecksum(kChecksumPolynomial, (dir / "empty").c_str(), 0), 0u);
    EXPECT_EQ(FileChecksum(kChecksumPolynomial, (dir / "abc").c_str(), 3), 0u);
}

#ifndef _WIN32 // starts a Linux program
TEST(CodecTools, EncodeDecodeAndCrcFromTheCommandLine) {
    TempDir dir;
    const std::string tool = BRELTO_TOOL_PATH;
    std::string out;
    WriteWholeFile(dir / "abc", TextBytes("abc"));
    ASSERT_EQ(RunCommand(tool + " crc " + (dir / "abc"), out), 0);
    EXPECT_EQ(out, "0xEF3074BF\n");

    Bytes in(50000);
    for (size_t i = 0; i < in.size(); i++)
        in[i] = (uint8_t)(i % 20);
    WriteWholeFile(dir / "in", in);
    ASSERT_EQ(RunCommand(tool + " encode " + (dir / "in") + " " + (dir / "block"), out), 0) << out;
    Bytes block = ReadWholeFile(dir / "block");
    EXPECT_EQ(block, Encode(in));
    ASSERT_EQ(RunCommand(tool + " decode " + (dir / "block") + " " + (dir / "out") + " 50000", out),
              0)
        << out;
    EXPECT_EQ(ReadWholeFile(dir / "out"), in);
    // Asking for more than the block holds: the bytes it has, and status 1.
    EXPECT_EQ(RunCommand(tool + " decode " + (dir / "block") + " " + (dir / "out") + " 60000", out),
              1);
    EXPECT_EQ(ReadWholeFile(dir / "out"), in);

    WriteWholeFile(dir / "legacy", LegacyEncode(in, true));
    ASSERT_EQ(
        RunCommand(tool + " legacy-decode " + (dir / "legacy") + " " + (dir / "lout") + " 50004",
                   out),
        0)
        << out;
    EXPECT_EQ(ReadWholeFile(dir / "lout"), in);

    EXPECT_EQ(RunCommand(tool + " crc " + (dir / "missing"), out), 1);
    EXPECT_EQ(RunCommand(tool + " decode " + (dir / "block") + " " + (dir / "o") + " -3", out), 1);
    EXPECT_EQ(RunCommand(tool + " encode " + (dir / "in"), out), 2);
}
#endif
