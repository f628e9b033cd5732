/*
 * Reads a command line against a table of declared options and builds the help text from the same
 * table. The Add functions and the relation functions fill the parser first; ParseCommandLine then
 * walks the words, hands each accepted value to its option's callback at once, and checks the
 * relations between options after the last word. Callbacks may therefore already have run when
 * parsing ends in a refusal, a help request or a version request. RangeText and ValueRule word the
 * limits for both the refusals and the help text, so the two agree.
 */
#include "apps/common/option_parser.h"

#include <cmath>
#include <cstdio>

#include "apps/common/tool_support.h"

#ifndef TAVMIR_VERSION
#define TAVMIR_VERSION "unknown"
#endif

namespace {

constexpr size_t kHelpWidth = 79;
// Column at which the descriptions start; continuation lines are indented to the same column.
constexpr size_t kHelpIndent = 24;

// The reference points into the parser's vector and is good only until the next option is added,
// which may move the elements. Use it right away, for example to set a default text.
OptionDeclaration& Add(OptionParser* parser, OptionKind kind, const std::string& name, const std::string& valueName,
                const std::string& help) {
    OptionDeclaration declaration;
    declaration.kind = kind;
    declaration.name = name;
    declaration.valueName = valueName;
    declaration.help = help;
    parser->options.push_back(std::move(declaration));
    return parser->options.back();
}

// An Integer or Number option with its range and unit.
OptionDeclaration& AddRanged(OptionParser* parser, OptionKind kind, const std::string& name,
                             const std::string& valueName, const std::string& help, double lowest, double highest,
                             const std::string& unit) {
    OptionDeclaration& declaration = Add(parser, kind, name, valueName, help);
    declaration.lowest = lowest;
    declaration.highest = highest;
    declaration.unit = unit;
    return declaration;
}

std::string NumberText(double value) {
    char text[32];
    // Ten significant digits show every int32 value in full and drop trailing zeros: 48000 gives
    // "48000" and 0.5 gives "0.5".
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

std::string WithUnit(const std::string& text, const std::string& unit) {
    return unit.empty() ? text : text + " " + unit;
}

// "1 ... 128", "at least 0 s", "at most 3"; empty without bounds.
std::string RangeText(const OptionDeclaration& declaration) {
    // An infinite limit stands for no limit on that side.
    const bool low = std::isfinite(declaration.lowest);
    const bool high = std::isfinite(declaration.highest);
    // ParseInt32 yields only int32 values, so limits as wide as that type rule nothing out and are
    // not worth showing.
    if (declaration.kind == OptionKind::Integer && declaration.lowest <= std::numeric_limits<int32_t>::min() &&
        declaration.highest >= std::numeric_limits<int32_t>::max())
        return "";
    if (low && high) return WithUnit(NumberText(declaration.lowest) + " ... " + NumberText(declaration.highest), declaration.unit);
    if (low) return "at least " + WithUnit(NumberText(declaration.lowest), declaration.unit);
    if (high) return "at most " + WithUnit(NumberText(declaration.highest), declaration.unit);
    return "";
}

std::string ChoicesText(const std::vector<std::string>& choices) {
    std::string text;
    for (size_t i = 0; i < choices.size(); ++i) {
        // The last choice is joined with "or", the others with commas: three choices read "a, b or
        // c", two read "a or b".
        if (i > 0) text += i + 1 == choices.size() ? " or " : ", ";
        text += choices[i];
    }
    return text;
}

// What a value must be, for help texts and refusals.
std::string ValueRule(const OptionDeclaration& declaration) {
    const std::string range = RangeText(declaration);
    switch (declaration.kind) {
        case OptionKind::Integer:
            // The whole-number rule is spelled out even next to a range, because "1 ... 128" alone
            // would not tell why 2.5 is refused.
            return range.empty() ? "a whole number" : "a whole number, " + range;
        case OptionKind::Number:
            return range.empty() ? "a number" : range;
        case OptionKind::Choice:
            return ChoicesText(declaration.choices);
        default:
            return "";
    }
}

const OptionDeclaration* FindOption(const OptionParser& parser, const std::string& name) {
    for (const OptionDeclaration& declaration : parser.options)
        if (declaration.name == name) return &declaration;
    return nullptr;
}

std::string BadValue(const OptionDeclaration& declaration, const std::string& value, const std::string& reason) {
    std::string text = "bad value for " + declaration.name + ": " + QuotedForMessage(value);
    // The reason is optional; a text callback may refuse a value without giving one.
    return reason.empty() ? text : text + " (" + reason + ")";
}

// Applies one value; false with *error.
bool TakeValue(const OptionDeclaration& declaration, const std::string& value, std::string* error) {
    // Calls the one callback that belongs to the option's kind, and for numbers only after parsing
    // and the range check have passed. The Add functions set that callback together with the kind.
    switch (declaration.kind) {
        case OptionKind::Flag:
            declaration.onFlag();
            return true;
        case OptionKind::Text: {
            // An empty value is refused here only when the option says what it needs; otherwise
            // the callback decides whether empty is acceptable.
            if (value.empty() && !declaration.needsText.empty()) {
                *error = declaration.name + " needs " + declaration.needsText;
                return false;
            }
            std::string reason;
            if (declaration.onText(value, &reason)) return true;
            *error = BadValue(declaration, value, reason);
            return false;
        }
        case OptionKind::Integer:
        case OptionKind::Number: {
            double number = 0.0;
            bool parsed = false;
            if (declaration.kind == OptionKind::Integer) {
                int32_t whole = 0;
                parsed = ParseInt32(value.c_str(), &whole);
                // A double holds every int32 exactly, so one range check serves both kinds and the
                // cast back to an integer loses nothing.
                number = whole;
            } else {
                parsed = ParseDouble(value.c_str(), &number);
            }
            if (!parsed) {
                *error = BadValue(declaration, value, ValueRule(declaration));
                return false;
            }
            // Both limits are themselves allowed values.
            if (number < declaration.lowest || number > declaration.highest) {
                // One-sided ranges start with "at least" or "at most" and read well as a reason in
                // parentheses; a two-sided one such as "1 ... 128" goes into an "is outside"
                // sentence instead.
                const std::string range = RangeText(declaration);
                *error = range.rfind("at ", 0) == 0 ? BadValue(declaration, value, range)
                                                     : declaration.name + " " + QuotedForMessage(value) + " is outside " + range;
                return false;
            }
            if (declaration.kind == OptionKind::Integer)
                declaration.onInteger(static_cast<int64_t>(number));
            else
                declaration.onNumber(number);
            return true;
        }
        case OptionKind::Choice:
            for (const std::string& choice : declaration.choices) {
                if (choice == value) {
                    declaration.onChoice(value);
                    return true;
                }
            }
            *error = BadValue(declaration, value, ValueRule(declaration));
            return false;
    }
    return false;
}

// Words wrapped at kHelpWidth; a range ("1 ... 128") is never broken, nor is
// a word from the option name or number that follows it.
void AppendWrapped(std::string* out, const std::string& paragraph, size_t column, size_t indent) {
    // Stands in for a space that must not become a line break. Words are split at real spaces
    // only, so a marked stretch moves to the next line as a whole.
    constexpr char kKeptSpace = '\x01';
    std::string text = paragraph;
    for (size_t at = text.find(" ... "); at != std::string::npos; at = text.find(" ... ", at)) {
        // The two marks turn "1 ... 128" into a single word. The next search starts at the same
        // place and moves on, because this match is now gone.
        text[at] = kKeptSpace;
        text[at + 4] = kKeptSpace;
    }
    // No line starts with an option's name: help2man would take it for one.
    for (size_t at = text.find(" -"); at != std::string::npos; at = text.find(" -", at + 1))
        if (at > 0 && text[at - 1] != ' ') text[at] = kKeptSpace;
    // Remembers where this paragraph begins, so that the last loop restores spaces only in text
    // added by this call.
    const size_t outStart = out->size();
    size_t at = column;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        start = end + 1;
        if (word.empty()) continue;
        // The 1 counts the space before the word: at column 70 a word of 8 letters ends at 79 and
        // fits, while one of 9 wraps. A word at the start of a line is never wrapped, so one too
        // long for the line is printed over the edge instead of looping.
        if (at > indent && at + 1 + word.size() > kHelpWidth) {
            out->append("\n").append(indent, ' ');
            at = indent;
        } else if (at > indent) {
            out->append(" ");
            ++at;
        }
        out->append(word);
        at += word.size();
    }
    for (size_t i = outStart; i < out->size(); ++i)
        if ((*out)[i] == kKeptSpace) (*out)[i] = ' ';
}

}  // namespace

