// The tools' one option parser: values, ranges, choices, repeats, rules,
// and the help text the man pages are made from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/common/option_parser.h"

namespace {

// A small tool: every kind of option and every kind of rule.
struct Sample {
    // The callbacks stored in here hold the address of `calls` below, so a Sample must stay where
    // it is once Declare has run; a copy would go on recording into the first one.
    OptionParser parser;
    std::vector<std::string> calls;   // "name=value" in the order applied
};

// Each callback appends to `calls` instead of setting a variable, so a test can see the order and
// the repeats as well as the values.
void Declare(Sample* sample) {
    OptionParser* p = &sample->parser;
    std::vector<std::string>* calls = &sample->calls;
    p->tool = "tavmir-sample";
    p->usageLines = {"[options] INPUT", "--live [options]"};
    p->description = "Does a sample thing.\n";
    p->notes = "Notes after the options.\n";
    AddFlag(p, "--live", "live input", [calls] { calls->push_back("--live"); });
    AddFlag(p, "--fast", "no pacing", [calls] { calls->push_back("--fast"); });
    AddInteger(p, "--bands", "N", "bands", [calls](int64_t v) { calls->push_back("--bands=" + std::to_string(v)); },
               1, 128)
        .defaultText = "16";
    AddNumber(p, "--peak", "DBFS", "peak", [calls](double v) { calls->push_back("--peak=" + std::to_string(v)); },
              -96.0, 0.0, "dBFS");
    // An infinite upper bound changes the wording: the help and the refusal say "at least 0 s"
    // instead of giving a range.
    AddNumber(p, "--start", "S", "start", [calls](double v) { calls->push_back("--start=" + std::to_string(v)); },
              0.0, std::numeric_limits<double>::infinity(), "s");
    AddChoice(p, "--format", "F", "row format", {"csv", "jsonl"},
              [calls](const std::string& v) { calls->push_back("--format=" + v); });
    // The callback states the expected form in *reason and returns false to refuse. The parser
    // puts that text in brackets: bad value for --set: 'graphs' (LABEL=VALUE).
    AddText(p, "--set", "LABEL=VALUE", "a property",
            [calls](const std::string& v, std::string* reason) {
                *reason = "LABEL=VALUE";
                calls->push_back("--set=" + v);
                return v.find('=') != std::string::npos;
            })
        .repeatable = true;
    // This callback accepts whatever it is given, so the refusal of an empty `--name=` comes from
    // needsText and not from here.
    AddText(p, "--name", "NAME", "client name", [calls](const std::string& v, std::string*) {
        calls->push_back("--name=" + v);
        return true;
    }).needsText = "a client name";
    // Builds a description of 364 characters, full of words that begin with '-', so that it must
    // wrap over several lines. The help test then checks that none of those lines starts with such
    // a word.
    std::string rowsHelp = "rows";
    for (int i = 0; i < 12; ++i) rowsHelp += " with --format and -1 as --csv";
    AddText(p, "--csv", "FILE", rowsHelp, [calls](const std::string& v, std::string*) {
        calls->push_back("--csv=" + v);
        return true;
    });
    // In the two needs rules the dependent option comes first: --format needs --csv, not the
    // reverse. In the next rule the first name is the option that loses its meaning.
    OptionNeeds(p, "--format", "--csv");
    OptionNeeds(p, "--name", "--live");
    OptionMeaninglessWith(p, "--fast", "--live");
    // The message follows the order given here, not the command line: `--start 1 --peak -1` is
    // reported as "--peak and --start exclude each other".
    OptionsExclude(p, "--peak", "--start");
}

OptionParse Parse(Sample* sample, const std::vector<std::string>& words, ParsedCommandLine* parsed,
                  std::string* error) {
    // The first entry stands for the program name, as in main. The other pointers borrow from
    // `words`, which outlives the call.
    std::vector<const char*> argv{"tavmir-sample"};
    for (const std::string& word : words) argv.push_back(word.c_str());
    return ParseCommandLine(sample->parser, static_cast<int>(argv.size()), argv.data(), parsed, error);
}

TEST(OptionParser, ValuesAreAppliedInCommandLineOrder) {
    Sample sample;
    Declare(&sample);
    ParsedCommandLine parsed;
    std::string error;
    // Both spellings, `--bands=128` and `--peak -3`, are mixed with operands. Only the first '='
    // splits, so `--set=b=2` yields "b=2"; a value may begin with '-'; a lone "-" is an ordinary
    // value or operand; and after "--" even `--not-an-option` is an operand.
    ASSERT_EQ(Parse(&sample,
                    {"--bands=128", "in.wav", "--set", "a=1", "--peak", "-3", "--set=b=2", "--csv", "-", "--format",
                     "jsonl", "--", "--not-an-option", "-"},
                    &parsed, &error),
              OptionParse::Run)
        << error;
    EXPECT_EQ(sample.calls, (std::vector<std::string>{"--bands=128", "--set=a=1", "--peak=-3.000000", "--set=b=2",
                                                      "--csv=-", "--format=jsonl"}));
    EXPECT_EQ(parsed.operands, (std::vector<std::string>{"in.wav", "--not-an-option", "-"}));
    // --set was used twice but is listed once, at the place of its first use.
    EXPECT_EQ(parsed.given, (std::vector<std::string>{"--bands", "--set", "--peak", "--csv", "--format"}));
    // The bounds themselves are inside.
    EXPECT_EQ(Parse(&sample, {"--peak", "0", "--bands", "1", "x"}, &parsed, &error), OptionParse::Run) << error;
    // Help wins although an unknown option follows it, so a user who asks for help is not sent
    // away with an error.
    EXPECT_EQ(Parse(&sample, {"x", "--help", "--frobnicate"}, &parsed, &error), OptionParse::Help);
    EXPECT_EQ(Parse(&sample, {"-h"}, &parsed, &error), OptionParse::Help);
    EXPECT_EQ(Parse(&sample, {"--version"}, &parsed, &error), OptionParse::Version);
}

TEST(OptionParser, RefusalsNameTheOptionAndWhatWasWrong) {
    struct Case {
        std::vector<std::string> words;
        std::string message;   // the whole line
    };
    // A number that parses but lies outside gets the range message (0, or 1e308 for --peak); text
    // that is no usable number gets "bad value", and so do nan, inf and 99999999999, which does
    // not fit 32 bits. Cases aimed at a value also supply what the option needs, such as --csv
    // with --format xml, so the needs rule cannot answer first. A repeat is refused even with
    // equal values, and a quoted value is cut after 200 characters with its full length added.
    const Case cases[] = {
        {{"--frobnicate"}, "unknown option '--frobnicate' (see --help)"},
        {{"--bands"}, "option --bands needs a value"},
        {{"--fast=1"}, "--fast takes no value"},
        {{"--bands", "many"}, "bad value for --bands: 'many' (a whole number, 1 ... 128)"},
        {{"--bands", "1.5"}, "bad value for --bands: '1.5' (a whole number, 1 ... 128)"},
        {{"--bands", "0"}, "--bands '0' is outside 1 ... 128"},
        {{"--bands", "99999999999"}, "bad value for --bands: '99999999999' (a whole number, 1 ... 128)"},
        {{"--peak", "20"}, "--peak '20' is outside -96 ... 0 dBFS"},
        {{"--peak", "1e308"}, "--peak '1e308' is outside -96 ... 0 dBFS"},
        {{"--peak", "nan"}, "bad value for --peak: 'nan' (-96 ... 0 dBFS)"},
        {{"--peak", "inf"}, "bad value for --peak: 'inf' (-96 ... 0 dBFS)"},
        {{"--start", "-1"}, "bad value for --start: '-1' (at least 0 s)"},
        {{"--format", "xml", "--csv", "a"}, "bad value for --format: 'xml' (csv or jsonl)"},
        {{"--set", "graphs"}, "bad value for --set: 'graphs' (LABEL=VALUE)"},
        {{"--live", "--name="}, "--name needs a client name"},
        {{"--csv", "a", "--csv", "b"}, "--csv is given twice ('a' and 'b'); it takes one value"},
        {{"--bands=4", "--bands", "4"}, "--bands is given twice ('4' and '4'); it takes one value"},
        {{"--live", "--live"}, "--live is given twice"},
        {{"--format", "csv"}, "--format needs --csv"},
        {{"--name", "x"}, "--name needs --live"},
        {{"--live", "--fast"}, "--fast has no meaning with --live"},
        {{"--start", "1", "--peak", "-1"}, "--peak and --start exclude each other"},
        {{"--csv", std::string(300, 'c'), "--csv", "b"},
         "--csv is given twice ('" + std::string(200, 'c') + "...' (300 characters) and 'b'); it takes one value"},
    };
    for (const Case& c : cases) {
        // A new sample for each case keeps one refusal from influencing the next.
        Sample sample;
        Declare(&sample);
        ParsedCommandLine parsed;
        std::string error;
        std::string line;
        for (const std::string& word : c.words) line += word + " ";
        EXPECT_EQ(Parse(&sample, c.words, &parsed, &error), OptionParse::Refused) << line;
        EXPECT_EQ(error, c.message) << line;
    }
}

// help2man reads the usage, the options with their descriptions, and
// --version's line.
TEST(OptionParser, HelpStatesRangesChoicesAndDefaults) {
    Sample sample;
    Declare(&sample);
    const std::string help = OptionHelpText(sample.parser);
    // Searching backwards from position 0 can only match at the very start, so this is a "starts
    // with" test; the result is 0 or npos.
    EXPECT_EQ(help.rfind("Usage: tavmir-sample [options] INPUT\n   or: tavmir-sample --live [options]\n\n"
                         "Does a sample thing.\n\nOptions:\n",
                         0),
              0u)
        << help;
    // The descriptions begin after 24 characters, so the spaces in these lines are part of the
    // check. The ranges and choices read the same as in the refusals above.
    for (const char* line : {"  --bands N             bands (1 ... 128; default 16)\n",
                             "  --peak DBFS           peak (-96 ... 0 dBFS)\n",
                             "  --start S             start (at least 0 s)\n",
                             "  --format F            row format (csv or jsonl)\n",
                             "  --set LABEL=VALUE     a property (repeatable)\n",
                             "  --help                show this text and exit\n",
                             "  --version             show the version and exit\n"})
        EXPECT_NE(help.find(line), std::string::npos) << line << help;
    // The 26 characters are the 24 of the sentence plus a line break on either side. This also
    // proves that the text ends in a line break, which the loop below relies on to reach its last
    // line.
    EXPECT_EQ(help.substr(help.size() - 26), "\nNotes after the options.\n");
    // Lines fit 79 columns, and only an option's own line starts with '-'
    // (help2man takes any such line for an option).
    size_t start = 0;
    for (size_t end = help.find('\n'); end != std::string::npos; start = end + 1, end = help.find('\n', start)) {
        const std::string line = help.substr(start, end - start);
        EXPECT_LE(line.size(), 79u) << line;
        const size_t first = line.find_first_not_of(' ');
        // Blank lines give npos and must be skipped before indexing. In the others a leading '-'
        // is allowed only after exactly two spaces and as "--"; a wrapped description line that
        // began with "-1" or "--csv" would be indented further and fail.
        if (first != std::string::npos && line[first] == '-') {
            EXPECT_EQ(line.rfind("  --", 0), 0u) << line;
        }
    }
    // Only the beginning is fixed, so the test does not have to change with the version number.
    EXPECT_EQ(ToolVersionLine("tavmir-sample").rfind("tavmir-sample (Tavmir3D) ", 0), 0u);
}

}  // namespace
