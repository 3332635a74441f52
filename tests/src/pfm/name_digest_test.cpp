// Every region's counter names, in row order, against digests recorded once from the
// counter lists apart from the generated tables, so that a changed, missing, added or
// reordered name fails and the failure names the region. A second digest covers each
// row's words and id.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/src/pfm/chip_tables.h"

namespace pfm_test {
namespace {

using pfm::PerfCounterDesc;

// FNV-1a, 64 bits.
uint64_t fnv1a64(const std::string &text) {
    // The running hash starts at the FNV offset basis, so empty text returns this value unchanged.
    // The first check in KnownValues expects exactly that.
    uint64_t h = 0xcbf29ce484222325ull;
    // Bytes are read as unsigned char because a plain char may be signed: a byte of 0x80 or more
    // would then widen to 64 bits with its upper bits set, and the digest would depend on the
    // platform.
    for (unsigned char c : text) {
        // The XOR comes before the multiplication, which is what makes this the 1a variant.
        // Swapping the two steps gives FNV-1, and the recorded digests would no longer match. The
        // multiplication wraps modulo 2^64, as the algorithm requires.
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

// The names of a list joined with "\n", and its rows as "first,last,count,id" joined alike.
std::string joinedNames(const std::vector<PerfCounterDesc> &list) {
    std::string out;
    for (const PerfCounterDesc &d : list) {
        // The separator goes in front of a row once there is text before it, so the result does
        // not end in a newline. The recorded digests cover this exact form, and a trailing newline
        // would change them.
        if (!out.empty()) {
            out += '\n';
        }
        out += d.name;
    }
    return out;
}

// Builds the text behind the second digest, one line per descriptor in list order. The name is
// left out, so a renamed counter changes only the names digest, and a counter with other words or
// another id changes only this one.
std::string joinedLayout(const std::vector<PerfCounterDesc> &list) {
    std::string out;
    for (const PerfCounterDesc &d : list) {
        if (!out.empty()) {
            out += '\n';
        }
        // The commas keep neighbouring numbers apart: without them words 1 and 12 would read the
        // same as 11 and 2.
        out += std::to_string(d.firstWord) + "," + std::to_string(d.lastWord) + "," + std::to_string(d.wordCount) +
               "," + std::to_string(d.counterId);
    }
    return out;
}

// Pins down the hash and both joined forms on inputs small enough to follow by hand. If this test
// fails too, a mismatch in the region tests may come from the helpers rather than from the counter
// tables.
TEST(NameDigest, KnownValues) {
    EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ull);
    EXPECT_EQ(fnv1a64("A\nB"), 0xfaedb119a11518b0ull);
    // Fields are set in the order first word, last word, word count, id, name. Row B covers words
    // 1 to 3, three words, with id 9, and so becomes "1,3,3,9".
    const std::vector<PerfCounterDesc> list{{0, 0, 1, 7, "A"}, {1, 3, 3, 9, "B"}};
    EXPECT_EQ(joinedNames(list), "A\nB");
    EXPECT_EQ(joinedLayout(list), "0,0,1,7\n1,3,3,9");
}

// What is recorded for one region: its key, two sizes and two digests. The plain sizes make a
// failure easier to read, since a differing digest says only that something changed, not whether
// rows were added or lost.
struct RegionDigest {
    uint32_t enclosureType;
    uint32_t group;
    // May be smaller than wordsUsed, because a row can span several words: jd1 region {0, 2} has
    // 57 rows over 71 words.
    uint32_t rows;
    uint32_t wordsUsed;  // last word of the last row + 1
    // Lists with the same names share this value even across chips: jd1 region {1, 0} and jd1s
    // region {0, 0} have equal names digests, while their layout digests differ.
    uint64_t names;
    uint64_t layout;
};

// In each chip's table order.
const RegionDigest kJd1[] = {
    {0, 0, 81, 81, 0x0f6e8fbb44bc98d3ull, 0xa95f7172ae60761cull},
    {0, 1, 122, 122, 0x3e83589fdbd8a9a5ull, 0x632f7f4364ea7bbcull},
    {0, 2, 57, 71, 0x475416afe1de2fe6ull, 0xa4301c3780bbf49full},
    {0, 3, 97, 97, 0xd9828f3a0ae1af3eull, 0x09b37ff487ef1fd1ull},
    {0, 4, 81, 121, 0x68095f134f68f97eull, 0x96d61a57f067738eull},
    {0, 5, 52, 71, 0x4e7d9afe7e5c9766ull, 0xbeef102d6b2a0484ull},
    {0, 6, 51, 124, 0x2d95dd685927976dull, 0x8065a7f4e1d008b2ull},
    {0, 7, 46, 126, 0xbad0206dc992a88cull, 0xaea138bff3a906e8ull},
    {1, 0, 60, 60, 0x33d561d534578c83ull, 0xa201e41c0712c107ull},
    {1, 1, 44, 55, 0xb9ac158e584c7238ull, 0xa90dfd14c99f1673ull},
    {1, 2, 51, 63, 0x5a54d0f4b4d27b1full, 0x636c2be1e2c88134ull},
    {1, 3, 37, 61, 0xedf4e172cb4fddc7ull, 0xd38ba754027f2518ull},
    {1, 4, 26, 62, 0x520f013aa6ad788dull, 0x0bbc3e18f1f314d8ull},
    {1, 5, 27, 63, 0x2594979e380cbf1full, 0xb49b5aa2cb160b5cull},
    {2, 0, 122, 122, 0x4304a9478a87ce76ull, 0xb76c1b342dbcab88ull},
    {2, 1, 123, 127, 0x28c784e21cb69627ull, 0x20c4b89836b64eeaull},
    {2, 2, 123, 127, 0xc06dd9fa5d772530ull, 0xf91e6722b32bdc85ull},
    {2, 3, 123, 127, 0x4f12511e5e0aefa5ull, 0xb9c74a604bdffcd2ull},
    {2, 4, 123, 127, 0x88c81b799c26e16eull, 0x5424366d8b4047b7ull},
    {2, 5, 106, 126, 0xfbed3f2c8a9d0f0cull, 0x9addc2e79644d0a9ull},
    {2, 6, 24, 120, 0x6e7bba5182598303ull, 0x37cfb20a4a0ef721ull},
    {2, 7, 96, 96, 0xaa99c13433bbf3adull, 0xd109f850f59030c1ull},
    {2, 8, 80, 120, 0x50836ffd33dc2495ull, 0x644b079ba4156b87ull},
    {2, 9, 70, 126, 0x25826cc6ac50fe00ull, 0xc19124864c027376ull},
    {2, 10, 24, 112, 0x23a033613e9c149full, 0x30667c36a6f6e5d4ull},
    {2, 11, 24, 116, 0x73abcbe8c17cca08ull, 0xe0e9af7d9c7b1383ull},
    {2, 12, 24, 116, 0x38965246e68f73a7ull, 0x2b8cd716442ff741ull},
    {2, 13, 25, 122, 0x2a7f443bf20a15a7ull, 0x62a7e606300919eaull},
    {2, 14, 21, 116, 0xd65519e46d00a57dull, 0x0e89aad63442ce00ull},
    {3, 0, 108, 124, 0x001359e8c87d3a0bull, 0x08f9fe7a13f68185ull},
    {3, 1, 48, 124, 0x5e1378b8a3cbd7baull, 0x09bef58752de608cull},
    {3, 2, 50, 90, 0x3e9dc986b4301a27ull, 0x67b61b435d24c4fdull},
    {3, 3, 30, 94, 0xcd26941696a3b9e0ull, 0xe6b22cb3b80bcf71ull},
    {3, 4, 104, 116, 0x13db5eebf32bec0eull, 0x0dc0d1cb46ce8fc6ull},
    {3, 5, 41, 117, 0x58b93c64494db263ull, 0x9781259cfcdf9b4eull},
    {3, 6, 62, 110, 0x994bca9b06a76e7eull, 0x5b7036618f4143c4ull},
    {3, 7, 25, 113, 0x0269f7d76b5c7299ull, 0xf2cd7b25450412ffull},
    {4, 0, 79, 114, 0x2301613907284952ull, 0xa43b7041e80aae7cull},
    {4, 1, 59, 107, 0xcf254b9458e17a27ull, 0x5321573b1521b7daull},
    {4, 2, 62, 121, 0xf70a63d6b2392fa9ull, 0xf29c6648ed4fc6d1ull},
    {4, 3, 103, 126, 0xaf27a929c8a8fbfbull, 0x71b3de492c9326ecull},
    {4, 4, 61, 124, 0x01865e6eaf226bf2ull, 0xa9e5deb3a1fcedd0ull},
    {4, 5, 102, 109, 0x134e2a0165ae98a1ull, 0x08d6176ab4ff8367ull},
    {4, 6, 42, 113, 0xa57fbdef6a5c3f2dull, 0x1f247908c21feb95ull},
    {5, 0, 126, 126, 0xe82831c609b3c729ull, 0xe5c617ba426068a2ull},
    {5, 1, 96, 96, 0xf6f161adb0385abcull, 0x31b64b5d7f37503bull},
    {5, 2, 103, 113, 0x7a62f1a907a1ff35ull, 0x3615232bf1f506b9ull},
    {5, 3, 58, 94, 0xff410f7263d5bbc4ull, 0x934ec58d2b301cc2ull},
    {5, 4, 120, 120, 0xde7ede7661882768ull, 0x9c54e2f39e2544a1ull},
    {5, 5, 96, 96, 0xa4e79fe2a684bf97ull, 0x0c8f99c7c43cb83eull},
    {5, 6, 112, 112, 0x3bec8e8f5b89e3bcull, 0x0f080a380f53d134ull},
    {5, 7, 105, 105, 0x128a26ace0d02657ull, 0x4623721a5438982eull},
    {6, 0, 127, 127, 0x7361b666811d68a0ull, 0x2f2511171ff8c35bull},
    {6, 1, 118, 118, 0xfa57383ccd959368ull, 0x81c846eabc26dfbfull},
    {6, 2, 72, 112, 0xc56e7bf00f3eee20ull, 0x68da3930edb53362ull},
    {6, 3, 77, 127, 0xfd8f203ca91a4068ull, 0xa57b2e8de050c35cull},
    {6, 4, 65, 127, 0xf0b5508159b31247ull, 0x44528ad5fbaae689ull},
    {6, 5, 55, 119, 0xabffb64f280653dfull, 0x59b9908a42945ddcull},
    {6, 6, 55, 108, 0x8ea0cac3ed4b5df5ull, 0x6701cf83f22c9ad5ull},
    {6, 7, 51, 117, 0x05ee615a5dbc11ceull, 0x2038ab46c91f2c95ull},
    {6, 8, 52, 105, 0xe8cec2e82bbdfd61ull, 0x55228e080b530d16ull},
    {6, 9, 124, 124, 0x26e0a225324bb03full, 0xe645311fb4e56baeull},
    {6, 10, 66, 126, 0xc1c61a8b14e3c118ull, 0x2489901cec0aa5edull},
    {7, 0, 28, 28, 0x93764d0a607c8114ull, 0x5dc65baacacde778ull},
    {7, 1, 30, 30, 0x907086d611fc8f8eull, 0xd4a28949bbdd6ad3ull},
    {7, 2, 27, 27, 0x8f74d5cf7027c6dcull, 0x3b4458f40e6bf8caull},
    {7, 3, 21, 21, 0x536f759798091808ull, 0x8f82527c53eb875dull},
    {8, 0, 30, 30, 0xebb2d00dcb77ee7aull, 0x097f61cf62618a59ull},
    {8, 1, 28, 28, 0xa7d38d6bd528d28aull, 0xcdfb7e05aeb77bb8ull},
    {8, 2, 31, 31, 0x86162fb4868b45f9ull, 0xd2987aeb79b8e4dfull},
    {8, 3, 24, 24, 0x68f225aa3f823845ull, 0x6118ad4ec67864f3ull},
    {8, 4, 21, 21, 0x420502c77d2cbbc6ull, 0xeae2162e1e40d934ull},
    {8, 5, 21, 21, 0xe0b56b404ecc07feull, 0x231b4bc71e082727ull},
    {8, 6, 21, 21, 0xf6c96fd5ff7a96a9ull, 0xe71bdda354cf77a0ull},
    {9, 0, 30, 30, 0x26c0de938f2ec018ull, 0xb54bb3bee1133287ull},
    {9, 1, 31, 31, 0xd6b276bf3323af29ull, 0xfdca159a9074fe05ull},
    {9, 2, 31, 31, 0x601f5ba6dd63dcafull, 0x72eac6f7da34b782ull},
    {9, 3, 30, 30, 0xb0dedd709bb54e5bull, 0xd38b1b3620057bcaull},
    {9, 4, 25, 25, 0x19510b00ed43c103ull, 0xe20313e8cf3d3962ull},
    {9, 5, 28, 28, 0x98c6ecd68c97ff17ull, 0x2757bdd2f73dc875ull},
};

// The types come as 0, 4, 3, 1, 2 here. The tests look each region up by its key, so the order of
// entries affects only the order in which failures are reported.
const RegionDigest kWb2[] = {
    {0, 0, 103, 120, 0xf4c3cf0668f4403bull, 0x17db81e594935364ull},
    {0, 1, 35, 90, 0x0aac8fd051a04bc0ull, 0x4fc49ed893a534efull},
    {0, 2, 21, 81, 0x3a07f5b3f80674bdull, 0x7942204bdb3b512dull},
    {0, 3, 38, 87, 0x25ef4f261ab6963eull, 0x4a0956e2c9d2c359ull},
    {0, 4, 16, 108, 0x57f6726d52d5c0ddull, 0x4606db8f65531a89ull},
    {0, 5, 11, 66, 0xf906a00729478808ull, 0x7742a8d470618111ull},
    {4, 0, 127, 127, 0x550a109f3a92fdebull, 0xff71162cb5ca5c61ull},
    {4, 1, 123, 126, 0x23293e1b504d9b2full, 0xa08caf64f9c3617cull},
    {4, 2, 88, 116, 0xa7906d54ead7331full, 0x6a2aedfc8a617bb9ull},
    {4, 3, 55, 114, 0x72786269025e2b27ull, 0xd43e2150f735045full},
    {4, 4, 76, 120, 0xa3d3a7c3ae96ab2cull, 0xe66917ca2f29c978ull},
    {4, 5, 55, 109, 0xa858d69d3fcc7673ull, 0x77c934012019ba96ull},
    {4, 6, 55, 109, 0x98586f4e5ef2b4e8ull, 0x1e5c781c52d29e9eull},
    {3, 0, 63, 63, 0xc511a2ddcf670f4dull, 0xb6e35a7b05fac54eull},
    {3, 1, 47, 63, 0xed801272dc8488deull, 0xbbeddfe42a553545ull},
    {3, 2, 23, 59, 0x32a7a94e2c7344fdull, 0x53d1bdb71ffe3b8eull},
    {3, 3, 36, 48, 0x0f8b811c3a85be58ull, 0x9efc0c08df273388ull},
    {3, 4, 22, 51, 0x3fa9bbda6a1d253bull, 0x0d777213a460e2f9ull},
    {1, 0, 87, 127, 0xf4ecdef6fa757c56ull, 0x32fabd264e45f104ull},
    {1, 1, 116, 127, 0x331d4bc8abfe379bull, 0x17b9bce75fd7903eull},
    {1, 2, 98, 98, 0x9f52bf5448e92fc6ull, 0xcf3a70237fc7b2afull},
    {1, 3, 127, 127, 0xc87296226d5c87a8ull, 0xef14c157f672b2b8ull},
    {1, 4, 26, 124, 0xe063d03b9d7fb63full, 0xcb29c6ed9cda5aa0ull},
    {2, 0, 127, 127, 0x4527a9100d5cda1bull, 0xe76e93bfddd1b380ull},
    {2, 1, 126, 126, 0x24ee83f1e1e8d2faull, 0x893b4eb6170bc6c7ull},
    {2, 2, 32, 120, 0x553e0ea6b2d1f08dull, 0x6488cd1e7a3cbc27ull},
    {2, 3, 39, 127, 0x6fcbd457e8a7c967ull, 0xcbd314c813ca4d2cull},
};

// Type numbers are particular to a chip: the seven regions of type 6 here have the same names
// digests as the seven of jd1 type 8, but other layout digests.
const RegionDigest kJd1s[] = {
    {0, 0, 60, 60, 0x33d561d534578c83ull, 0x011f0bfcc53ab047ull},
    {0, 1, 44, 55, 0xb9ac158e584c7238ull, 0xbbe51bb6441349d1ull},
    {0, 2, 51, 63, 0x5a54d0f4b4d27b1full, 0x1249bc8b6ba4e52full},
    {0, 3, 37, 61, 0xedf4e172cb4fddc7ull, 0xfbb784d92049e4b2ull},
    {0, 4, 6, 12, 0xc8d485f01b44a800ull, 0xe63b004f89743dcdull},
    {0, 5, 25, 55, 0x8a083381e2d540d0ull, 0x660973d3da814619ull},
    {1, 0, 103, 119, 0x0c82aabec13e5cccull, 0xc54ff546c06d5890ull},
    {1, 1, 121, 127, 0xbf8eb9c706d2a865ull, 0xf7f120f9b5a68e54ull},
    {1, 2, 121, 127, 0x8e69c0f422f1f96cull, 0x4ff90250ba20c36eull},
    {1, 3, 121, 127, 0x4b9ff8fc0a0c1edbull, 0x3939d4262edd0cf9ull},
    {1, 4, 121, 127, 0x2a89f99f022c6f4aull, 0xe872824c40a88e93ull},
    {1, 5, 24, 120, 0x6e7bba5182598303ull, 0x508dab2c006da323ull},
    {1, 6, 96, 96, 0xaa99c13433bbf3adull, 0xc43cfacda1206190ull},
    {1, 7, 24, 24, 0x0b449b6442f1560full, 0xd261494551fa2149ull},
    {1, 8, 56, 96, 0xa1b4eeaae1f3a71dull, 0xfc84c4f069b4db80ull},
    {1, 9, 44, 116, 0xc17be5ffda3c2f83ull, 0x71c669e97db8171aull},
    {1, 10, 23, 118, 0xeb9a517fe5ee8a38ull, 0x1abcd7c947156cc7ull},
    {1, 11, 20, 104, 0x60717d566755d240ull, 0x5bcfccf7a7483957ull},
    {1, 12, 19, 98, 0xd3240a0b8f7a90e6ull, 0x0548896c0cc4a483ull},
    {1, 13, 20, 104, 0xede6bad62fc6a74dull, 0x7d2239ec7cdcc7dbull},
    {2, 0, 96, 110, 0x30735f51f8c7d719ull, 0xb9a510417da25a6aull},
    {2, 1, 88, 122, 0x6bfff14a81a09d7eull, 0x848d3c38a5889498ull},
    {2, 2, 45, 117, 0x314d414043fce8e8ull, 0x905d7c9212788e10ull},
    {2, 3, 40, 114, 0x29bd8e4cf18934dcull, 0x16b8d91f68420fd7ull},
    {2, 4, 40, 116, 0xfa4addd77f5df53aull, 0x35427869968745a4ull},
    {2, 5, 61, 109, 0xc133a6666ed1b048ull, 0x8e7fb5726bb84e7cull},
    {3, 0, 91, 126, 0x67ea44b73346d24bull, 0x508f97d7efcfc1e7ull},
    {3, 1, 96, 117, 0x7b37f30ebe560b6dull, 0x00fe015268ece277ull},
    {3, 2, 62, 121, 0xf70a63d6b2392fa9ull, 0x759d68682bcb42ceull},
    {3, 3, 61, 86, 0xea399b7e55ba497full, 0x02ba9928f7662c14ull},
    {3, 4, 28, 63, 0x388ca52475275db1ull, 0x0641f6777fbef9a7ull},
    {3, 5, 66, 73, 0xc6d3b853ffe363c9ull, 0x6afb9eaef2eebc86ull},
    {3, 6, 54, 125, 0x30168ca76fd72761ull, 0xbd555afa93c2c17eull},
    {4, 0, 125, 125, 0x00fb44b432d7f06full, 0x9ded5244608abba4ull},
    {4, 1, 124, 124, 0xa3672ad1d20408b7ull, 0x6a7331a7f12ed89full},
    {4, 2, 77, 77, 0xb740e1459ba2230aull, 0xaa5bb397d097fd2aull},
    {4, 3, 75, 75, 0x20fa3a9e5ca0f474ull, 0x9d6e85793bb16c78ull},
    {5, 0, 107, 107, 0x4551bdbcfbbd91b6ull, 0x4d778d9d35612314ull},
    {5, 1, 126, 126, 0xa3303b4c3d11a210ull, 0x5603e6d961ee4100ull},
    {5, 2, 112, 112, 0xfdbafe1f8cd79e29ull, 0x74f8525ba5abe605ull},
    {5, 3, 112, 112, 0xb4ee62ec9b51c5fdull, 0x405fab8c09623dd3ull},
    {5, 4, 81, 122, 0x70ebd6fa004f1893ull, 0x09f114071281b1e5ull},
    {5, 5, 51, 104, 0xf143c22e1437c0dbull, 0x006fc5855ebfd459ull},
    {5, 6, 68, 68, 0x91a5b6dd21a26e07ull, 0xe4f144288589a512ull},
    {6, 0, 30, 30, 0xebb2d00dcb77ee7aull, 0x6c16b279b8eda4e3ull},
    {6, 1, 28, 28, 0xa7d38d6bd528d28aull, 0xefc828805200045aull},
    {6, 2, 31, 31, 0x86162fb4868b45f9ull, 0x27040344ec8935b9ull},
    {6, 3, 24, 24, 0x68f225aa3f823845ull, 0x9dce033d130ebb7dull},
    {6, 4, 21, 21, 0x420502c77d2cbbc6ull, 0x7345e88803cf2021ull},
    {6, 5, 21, 21, 0xe0b56b404ecc07feull, 0xdd1fa2b64626d536ull},
    {6, 6, 21, 21, 0xf6c96fd5ff7a96a9ull, 0x3855801c88654277ull},
};

// Test parameter for one chip. The range from begin up to, but not including, end points into the
// constant arrays above, which have static storage, so copies of this struct stay valid for the
// whole run.
struct ChipDigests {
    const ChipTables &(*chip)();
    const RegionDigest *begin;
    const RegionDigest *end;
};

// googletest finds this overload by argument-dependent lookup and uses it to show the parameter.
// Without it the struct would be printed as raw bytes, which here are addresses.
void PrintTo(const ChipDigests &c, std::ostream *os) { *os << c.chip().name; }

class RegionNames : public ::testing::TestWithParam<ChipDigests> {};

// Goes from the recorded entries to the chip's table, so it notices a region that changed or
// vanished but not one that was added; NoOtherRegionHoldsCounters covers that side.
TEST_P(RegionNames, EveryRegionHasItsNamesAndRowsInOrder) {
    const ChipDigests &c = GetParam();
    const ChipTables &t = c.chip();
    for (const RegionDigest *r = c.begin; r != c.end; ++r) {
        // The trace lasts for one pass of the loop and is attached to the failures within it. The
        // checks are EXPECT, not ASSERT, so one bad region does not hide the ones after it.
        SCOPED_TRACE(testing::Message() << t.name << " region (" << r->enclosureType << ", " << r->group << ")");
        const auto &list = t.descList({r->enclosureType, r->group});
        EXPECT_EQ(list.size(), r->rows);
        // back() on an empty vector is undefined, hence the guard. Words count from 0, so a last
        // row ending at word 126 gives 127. Only the last row is looked at, not the highest word
        // of the whole list.
        EXPECT_EQ(list.empty() ? 0u : list.back().lastWord + 1, r->wordsUsed);
        EXPECT_EQ(fnv1a64(joinedNames(list)), r->names) << "names differ";
        EXPECT_EQ(fnv1a64(joinedLayout(list)), r->layout) << "words or ids differ";
    }
}

TEST_P(RegionNames, NoOtherRegionHoldsCounters) {
    const ChipDigests &c = GetParam();
    const ChipTables &t = c.chip();
    size_t found = 0;
    // The bounds cover the recorded keys with room to spare: the highest type is 9 and the highest
    // group 14. A region beyond type 15 or group 63 would not be counted, so larger keys need
    // larger bounds.
    for (uint32_t type = 0; type < 16; ++type) {
        for (uint32_t group = 0; group < 64; ++group) {
            // Most of the 1024 keys have no region, so this relies on descList answering an
            // unknown key with an empty list.
            if (!t.descList({type, group}).empty()) {
                ++found;
            }
        }
    }
    // Only the totals are compared, 27 for wb2. A lost region and an added one would cancel out
    // here, but the lost one then fails its row count in the test above.
    EXPECT_EQ(found, static_cast<size_t>(c.end - c.begin));
}

// The chip's name becomes the suffix of each test name, so the names must differ and, as
// googletest requires, hold only letters, digits and underscores. A new chip needs its own digest
// array and one more entry here.
INSTANTIATE_TEST_SUITE_P(Chips, RegionNames,
                         ::testing::Values(ChipDigests{&jd1Tables, std::begin(kJd1), std::end(kJd1)},
                                           ChipDigests{&wb2Tables, std::begin(kWb2), std::end(kWb2)},
                                           ChipDigests{&jd1sTables, std::begin(kJd1s), std::end(kJd1s)}),
                         [](const testing::TestParamInfo<ChipDigests> &info) { return info.param.chip().name; });

}  // namespace
}  // namespace pfm_test