// Like the other Add functions, returns the new entry so that the caller can adjust it further; a
// flag has no value name and its callback takes no argument.
OptionDeclaration& AddFlag(OptionParser* parser, const std::string& name, const std::string& help,
                    std::function<void()> onFlag) {
    OptionDeclaration& declaration = Add(parser, OptionKind::Flag, name, "", help);
    declaration.onFlag = std::move(onFlag);
    return declaration;
}

// The callback returns false to refuse a value and may put the reason into its second argument,
// which then appears in the error line.
OptionDeclaration& AddText(OptionParser* parser, const std::string& name, const std::string& valueName,
                    const std::string& help, std::function<bool(const std::string&, std::string*)> onText) {
    OptionDeclaration& declaration = Add(parser, OptionKind::Text, name, valueName, help);
    declaration.onText = std::move(onText);
    return declaration;
}

// The limits are doubles so that both numeric kinds share one check; infinity leaves a side open.
OptionDeclaration& AddInteger(OptionParser* parser, const std::string& name, const std::string& valueName,
                       const std::string& help, std::function<void(int64_t)> onInteger, double lowest,
                       double highest, const std::string& unit) {
    OptionDeclaration& declaration =
        AddRanged(parser, OptionKind::Integer, name, valueName, help, lowest, highest, unit);
    declaration.onInteger = std::move(onInteger);
    return declaration;
}

