// BLAKE2b at every length against digests Python's hashlib made, BLAKE3
// against its team's published vectors and digests b3sum made, and every new
// engine fed in pieces and windows against the same engine in one call. No
// peer library is needed, so the 32-bit Windows build runs these too.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "blake3_vectors.h"
#include "digest/blake2.h"
#include "digest/blake3.h"
#include "digest/sha256.h"
#include "digest/sha3.h"
#include "digest/sha512.h"
#include "digest_test_support.h"
#include "engine_inputs.h"

namespace kelvask {
namespace {

// The oracles' digests are folded into one SHA-256 each, by our own engine:
// it is checked against OpenSSL and published vectors elsewhere.
std::string sha256Hex(const std::vector<std::uint8_t>& bytes) {
    // Folds a concatenation of digests into one uppercase hex string, so each golden string below
    // stands for every digest made at one length.
    return test::wordsHex(sha256::digest(bytes.data(), bytes.size()));
}

// For each length b2sum -l allows (8 to 512 bits), SHA-256 over the BLAKE2b
// digests of the ramp at every size of test::engineSizes(), one after the other, as
// hashlib.blake2b(data, digest_size=n) gives them.
const char* const blake2bByLength[64] = {
    "2E6465CA205CA07A7534B20C93AA6E161BA771D28E71227726437C03A6F2D449",
    "1F2F7565E9F6E1EADE0B3B5FFA7CFE6E7FC3B293A5C365AF101485B512D1B9AA",
    "0829CD7C202FFBBC55C4A0A33ABFA2DB4409FC9AC8179A72353983D34C4CFFB6",
    "9DB71AAA57E1E65ABDBD4AF1334DE0432BCB0D70D6D1255927AA2C789E4C2C03",
    "D07FF674F5AA76F6BC430DBF03B4905ECB4D68C7BBEB3BE8072AC975018F40F5",
    "7D442BE53E0D63DDB2BE50A79DF06172554A66E636D8ECB8F3D84B6FCA8B43BF",
    "05A89E57C3DD0CF0DD955417478F7045AB3AFCA6399C2A973B54BD37C94A0B64",
    "022E5D7CEC0D1F7E6B32CC6E448B066C0AE3A91A1BDCA419CA77792B3368FE50",
    "9A10B9E216B9369027902D8556859F7DABF83EDDC96134E19C694E35364E49DF",
    "E3B1882B2D05A7C5510639AE8A24C58B24183CB79D2002CA81CDD9FC5DB0894D",
    "CD450DC5F22EC2C80A6FB52FCFB61F319C65E548D4DBF20ABF0D53480E342AB2",
    "44C82F2492003E12D9EE3B65FE6CB9C43CB7633AA7854E0FB4EC5A84D29F9978",
    "35DFB3FF115F7FDBB5DA6ACF22E86CA4EBF908019CD01687DCA2420400AB2369",
    "C45A20F2546848D15C6922323469B930ADDCAF1045BF9B28CF19A4BA2CE596EB",
    "5EE616C94BB0BFB1111BD6D98D063D6BB27A7E50DE7AFDE6160CDBF200DAAF74",
    "4A49A0C63E870306AD4D934CD1D183D8F43FA9A7635BD2A00FCCF8965C005A53",
    "9853C751853154F3F819C2534BDA4744BB925755FAFC5ACC8D4832B8FEEF6BFF",
    "D588E67199A96DED128AF956579201C45319A305D59B3EE7815C26183DB91E76",
    "101645C75BB9E8F11E58C9855AB6B0420502D633536C9917ABB66B32C5B49736",
    "F765B9DBD5C47157EBFAC39C9896883D28ECC799EA6638AD09AE7520C9F9D800",
    "4CF04068CAFB5A7CBF5A80B4AE48CE6F707935DB484BCDC2A814B41B237EEBAF",
    "528D1D97DF1AB81C929531F7EB6EDA0403D68140C9CD0D00F6CB227827B800D9",
    "4584F0D8459D4FCDC7F33518F343CBA6800E59164B064EF76E943E18BD3D1DC4",
    "D2FD813395CEFA8CF94FC5BC2DC864B03E662CCDF4B38D309B861EB10B0F8E76",
    "5519D16809F281C22BDB94E2C428E88F6DC303DD0AB85D8B7FFB3F17EBD50DB4",
    "92D16B4A452F002FEEB88161839074A4D551E0D399507EFC464B12073EDDD643",
    "B23B31B4B118F42A778F4185BA798E122D49BAE9001633C9B2D3812AD758A2EA",
    "E8405271B62CC3081853A4AAE4A11E2B10AFE25A46B5CA2A0BB175383848EF54",
    "17B0FC8304DA7CD9003D1953B98D268451165367443D0B7D8F467F0CEC6984DA",
    "7F6560AA9008A6432843D5832DBF352BE12C87D1272C1DE7832E2E72BD618824",
    "74C53F35349CC5753894443E3614AE73F9C7B367F75CD6EE6AA8D4E9FAA9B3E6",
    "76C33E818E22DA3A1A807E918211C6F215AE0745CA0A66EDE2065508FCA38CB3",
    "3804AC9737EB398BB74E6A8A00988E42ECE37A3F7392FF255C3173A91E0901AF",
    "DAC1EBF46B0FB967B166EB6968DB69F6A99722DB89FBEB8F52E90AC869193A54",
    "DDB70BA26FDBDCD9DC04FA5344BE4D3FFF16671462356FED439BC6564D214427",
    "24012C955B353561B5AA9E98A404126202311CE4C305E8DECA02D6CF8F682D4D",
    "D080DDFFD5C16F2948BD6E040F26E579BC13E3E1E10CCFD7E37A14714E60CE92",
    "7D03333FD549F70C1AA8259D50256EB9B7F57930ED8441FA5655FBBF45B538CA",
    "219FB8211DFB5462D3A7E4923A43EA0F666E8D24953680C41805B22A096CE160",
    "7573B792B9C6E41CA240D8CF9E1A7B8D8FA67A279BCF32241A9A05C4732ED3F5",
    "454B36A32FC5DC7D92E46F9A55C813A0BA08388FD1D5788289E202C1E21CCA5A",
    "DA198D2638A19D5406722F6124C2BE35572AC47FBEC2A63115900C8B8EEC569F",
    "025AC6F6BB3D293E51B61B11C7123B7D025FA2F65D7B8CC24494CB1688DD498C",
    "8860BE675AA8030B0E782A3917024B291043967A74040A7B93ECF128381923D9",
    "31292923ACF6730D3A35D19F7010BCF6A9AC31BFB1855C4CCA94C9CA2A574798",
    "A18EB70C604C4261D29DB161A7257F8E3A27FDED687199AD656DDB0BC0D80C05",
    "539C0961A53E95F8AB0310E0E6DE4018823719F353B4F0FBB0E7A4DF3337A253",
    "72FD4431C56ECA1A2DDFBF237622EB6FB15ADCFC4984480D206B8D35DB912E0F",
    "E1BC7EA04C636C3F37DFEA983D41534926A6D5690B5BF2FCD9502910771C6E8E",
    "190D67B83721D8E384B4301EF4A61796A21A1FB9BE8E4EF9F932729876A7C648",
    "4B2438C4801C534AE2AF425A1391E782CBB4F2BBAB3801910E0F2CB7BEE5666B",
    "867099CB74BB2CB291C26359B7287635680591A7EEC760BFCDC7CAEA2B46C553",
    "3741E6E13DBC48B61C239BAAC95BA93AB48ABAAD68616A51DAE6E780581564EF",
    "11780FDE7471297AB496FC6868CE2BD0368CC82FF8A2F48B03742E6655EAFECD",
    "31D77B5EFCEFA96BB6DEFA7E29FDF84EEAA65381442D66B97B0C013C52DDBBDD",
    "25034ECF7C82A6BE7C8B99A9F519CCB11BD11B87DCF4BE812ADC08C6EDA00C2D",
    "EAC0D4BE395603AD37A85D09631F8F0CEF0757CDE743DE8D02F799AB5F7807B0",
    "3C5A895CFBCFA967421934D510161B1D1D44A9181BE1302FC7CBFA888DE9B816",
    "E20FD50818939D86558BC636450E6C6EF44F27902BEE4964E5867BAA8CE396DF",
    "C7D2D87B3BAA9FC5F6DFBEE465B83449A8D4C65C574BCC93E3ACDDAF00F06EB7",
    "6F052971E8B5009203CA08EE9F5B1EB1927415596D84F71F57951708ED6A6197",
    "F279D8C912EB58F015629B22AA08C7233395C99B59FCDB7394EE06A3FD406D7C",
    "7C1262089655E47C114467489C16401815BE713AF4D42DB323007DD4B0FC80EF",
    "508C23F48B8E393757F9EF3DBE058E0BD80ACD033A7CF9551C35183B258A719A",
};

// The same for BLAKE2s at each of its lengths (8 to 256 bits).
const char* const blake2sByLength[32] = {
    "F16AD31E776FE0DED3E7C7CDA4CA587E7385571A0E70E040707D89CF5BBBBBD3",
    "04863120C06B8BDAF93A04FA928D224CAB170AD53DA3E1E1DBA11676DC156416",
    "E8A9F951C121ECCA0FC20478F1EED10FC88C6388EACBDA9D2E92DA09C3215A90",
    "A78AA8F0FB30B3F55D31B17324575C29FDE7D8AC008C9C1AFD834330117BD267",
    "B7CF6568553C238AF86A799C0535EA9A915BB61A83137099F1E94D5115DA9118",
    "D4F58F59B2BBEDC9701FDF2ADF0EA6BA3AE3C2658548EEB9D823B2FBEAC98762",
    "AD62C0EECCFD4BFB4A52E48190B55614F2D2139DCDE0D048252F7689CC8E74E8",
    "9F7678920ED6D523F18FD4767A32DA429F08997A213563848CB472171B22D1B0",
    "EE21113E7C033C26000296BA27E8B54092156398AB219D6F87EB60422DCF0845",
    "F3FD52BF55E2B4F9FDEB3421D0392EFA677241052B29E41422EB52812B054618",
    "7512057050A8A77D8C3B1E08BF27E37A089538552FE9ABEC9D4F07776627CC99",
    "C20DA7C074F792AEFC015AF6849215903C2B5296ACEA4CCBB7F604AB2AEDC241",
    "7A0E3AEC968E157C93ADFA5BB7C9E600DE0A9D3EC2A3C30B555C38D6D1864DF2",
    "BAD81D54D51FE088151EC402BEC598A66DC801CA1404EB970E35D22C6124D5BE",
    "C7B0EB6A65CA021072CD342D8EB6212E21E615BD1040E81E5A20C50CB5E3B6AB",
    "F5F2FA2C160A90FDDA1FAEFB7CBBAD67CA30DD0204C30AB3FFDB219C3F41EEBA",
    "7BAB0EBE5CAFCDF985CE1872D53D562BFD7E67CFAC72255C42C3CFA89A3DDB6E",
    "CB62296387CEBB84EA61ADACA7A9965D72178B4EEED4052CAC248DD1AD0BCA9D",
    "6DD758609D3A3E2E029CD5328FAA703DFA3F9E83F67A7F4AA35555405325F312",
    "5964813D6A530CBE4676D968AF36EB6F1B2491D16D3CF4EEBA7E0153C5AA5A02",
    "DC9F43A32163BA8D68710E113B5821CBD5C97537E7B80D75B780C9C2852FF3C8",
    "99DD97DB41F827A7D0A26AB014C56E87F11EEE1DF93EA28DC814EFBA1F6625AF",
    "691B62F159824148161B081776AFE7B25AFB1B674B4358F8E05FE57C931FD0FD",
    "3E01538806D57F8228B63B379914108F46C4783EE655345C01A31057D8E5DF54",
    "ED49A4A9C259C5082D5B8EF26F117BBE36ADA23343FEB073E1341DE3806CCB2B",
    "370B58E7EBB7C5D0D6312122C256B86054F979FABBE702861303DEDEFBEE43AC",
    "0BFFE3E8D0B17E1836F71282B7B87001DB5C046054BDC143A98A235DE4A2CB30",
    "36E058F73DB159E7D693B5EEF1197CE590330891699ED9A63DC7CF0C3EE8BEED",
    "05A890ED95AFB62565D07382E02E96751753EE6E7525DBC9799A9A1F0C442D24",
    "083165F4E60D517B069607533E29B89391A8E0BC92E0549B029210B0F01A358D",
    "BB5856BC518C1CB3E5A63259E518CF1DB74E36FA225085B374BC54B194CB0C63",
    "6BDEAA9868A5A7CEBF1FD35F27BE253F2ECBA740435DD13D9674CB312FF35A25",
};

// Every length of both BLAKE2 digests against hashlib's, each length's
// digests of every engine size hashed together.
TEST(Blake2, EveryLengthAgreesWithHashlib) {
    // Each family's variable-length engine, its longest output in bytes and its golden table,
    // which is indexed by output length minus one.
    const struct {
        const char* name;
        DigestOfLength digest;
        std::size_t longest;
        const char* const* goldens;
    } families[] = {
        {"BLAKE2b", blake2b::digest, 64, blake2bByLength},
        {"BLAKE2s", blake2s::digest, 32, blake2sByLength},
    };
    // The 1,116 ramps (1,101 sizes up to 1,100 and 15 more) are built once and reused for all 96
    // lengths.
    std::vector<std::vector<std::uint8_t>> inputs;
    for (std::size_t size : test::engineSizes()) inputs.push_back(test::ramp(size));
    for (const auto& family : families) {
        // Length is in bytes, 1 to 64 for BLAKE2b and 1 to 32 for BLAKE2s; length 1, 8 bits, is
        // checked against goldens[0].
        for (std::size_t length = 1; length <= family.longest; ++length) {
            std::vector<std::uint8_t> all;
            for (const std::vector<std::uint8_t>& input : inputs) {
                std::uint8_t out[64];
                family.digest(input.data(), input.size(), out, length);
                // Digests are appended in engineSizes order, so at length 1 the folded input is
                // 1,116 bytes and at length 64 it is 71,424.
                all.insert(all.end(), out, out + length);
            }
            EXPECT_EQ(sha256Hex(all), family.goldens[length - 1])
                << family.name << ", length " << length;
        }
    }
}

// Each published vector's full 131-byte extended output must match, and digest256 must agree with
// the first 32 bytes of it.
TEST(Blake3, PublishedVectors) {
    for (const test::Blake3Vector& vector : test::blake3Vectors) {
        const std::vector<std::uint8_t> input = test::ramp(vector.inputLength);
        std::uint8_t out[131];
        blake3::digest(input.data(), input.size(), out, sizeof out);
        std::string expected = vector.hex;
        // Upper-cased to compare with toUpperHex's output; the cast to unsigned char keeps toupper
        // defined for bytes above 127.
        for (char& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(test::toUpperHex(out, sizeof out), expected) << "length " << vector.inputLength;
        EXPECT_EQ(test::wordsHex(blake3::digest256(input.data(), input.size())),
                  expected.substr(0, 64));
    }
}

// SHA-256 over b3sum's digests of the ramp at every size of test::engineSizes(), at its
// default length and at -l 200 (four output blocks and part of a fifth).
TEST(Blake3, AgreesWithB3sumAtEverySize) {
    // Each golden string is SHA-256 over b3sum's output of that many bytes for every engine size,
    // in order.
    const struct {
        std::size_t length;
        const char* expected;
    } cases[] = {
        {32, "9EEBF36C31BE6AFAC7E5988FC2F2D051D3C9047FEC49BE51E514C424E4E455A8"},
        {200, "FE08F7CF251FE2244A3F5F79E547F1747F7A3556494F89C8BED0DB790793A682"},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> all;
        for (std::size_t size : test::engineSizes()) {
            const std::vector<std::uint8_t> input = test::ramp(size);
            // out fits the longest case; only the first c.length bytes are written and folded.
            std::uint8_t out[200];
            blake3::digest(input.data(), input.size(), out, c.length);
            all.insert(all.end(), out, out + c.length);
        }
        EXPECT_EQ(sha256Hex(all), c.expected) << "length " << c.length;
    }
}

// An input split into subtrees made apart, in any order, then joined, with
// the rest fed after them: the digest of the whole, for subtrees of one chunk
// to many (through the wide kernels or not) and every kind of rest.
TEST(Blake3, SubtreesMadeApartAndJoinedEqualOneCall) {
    // With BLAKE3's 1,024-byte chunks this is 122,957 bytes; the largest case, four parts of 16
    // chunks plus a rest of 3*16,384+77, needs 114,765.
    const std::vector<std::uint8_t> input = test::randomBytes(120 * blake3::chunkSize + 77, 53);
    // Part sizes of 1, 2, 4 and 16 chunks are all powers of two, the sizes a BLAKE3 subtree takes.
    for (const std::uint64_t chunks : {1u, 2u, 4u, 16u}) {
        for (const std::size_t parts : {1u, 3u, 4u}) {
            const std::size_t partBytes = chunks * blake3::chunkSize;
            // Rests of one byte, one whole chunk, a chunk and a byte, and three parts' worth with
            // or without a partial chunk, so the stream finishes after short and long tails alike.
            for (const std::size_t rest : {std::size_t{1}, std::size_t{1024}, std::size_t{1025},
                                           3 * partBytes, 3 * partBytes + 77}) {
                const std::size_t size = parts * partBytes + rest;
                // Room for up to four parts, each an eight-word chaining value.
                std::uint32_t values[4][8];
                // Made last to first: the order they are made in is free.
                for (std::size_t i = parts; i-- > 0;) {
                    // i*chunks is the part's first chunk index; a BLAKE3 chunk's value depends on
                    // its counter, so the same bytes at another position give another value.
                    blake3::subtreeValue(input.data() + i * partBytes, i * chunks, chunks,
                                         values[i]);
                }
                blake3::Stream stream;
                // Unlike making them, pushing follows input order, each part with its chunk count,
                // before update adds the bytes that come after them.
                for (std::size_t i = 0; i < parts; ++i) stream.pushSubtree(values[i], chunks);
                stream.update(input.data() + parts * partBytes, rest);
                // 40 bytes goes past the 32-byte default, so output beyond the default digest is
                // compared too.
                std::uint8_t joined[40];
                stream.finish(joined, sizeof joined);
                std::uint8_t whole[40];
                blake3::digest(input.data(), size, whole, sizeof whole);
                EXPECT_EQ(test::toUpperHex(joined, sizeof joined),
                          test::toUpperHex(whole, sizeof whole))
                    << chunks << " chunks a part, " << parts << " parts, " << rest << " after";
            }
        }
    }
}

// Piece sizes that start and end pieces inside blocks, on their edges and
// across chunks.
const std::size_t pieceSizes[] = {1, 63, 64, 65, 7, 128, 1000, 1024, 1025, 3, 4096, 129};

// The stream is taken by value, so each call feeds its own copy. Pieces cycle through pieceSizes,
// and the last is cut to what remains: a 70-byte input goes in as 1, 63 and 6 bytes. An empty
// input feeds nothing and finishes the untouched stream.
template <class Stream, class Finish>
std::string fedInPieces(Stream stream, const std::vector<std::uint8_t>& input, Finish finish) {
    std::size_t offset = 0;
    for (std::size_t i = 0; offset < input.size(); ++i) {
        const std::size_t piece =
            std::min(pieceSizes[i % std::size(pieceSizes)], input.size() - offset);
        stream.update(input.data() + offset, piece);
        offset += piece;
    }
    return finish(stream);
}

TEST(Streams, FedInPiecesEqualOneCall) {
    // Sizes sit at or straddle BLAKE2s's 64-byte and BLAKE2b's 128-byte blocks and BLAKE3's
    // 1,024-byte chunks, up to 70,000 bytes, where the twelve-entry piece cycle repeats many
    // times.
    for (std::size_t size : {0u, 1u, 64u, 128u, 129u, 1024u, 1025u, 3073u, 9000u, 70000u}) {
        const std::vector<std::uint8_t> input = test::randomBytes(size, 37);
        // BLAKE2b at four output lengths, since the length is one of its parameters; only the
        // first length bytes of each result are compared.
        for (std::size_t length : {1u, 20u, 32u, 64u}) {
            std::uint8_t whole[64];
            blake2b::digest(input.data(), size, whole, length);
            EXPECT_EQ(fedInPieces(Blake2bStream(length), input,
                                  [length](Blake2bStream& s) {
                                      std::uint8_t out[64];
                                      s.finish(out);
                                      return test::toUpperHex(out, length);
                                  }),
                      test::toUpperHex(whole, length))
                << "BLAKE2b-" << 8 * length << " size " << size;
        }
        // BLAKE2s only at 32 bytes, compared with the one-call digest that returns words.
        EXPECT_EQ(fedInPieces(Blake2sStream(32), input,
                              [](Blake2sStream& s) {
                                  std::uint8_t out[32];
                                  s.finish(out);
                                  return test::toUpperHex(out, 32);
                              }),
                  test::wordsHex(blake2s::digest(input.data(), size)))
            << "BLAKE2s size " << size;
        // 100 bytes spans two of BLAKE3's 64-byte output blocks, so the streamed extended output
        // is checked as well.
        std::uint8_t whole[100];
        blake3::digest(input.data(), size, whole, sizeof whole);
        EXPECT_EQ(fedInPieces(blake3::Stream(), input,
                              [](blake3::Stream& s) {
                                  std::uint8_t out[100];
                                  s.finish(out, sizeof out);
                                  return test::toUpperHex(out, sizeof out);
                              }),
                  test::toUpperHex(whole, sizeof whole))
            << "BLAKE3 size " << size;
    }
}

// The windowed forms, fed whole blocks in windows of several widths, ending
// on a window's edge too (the last block of BLAKE2 and the last chunk of
// BLAKE3 are then in the window, not in the rest).
TEST(Streams, WindowsEqualOneCall) {
    // Each windowed form next to the one-call digest it must equal; blake3's windowed form is
    // compared with its 256-bit digest.
    const struct {
        const char* name;
        const WindowedDigest* windowed;
        DigestFunction digest;
    } cases[] = {
        {"sha224", &sha224::windowed, sha224::digest},
        {"sha512_224", &sha512_224::windowed, sha512_224::digest},
        {"sha512_256", &sha512_256::windowed, sha512_256::digest},
        {"sha3_224", &sha3_224::windowed, sha3_224::digest},
        {"sha3_256", &sha3_256::windowed, sha3_256::digest},
        {"sha3_384", &sha3_384::windowed, sha3_384::digest},
        {"sha3_512", &sha3_512::windowed, sha3_512::digest},
        {"blake2b512", &blake2b::windowed512, blake2b::digest512},
        {"blake2b256", &blake2b::windowed256, blake2b::digest256},
        {"blake2s", &blake2s::windowed, blake2s::digest},
        {"blake3", &blake3::windowed, blake3::digest256},
    };
    const std::vector<std::uint8_t> input = test::randomBytes(20000, 38);
    for (const auto& c : cases) {
        // 0 leaves finish an empty tail; 71 and 72 sit at SHA3-512's 72-byte rate, 144 at
        // SHA3-224's, 128 at the edge of a BLAKE2b block, and 1,024 and 3,072 at BLAKE3 chunk
        // edges.
        for (std::size_t size : {0u, 71u, 72u, 128u, 144u, 1000u, 1024u, 3072u, 20000u}) {
            for (std::size_t blocksPerWindow : {1u, 3u, 7u}) {
                // Windows are whole multiples of the form's blockSize, so feed is only ever given
                // whole blocks.
                const std::size_t window = blocksPerWindow * c.windowed->blockSize;
                DigestContext context;
                c.windowed->begin(context);
                std::size_t offset = 0;
                // Feeds as many full windows as fit; offset never passes size, so the unsigned
                // difference cannot wrap. With 64-byte blocks and three a window, the window is
                // 192: size 1000 feeds five windows (960 bytes) and finish gets 40, while size
                // 3072 feeds sixteen and finish gets none.
                for (; size - offset >= window; offset += window) {
                    c.windowed->feed(context, input.data() + offset, window);
                }
                // finish takes the unfed tail along with the total size of the input.
                EXPECT_EQ(test::wordsHex(c.windowed->finish(context, input.data() + offset,
                                                            size - offset, size)),
                          test::wordsHex(c.digest(input.data(), size)))
                    << c.name << " size " << size << " window " << window;
            }
        }
    }
}

}  // namespace
}  // namespace kelvask
