// The property table: the registrations the host receives, byte for byte in
// this build's layout, and what GetProperty writes for every id.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/effect/effect_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Copies the value in the machine's own byte order, as the compared records are memory images from
// the same build. The caller must have sized the buffer to hold offset + 4 bytes.
void Put32(Bytes& bytes, size_t offset, int32_t value) { std::memcpy(bytes.data() + offset, &value, 4); }
void PutDouble(Bytes& bytes, size_t offset, double value) { std::memcpy(bytes.data() + offset, &value, 8); }

// The record up to its editor pointer (offset 296), as the host reads it.
Bytes RecordBytes(const std::string& label, uint8_t editable, int32_t type, int32_t size, int32_t id) {
    // Starts from zeros, so the rest of the label field and the padding after the flag at 280 are
    // expected to be zero too. The label must be shorter than 280 bytes, as its length is not
    // checked.
    Bytes bytes(296, 0);
    std::memcpy(bytes.data(), label.data(), label.size());
    bytes[280] = editable;
    Put32(bytes, 284, type);
    Put32(bytes, 288, size);
    Put32(bytes, 292, id);
    return bytes;
}

// Bytes not set here must be zero. The second field is the editor's own size, 32, and the two
// doubles match the limits of the band count, 128 and 1.
Bytes RangeEditorBytes() {
    Bytes bytes(32, 0);
    Put32(bytes, 0, 1);
    Put32(bytes, 4, 32);
    bytes[8] = 1;
    Put32(bytes, 12, 0);
    PutDouble(bytes, 16, 128.0);
    PutDouble(bytes, 24, 1.0);
    return bytes;
}

// As in the range editor, the second field gives the size, here 40. The bytes from 8 to 35 must be
// zero.
Bytes ArrayEditorBytes() {
    Bytes bytes(40, 0);
    Put32(bytes, 0, 6);
    Put32(bytes, 4, 40);
    Put32(bytes, 36, 60);
    return bytes;
}

// Kind, host's 16 and the item count; the item pointer follows.
Bytes ChoiceEditorHead(int32_t items) {
    Bytes bytes(12, 0);
    Put32(bytes, 0, 2);
    // Stays 16 for both pointer widths, although the editor is larger than that with 8-byte
    // pointers.
    Put32(bytes, 4, 16);
    Put32(bytes, 8, items);
    return bytes;
}

// An 8-byte pointer cannot start at 12 and moves to 16, leaving four bytes of padding. A 4-byte
// pointer follows the count directly.
constexpr size_t kChoiceItemsPointerOffset = sizeof(void*) == 8 ? 16 : 12;

// One registration as the host should receive it. The items are filled only for editor kind 2, the
// choice list.
struct Expected {
    int32_t id;
    std::string label;
    uint8_t editable;
    int32_t type, size;
    int32_t editorKind;  // 0 none
    std::vector<std::pair<std::string, int32_t>> items;
};

// The order is that of the registrations and not of the ids. Type and size belong together: 4 is a
// 4-byte integer, 7 an 8-byte double, 8 a text with its buffer size, 12 the integer array and 14
// the six bounds, 6 * 8 = 48 bytes. Property 5 can be read and set but is not registered, so it
// has no row.
const std::vector<Expected> kTable = {
    {12, "Index Band to view: [1-16], 0:Broadband, -1:Pause", 1, 12, 4, 6, {}},
    {11, "Num Graphs to view", 1, 4, 4, 2,
     {{"16", 16}, {"12", 12}, {" 9", 9}, {" 6", 6}, {" 4", 4}, {" 2", 2}, {" 1", 1}}},
    {10, "Graph Bounds (X,Y,Z)", 1, 14, 48, 6, {}},
    {4, "Central Frequency [Hz]", 0, 8, 1024, 0, {}},
    {3, "High Freq for Gammatone filters", 1, 7, 8, 0, {}},
    {2, "Low Freq for Gammatone filters", 1, 7, 8, 0, {}},
    {1, "Bands for Gammatone filters", 1, 4, 4, 1, {}},
    {0, "Block Size", 1, 4, 4, 0, {}},
    {14, "Data Base Info", 0, 8, 512, 0, {}},
    {6, "Data Base", 1, 4, 4, 2, {{"MIT", 0}, {"CIPIC", 1}, {"CIAIR", 2}}},
    {13, "Data Base Dir", 1, 8, 260, 0, {}},
    {15, "Cue Selection", 1, 4, 4, 2, {{"Off", 0}, {"On", 1}}},
    {19, "Localisation Model", 1, 4, 4, 2, {{"Database", 0}, {"Trained", 1}}},
    {16, "Track Time [s]", 1, 7, 8, 0, {}},
    {17, "Graph Style", 1, 4, 4, 2, {{"Waterfall", 0}, {"Map", 1}}},
    {18, "Azimuth", 0, 8, 64, 0, {}},
};

