// The copy rules of text results, as one table per rule.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "src/text_result.h"

namespace {

// Differs from the zero padding, so bytes a copy left alone can be told from bytes it cleared.
constexpr char kFill = 'x';

// One row of a rule table: the inputs of a copy, the code it must return and whether it may touch
// the buffer.
struct TextCase {
    QzmlReturn code;  // the operation's code
    std::string text;
    // Wide enough for -1 and for unsigned lengths alike; each test casts it to the type its
    // function takes.
    int64_t length;  // as the caller passes it
    QzmlReturn result;
    bool copied;
};

// Builds the whole buffer a case must leave behind. For a copied case the length must lie between
// the text's size and `size`.
std::string expectedBuffer(const TextCase &c, size_t size) {
    std::string b(size, kFill);
    if (c.copied) {
        // The zeros go in first, as the other order would wipe the text. "2.1.0" with length 9 in
        // 12 bytes gives five characters, four zeros and three fill bytes.
        b.replace(0, static_cast<size_t>(c.length), static_cast<size_t>(c.length), '\0');
        b.replace(0, c.text.size(), c.text);
    }
    return b;
}

TEST(TextRules, SignedIdentityTexts) {
    const TextCase cases[] = {
        {QZML_SUCCESS, "2.1.0", 6, QZML_SUCCESS, true},
        {QZML_SUCCESS, "2.1.0", 9, QZML_SUCCESS, true},  // the rest is zeroed
        {QZML_SUCCESS, "2.1.0", 5, QZML_ERROR_INSUFFICIENT_SIZE, false},
        {QZML_SUCCESS, "2.1.0", 0, QZML_ERROR_INSUFFICIENT_SIZE, false},
        {QZML_SUCCESS, "2.1.0", -1, QZML_ERROR_INSUFFICIENT_SIZE, false},
        {QZML_SUCCESS, "", 8, QZML_ERROR_UNKNOWN, false},  // no identity text
        {QZML_ERROR_NOT_SUPPORTED, "2.1.0", 8, QZML_ERROR_NOT_SUPPORTED, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text + " / " + std::to_string(c.length));
        // Longer than the largest length in the table, so a write past the caller's length would
        // show.
        std::string buf(12, kFill);
        EXPECT_EQ(qzml::copyTextSigned(c.code, c.text, buf.data(), static_cast<int32_t>(c.length)), c.result);
        EXPECT_EQ(buf, expectedBuffer(c, buf.size()));
    }
}

// Differs from the signed rule for an empty text: here it succeeds if there is room for the
// terminator, there it is an unknown error.
TEST(TextRules, UnsignedTexts) {
    const TextCase cases[] = {
        {QZML_SUCCESS, "1.2.3", 6, QZML_SUCCESS, true},
        {QZML_SUCCESS, "1.2.3", 10, QZML_SUCCESS, true},
        {QZML_SUCCESS, "1.2.3", 5, QZML_ERROR_INSUFFICIENT_SIZE, false},
        {QZML_SUCCESS, "", 1, QZML_SUCCESS, true},  // an empty text is a result
        {QZML_SUCCESS, "", 4, QZML_SUCCESS, true},
        {QZML_SUCCESS, "", 0, QZML_ERROR_INSUFFICIENT_SIZE, false},
        {QZML_ERROR_NOT_FOUND, "1.2.3", 10, QZML_ERROR_NOT_FOUND, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text + " / " + std::to_string(c.length));
        std::string buf(12, kFill);
        EXPECT_EQ(qzml::copyTextUnsigned(c.code, c.text, buf.data(), static_cast<uint32_t>(c.length)), c.result);
        EXPECT_EQ(buf, expectedBuffer(c, buf.size()));
    }
}

TEST(TextRules, LengthsFromTwoToTheThirtyOneUp) {
    char buf[4] = {kFill, kFill, kFill, kFill};
    // Read as a signed number such a length is negative.
    EXPECT_EQ(qzml::copyTextSigned(QZML_SUCCESS, "2.1.0", buf, static_cast<int32_t>(0x80000000u)),
              QZML_ERROR_INSUFFICIENT_SIZE);
    // The count is needed because `buf` has no terminator.
    EXPECT_EQ(std::string(buf, 4), "xxxx");
}

// The length counts characters, not bytes: three characters and a terminator need 4, although they
// take 16 bytes.
TEST(TextRules, WideTextsCountCharactersOfFourBytes) {
    struct Case {
        QzmlReturn code;
        std::wstring text;
        int32_t length;
        QzmlReturn result;
    } cases[] = {
        {QZML_SUCCESS, L"QZ\u00e9", 4, QZML_SUCCESS},
        {QZML_SUCCESS, L"QZ\u00e9", 3, QZML_ERROR_INSUFFICIENT_SIZE},
        {QZML_SUCCESS, L"", 4, QZML_ERROR_UNKNOWN},
        {QZML_ERROR_DRIVER_ACCESS, L"QZ", 4, QZML_ERROR_DRIVER_ACCESS},
    };
    // Holds on Linux; where wchar_t has two bytes the premise of this test would fail at compile
    // time.
    static_assert(sizeof(wchar_t) == 4);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        wchar_t buf[6];
        std::wmemset(buf, L'x', 6);
        EXPECT_EQ(qzml::copyWideText(c.code, c.text, buf, c.length), c.result);
        std::wstring expected(6, L'x');
        if (c.result == QZML_SUCCESS) {
            // Same order as in expectedBuffer: zeros over the whole length, then the text. Length
            // 4 leaves the last two of six characters filled with 'x'.
            expected.replace(0, static_cast<size_t>(c.length), static_cast<size_t>(c.length), L'\0');
            expected.replace(0, c.text.size(), c.text);
        }
        EXPECT_EQ(std::wstring(buf, 6), expected);
    }
}

