// The one command-line parser of the tools: options declared once, with
// their value, range or choices, whether they may repeat and how they
// depend on each other; the help text (what the man pages are made from)
// and every refusal come from the same declarations.
//
// Syntax: "--name VALUE" or "--name=VALUE"; "--" ends the options; a word
// that does not start with '-' (or is "-") is an operand. "--help" / "-h"
// and "--version" are always known.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

enum class OptionKind { Flag, Text, Integer, Number, Choice };

struct OptionDeclaration {
    std::string name;        // "--bands"
    std::string valueName;   // "N" (empty for a flag)
    std::string help;        // one paragraph; the range or the choices are added to it
    OptionKind kind = OptionKind::Flag;
    // Integer and Number: values outside are refused (infinite: no bound).
    double lowest = -std::numeric_limits<double>::infinity();
    double highest = std::numeric_limits<double>::infinity();
    std::string unit;        // "Hz", "dB", ... after the range
    std::vector<std::string> choices;
    std::string defaultText; // shown in the help as "default ..."
    std::string needsText;   // Text: an empty value is refused as "--x needs <needsText>"
    bool repeatable = false;
    // Called in command-line order. Text: false with *reason refuses the
    // value ("bad value for --x: 'v' (reason)").
    std::function<void()> onFlag;
    std::function<bool(const std::string& value, std::string* reason)> onText;
    std::function<void(int64_t value)> onInteger;
    std::function<void(double value)> onNumber;
    std::function<void(const std::string& choice)> onChoice;
};

enum class OptionRelation { Needs, MeaninglessWith, Excludes };

struct OptionRule {
    OptionRelation relation = OptionRelation::Needs;
    std::string option;
    std::string other;
};

struct OptionParser {
    std::string tool;                    // "tavmir-mkdb"
    std::vector<std::string> usageLines; // after "Usage: tool " (the first) or the indent
    std::string description;             // printed after the usage, as written
    std::string notes;                   // printed after the options, as written
    std::vector<OptionDeclaration> options;
    std::vector<OptionRule> rules;
};

OptionDeclaration& AddFlag(OptionParser* parser, const std::string& name, const std::string& help,
                    std::function<void()> onFlag);
OptionDeclaration& AddText(OptionParser* parser, const std::string& name, const std::string& valueName,
                    const std::string& help, std::function<bool(const std::string&, std::string*)> onText);
// Whole numbers; without bounds any int32 value.
OptionDeclaration& AddInteger(OptionParser* parser, const std::string& name, const std::string& valueName,
                       const std::string& help, std::function<void(int64_t)> onInteger,
                       double lowest = std::numeric_limits<int32_t>::min(),
                       double highest = std::numeric_limits<int32_t>::max(), const std::string& unit = "");
// Finite numbers.
OptionDeclaration& AddNumber(OptionParser* parser, const std::string& name, const std::string& valueName,
                      const std::string& help, std::function<void(double)> onNumber,
                      double lowest = -std::numeric_limits<double>::infinity(),
                      double highest = std::numeric_limits<double>::infinity(), const std::string& unit = "");
OptionDeclaration& AddChoice(OptionParser* parser, const std::string& name, const std::string& valueName,
                      const std::string& help, const std::vector<std::string>& choices,
                      std::function<void(const std::string&)> onChoice);

// "OPTION needs OTHER": OPTION given without OTHER is refused.
void OptionNeeds(OptionParser* parser, const std::string& option, const std::string& other);
// "OPTION has no meaning with OTHER".
void OptionMeaninglessWith(OptionParser* parser, const std::string& option, const std::string& other);
// "OPTION and OTHER exclude each other".
void OptionsExclude(OptionParser* parser, const std::string& option, const std::string& other);

enum class OptionParse { Run, Help, Version, Refused };

struct ParsedCommandLine {
    std::vector<std::string> operands;
    std::vector<std::string> given;   // the options given, in order, once each
};

// Parses argv[1 ...]. Refused: *error is one line naming the option, and
// what was wrong (no value, a value outside its range or choices, a repeat,
// a broken rule).
OptionParse ParseCommandLine(const OptionParser& parser, int argc, const char* const* argv,
                             ParsedCommandLine* parsed, std::string* error);
bool OptionGiven(const ParsedCommandLine& parsed, const std::string& name);

// The help text: usage, description, every option with its value, range
// or choices, then the notes.
std::string OptionHelpText(const OptionParser& parser);
// "TOOL (Tavmir3D) VERSION".
std::string ToolVersionLine(const std::string& tool);
// Help: the help text on stdout; Version: the version line. False (and
// nothing written) for Run and Refused.
bool AnswerHelpOrVersion(const OptionParser& parser, OptionParse outcome);
