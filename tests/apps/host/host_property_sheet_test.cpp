// The host callback and property sheet against a fake effect that hands
// over short-lived records (and scribbles over them afterwards).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "apps/host/console.h"
#include "apps/host/options.h"
#include "apps/host/property_sheet.h"
#include "apps/host/property_text.h"

namespace {

// Registers four properties the way the plug-in does: records, editors and
// choice items on the stack, gone after each request.
class FakeSheetEffect : public TQEffect {
public:
    explicit FakeSheetEffect(HostCallback callback) : TQEffect(callback, 0) {}

    // The order of these calls matters: the sheet keeps registrations in the order they arrive,
    // and one test compares the ids one by one. Id 5 is left out on purpose, although GetProperty
    // answers it, so that the host has to add that property itself.
    void DescribeProperties() override {
        RegisterChoice();
        RegisterRange();
        // The size is in bytes and follows the graph count at this moment: 4 * 2 = 8 with the
        // starting value. A later change of graphs needs an UpdatePropertyInfo request before the
        // sheet has room for more entries.
        RegisterArray(12, "Bands shown", ValueInt32Array, 4 * graphs);
        RegisterArray(10, "Bounds", ValueDoubleArray, 48);
        RegisterPlain(13, "Folder", ValueText, 16, 1);
        RegisterPlain(4, "Readout", ValueText, 32, 0);
        RegisterPlain(2, "Low", ValueDouble, 8, 1);
    }

    // Writes raw bytes to value without knowing how much room there is, so the caller must supply
    // at least the property's current size. For id 12 that size is 4 * graphs, so two graphs write
    // 8 bytes and four write 16.
    int32_t GetProperty(int32_t id, void* value) override {
        ++getPropertyCalls;
        switch (id) {
            case 11: std::memcpy(value, &graphs, 4); return 1;
            case 1: std::memcpy(value, &bands, 4); return 1;
            case 12: std::memcpy(value, bandToView, 4 * static_cast<size_t>(graphs)); return 1;
            case 10: std::memcpy(value, bounds, sizeof bounds); return 1;
            // Returns 0 although the text has been written. The tests still expect "/db" in the
            // sheet, so the host must not drop a text because of this result.
            case 13: std::strcpy(static_cast<char*>(value), folder); return 0;
            case 4: std::strcpy(static_cast<char*>(value), "80.00|120.00"); return 1;
            case 2: std::memcpy(value, &low, 8); return 1;
            case 5: std::memcpy(value, &sharpness, 8); return 1;
            default: return 0;
        }
    }

    // Handles two ids in two different ways, so that both routes back to the host are covered: id
    // 2 changes the wanted value and notifies, id 12 stores it and says nothing. Other ids are
    // ignored. The value arrives as untyped bytes and is therefore copied out rather than cast.
    void PropertyChanged(int32_t id, void* value, int32_t) override {
        if (id == 2) {
            double wanted = 0.0;
            std::memcpy(&wanted, value, 8);
            low = wanted < 10.0 ? 10.0 : wanted;   // clamps, then tells the host
            // This calls back into the host before PropertyChanged has returned, so the host must
            // cope with a notification in the middle of its own change. low is set first because
            // the host reads it during this call.
            hostCallback(this, PropertyValueChanged, 2, 0);
        } else if (id == 12) {
            std::memcpy(bandToView, value, 4 * static_cast<size_t>(graphs));
            // silent on purpose: the host reads back after a change anyway
        }
    }

    int32_t graphs = 2;
    int32_t bands = 16;
    // Sixteen entries is the upper limit for graphs, since both copies for id 12 take 4 * graphs
    // bytes from or to this array. Entries past the second start at zero.
    int32_t bandToView[16] = {0, 1};
    double bounds[6] = {0, 50, -90, 90, 0, 1};
    char folder[16] = "/db";
    double low = 80.0;
    double sharpness = 0.9;
    int32_t choiceValues[3] = {16, 9, 1};
    // Counts every read, including ids that are not known, so a test can prove that the host did
    // not call the effect at all.
    int getPropertyCalls = 0;

private:
    // The editable flag travels as the index argument and the record's address as the integer
    // argument. Overwriting the record straight after the call makes a host that kept the pointer
    // read 0xAB bytes instead of values that happen to look right.
    void Send(PropertyRecord* record) {
        hostCallback(this, AddProperty, record->editable, reinterpret_cast<intptr_t>(record));
        std::memset(record, 0xAB, sizeof *record);   // the record is gone after the call
    }

