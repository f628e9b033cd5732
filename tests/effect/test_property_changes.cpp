// Property changes: the value stored after the limits, the requests each
// change sends (brackets, notifications, property info), and silence when the
// host gives the stored value again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/tqwin.h"
#include "tests/effect/effect_fixture.h"

namespace {

using PropertyChangeTest = EffectTest;

// Requests are compared as pairs of code and argument, in the order they were sent. Both brackets
// carry 0 as their argument.
constexpr std::pair<int32_t, int32_t> kBegin{BeginStateChange, 0};
constexpr std::pair<int32_t, int32_t> kEnd{EndStateChange, 0};
std::pair<int32_t, int32_t> Notify(int32_t id) { return {PropertyValueChanged, id}; }

// The rows with "equal" in their name show the values the effect starts with: 2200, 16, 80, 3000
// and 0.9. The two frequencies limit each other with 1 Hz between them: low 5000 is stored as 2999
// under the high 3000, and high 50 as 81 above the low 80. A change to bands, low or high also
// notifies id 4, the text of centre frequencies, and does so before the changed property itself.
TEST_F(PropertyChangeTest, SettingsAreClampedStoredAndReported) {
    const struct {
        const char* name;
        int32_t id;
        bool isDouble;
        double value;
        double stored;
        Requests requests;
    } cases[] = {
        {"block size equal", 0, false, 2200, 2200, {}},
        {"block size below the tail", 0, false, 100, 574, {kBegin, Notify(0), kEnd}},
        {"block size negative", 0, false, -5, 574, {kBegin, Notify(0), kEnd}},
        {"block size", 0, false, 4096, 4096, {kBegin, Notify(0), kEnd}},
        {"block size 100000000", 0, false, 100000000, 1048576, {kBegin, Notify(0), kEnd}},
        {"bands equal", 1, false, 16, 16, {}},
        {"bands 0", 1, false, 0, 1, {kBegin, Notify(4), Notify(1), {UpdatePropertyInfo, 1}, kEnd}},
        {"bands 500", 1, false, 500, 128, {kBegin, Notify(4), Notify(1), {UpdatePropertyInfo, 1}, kEnd}},
        {"low equal", 2, true, 80.0, 80.0, {}},
        {"low 5", 2, true, 5.0, 10.0, {kBegin, Notify(4), Notify(2), kEnd}},
        {"low 5000", 2, true, 5000.0, 2999.0, {kBegin, Notify(4), Notify(2), kEnd}},
        {"high equal", 3, true, 3000.0, 3000.0, {}},
        {"high 100000", 3, true, 100000.0, 22050.0, {kBegin, Notify(4), Notify(3), kEnd}},
        {"high 50", 3, true, 50.0, 81.0, {kBegin, Notify(4), Notify(3), kEnd}},
        {"sharpness equal", 5, true, 0.9, 0.9, {}},
        {"sharpness 1.5", 5, true, 1.5, 1.0, {kBegin, Notify(5), kEnd}},
        {"sharpness -0.2", 5, true, -0.2, 0.0, {kBegin, Notify(5), kEnd}},
        {"cue selection off", 15, false, 0, 0, {}},
        {"cue selection on", 15, false, 1, 1, {kBegin, Notify(15), kEnd}},
        {"cue selection any other value is on", 15, false, -7, 1, {kBegin, Notify(15), kEnd}},
        {"track off", 16, true, 0.0, 0.0, {}},
        {"track half a second", 16, true, 0.5, 0.5, {kBegin, Notify(16), kEnd}},
        {"track below 0 is off", 16, true, -2.0, 0.0, {kBegin, Notify(16), kEnd}},
        {"track beyond an hour", 16, true, 1e9, 3600.0, {kBegin, Notify(16), kEnd}},
        {"graph style waterfall", 17, false, 0, 0, {}},
        // Only the drawing changes: no bracket.
        {"graph style map", 17, false, 1, 1, {Notify(17)}},
        {"graph style any other value is map", 17, false, 9, 1, {Notify(17)}},
        {"model database", 19, false, 0, 0, {}},
        {"model trained (no model file: the setting holds)", 19, false, 1, 1, {kBegin, Notify(19), kEnd}},
        {"model any other value is trained", 19, false, 3, 1, {kBegin, Notify(19), kEnd}},
    };
    // A row relies on the starting values from Make(), not on the row before it. "high 50" gives
    // 81 only because low is back at 80 after the row that moved it to 2999.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlugIn& p = Make();
        // A mark that a reset to 0 would wipe out. Without it, a frame that was dropped and one
        // that was left alone could both read 0.
        PlugInInspector::MutableAnalysis(p).frames.frameFill = 99;
        // Drops the requests sent while the effect was made, so that only those of the change are
        // compared.
        host.Clear();
        if (c.isDouble)
            ChangeDouble(c.id, c.value);
        else
            ChangeInt(c.id, static_cast<int32_t>(c.value));
        EXPECT_EQ(host.CodesAndArgs(), c.requests);
        // The table holds its values as double, so an integer read is converted to double for the
        // comparison.
        EXPECT_EQ(c.isDouble ? ReadDouble(c.id) : ReadInt(c.id), c.stored);
        // Only a new frame length drops the partly collected frame.
        EXPECT_EQ(p.AnalysisState().frames.frameFill, c.id == 0 && !c.requests.empty() ? 0 : 99);
        // The frame buffer has to follow the stored length, not the requested one: a request of
        // 100 gives a buffer length of 574.
        if (c.id == 0) {
            EXPECT_EQ(p.AnalysisState().frames.frameBufferLength, static_cast<int32_t>(c.stored));
        }
        // Here too the limited value counts: a request of 0 leaves one filter band and 500 leaves
        // 128.
        if (c.id == 1) {
            EXPECT_EQ(p.AnalysisState().filterbank.filterBandCount, static_cast<int32_t>(c.stored));
        }
    }
}