using PropertyTableTest = EffectTest;

TEST_F(PropertyTableTest, EveryRegistrationInOrderByteForByte) {
    PlugIn& p = Make();
    // Making the effect may already have sent requests; only those of the explicit call below are
    // counted.
    host.Clear();
    p.DescribeProperties();
    ASSERT_EQ(host.requests.size(), kTable.size());
    // The address range of the effect object, used below to show that the choice values are
    // members of it.
    const auto* objectBegin = reinterpret_cast<const unsigned char*>(&p);
    const auto* objectEnd = objectBegin + sizeof p;
    for (size_t i = 0; i < kTable.size(); ++i) {
        const Expected& e = kTable[i];
        const RecordedRequest& r = host.requests[i];
        SCOPED_TRACE(e.label);
        EXPECT_EQ(r.code, AddProperty);
        EXPECT_EQ(r.a, e.editable);
        // Must stop the test on a mismatch, because the next line takes the first 296 bytes
        // without another check.
        ASSERT_EQ(r.record.size(), sizeof(PropertyRecord));
        // The comparison ends before the editor pointer, whose value is an address and cannot be
        // known in advance.
        EXPECT_EQ(Bytes(r.record.begin(), r.record.begin() + 296), RecordBytes(e.label, e.editable, e.type, e.size, e.id));
        EXPECT_EQ(r.Property().editor != nullptr, e.editorKind != 0);
        EXPECT_EQ(r.editorKind, e.editorKind);
        if (e.editorKind == 1) {
            EXPECT_EQ(r.editor, RangeEditorBytes());
        }
        if (e.editorKind == 6) {
            EXPECT_EQ(r.editor, ArrayEditorBytes());
        }
        if (e.editorKind == 2) {
            // A shorter editor would make the reads at fixed offsets below run past its end.
            ASSERT_EQ(r.editor.size(), sizeof(ChoiceEditor));
            EXPECT_EQ(Bytes(r.editor.begin(), r.editor.begin() + 12), ChoiceEditorHead(int32_t(e.items.size())));
            void* items = nullptr;
            std::memcpy(&items, r.editor.data() + kChoiceItemsPointerOffset, sizeof items);
            EXPECT_NE(items, nullptr);
            ASSERT_EQ(r.items.size(), e.items.size());
            for (size_t k = 0; k < e.items.size(); ++k) {
                EXPECT_EQ(r.items[k].text, e.items[k].first);
                EXPECT_EQ(r.items[k].value, e.items[k].second);
                // The value lives in the effect and outlasts the call.
                const auto* value = reinterpret_cast<const unsigned char*>(r.items[k].valuePointer);
                // All four bytes of the value have to lie inside the object, not just the first.
                EXPECT_TRUE(value >= objectBegin && value + 4 <= objectEnd);
                EXPECT_EQ(*r.items[k].valuePointer, e.items[k].second);
            }
        }
    }
}

// Property 12 is registered first, so its record is request 0. Four graphs of 4 bytes each give
// the value size of 16. The label differs from the one sent when the band count changes, which has
// no pause entry and other punctuation.
TEST_F(PropertyTableTest, BandToViewRegistrationFollowsBandAndGraphCounts) {
    PlugIn& p = Make();
    ChangeInt(1, 128);
    ChangeInt(11, 4);
    host.Clear();
    p.DescribeProperties();
    ASSERT_FALSE(host.requests.empty());
    const PropertyRecord record = host.requests[0].Property();
    EXPECT_STREQ(record.label, "Index Band to view: [1-128], 0:Broadband, -1:Pause");
    EXPECT_EQ(record.valueSize, 16);
    EXPECT_EQ(record.id, 12);
}