    void RegisterChoice() {
        ChoiceItem items[3];
        const char* texts[3] = {"16", " 9", " 1"};
        for (int i = 0; i < 3; ++i) {
            std::memset(&items[i], 0, sizeof items[i]);
            std::strcpy(items[i].text, texts[i]);
            // The item holds a pointer to the value, and that value lives in the effect, not on
            // the stack. Because it stays readable after registration, overwriting the items alone
            // would not reveal a host that kept this pointer; a test changes choiceValues for that
            // purpose.
            items[i].value = &choiceValues[i];
        }
        ChoiceEditor editor{EditorChoice, 16, 3, items};
        PropertyRecord record{};
        std::strcpy(record.label, "Num Graphs to view");
        record.editable = 1;
        record.valueType = ValueInt32;
        record.valueSize = 4;
        record.id = 11;
        record.editor = &editor;
        Send(&record);
        // Items and editor are reached through pointers in the record, so Send's overwriting does
        // not touch them. They are spoiled here, after the call, to catch a host that copied only
        // the outer record.
        std::memset(items, 0xCD, sizeof items);
        std::memset(&editor, 0xCD, sizeof editor);
    }

    void RegisterRange() {
        // The initialiser goes by position, and the upper end comes before the lower one: 128.0 is
        // read back as range.largest and 1.0 as range.smallest.
        RangeEditor editor{EditorRange, 32, 1, {0, 0, 0}, 0, 128.0, 1.0};
        PropertyRecord record{};
        std::strcpy(record.label, "Bands");
        record.editable = 1;
        record.valueType = ValueInt32;
        record.valueSize = 4;
        record.id = 1;
        record.editor = &editor;
        Send(&record);
        std::memset(&editor, 0xCD, sizeof editor);
    }

    void RegisterArray(int32_t id, const char* label, int32_t type, int32_t size) {
        ArrayEditor editor{};
        editor.kind = EditorArray;
        editor.hostA = 40;
        editor.hostC = 60;
        PropertyRecord record{};
        std::strcpy(record.label, label);
        record.editable = 1;
        record.valueType = type;
        record.valueSize = size;
        record.id = id;
        record.editor = &editor;
        Send(&record);
    }

    // The record is zeroed and no editor is set, so the host receives a null editor pointer and
    // must accept a property without one.
    void RegisterPlain(int32_t id, const char* label, int32_t type, int32_t size, uint8_t editable) {
        PropertyRecord record{};
        std::strcpy(record.label, label);
        record.editable = editable;
        record.valueType = type;
        record.valueSize = size;
        record.id = id;
        Send(&record);
    }
};

// Calls the same function that the fake effect holds as its callback, so a test can send a single
// request without going through the effect's methods.
int32_t Ask(TQEffect* effect, int32_t code, int32_t a, intptr_t b) { return AnswerHostRequest(effect, code, a, b); }

class HostSheetTest : public ::testing::Test {
protected:
    // The callback receives only an effect, so the host state it works on is set separately
    // through SetCallbackHost. This must happen before any request. The block length and rate are
    // the numbers the stream queries are checked against.
    void SetUp() override {
        host.hostBlockLength = 384;
        host.sampleRateHz = 48000;
        host.gate = &gate;
        SetCallbackHost(&host);
    }
    // The host state is a member of the fixture and dies with it, so the pointer is cleared to
    // keep it from dangling between tests.
    void TearDown() override { SetCallbackHost(nullptr); }

    // Registration and first reading, as the host does after LoadEffect.
    void Describe() {
        // The effect must be set before the sheet is completed, because completing it reads the
        // values through GetProperty.
        host.effect = &effect;
        effect.DescribeProperties();
        CompletePropertySheet(&host);
    }

    template <typename T>
    T ValueOf(int32_t id, size_t index = 0) {
        // A missing property or a value that is too short gives a zero T instead of a failure, so
        // an expected value of zero would prove nothing. The check counts whole elements: index 1
        // of an int32_t needs at least 8 bytes.
        const SheetProperty* property = FindPropertyById(&host.sheet, id);
        T value{};
        if (property != nullptr && (index + 1) * sizeof(T) <= property->value.size())
            std::memcpy(&value, property->value.data() + index * sizeof(T), sizeof(T));
        return value;
    }