// The stored 574 differs from the 100 the host sends again, so the second call counts as a change
// even though it stores 574 once more. Comparing after the limit would make the second call
// silent.
TEST_F(PropertyChangeTest, TheHostValueIsComparedBeforeTheLimit) {
    PlugIn& p = Make();
    host.Clear();
    ChangeInt(0, 100);
    // Set between the two calls, so the 0 read below can only come from the second one.
    PlugInInspector::MutableAnalysis(p).frames.frameFill = 7;
    ChangeInt(0, 100);
    EXPECT_EQ(p.AnalysisSettingsInUse().frameLength, 574);
    EXPECT_EQ(p.AnalysisState().frames.frameFill, 0);
    EXPECT_EQ(host.CodesAndArgs(), (Requests{kBegin, Notify(0), kEnd, kBegin, Notify(0), kEnd}));
}

// Goes from 16 bands to 2 while four graphs are shown, so that one graph points at a band that no
// longer exists.
TEST_F(PropertyChangeTest, BandCountRebuildsTheFilterbankAndRelabelsTheBandProperty) {
    PlugIn& p = Make();
    // Four graphs give four entries, 0 to 3. Only the last one lies above the coming band count of
    // 2.
    ChangeInt(11, 4);
    ASSERT_EQ(std::vector<int32_t>(p.DisplaySettings().bandToView, p.DisplaySettings().bandToView + 4), (std::vector<int32_t>{0, 1, 2, 3}));
    // Leaves a trace in a filter's memory. If the old filters were kept, or rebuilt without being
    // cleared, the 3.0 would still be there after the change.
    PlugInInspector::MutableAnalysis(p).filterbank.bandFilters[0].gammatoneLeft.delays[0][0] = 3.0;
    host.Clear();

    // Notify(12) joins the usual requests because an entry of property 12 had to be moved; the
    // rows for id 1 in the table test above have none.
    ChangeInt(1, 2);
    EXPECT_EQ(host.CodesAndArgs(),
              (Requests{kBegin, Notify(4), Notify(1), Notify(12), {UpdatePropertyInfo, 1}, kEnd}));
    // Entries are limited to the new band count: 3 becomes 2, while 0, 1 and 2 stay. Band numbers
    // here start at 1, since 0 is broadband, so 2 is the last band and not one past it.
    EXPECT_EQ(std::vector<int32_t>(p.DisplaySettings().bandToView, p.DisplaySettings().bandToView + 4), (std::vector<int32_t>{0, 1, 2, 2}));
    ASSERT_EQ(p.AnalysisState().filterbank.filterBandCount, 2);
    EXPECT_NEAR(p.AnalysisState().filterbank.centreFreqs[0], 80.00, 0.005);
    // The centres divide the frequency range by the band count, starting at the low limit. The
    // second of 2 bands therefore falls where the ninth of 16 does with the same limits, at 769.75
    // Hz.
    EXPECT_NEAR(p.AnalysisState().filterbank.centreFreqs[1], 769.75, 0.005);
    EXPECT_EQ(p.AnalysisState().filterbank.bandFilters[0].gammatoneLeft.delays[0][0], 0.0);  // new filters start from rest
    // One history more than there are bands: 2 + 1.
    ASSERT_EQ(p.AnalysisState().histories.historyCount, 3);

    PropertyRecord expected;
    // The records are compared as raw bytes, so padding and the unused rest of the label must be
    // zero as well.
    std::memset(&expected, 0, sizeof expected);
    expected.id = 12;
    std::strcpy(expected.label, "Index Band to view [1-2], 0 - Broadband");
    // The fifth of the six requests checked above. Its argument is 1, but the record it carries
    // names property 12.
    const RecordedRequest& info = host.requests[4];
    EXPECT_EQ(info.record, std::vector<unsigned char>(reinterpret_cast<unsigned char*>(&expected),
                                                      reinterpret_cast<unsigned char*>(&expected + 1)));

    host.Clear();
    // The label has to show the stored count, 128, and not the 500 asked for.
    ChangeInt(1, 500);
    ASSERT_EQ(host.All(UpdatePropertyInfo).size(), 1u);
    EXPECT_STREQ(host.All(UpdatePropertyInfo)[0]->Property().label, "Index Band to view [1-128], 0 - Broadband");
}