OptionDeclaration& AddNumber(OptionParser* parser, const std::string& name, const std::string& valueName,
                      const std::string& help, std::function<void(double)> onNumber, double lowest, double highest,
                      const std::string& unit) {
    OptionDeclaration& declaration =
        AddRanged(parser, OptionKind::Number, name, valueName, help, lowest, highest, unit);
    declaration.onNumber = std::move(onNumber);
    return declaration;
}

// Matching is exact and case-sensitive, and the callback receives the choice as it was written.
OptionDeclaration& AddChoice(OptionParser* parser, const std::string& name, const std::string& valueName,
                      const std::string& help, const std::vector<std::string>& choices,
                      std::function<void(const std::string&)> onChoice) {
    OptionDeclaration& declaration = Add(parser, OptionKind::Choice, name, valueName, help);
    declaration.choices = choices;
    declaration.onChoice = std::move(onChoice);
    return declaration;
}

// One direction only: `option` needs `other`, but `other` may stand alone. Names must be written
// as declared, dashes included, since they are compared as text with the names given.
void OptionNeeds(OptionParser* parser, const std::string& option, const std::string& other) {
    parser->rules.push_back({OptionRelation::Needs, option, other});
}

void OptionMeaninglessWith(OptionParser* parser, const std::string& option, const std::string& other) {
    parser->rules.push_back({OptionRelation::MeaninglessWith, option, other});
}

void OptionsExclude(OptionParser* parser, const std::string& option, const std::string& other) {
    parser->rules.push_back({OptionRelation::Excludes, option, other});
}

// Tells whether the option was accepted on the command line, not how often; a repeated option is
// listed once.
bool OptionGiven(const ParsedCommandLine& parsed, const std::string& name) {
    for (const std::string& given : parsed.given)
        if (given == name) return true;
    return false;
}

OptionParse ParseCommandLine(const OptionParser& parser, int argc, const char* const* argv,
                             ParsedCommandLine* parsed, std::string* error) {
    *parsed = ParsedCommandLine();
    // Grows in step with `given`, so one index finds both an option's name and its first value for
    // the "given twice" message.
    std::vector<std::string> firstValues;   // per option in `given`
    bool onlyOperands = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // A lone "-" and an empty word count as operands, and so does everything after "--".
        if (onlyOperands || word.empty() || word[0] != '-' || word == "-") {
            parsed->operands.push_back(word);
            continue;
        }
        if (word == "--") {
            onlyOperands = true;
            continue;
        }
        // Answered as soon as it is met, ahead of any later mistakes and without the relation
        // checks. When it follows an option that still needs a value, it is taken as that value
        // and never gets here.
        if (word == "--help" || word == "-h") return OptionParse::Help;
        if (word == "--version") return OptionParse::Version;
        std::string name = word;
        std::string value;
        bool inlineValue = false;
        const size_t equals = word.find('=');
        // Only long options take "=value". A word such as "-x=3" is looked up whole. The first "="
        // splits, so the value may contain more of them.
        if (word.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = word.substr(0, equals);
            value = word.substr(equals + 1);
            // Kept apart from the value itself: "--name=" gives an empty value on purpose, whereas
            // "--name" at the end of the line lacks one.
            inlineValue = true;
        }
        const OptionDeclaration* declaration = FindOption(parser, name);
        if (declaration == nullptr) {
            *error = "unknown option " + QuotedForMessage(name) + " (see --help)";
            return OptionParse::Refused;
        }
        if (declaration->kind == OptionKind::Flag) {
            if (inlineValue) {
                *error = name + " takes no value";
                return OptionParse::Refused;
            }
        } else if (!inlineValue) {
            if (i + 1 >= argc) {
                *error = "option " + name + " needs a value";
                return OptionParse::Refused;
            }
            // The next word is taken whatever it looks like, so negative numbers such as -5 work
            // as values.
            value = argv[++i];
        }
        // Ends as the index of the earlier use, or as the size of the list when the option is new.
        size_t seen = 0;
        while (seen < parsed->given.size() && parsed->given[seen] != name) ++seen;
        if (seen < parsed->given.size() && !declaration->repeatable) {
            *error = declaration->kind == OptionKind::Flag
                         ? name + " is given twice"
                         : name + " is given twice (" + QuotedForMessage(firstValues[seen]) + " and " +
                               QuotedForMessage(value) + "); it takes one value";
            return OptionParse::Refused;
        }
        // Comes after the check for repeats, so a refused second value never reaches the callback
        // and the first one stays in force.
        if (!TakeValue(*declaration, value, error)) return OptionParse::Refused;
        // Only the first use of a repeatable option is recorded; its callback has still run for
        // each one.
        if (seen == parsed->given.size()) {
            parsed->given.push_back(name);
            firstValues.push_back(value);
        }
    }
    // Checked last because a relation must hold whatever order the options were written in. The
    // first broken rule, in the order declared, gives the message.
    for (const OptionRule& rule : parser.rules) {
        const bool option = OptionGiven(*parsed, rule.option);
        const bool other = OptionGiven(*parsed, rule.other);
        if (rule.relation == OptionRelation::Needs && option && !other) {
            *error = rule.option + " needs " + rule.other;
            return OptionParse::Refused;
        }
        if (rule.relation == OptionRelation::MeaninglessWith && option && other) {
            *error = rule.option + " has no meaning with " + rule.other;
            return OptionParse::Refused;
        }
        if (rule.relation == OptionRelation::Excludes && option && other) {
            *error = rule.option + " and " + rule.other + " exclude each other";
            return OptionParse::Refused;
        }
    }
    return OptionParse::Run;
}