    ProcessGate gate;
    HostState host;
    // Declared last, so it is destroyed before the host and the gate.
    FakeSheetEffect effect{AnswerHostRequest};
};

TEST_F(HostSheetTest, StreamAndFormatAnswers) {
    EXPECT_EQ(Ask(&effect, QueryStream, 0, 1), 384);
    EXPECT_EQ(Ask(&effect, QueryStream, 1, 1), 48000);
    // Indexes 0 and 1 are answered from the host state; an index with no answer gives 0.
    EXPECT_EQ(Ask(&effect, QueryStream, 5, 1), 0);
    EXPECT_EQ(Ask(&effect, QuerySampleFormat, 1, 0), 1);
    host.int32Scale = true;
    EXPECT_EQ(Ask(&effect, QuerySampleFormat, 1, 0), 2);
    for (int32_t code : {int32_t{RequestRelayA}, int32_t{RequestRelayB}, int32_t{RequestA}, int32_t{RequestB}, int32_t{999}}) EXPECT_EQ(Ask(&effect, code, 3, 4), 0);
}

TEST_F(HostSheetTest, RegistrationsAreDeepCopiesAndValuesAreRead) {
    Describe();
    // Registration order, then the unregistered sharpness.
    std::vector<int32_t> ids;
    // Id 5 comes last because it is appended after the seven registered ones when the sheet is
    // completed.
    for (const SheetProperty& property : host.sheet.properties) ids.push_back(property.id);
    EXPECT_EQ(ids, (std::vector<int32_t>{11, 1, 12, 10, 13, 4, 2, 5}));

    const SheetProperty* graphs = FindPropertyById(&host.sheet, 11);
    ASSERT_NE(graphs, nullptr);
    EXPECT_EQ(graphs->label, "Num Graphs to view");
    EXPECT_TRUE(graphs->editable);
    EXPECT_EQ(graphs->editorKind, EditorChoice);
    EXPECT_EQ(graphs->choiceHostField, 16);
    ASSERT_EQ(graphs->choices.size(), 3u);
    // The leading blank of the choice text is kept as registered; only the parser is lenient about
    // blanks.
    EXPECT_EQ(graphs->choices[1].text, " 9");
    EXPECT_EQ(graphs->choices[1].value, 9);
    effect.choiceValues[1] = 7;   // copied at registration, not kept as a pointer
    EXPECT_EQ(FindPropertyById(&host.sheet, 11)->choices[1].value, 9);

    const SheetProperty* bands = FindPropertyById(&host.sheet, 1);
    EXPECT_EQ(bands->editorKind, EditorRange);
    EXPECT_EQ(bands->range.smallest, 1.0);
    EXPECT_EQ(bands->range.largest, 128.0);
    EXPECT_EQ(FindPropertyById(&host.sheet, 12)->array.hostC, 60);
    EXPECT_FALSE(FindPropertyById(&host.sheet, 4)->editable);
    EXPECT_FALSE(FindPropertyById(&host.sheet, 5)->registered);

    EXPECT_EQ(ValueOf<int32_t>(11), 2);
    EXPECT_EQ(ValueOf<int32_t>(12, 1), 1);
    EXPECT_EQ(ValueOf<double>(10, 1), 50.0);
    EXPECT_EQ(ValueOf<double>(5), 0.9);
    EXPECT_EQ(FormatPropertyValue(*FindPropertyById(&host.sheet, 13)), "/db");
    EXPECT_EQ(FormatPropertyValue(*FindPropertyById(&host.sheet, 4)), "80.00|120.00");
}

TEST_F(HostSheetTest, NotificationsReadTheValueAgainOnceTheEffectExists) {
    effect.DescribeProperties();   // host.effect not set yet: still inside LoadEffect
    // Registration works without host.effect, but a notification at this stage must not lead to a
    // read. The counter is compared before and after, since a returned value would not show it.
    const int callsBefore = effect.getPropertyCalls;
    Ask(&effect, PropertyValueChanged, 11, 0);
    EXPECT_EQ(effect.getPropertyCalls, callsBefore);

    host.effect = &effect;
    CompletePropertySheet(&host);
    effect.graphs = 1;
    // The stored 2 turns into 1 only if the notification makes the host call GetProperty again.
    Ask(&effect, PropertyValueChanged, 11, 0);
    EXPECT_EQ(ValueOf<int32_t>(11), 1);
    EXPECT_EQ(Ask(&effect, PropertyValueChanged, 42, 0), 1);   // an id the sheet lacks is no harm
}

TEST_F(HostSheetTest, PropertyInfoUpdates) {
    Describe();
    PropertyRecord record{};
    record.id = 12;
    std::strcpy(record.label, "Bands shown, renamed");
    // The index argument selects which single field of the record is taken over; the id in the
    // record selects the property.
    Ask(&effect, UpdatePropertyInfo, PropertyInfoLabel, reinterpret_cast<intptr_t>(&record));
    EXPECT_EQ(FindPropertyById(&host.sheet, 12)->label, "Bands shown, renamed");
    // Both the current and the registered label still name it.
    EXPECT_EQ(FindPropertyByName(&host.sheet, "Bands shown, renamed"), FindPropertyById(&host.sheet, 12));
    EXPECT_EQ(FindPropertyByName(&host.sheet, "Bands shown"), FindPropertyById(&host.sheet, 12));

    std::memset(&record, 0, sizeof record);
    record.id = 11;
    // The zeroed record also carries an empty label, so a host that copied the whole record would
    // lose the label checked below.
    Ask(&effect, UpdatePropertyInfo, PropertyInfoEditable, reinterpret_cast<intptr_t>(&record));
    EXPECT_FALSE(FindPropertyById(&host.sheet, 11)->editable);
    EXPECT_EQ(FindPropertyById(&host.sheet, 11)->label, "Num Graphs to view");   // only the flag changed

    // A new graph count: one band entry per graph, read at once.
    effect.graphs = 4;
    effect.bandToView[2] = 5;
    effect.bandToView[3] = -1;
    std::memset(&record, 0, sizeof record);
    record.id = 12;
    record.valueType = ValueInt32Array;
    // Four graphs at 4 bytes each make 16. The effect's own count was raised first because the
    // request reads the value immediately: the sheet's buffer has to grow from 8 to 16 bytes
    // before GetProperty fills it.
    record.valueSize = 16;
    Ask(&effect, UpdatePropertyInfo, PropertyInfoValueType, reinterpret_cast<intptr_t>(&record));
    const SheetProperty* view = FindPropertyById(&host.sheet, 12);
    EXPECT_EQ(view->valueSize, 16);
    EXPECT_EQ(FormatPropertyValue(*view), "0,1,5,-1");
}

TEST_F(HostSheetTest, ConnectionsAreKeptAndStayInTheirRoom) {
    // The guard bytes directly follow the record, so a host that writes more than a ConnectionInfo
    // changes them.
    struct Guarded {
        ConnectionInfo info;
        uint8_t guard[16];
    };
    Guarded written{};
    written.info.kind = 65;
    written.info.count = 37;
    written.info.count2 = 37;
    std::memset(written.info.room, 0x5A, sizeof written.info.room);
    EXPECT_EQ(Ask(&effect, WriteConnection, 2, reinterpret_cast<intptr_t>(&written.info)), 1);
    std::memset(&written, 0, sizeof written);   // the effect's record is gone

    Guarded read;
    // The fill differs from the 0x5A that was written, which shows whether a byte was left alone
    // or filled from the stored connection.
    std::memset(&read, 0x77, sizeof read);
    EXPECT_EQ(Ask(&effect, ReadConnection, 2, reinterpret_cast<intptr_t>(&read.info)), 1);
    EXPECT_EQ(read.info.kind, 65);
    EXPECT_EQ(read.info.count, 37);
    EXPECT_EQ(read.info.count2, 37);
    // The three header fields come back, but the room keeps its 0x77 even though 0x5A was handed
    // over: the host must not write there.
    for (uint8_t byte : read.info.room) EXPECT_EQ(byte, 0x77);   // the room is the effect's
    for (uint8_t byte : read.guard) EXPECT_EQ(byte, 0x77);

    // Unknown connection: a zero count, so the effect writes its own.
    std::memset(&read, 0x77, sizeof read);
    EXPECT_EQ(Ask(&effect, ReadConnection, 3, reinterpret_cast<intptr_t>(&read.info)), 0);
    EXPECT_EQ(read.info.count, 0);
    // An index the host does not keep is refused with 0, where an accepted write gives 1.
    EXPECT_EQ(Ask(&effect, WriteConnection, 99, reinterpret_cast<intptr_t>(&read.info)), 0);
}

TEST_F(HostSheetTest, StateChangeBracketsNestAndReachTheGate) {
    // An end without a begin must not take the depth to -1, or the next begin would only bring it
    // back to 0 and the gate would count no open bracket.
    EXPECT_EQ(Ask(&effect, EndStateChange, 0, 0), 0);   // nothing open: ignored
    EXPECT_EQ(gate.bracketDepth.load(), 0);
    Ask(&effect, BeginStateChange, 0, 0);
    Ask(&effect, BeginStateChange, 0, 0);
    EXPECT_EQ(gate.bracketDepth.load(), 2);
    Ask(&effect, EndStateChange, 0, 0);
    // The first end closes only the inner bracket; the gate is released when the count returns to
    // 0. The host's own depth has to follow the same count.
    EXPECT_EQ(gate.bracketDepth.load(), 1);
    Ask(&effect, EndStateChange, 0, 0);
    EXPECT_EQ(gate.bracketDepth.load(), 0);
    EXPECT_EQ(host.stateChangeDepth, 0);
}

TEST_F(HostSheetTest, NamesAliasesAndLabels) {
    Describe();
    SheetProperty* graphs = FindPropertyById(&host.sheet, 11);
    EXPECT_EQ(FindPropertyByName(&host.sheet, "graphs"), graphs);
    EXPECT_EQ(FindPropertyByName(&host.sheet, "GRAPHS"), graphs);
    EXPECT_EQ(FindPropertyByName(&host.sheet, "Num Graphs to view"), graphs);
    // Case and outer blanks are ignored, but the whole name must match: the beginning of a label,
    // as in "Num Graphs" below, finds nothing, and neither does an empty name.
    EXPECT_EQ(FindPropertyByName(&host.sheet, "  num graphs TO view "), graphs);
    EXPECT_EQ(FindPropertyByName(&host.sheet, "sharpness"), FindPropertyById(&host.sheet, 5));
    EXPECT_EQ(FindPropertyByName(&host.sheet, "Num Graphs"), nullptr);
    EXPECT_EQ(FindPropertyByName(&host.sheet, ""), nullptr);
    EXPECT_EQ(FindPropertyByName(&host.sheet, "db"), nullptr);   // an alias of a property this effect lacks
    // Both help texts name every alias.
    for (int32_t id = 0; id < 64; ++id) {
        const std::string alias = PropertyAlias(id);
        if (alias.empty()) continue;
        for (const std::string help : {HostHelpText(), ConsoleHelpText()}) {
            bool named = false;
            // An alias counts only between a blank or line break and a comma or full stop, so that
            // a longer word containing it does not pass for it.
            for (const char* before : {" ", "\n"})
                for (const char* after : {",", "."})
                    named = named || help.find(before + alias + after) != std::string::npos;
            EXPECT_TRUE(named) << alias << " in " << help;
        }
    }
}

TEST_F(HostSheetTest, ValuesParsedByRegisteredType) {
    Describe();
    struct Case {
        int32_t id;
        const char* text;
        bool accepted;
        const char* storedAs;   // the value's text once stored (when accepted)
    };
    // Numbers must fit the type: 99999999999 is above the int32_t limit of 2147483647. The range
    // editor does not restrict the parser, as -3 is accepted for a range of 1 to 128, while a
    // choice must match one of its items. Arrays need the exact count, 8 / 4 = 2 entries for id 12
    // and 48 / 8 = 6 for id 10. The long folder has 26 characters against a size of 16 bytes.
    const Case cases[] = {
        {1, "24", true, "24"},          {1, " -3 ", true, "-3"},     {1, "2.5", false, ""},
        {1, "", false, ""},             {1, "99999999999", false, ""},
        {11, "9", true, "9"},           {11, " 9", true, "9"},       {11, "16", true, "16"},
        {11, "5", false, ""},           {11, "nine", false, ""},
        {2, "120.5", true, "120.5"},    {2, "1e3", true, "1000"},    {2, "abc", false, ""},
        {2, "inf", false, ""},          {2, "nan", false, ""},
        {13, "/data/db", true, "/data/db"}, {13, "", true, ""},
        {13, "/much/too/long/for/sixteen", false, ""},
        {12, "0,-1", true, "0,-1"},     {12, " 3 , 4 ", true, "3,4"}, {12, "1", false, ""},
        {12, "1,2,3", false, ""},       {12, "1,x", false, ""},
        {10, "0,100,-90,90,0,1", true, "0,100,-90,90,0,1"},
        {10, "0,100,-90,90,0", false, ""},
    };
    for (const Case& c : cases) {
        const SheetProperty* property = FindPropertyById(&host.sheet, c.id);
        ASSERT_NE(property, nullptr);
        std::vector<uint8_t> bytes;
        std::string error;
        const bool accepted = ParsePropertyValue(*property, c.text, &bytes, &error);
        EXPECT_EQ(accepted, c.accepted) << c.id << " \"" << c.text << "\": " << error;
        if (!accepted) {
            // A refusal has to come with a message.
            EXPECT_FALSE(error.empty());
            continue;
        }
        // The parser may return more bytes than the property's size, so only the first valueSize
        // bytes are formatted. They go into a copy, which leaves the sheet unchanged for the next
        // case.
        ASSERT_GE(bytes.size(), static_cast<size_t>(property->valueSize));
        SheetProperty parsed = *property;
        parsed.value.assign(bytes.begin(), bytes.begin() + property->valueSize);
        EXPECT_EQ(FormatPropertyValue(parsed), c.storedAs) << c.id << " \"" << c.text << "\"";
    }
}

TEST_F(HostSheetTest, ChangesReachTheEffectAndTheStoredValueComesBack) {
    Describe();
    std::vector<uint8_t> bytes;
    std::string error;
    SheetProperty* low = FindPropertyById(&host.sheet, 2);
    ASSERT_TRUE(ParsePropertyValue(*low, "5", &bytes, &error));
    // Follow the 5: it is parsed to 8 bytes, passed to PropertyChanged, raised to 10 there, and
    // read back through the notification. The sheet must show 10, not the number that was sent.
    ChangeProperty(&host, low, &bytes);
    EXPECT_EQ(ValueOf<double>(2), 10.0);   // clamped by the effect, told through the notification

    SheetProperty* view = FindPropertyById(&host.sheet, 12);
    ASSERT_TRUE(ParsePropertyValue(*view, "4,-1", &bytes, &error));
    // The effect sends no notification for id 12, so the sheet can be right only if ChangeProperty
    // reads the value again by itself.
    ChangeProperty(&host, view, &bytes);
    EXPECT_EQ(effect.bandToView[0], 4);
    EXPECT_EQ(FormatPropertyValue(*FindPropertyById(&host.sheet, 12)), "4,-1");   // read back without a notification
}

TEST_F(HostSheetTest, ListingLines) {
    Describe();
    const std::string graphs = FormatPropertyLine(*FindPropertyById(&host.sheet, 11));
    // Only fragments of the line are compared, which leaves its remaining layout free to change.
    // The line itself is printed when a check fails.
    EXPECT_NE(graphs.find("\"Num Graphs to view\" = 2"), std::string::npos) << graphs;
    EXPECT_NE(graphs.find("choice: 16, 9, 1"), std::string::npos) << graphs;
    const std::string readout = FormatPropertyLine(*FindPropertyById(&host.sheet, 4));
    EXPECT_NE(readout.find("read-only"), std::string::npos) << readout;
    const std::string sharpness = FormatPropertyLine(*FindPropertyById(&host.sheet, 5));
    EXPECT_NE(sharpness.find("sharpness"), std::string::npos) << sharpness;
    // It says what it is in place of a label.
    EXPECT_NE(sharpness.find("(not registered; divisor of the score-to-probability step, 0 ... 1: smaller is sharper) = 0.9"),
              std::string::npos)
        << sharpness;
}

}  // namespace