// At 100 Hz the plug-in starts with its high limit at half the rate (the
// low one dragged under it, as a rate change drags it: PlugInTest); a
// request above half the rate is limited to it and drags nothing more.
TEST_F(PropertyChangeTest, AtALowRateTheHighFrequencyStartsAndStaysWithinHalfTheRate) {
    // Must be set before Make(), because the starting frequencies are already limited to half the
    // rate when the effect is made.
    host.sampleRate = 100;
    PlugIn& p = Make();
    EXPECT_EQ(p.AnalysisSettingsInUse().highFrequencyHz, 50.0);
    // The starting 80 Hz would lie above the new high limit, so it ends 1 Hz below it: 50 - 1 =
    // 49.
    EXPECT_EQ(p.AnalysisSettingsInUse().lowFrequencyHz, 49.0);
    host.Clear();
    // 2999 differs from the stored 50, so the bracket and both notifications go out although
    // neither frequency moves.
    ChangeDouble(3, 2999.0);
    EXPECT_EQ(p.AnalysisSettingsInUse().highFrequencyHz, 50.0);
    EXPECT_EQ(p.AnalysisSettingsInUse().lowFrequencyHz, 49.0);
    EXPECT_EQ(host.CodesAndArgs(), (Requests{kBegin, Notify(4), Notify(3), kEnd}));
}

TEST_F(PropertyChangeTest, BandToViewIsClampedWrittenBackAndReportedOnce) {
    PlugIn& p = Make();
    // The number of graphs decides how many entries PropertyChanged takes from the host's array,
    // here three.
    ChangeInt(11, 3);
    host.Clear();

    // The range runs from -1 to the band count of 16: -5 becomes -1, 99 becomes 16, and 2 passes
    // unchanged.
    int32_t values[3] = {-5, 99, 2};
    // The limited entries are written into the host's own array, so the caller must pass memory
    // that can be written.
    p.PropertyChanged(12, values, 0);
    EXPECT_EQ(std::vector<int32_t>(values, values + 3), (std::vector<int32_t>{-1, 16, 2}));
    EXPECT_EQ(std::vector<int32_t>(p.DisplaySettings().bandToView, p.DisplaySettings().bandToView + 3), (std::vector<int32_t>{-1, 16, 2}));
    // One notification covers the whole array, without a bracket, as for the graph style: only the
    // display is affected.
    EXPECT_EQ(host.CodesAndArgs(), (Requests{Notify(12)}));

    // Equal after the limit: written back, nothing reported.
    host.Clear();
    // Here the comparison comes after the limit, unlike for the block size: -40 and 1000 become
    // the stored -1 and 16, so nothing counts as changed.
    int32_t again[3] = {-40, 1000, 2};
    p.PropertyChanged(12, again, 0);
    EXPECT_EQ(std::vector<int32_t>(again, again + 3), (std::vector<int32_t>{-1, 16, 2}));
    EXPECT_TRUE(host.requests.empty());
}