TEST_F(PropertyTableTest, GetPropertyWritesEachValueAndNothingBeyondIt) {
    // Written before the effect is made, so that it starts with database 1 open; the rows for ids
    // 6 and 14 depend on this.
    WriteDatabase(1, 5);
    PlugIn& p = Make();
    ChangeInt(11, 3);
    // Set directly in the panel's state, so the row for id 12 tests only the reading. The -1 shows
    // that a paused graph is returned as it is.
    PlugInInspector::MutableGraphPanel(p).display.bandToView[2] = -1;

    const auto ints = [](std::vector<int32_t> values) {
        Bytes bytes(values.size() * 4);
        std::memcpy(bytes.data(), values.data(), bytes.size());
        return bytes;
    };
    const auto doubles = [](std::vector<double> values) {
        Bytes bytes(values.size() * 8);
        std::memcpy(bytes.data(), values.data(), bytes.size());
        return bytes;
    };
    // The terminator counts as written. The rest of a text property's buffer must stay untouched,
    // so id 14 writes its text and one zero, not 512 bytes.
    const auto textBytes = [](const std::string& s) {
        Bytes bytes(s.begin(), s.end());
        bytes.push_back(0);
        return bytes;
    };
    // The result is not a sign that something was written: ids 13, 14 and 18 write a text and
    // still return 0. Ids with an empty list write nothing and return 0.
    const struct {
        int32_t id;
        Bytes written;
        int32_t result;
    } cases[] = {
        {0, ints({2200}), 1},
        {1, ints({16}), 1},
        {2, doubles({80.0}), 1},
        {3, doubles({3000.0}), 1},
        {5, doubles({0.9}), 1},
        {6, ints({1}), 1},
        {10, doubles({0.0, 50.0, -90.0, 90.0, 0.0, 1.0}), 1},
        {11, ints({3}), 1},
        {12, ints({0, 1, -1}), 1},
        {13, textBytes(databaseFolder.string()), 0},
        {14, textBytes("Data Base opened!"), 0},
        {7, {}, 0},
        {8, {}, 0},
        {9, {}, 0},
        {15, ints({0}), 1},
        {16, doubles({0.0}), 1},
        {17, ints({0}), 1},
        {18, textBytes("none"), 0},
        {19, ints({0}), 1},
        {20, {}, 0},
        {-1, {}, 0},
        {1000, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Longer than the largest registered size, 1024, so that a write past it lands inside the
        // buffer and is seen.
        unsigned char buffer[1100];
        std::memset(buffer, 0xA5, sizeof buffer);
        host.Clear();
        EXPECT_EQ(p.GetProperty(c.id, buffer), c.result);
        EXPECT_EQ(Bytes(buffer, buffer + c.written.size()), c.written);
        for (size_t i = c.written.size(); i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0xA5) << "byte " << i;
        // Reading a property must not send the host a request.
        EXPECT_TRUE(host.requests.empty());
    }
    // Id 0 returns 1 with a buffer, so the 0 here comes from the null pointer alone.
    EXPECT_EQ(p.GetProperty(0, nullptr), 0);
}

TEST_F(PropertyTableTest, CentreFrequencyTextWithTheDefaults) {
    PlugIn& p = Make();
    unsigned char buffer[1100];
    std::memset(buffer, 0xA5, sizeof buffer);
    // Unlike the other texts, this one returns 1.
    EXPECT_EQ(p.GetProperty(4, buffer), 1);
    // One piece per band, with "|" between them and none after the last. The list begins at the
    // low limit of 80 and ends below the high limit of 3000.
    const std::string expected =
        " 80.00 | 128.79 | 185.30 | 250.73 | 326.50 | 414.24 | 515.85 | 633.50 | 769.75 | 927.52 |"
        " 1110.23 | 1321.79 | 1566.79 | 1850.49 | 2179.02 | 2559.46 ";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), expected);
    // This property fills its whole 1024 bytes, with zeros after the text, and touches nothing
    // beyond them.
    for (size_t i = expected.size(); i < 1024; ++i) ASSERT_EQ(buffer[i], 0) << "byte " << i;
    for (size_t i = 1024; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0xA5) << "byte " << i;
}

TEST_F(PropertyTableTest, CentreFrequencyTextStopsBeforeReaching1023Characters) {
    PlugIn& p = Make();
    ChangeInt(1, 128);
    // Raising the high limit as well makes the numbers longer, so that 128 bands cannot fit.
    ChangeDouble(3, 22050.0);
    ASSERT_EQ(p.AnalysisSettingsInUse().bandCount, 128);
    char buffer[1024];
    EXPECT_EQ(p.GetProperty(4, buffer), 1);
    const std::string text(buffer);
    EXPECT_LT(text.size(), 1023u);

    // The text is whole pieces, each followed by "|", up to the first that
    // would have reached 1023 characters.
    std::string rebuilt;
    int32_t kept = 0;
    for (; kept < 128; ++kept) {
        char piece[64];
        std::snprintf(piece, sizeof piece, " %5.2f ", p.AnalysisState().filterbank.centreFreqs[kept]);
        // The 1 counts the "|". From 1014 characters a piece of 7 still fits, 1014 + 7 + 1 = 1022,
        // but a piece of 8 would give 1023 and ends the text.
        if (rebuilt.size() + std::strlen(piece) + 1 >= 1023) break;
        rebuilt += piece;
        rebuilt += "|";
    }
    // These two bounds show that the list was really cut, after a good part of it and before its
    // end.
    EXPECT_GT(kept, 50);
    EXPECT_LT(kept, 128);
    EXPECT_EQ(text, rebuilt);
    // A cut list ends with "|", because the separator is left out only after the last band.
    EXPECT_EQ(text.back(), '|');
}

}  // namespace
