// Published test vectors, run through the algorithm table as the scan does,
// on every path this processor can take.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "core/algorithms/algorithm_table.h"
#include "digest_test_support.h"

namespace kelvask {
namespace {

// One published example: the row's listing suffix, the input bytes, and the digest as the listing
// prints it, in uppercase hex.
struct Vector {
    const char* suffix;
    std::string input;
    const char* hex;
};

const std::string lowercase = "abcdefghijklmnopqrstuvwxyz";
const std::string alphanumeric = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Eight copies of "1234567890" make 80 bytes, built once at static initialization.
const std::string digits80 = [] {
    std::string s;
    for (int i = 0; i < 8; ++i) s += "1234567890";
    return s;
}();
// 56 bytes, plus the 0x80 byte and the 8-byte length, makes 65 bytes, so the padding spills into a
// second 64-byte block.
const std::string twoBlock56 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 112 bytes is the same case for 128-byte blocks (112 + 1 + 16 = 129). The three literals join
// into fourteen 8-letter groups, one of them split as "lmnopq" and "rs".
const std::string twoBlock112 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopq"
    "rs"
    "mnopqrstnopqrstu";

// If a suffix here has no table row, entryFor adds a failure and tests the first row instead.
// CRC-32 of a single zero byte checks that a zero input byte still moves the value away from the
// empty input's 00000000.
const Vector vectors[] = {
    {"crc32", "", "00000000"},
    {"crc32", "123456789", "CBF43926"},
    {"crc32", "abc", "352441C2"},
    {"crc32", std::string(1, '\0'), "D202EF8D"},

    {"md5", "", "D41D8CD98F00B204E9800998ECF8427E"},
    {"md5", "a", "0CC175B9C0F1B6A831C399E269772661"},
    {"md5", "abc", "900150983CD24FB0D6963F7D28E17F72"},
    {"md5", "message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
    {"md5", lowercase, "C3FCD3D76192E4007DFB496CCA67E13B"},
    {"md5", alphanumeric, "D174AB98D277D9F5A5611C2C9F419D9F"},
    {"md5", digits80, "57EDF4A22BE3C955AC49DA2E2107B67A"},

    {"ripemd128", "", "CDF26213A150DC3ECB610F18F6B38B46"},
    {"ripemd128", "a", "86BE7AFA339D0FC7CFC785E72F578D33"},
    {"ripemd128", "abc", "C14A12199C66E4BA84636B0F69144C77"},
    {"ripemd128", "message digest", "9E327B3D6E523062AFC1132D7DF9D1B8"},
    {"ripemd128", lowercase, "FD2AA607F71DC8F510714922B371834E"},
    {"ripemd128", twoBlock56, "A1AA0689D0FAFA2DDC22E88B49133A06"},
    {"ripemd128", alphanumeric, "D1E959EB179C911FAEA4624C60C5C702"},
    {"ripemd128", digits80, "3F45EF194732C2DBB2C4A2C769795FA3"},

    {"ripemd160", "", "9C1185A5C5E9FC54612808977EE8F548B2258D31"},
    {"ripemd160", "a", "0BDC9D2D256B3EE9DAAE347BE6F4DC835A467FFE"},
    {"ripemd160", "abc", "8EB208F7E05D987A9B044A8E98C6B087F15A0BFC"},
    {"ripemd160", "message digest", "5D0689EF49D2FAE572B881B123A85FFA21595F36"},
    {"ripemd160", lowercase, "F71C27109C692C1B56BBDCEB5B9D2865B3708DBC"},
    {"ripemd160", twoBlock56, "12A053384A9C0C88E405A06C27DCF49ADA62EB2B"},
    {"ripemd160", alphanumeric, "B0E20B6E3116640286ED3A87A5713079B21F5189"},
    {"ripemd160", digits80, "9B752E45573D4B39F4DBD3323CAB82BF63326BFB"},

    {"sha160", "", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
    {"sha160", "abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
    {"sha160", twoBlock56, "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},

    {"sha256", "", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
    {"sha256", "abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
    {"sha256", twoBlock56, "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},

    {"sha384", "",
     "38B060A751AC96384CD9327EB1B1E36A21FDB71114BE07434C0CC7BF63F6E1DA274EDEBFE76F65FBD51AD2F14898B"
     "95B"},
    {"sha384", "abc",
     "CB00753F45A35E8BB5A03D699AC65007272C32AB0EDED1631A8B605A43FF5BED8086072BA1E7CC2358BAECA134C82"
     "5A7"},
    {"sha384", twoBlock112,
     "09330C33F71147E83D192FC782CD1B4753111B173B3B05D22FA08086E3B0F712FCC7C71A557E2DB966C3E9FA91746"
     "039"},

    {"sha512", "",
     "CF83E1357EEFB8BDF1542850D66D8007D620E4050B5715DC83F4A921D36CE9CE47D0D13C5D85F2B0FF8318D2877EE"
     "C2F"
     "63B931BD47417A81A538327AF927DA3E"},
    {"sha512", "abc",
     "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A2192992A274FC1A836BA3C23A3FEE"
     "BBD"
     "454D4423643CE80E2A9AC94FA54CA49F"},
    {"sha512", twoBlock112,
     "8E959B75DAE313DA8CF4F72814FC143F8F7779C6EB9F7FA17299AEADB6889018501D289E4900F7E4331B99DEC4B54"
     "33A"
     "C7D329EEB6DD26545E96E55B874BE909"},
};

class DigestVectors : public ::testing::TestWithParam<IsaLevel> {};

TEST_P(DigestVectors, PublishedExamples) {
    KELVASK_FORCE_LEVEL_OR_SKIP(forced, GetParam());
    for (const Vector& v : vectors) {
        const AlgorithmEntry& entry = test::entryFor(v.suffix);
        // Only the first 20 characters of the input go into the message, which keeps the 80-byte
        // and 62-byte inputs short; substr returns the whole of shorter ones.
        EXPECT_EQ(test::hexOf(entry, v.input), v.hex)
            << entry.displayName << " of \"" << v.input.substr(0, 20) << "\"";
    }
}

TEST_P(DigestVectors, EmptyInputWithNullData) {
    KELVASK_FORCE_LEVEL_OR_SKIP(forced, GetParam());
    for (const Vector& v : vectors) {
        if (!v.input.empty()) continue;
        // This passes a null pointer with size zero, so each engine must give the empty-input
        // digest without reading data. Only vectors with an empty input take part, and every
        // suffix above has one.
        EXPECT_EQ(test::hexOf(test::entryFor(v.suffix), nullptr, 0), v.hex) << v.suffix;
    }
}

TEST_P(DigestVectors, OneMillionA) {
    KELVASK_FORCE_LEVEL_OR_SKIP(forced, GetParam());
    // A million bytes is 15625 whole 64-byte blocks, so the padding takes a block of its own. For
    // 128-byte blocks it is 7812 blocks with a 64-byte tail, and the padding fits beside that tail
    // (64 + 1 + 16 = 81).
    const std::string million(1000000, 'a');
    // Each row copies the million-byte string into its own input.
    const Vector expected[] = {
        {"crc32", million, "DC25BFBC"},
        {"md5", million, "7707D6AE4E027C70EEA2A935C2296F21"},
        {"ripemd128", million, "4A7F5723F954EBA1216C9D8F6320431F"},
        {"ripemd160", million, "52783243C1697BDBE16D37F97F68F08325DC1528"},
        {"sha160", million, "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
        {"sha256", million, "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0"},
        {"sha384", million,
         "9D0E1809716474CB086E834E310A4A1CED149E9C00F248527972CEC5704C2A5B07B8B3DC38ECC4EBAE97DDD8"
         "7F3D8985"},
        {"sha512", million,
         "E718483D0CE769644E2E42C7BC15B4638E1F98B13B2044285632A803AFA973EBDE0FF244877EA60A4CB0432C"
         "E577C31BEB009C5C2C49AA2E4EADB217AD8CC09B"},
    };
    for (const Vector& v : expected) {
        EXPECT_EQ(test::hexOf(test::entryFor(v.suffix), v.input), v.hex) << v.suffix;
    }
}

// Nothing of one call may reach the next, whichever engine ran in between
// (an engine's working storage, on the stack, is left as the call left it).
TEST_P(DigestVectors, CallsAreIndependent) {
    KELVASK_FORCE_LEVEL_OR_SKIP(forced, GetParam());
    // 300 bytes spans several blocks for every engine: four 64-byte blocks with 44 over, or two
    // 128-byte blocks with 44 over. That fills an engine's working storage.
    const std::string first(300, 'x');
    const std::string second = "abc";
    for (const AlgorithmEntry& entry : algorithmTable) {
        // The reference digest is taken before any long input has run.
        const std::string alone = test::hexOf(entry, second);
        // The result is dropped; the call only leaves this engine's storage behind.
        test::hexOf(entry, first);
        EXPECT_EQ(test::hexOf(entry, second), alone) << entry.displayName;
        for (const AlgorithmEntry& other : algorithmTable) {
            // Every row, this one included, runs the long input between the two digests of "abc".
            test::hexOf(other, first);
            EXPECT_EQ(test::hexOf(entry, second), alone)
                << entry.displayName << " after " << other.displayName;
        }
    }
}

// One instance per level, named by the level.
INSTANTIATE_TEST_SUITE_P(Paths, DigestVectors, ::testing::ValuesIn(test::allLevels),
                         test::LevelName());

// Every row has published vectors above.
TEST(DigestVectorsTable, EveryAlgorithmIsCovered) {
    for (const AlgorithmEntry& entry : algorithmTable) {
        // entryFor catches a vector with no row; this check catches a row with no vector.
        const bool covered =
            std::any_of(std::begin(vectors), std::end(vectors),
                        [&](const Vector& v) { return test::suffixOf(entry) == v.suffix; });
        EXPECT_TRUE(covered) << entry.listingFileName;
    }
}

}  // namespace
}  // namespace kelvask