TEST_F(PropertyChangeTest, ReadOnlyAndUnknownIdsChangeNothing) {
    PlugIn& p = Make();
    host.Clear();
    char text[1024] = "E:/elsewhere";
    // Ids 4, 14 and 18 can be read but not set. The others are no properties at all, and
    // GetProperty writes nothing for them either.
    for (int32_t id : {4, 7, 8, 9, 14, 18, 20, -1}) p.PropertyChanged(id, text, 0);
    // A null value is ignored for each id from 0 to 20, those that can be set included.
    for (int32_t id = 0; id < 21; ++id) p.PropertyChanged(id, nullptr, 0);
    int32_t style = 0;
    p.PropertyChanged(17, &style, 0);   // the style it has
    EXPECT_TRUE(host.requests.empty());
    EXPECT_EQ(p.AnalysisSettingsInUse().frameLength, 2200);
    EXPECT_EQ(ReadText(13), databaseFolder.string());
}

// The trained model is read from Models/ beside the host the first time it
// is chosen; the broadband column is the model's from then on.
TEST_F(PropertyChangeTest, TheTrainedModelIsReadWhenFirstChosen) {
    // Gives the effect a database to work with, so the trained model is a real choice between two
    // sources.
    WriteDatabase(1, 37);
    // The model file is in place before the effect is made. That lets the count of 0 below prove
    // that the file is left alone until property 19 asks for it.
    std::filesystem::create_directories(root / "host" / "Models");
    std::filesystem::copy_file(std::string(TAVMIR_BUILD_DIR) + "/Models/tavmir-model.tvm",
                               root / "host" / "Models" / "tavmir-model.tvm");
    PlugIn& p = Make();
    EXPECT_FALSE(TrainedModelInUse(&p.AnalysisState()));
    EXPECT_EQ(p.AnalysisState().trained.model.positionCount, 0) << "nothing read before it is chosen";
    host.Clear();
    ChangeInt(19, 1);
    EXPECT_EQ(host.CodesAndArgs(), (Requests{kBegin, Notify(19), kEnd}));
    EXPECT_TRUE(TrainedModelInUse(&p.AnalysisState()));
    // Going back to the database changes which source is used but does not unload the model.
    ChangeInt(19, 0);
    EXPECT_FALSE(TrainedModelInUse(&p.AnalysisState()));
    EXPECT_GT(p.AnalysisState().trained.model.positionCount, 0) << "kept for the next choice";
}