// Of the types listed, 4 alone leads to the parent. Types 1 and 3 must be refused before the
// callback runs, even though the parent would answer and the buffer is large enough.
TEST(TextRules, ParentUuidOfAVirtualGpu) {
    const std::string uuid = "aaaaaaaa-0000-0000-0000-000000000005";
    struct Case {
        uint32_t type;
        QzmlReturn parentCode;
        uint32_t length;
        QzmlReturn result;
        bool parentAsked;
    } cases[] = {
        {4, QZML_SUCCESS, 37, QZML_SUCCESS, true},
        {4, QZML_SUCCESS, 36, QZML_ERROR_INSUFFICIENT_SIZE, true},
        {4, QZML_ERROR_UNKNOWN, 40, QZML_ERROR_UNKNOWN, true},  // parent gone
        {1, QZML_SUCCESS, 40, QZML_ERROR_NOT_SUPPORTED, false},
        {3, QZML_SUCCESS, 40, QZML_ERROR_NOT_SUPPORTED, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        std::string buf(40, kFill);
        // Set by the callback, which shows whether the parent was consulted, something the
        // returned code alone cannot tell.
        bool asked = false;
        auto parentKey = [&](QzmlReturn *code) {
            asked = true;
            *code = c.parentCode;
            // A parent that is gone yields an empty text along with its error, and that error must
            // come back unchanged.
            return c.parentCode == QZML_SUCCESS ? uuid : std::string();
        };
        EXPECT_EQ(qzml::copyParentUuid(c.type, parentKey, buf.data(), c.length), c.result);
        EXPECT_EQ(asked, c.parentAsked);
        // With length 37 the buffer holds the 36 characters, one zero and three fill bytes; a
        // failure must leave all 40 bytes filled.
        if (c.result == QZML_SUCCESS)
            EXPECT_EQ(buf, uuid + std::string(c.length - uuid.size(), '\0') + std::string(40 - c.length, kFill));
        else
            EXPECT_EQ(buf, std::string(40, kFill));
    }
}

}  // namespace
