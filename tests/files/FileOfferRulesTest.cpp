/*
 * Checks which names and sizes a file offer may have, how a fallback name is built around part of
 * an id, and how a chunk payload carries an id ahead of its data. Fallback names are passed back
 * through isAcceptable, so the cut made for one rule has to respect the byte limit of the other.
 */
#include "app/files/FileOfferRules.h"

#include <gtest/gtest.h>

#include <regex>

#include "app/files/FileChunk.h"

namespace halvex {
namespace {

TEST(FileOfferRulesTest, SizesAndNames) {
    struct Case {
        std::string name;
        std::int64_t size;
        bool acceptable;
    };
    // Sizes run from 0 to 1073741824 (1 GiB) inclusive. The embedded null needs the explicit
    // length 3, or the string would end after "a". The \xff case is two literals because the b
    // would otherwise be read as a further hex digit.
    std::vector<Case> cases{
        {"a.txt", 0, true},
        {"a.txt", 1073741824, true},
        {"a.txt", 1073741825, false},
        {"a.txt", -1, false},
        {std::string(255, 'x'), 1, true},
        {std::string(256, 'x'), 1, false},
        // 85 three-byte characters are 255 bytes; one more is 258.
        {[] {
             std::string s;
             for (int i = 0; i < 85; ++i)
                 s += "€";
             return s;
         }(),
         1, true},
        {[] {
             std::string s;
             for (int i = 0; i < 86; ++i)
                 s += "€";
             return s;
         }(),
         1, false},
        {"", 1, false},
        {".", 1, false},
        {"..", 1, false},
        {".bashrc", 1, false},
        {"a.", 1, true},
        {"a/b", 1, false},
        {"a\\b", 1, false},
        {"a\tb", 1, false},
        {"a\nb", 1, false},
        {std::string("a\0b", 3), 1, false},
        {"a\u200Bb", 1, false},
        {"a\u0085b", 1, false},
        {"a\xff"
         "b",
         1, false},
        {"relatório final.pdf", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isAcceptable(FileOffer{randomUuid(), c.name, c.size}), c.acceptable);
    }
}

TEST(FileOfferRulesTest, FallbackNames) {
    auto unique = *parseUuid("0a1b2c3d-0000-4000-8000-000000000000");
    struct Case {
        std::string name;
        std::string expected;
    };
    // The first eight digits of the id go before the last extension. A stem is cut to 96
    // characters; an extension of 64 characters stays, while one of 65 is dropped with its dot. In
    // "a." nothing follows the dot, so the whole name is the stem.
    std::vector<Case> cases{
        {"report.pdf", "report 0A1B2C3D.pdf"},
        {"archive.tar.gz", "archive.tar 0A1B2C3D.gz"},
        {"LEIA-ME", "LEIA-ME 0A1B2C3D"},
        {"a.", "a. 0A1B2C3D"},
        {std::string(120, 'x') + ".txt", std::string(96, 'x') + " 0A1B2C3D.txt"},
        {"nota." + std::string(65, 'e'), "nota 0A1B2C3D"},
        {"nota." + std::string(64, 'e'), "nota 0A1B2C3D." + std::string(64, 'e')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fallbackName(c.name, unique), c.expected);
    }
}

TEST(FileOfferRulesTest, FallbackNamesCutWholeCharactersAndStayAcceptable) {
    auto unique = randomUuid();
    std::string precomposed;
    std::string decomposed;
    std::string wide;
    for (int i = 0; i < 100; ++i) {
        precomposed += "é";
        // One visible character made of two code points and three bytes; a cut between them would
        // lose the accent.
        decomposed += "e\u0301";
        wide += "漢";
    }
    for (const auto& stem : {precomposed, decomposed, wide}) {
        auto name = fallbackName(stem + ".txt", unique);
        EXPECT_TRUE(isAcceptable(FileOffer{unique, name, 1})) << name;
        EXPECT_TRUE(std::regex_search(name, std::regex(" [0-9A-F]{8}\\.txt$"))) << name;
    }
    // The 13 bytes are a space, eight digits and ".txt". At three bytes a character, 80 * 3 + 13
    // is 253, and an 81st character would make 256.
    EXPECT_EQ(fallbackName(precomposed + ".txt", unique).size(), 96 * 2 + 13);
    // 96 characters of three bytes would pass 255 bytes: whole characters are dropped, never a part.
    EXPECT_EQ(fallbackName(decomposed + ".txt", unique).size(), 80 * 3 + 13);
    EXPECT_EQ(fallbackName(wide + ".txt", unique).size(), 80 * 3 + 13);
}

TEST(FileOfferRulesTest, ChunkPayloadStartsWithTheUpperCaseId) {
    auto id = randomUuid();
    auto payload = FileChunk::payload(id, 3);
    // 36 bytes of id text and 3 of data.
    ASSERT_EQ(payload.size(), 39u);
    EXPECT_EQ(asText(ByteView(payload).first(36)), uuidText(id));
    payload[36] = 'x';
    auto data = FileChunk::data(payload, id);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->size(), 3u);
    EXPECT_EQ((*data)[0], 'x');
    // With the 36 bytes of id, a full payload is 131072 bytes.
    EXPECT_EQ(FileChunk::largestData, 131036u);

    // The id is matched as exact text, so its lower-case form is refused.
    auto lower = uuidLowerText(id);
    Bytes foreign(lower.begin(), lower.end());
    foreign.push_back('x');
    EXPECT_FALSE(FileChunk::data(foreign, id));
    EXPECT_FALSE(FileChunk::data(ByteView(payload).first(35), id));
    EXPECT_FALSE(FileChunk::data(payload, randomUuid()));
}

}  // namespace
}  // namespace halvex