// All steps run on one effect, so each starts from the database, status and position count the
// previous one left. Changing their order changes what they expect.
TEST_F(PropertyChangeTest, DatabaseSwitchBracketsReportsAndUpdatesThePositionConnection) {
    WriteDatabase(0, 5);
    PlugIn& p = Make();
    ASSERT_EQ(p.DatabaseIndex(), 0);
    // Written only after the effect was made, so a switch has to look for the file at that moment.
    WriteDatabase(2, 7);
    // A successful switch also notifies id 4; a failed one does not. Both report the index and the
    // status, then ask the host for connection 2.
    const Requests loaded = {kBegin, Notify(4), Notify(6), Notify(14), {ReadConnection, 2}};
    const Requests failed = {kBegin, Notify(6), Notify(14), {ReadConnection, 2}};
    // Takes the list by value, so loaded and failed stay as they are for the next row. The write,
    // if there is one, comes before the closing bracket.
    const auto with = [](Requests requests, bool write) {
        if (write) requests.push_back({WriteConnection, 2});
        requests.push_back(kEnd);
        return requests;
    };
    // The connection is written only when the host's count differs from the position count: 5
    // against 7 writes, 5 against 5 does not. A failed switch keeps the old index and its 5
    // positions, and compares with those, so the host's 0 is corrected to 5. In the last row index
    // 0 is already in use, so nothing runs and the status of the earlier failure stays.
    const struct {
        const char* name;
        int32_t index;
        int32_t hostCount;  // what the host holds for connection 2
        Requests requests;
        int32_t dbIndex;
        const char* status;
        int32_t positions;
    } steps[] = {
        {"to CIAIR, host count differs", 2, 5, with(loaded, true), 2, "Data Base opened!", 7},
        {"the same again", 2, 7, {}, 2, "Data Base opened!", 7},
        {"back to MIT, host count equal", 0, 5, with(loaded, false), 0, "Data Base opened!", 5},
        {"missing CIPIC", 1, 5, with(failed, false), 0, "Data Base not found!", 5},
        {"out of range", 3, 5, with(failed, false), 0, "Data Base not found!", 5},
        {"negative", -1, 0, with(failed, true), 0, "Data Base not found!", 5},
        {"MIT once more", 0, 5, {}, 0, "Data Base not found!", 5},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        host.Clear();
        host.connectionCount = s.hostCount;
        ChangeInt(6, s.index);
        EXPECT_EQ(host.CodesAndArgs(), s.requests);
        EXPECT_EQ(ReadInt(6), s.dbIndex);
        EXPECT_EQ(ReadText(14), s.status);
        EXPECT_EQ(p.AnalysisState().database.positionCount, s.positions);
        // The request to read goes out with a record of zeros, compared with its padding included.
        for (const RecordedRequest* read : host.All(ReadConnection)) {
            ConnectionInfo blank;
            std::memset(&blank, 0, sizeof blank);
            EXPECT_EQ(read->record, std::vector<unsigned char>(reinterpret_cast<unsigned char*>(&blank),
                                                              reinterpret_cast<unsigned char*>(&blank + 1)));
        }
        for (const RecordedRequest* write : host.All(WriteConnection)) {
            // Both counts in the connection must carry the position count.
            EXPECT_EQ(write->Connection().count, s.positions);
            EXPECT_EQ(write->Connection().count2, s.positions);
        }
    }
}

TEST_F(PropertyChangeTest, DatabaseFolderIsReportedAndUsedByTheNextSwitch) {
    PlugIn& p = Make();
    // No database file was written for this test, so the effect starts without one, and the index
    // is -1.
    ASSERT_EQ(p.DatabaseIndex(), -1);
    const std::filesystem::path other = root / "other sets";
    std::filesystem::create_directories(other);
    WriteFeatureDatabaseFile(other / "SetupTavmir_CIPIC.dat", 3, 11);

    // A folder is stored as typed. A path to a .dat file is cut back to its folder with the "/"
    // kept, and that file need not exist: only the CIPIC one is written here. The last row names
    // another file in the same folder, so it gives the text already stored and the host hears
    // nothing.
    const struct {
        std::string typed, stored;
        bool told;
    } folders[] = {
        {other.string(), other.string(), true},
        {(other / "SetupTavmir_MIT.dat").string(), other.string() + "/", true},
        // The stored text again (a host echoing the notified value back).
        {other.string() + "/", other.string() + "/", false},
        {(other / "SetupTavmir_CIAIR.dat").string(), other.string() + "/", false},
    };
    for (const auto& f : folders) {
        SCOPED_TRACE(f.typed);
        host.Clear();
        // PropertyChanged takes a pointer to memory that can be written, so the text is copied and
        // given its terminator.
        std::vector<char> text(f.typed.begin(), f.typed.end());
        text.push_back('\0');
        p.PropertyChanged(13, text.data(), 0);
        EXPECT_EQ(host.CodesAndArgs(), f.told ? Requests{Notify(13)} : Requests{});
        EXPECT_EQ(ReadText(13), f.stored);
    }
    host.connectionCount = 0;
    // Setting the folder loads nothing by itself; the switch to CIPIC is what reads the file
    // there.
    ChangeInt(6, 1);
    EXPECT_EQ(ReadInt(6), 1);
    EXPECT_EQ(ReadText(14), "Data Base opened!");
    EXPECT_EQ(p.AnalysisState().database.positionCount, 11);
    // The position histories must be resized along with the database, or their rows would not
    // match its 11 positions.
    EXPECT_EQ(p.AnalysisState().histories.positionRows, 11);
}