std::string OptionHelpText(const OptionParser& parser) {
    std::string text;
    for (size_t i = 0; i < parser.usageLines.size(); ++i)
        text += (i == 0 ? "Usage: " : "   or: ") + parser.tool + " " + parser.usageLines[i] + "\n";
    if (!parser.description.empty()) text += "\n" + parser.description;
    text += "\nOptions:\n";
    // Works on a copy so that --help and --version, which ParseCommandLine handles itself, show up
    // in the list without being declared in the parser.
    std::vector<OptionDeclaration> listed = parser.options;
    OptionDeclaration help;
    help.name = "--help";
    help.help = "show this text and exit";
    OptionDeclaration version;
    version.name = "--version";
    version.help = "show the version and exit";
    listed.push_back(help);
    listed.push_back(version);
    for (const OptionDeclaration& declaration : listed) {
        std::string head = "  " + declaration.name;
        if (!declaration.valueName.empty()) head += " " + declaration.valueName;
        text += head;
        size_t column = head.size();
        // At least two spaces must separate the option from its description. A head of 22
        // characters still fits on the line; one of 23 sends the description to the next line, at
        // the same column.
        if (column + 2 > kHelpIndent) {
            text += "\n" + std::string(kHelpIndent, ' ');
        } else {
            text.append(kHelpIndent - column, ' ');
        }
        // Collected first so that the brackets and semicolons come out right for any number of
        // facts, as in "(1 ... 128; default 16; repeatable)"; with none, no brackets are written.
        std::vector<std::string> facts;
        if (declaration.kind == OptionKind::Choice) facts.push_back(ValueRule(declaration));
        else if (!RangeText(declaration).empty()) facts.push_back(RangeText(declaration));
        if (!declaration.defaultText.empty()) facts.push_back("default " + declaration.defaultText);
        if (declaration.repeatable) facts.push_back("repeatable");
        std::string paragraph = declaration.help;
        for (size_t f = 0; f < facts.size(); ++f) paragraph += (f == 0 ? " (" : "; ") + facts[f];
        if (!facts.empty()) paragraph += ")";
        AppendWrapped(&text, paragraph, kHelpIndent, kHelpIndent);
        text += "\n";
    }
    // Notes are appended as they stand, without wrapping, so they must bring their own line
    // breaks.
    if (!parser.notes.empty()) text += "\n" + parser.notes;
    return text;
}

std::string ToolVersionLine(const std::string& tool) { return tool + " (Tavmir3D) " TAVMIR_VERSION; }

// True means the request has been answered and the program has nothing more to do. A refusal gives
// false just as a normal run does, and its message is not printed here, so the caller must handle
// Refused itself.
bool AnswerHelpOrVersion(const OptionParser& parser, OptionParse outcome) {
    if (outcome == OptionParse::Help) std::fputs(OptionHelpText(parser).c_str(), stdout);
    else if (outcome == OptionParse::Version) std::printf("%s\n", ToolVersionLine(parser.tool).c_str());
    return outcome == OptionParse::Help || outcome == OptionParse::Version;
}
