/*
 * Console lines arrive in RunCommand, and a setting goes through ApplySetting, which parses the
 * text, hands the bytes to ChangeProperty and then reads the sheet again to see what the effect
 * kept. Calls that the effect must not get during Process are made inside a bracket of the process
 * gate. A console stop leaves its bracket open and records that in `holding`, until a start or
 * FinishRun closes it. FinishRun stops the audio side before the effect, then saves the last
 * picture and posts the quit message, while `finishing` turns later requests away.
 */
#include "apps/host/host_commands.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "apps/common/output_file.h"
#include "apps/common/tool_support.h"
#include "apps/host/property_text.h"

namespace {

// Bounds the wait for the graphs; when it runs out, the picture is still saved, with a warning.
constexpr DWORD kPaintWaitMs = 10000;

// Text values are quoted and the others are left bare, so a text reads "Name" = "abc" and a number
// reads "Level" = 3.
std::string ValueLine(const SheetProperty& property) {
    const std::string value = FormatPropertyValue(property);
    return "\"" + property.label + "\" = " + (property.valueType == ValueText ? "\"" + value + "\"" : value);
}

// What the JACK client did with its buffers: every one it passed by
// unprocessed falls inside a state change or a stream change.
void ReportJackBuffers(const HostApp* app) {
    // The gate counts the buffers it turned away and, among them, those inside a bracket. With 10
    // turned away, 8 of them inside brackets, and 3 more skipped for a stream change, the line
    // says 13 passed by: 8 inside, 3 while the stream changed, 2 outside both.
    const JackRunner& jack = app->jack;
    const int64_t passedByInGate = jack.gate.skippedBuffers.load();
    const int64_t insideBrackets = jack.gate.skippedInsideBrackets;
    const int64_t streamChange = jack.skippedForStreamChange.load();
    char text[256];
    std::snprintf(text, sizeof text,
                  "%lld buffers processed, %lld passed by: %lld inside %lld state changes, %lld while the stream "
                  "changed, %lld outside both",
                  static_cast<long long>(jack.processedBuffers.load()),
                  static_cast<long long>(passedByInGate + streamChange), static_cast<long long>(insideBrackets),
                  static_cast<long long>(jack.gate.bracketsClosed), static_cast<long long>(streamChange),
                  static_cast<long long>(passedByInGate - insideBrackets));
    JackDebugLine(app, text);
}

// Property ids of the database choice, its folder and its status.
constexpr int32_t kDatabaseId = 6;
constexpr int32_t kDatabaseDirId = 13;
constexpr int32_t kDatabaseInfoId = 14;

// A value shorter than four bytes reads as 0, and bytes after the fourth are ignored. The copy
// avoids reading an int through a byte pointer that may be misaligned.
int32_t Int32Value(const std::vector<uint8_t>& bytes) {
    int32_t value = 0;
    if (bytes.size() >= sizeof value) std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

// Falls back to the bare number when no choice carries the value, so a message can still be built.
std::string ChoiceName(const SheetProperty& property, int32_t value) {
    for (const SheetChoice& choice : property.choices)
        if (choice.value == value) return choice.text;
    return std::to_string(value);
}

// A database asked for and not loaded (its file missing or rejected): the
// effect keeps the one it had and only its status says so; the host says
// it once, on stderr.
void ReportDatabaseNotLoaded(HostApp* app, int32_t asked, int32_t before) {
    const SheetProperty* database = FindPropertyById(&app->host.sheet, kDatabaseId);
    // Asking for the database already selected changes nothing, so there is nothing to report.
    if (database == nullptr || asked == before) return;
    // The sheet is read after the change, so this is what the effect holds now. With 0 before and
    // 2 asked, a 2 here means it was taken and a 0 means it was not.
    const int32_t held = Int32Value(database->value);
    if (held == asked) return;
    const SheetProperty* folder = FindPropertyById(&app->host.sheet, kDatabaseDirId);
    const SheetProperty* info = FindPropertyById(&app->host.sheet, kDatabaseInfoId);
    std::string message = QuotedForMessage(database->label, '"') + " " + ChoiceName(*database, asked) + " is not there";
    if (folder != nullptr) message += " (no usable file in " + QuotedForMessage(FormatPropertyValue(*folder), '"') + ")";
    if (info != nullptr)
        message += ": " + QuotedForMessage(info->label, '"') + " reads " + QuotedForMessage(FormatPropertyValue(*info), '"');
    // A negative value means that no database is selected, so there is no name to give.
    message += held >= 0 ? "; " + ChoiceName(*database, held) + " stays in use" : "; no database is in use";
    Warn(message);
}

}  // namespace

// The three refusals come before ChangeProperty, so a false return leaves the property as it was.
// True means the value was handed over, not that it was kept: a limited value or a database not
// loaded gives a warning and still returns true.
bool ApplySetting(HostApp* app, const std::string& name, const std::string& valueText, std::string* error) {
    SheetProperty* property = FindPropertyByName(&app->host.sheet, name);
    if (property == nullptr) {
        *error = "unknown property " + QuotedForMessage(name, '"');
        return false;
    }
    if (!property->editable) {
        *error = "property " + QuotedForMessage(property->label, '"') + " is read-only";
        return false;
    }
    std::vector<uint8_t> bytes;
    std::string reason;
    if (!ParsePropertyValue(*property, valueText, &bytes, &reason)) {
        *error = "bad value " + QuotedForMessage(valueText, '"') + " for " + QuotedForMessage(property->label, '"') +
                 ": " + reason;
        return false;
    }
    // The id and the old value are copied before ChangeProperty can overwrite them; afterwards the
    // property is looked up by id again.
    const int32_t id = property->id;
    const int32_t before = id == kDatabaseId ? Int32Value(property->value) : 0;
    const int32_t askedIndex = id == kDatabaseId ? Int32Value(bytes) : 0;
    // Cut to the property's own size, because the comparison below covers whole vectors and spare
    // parsed bytes would look like a limit. This needs at least valueSize bytes from the parser.
    const std::vector<uint8_t> asked(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(property->valueSize));
    ChangeProperty(&app->host, property, &bytes);
    // A database not taken is no limit: its own line says why.
    if (id == kDatabaseId) {
        ReportDatabaseNotLoaded(app, askedIndex, before);
        return true;
    }
    // The effect limits what it takes: say what was asked and what is used.
    const SheetProperty* stored = FindPropertyById(&app->host.sheet, id);
    if (stored != nullptr && stored->value != asked) {
        // The asked bytes go into a copy of the property, so both values are formatted by the same
        // rules. If 20 was asked and 12 is stored, the line says "20" asked, "12" used.
        SheetProperty askedValue = *stored;
        askedValue.value = asked;
        Warn(QuotedForMessage(stored->label, '"') + ": " + QuotedForMessage(FormatPropertyValue(askedValue), '"') +
             " asked, " + QuotedForMessage(FormatPropertyValue(*stored), '"') + " used (limited)");
    }
    return true;
}

void PrintSheet(const PropertySheet& sheet) {
    for (const SheetProperty& property : sheet.properties) std::printf("%s\n", FormatPropertyLine(property).c_str());
    std::fflush(stdout);
}

bool SaveDialogPicture(HWND dialog, const std::string& path, const std::string& inputPath, std::string* error) {
    RECT client{};
    GetClientRect(dialog, &client);
    // The low word of the parameter is the width and the high word the height, so 800 by 600 is
    // sent as 0x02580320. SendMessageA returns after the dialog has handled it, so the wait below
    // starts with the refreshes already posted.
    SendMessageA(dialog, WM_SIZE, SIZE_RESTORED,
                 MAKELPARAM(static_cast<uint32_t>(client.right), static_cast<uint32_t>(client.bottom)));
    if (!TqWaitForPaints(dialog, kPaintWaitMs)) Warn("the graphs were still painting when the snapshot was taken");
    // The picture goes to writePath and counts as written once CommitOutput succeeds; a failed
    // save must abandon the output instead.
    OutputFile output;
    std::string reason;
    if (!OpenOutput(&output, path, {inputPath}, &reason)) {
        *error = "cannot write snapshot: " + reason;
        return false;
    }
    if (!TqSaveWindowPng(dialog, output.writePath.c_str())) {
        AbandonOutput(&output);
        *error = "cannot write snapshot " + QuotedForMessage(path, '"');
        return false;
    }
    if (!CommitOutput(&output, &reason)) {
        *error = "cannot write snapshot: " + reason;
        return false;
    }
    return true;
}

// The flag pairs each Stop with a Start, so FinishRun can call this after a console stop without
// stopping the effect twice.
void StopEffect(HostApp* app) {
    if (!app->effectRunning) return;
    app->effect->Stop();
    app->effectRunning = false;
}

void FinishRun(HostApp* app) {
    if (app->finishing) return;
    // Set before anything else, so that a second cause of ending, such as the audio finishing
    // after a quit, returns at once.
    app->finishing = true;
    int64_t framesDone = 0;
    int32_t taken = 0;
    // The audio side has to end before the gate is released and the effect stopped, or Process
    // could run after Stop. Each side keeps its own count of frames and snapshots.
    if (app->options.jack) {
        StopJackRunner(&app->jack);
        if (app->jack.unresponsive) {
            Warn(JackServerUnresponsiveText());
            app->exitStatus = kErrorExit;
        }
        framesDone = app->jack.framesPassed.load();
        taken = app->snapshotsTaken;
    } else {
        StopAudioRunner(&app->runner);
        framesDone = app->runner.framesDone.load();
        taken = app->runner.snapshotsTaken.load();
    }
    // Nothing processes any more: a hold from the console may close.
    if (app->holding) GateEndBracket(app->gate);
    app->holding = false;
    StopEffect(app);
    if (app->options.jack) ReportJackBuffers(app);
    const std::vector<double>& times = app->options.snapshotTimesSeconds;
    // Snapshots are counted in list order, so `taken` is also the index of the first one missed.
    // With times 1, 5 and 9, one taken and 192000 frames at 48000 Hz, it reports 5 and 9 as missed
    // after 4.000 s.
    for (size_t i = static_cast<size_t>(taken); i < times.size(); ++i) {
        char text[128];
        std::snprintf(text, sizeof text, "no snapshot at %g s: processing ended after %.3f s", times[i],
                      static_cast<double>(framesDone) / app->host.sampleRateHz);
        Warn(text);
    }
    if (!app->options.snapshotPath.empty() && app->dialog != nullptr) {
        std::string error;
        if (!SaveDialogPicture(app->dialog, app->options.snapshotPath, app->options.inputPath, &error)) {
            Warn(error);
            app->exitStatus = kErrorExit;
        }
    }
    // The quit code stays 0 here; a failure is carried by `exitStatus`.
    PostQuitMessage(0);
}

void RunCommand(HostApp* app, const std::string& line) {
    ConsoleCommand command;
    std::string error;
    if (!ParseConsoleLine(line, &command, &error)) {
        Warn(error);
        return;
    }
    switch (command.kind) {
        case ConsoleCommandKind::Empty:
            return;
        case ConsoleCommandKind::Help:
            std::fputs(ConsoleHelpText(), stdout);
            break;
        case ConsoleCommandKind::List:
            PrintSheet(app->host.sheet);
            break;
        case ConsoleCommandKind::Get: {
            SheetProperty* property = FindPropertyByName(&app->host.sheet, command.name);
            if (property == nullptr) {
                Warn("unknown property " + QuotedForMessage(command.name, '"'));
                return;
            }
            std::printf("%s\n", ValueLine(*property).c_str());
            break;
        }
        case ConsoleCommandKind::Set: {
            if (!ApplySetting(app, command.name, command.value, &error)) {
                Warn(error);
                return;
            }
            // Prints the value as stored, so a limited setting shows what is in use and not what
            // was typed.
            std::printf("%s\n", ValueLine(*FindPropertyByName(&app->host.sheet, command.name)).c_str());
            break;
        }
        case ConsoleCommandKind::Start:
            // Lines queued behind a quit are still run in the same batch, so a later start must
            // not revive the effect after FinishRun.
            if (app->finishing) return;
            if (app->effectRunning) {
                std::printf("already running\n");
                break;
            }
            // Still held: Process stays away from Start.
            app->effect->Start();
            app->effectRunning = true;
            // A bracket is open here only after a console stop; the flag keeps begin and end calls
            // paired.
            if (app->holding) GateEndBracket(app->gate);
            app->holding = false;
            std::printf("started\n");
            break;
        case ConsoleCommandKind::Stop:
            if (app->finishing) return;
            if (!app->effectRunning) {
                std::printf("already stopped\n");
                break;
            }
            // Held until the next start: no Process after Stop.
            GateBeginBracket(app->gate);
            app->holding = true;
            StopEffect(app);
            std::printf("stopped\n");
            break;
        case ConsoleCommandKind::Quit:
            FinishRun(app);
            break;
    }
    std::fflush(stdout);
}

// Works from the latest server values rather than from the message, so several notifications may
// collapse into one change. If the buffer goes from 256 to 512 and back before this runs, the
// values match again and the effect is left alone.
void ApplyStreamChange(HostApp* app) {
    if (app->finishing) return;
    JackRunner* jack = &app->jack;
    const int32_t length = jack->serverBlockLength.load();
    const int32_t rate = jack->serverSampleRateHz.load();
    if (length <= 0 || rate <= 0) return;
    if (length == jack->effectBlockLength.load() && rate == jack->effectSampleRateHz.load()) return;
    GateBeginBracket(&jack->gate);
    if (rate != app->host.sampleRateHz) {
        // The host's own field changes before the effect is told, so a query made from inside the
        // call gets the new rate; the length below is handled alike.
        app->host.sampleRateHz = rate;
        app->effect->SampleRateChanged(rate, 1);
    }
    if (length != app->host.hostBlockLength) {
        app->host.hostBlockLength = length;
        app->effect->BlockLengthChanged(length, 1);
    }
    // Resizes the blocks that OnProcess fills, so it has to stay inside the bracket.
    SetJackEffectStream(jack, length, rate);
    GateEndBracket(&jack->gate);
    ConnectionInfo info{};
    app->effect->DescribeConnection(0, 1, &info);
    JackDebugLine(app, "stream now " + std::to_string(rate) + " Hz, " + std::to_string(length) +
                           "-frame buffers (the effect's channels hold " + std::to_string(info.count) + ")");
}