// A database file the reader rejects: the status text is the usual one,
// the debugger output gives the reader's reason.
TEST_F(PropertyChangeTest, RejectedDatabaseGivesTheReaderReasonOnTheDebugOutput) {
    PlugIn& p = Make();
    const std::filesystem::path folder = root / "rejected";
    std::filesystem::create_directories(folder);
    // Only one position, which is below the minimum of 2, so the file opens but is rejected.
    WriteFeatureDatabaseFile(folder / "SetupTavmir_CIPIC.dat", 3, 1);
    const std::string text = folder.string();
    p.PropertyChanged(13, const_cast<char*>(text.c_str()), 0);
    std::string heard;
    // The callback captures nothing; the string reaches it through the second argument.
    TqSetDebugOutput([](const char* line, void* into) { *static_cast<std::string*>(into) += line; }, &heard);
    // CIPIC is there but rejected, CIAIR is missing. Both give the same status text, so only the
    // debug output tells them apart.
    ChangeInt(6, 1);
    ChangeInt(6, 2);
    // Removed before heard goes out of scope, since the output holds its address.
    TqSetDebugOutput(nullptr, nullptr);
    EXPECT_EQ(ReadText(14), "Data Base not found!");
    EXPECT_NE(heard.find("SetupTavmir_CIPIC.dat\" not used: fewer than 2 positions\n"), std::string::npos) << heard;
    EXPECT_NE(heard.find("SetupTavmir_CIAIR.dat\" not used: the file cannot be opened\n"), std::string::npos)
        << heard;
}

// A host that sets the value again on every notification of it ends.
TEST_F(PropertyChangeTest, EchoingTheNotifiedFolderBackEnds) {
    PlugIn& p = Make();
    int32_t sets = 0;
    host.onRequest = [&](int32_t code, int32_t index) {
        // The count rises only for notifications of property 13, because the earlier conditions
        // are tested first. Past 100 the echo stops, so an endless exchange ends as a failed check
        // and not as a stack overflow.
        if (code != PropertyValueChanged || index != 13 || ++sets > 100) return;
        char text[1024] = {};
        p.GetProperty(13, text);
        // Runs inside the outer PropertyChanged call. The text just read is the stored one, so
        // this inner call finds no change and sends nothing.
        p.PropertyChanged(13, text, 0);
    };
    const std::string folder = (root / "echoed").string();
    p.PropertyChanged(13, const_cast<char*>(folder.c_str()), 0);
    // The callback refers to locals of this test and must not outlive them.
    host.onRequest = nullptr;
    EXPECT_EQ(sets, 1);
}

// Graph bounds from a host buffer at any address (a sanitizer build
// catches a misaligned read).
TEST_F(PropertyChangeTest, GraphBoundsAreReadFromAnUnalignedHostBuffer) {
    PlugIn& p = Make();
    const double bounds[6] = {0.0, 40.0, -60.0, 60.0, 0.0, 1.0};
    // The buffer itself is aligned to 8, so one byte further on is certainly misaligned for a
    // double. The extra byte makes room for the shift.
    alignas(8) unsigned char buffer[sizeof bounds + 1];
    std::memcpy(buffer + 1, bounds, sizeof bounds);
    p.PropertyChanged(10, buffer + 1, 0);
    EXPECT_EQ(p.DisplaySettings().graphBounds[1], 40.0);
    EXPECT_EQ(p.DisplaySettings().graphBounds[2], -60.0);
    // A limited value goes back to the same unaligned place.
    const double tooWide[6] = {0.0, 40.0, -120.0, 60.0, 0.0, 1.0};
    // Only the third value is out of range: -120 is limited to -90.
    std::memcpy(buffer + 1, tooWide, sizeof tooWide);
    p.PropertyChanged(10, buffer + 1, 0);
    // Copied out first, because reading a double straight from buffer + 1 would itself be a
    // misaligned access.
    double back[6];
    std::memcpy(back, buffer + 1, sizeof back);
    EXPECT_EQ(back[2], -90.0);
}

TEST_F(PropertyChangeTest, DatabaseFolderTextIsReadNoFurtherThanItsRegisteredSize) {
    PlugIn& p = Make();
    // The registered 260 bytes, all text and no terminator (a sanitizer
    // build catches any read past them).
    std::vector<char> text(260, 'a');
    p.PropertyChanged(13, text.data(), 0);
    // One of the 260 bytes is kept for the terminator, which leaves 259 characters.
    EXPECT_EQ(ReadText(13), std::string(259, 'a'));
}

}  // namespace
