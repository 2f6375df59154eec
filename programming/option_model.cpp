#include "option_model.h"

namespace {
// What a run does with an option.
enum class Use {
    Keep,    // passed to avrdude
    Drop,    // left out without a word: the program gives it itself (-P), or it has no meaning for the run
    Gone,    // left out with a note: avrdude 7.1 no longer takes it and says so as an error
    Refuse,  // the run cannot go on with it
};

struct Rule {
    char letter;
    bool takesValue;
    Use flash, eeprom, read;
    const char* why; // why it is refused, or left out
};

// Every option avrdude 7.1 takes (its getopt string), and what each run does with
// it. -U is read apart: only the final bare one, which the program's operation
// follows, may stand in the settings.
// clang-format off
constexpr Rule kRules[] = {
    //       value  flash        eeprom       read
    {'p', true,  Use::Keep,   Use::Keep,   Use::Keep,   nullptr},
    {'c', true,  Use::Keep,   Use::Keep,   Use::Keep,   nullptr},
    {'b', true,  Use::Keep,   Use::Keep,   Use::Keep,   nullptr},
    {'B', true,  Use::Keep,   Use::Keep,   Use::Keep,   nullptr},
    {'i', true,  Use::Keep,   Use::Keep,   Use::Keep,   nullptr},
    {'x', true,  Use::Refuse, Use::Refuse, Use::Refuse, "hands an option to the programmer's own code (urclock's patch the reset vector or write metadata outside the image), which no write of this board needs"},
    {'P', true,  Use::Drop,   Use::Drop,   Use::Drop,   nullptr},
    {'A', false, Use::Keep,   Use::Keep,   Use::Keep,   nullptr},
    {'D', false, Use::Keep,   Use::Keep,   Use::Drop,   nullptr},
    {'V', false, Use::Keep,   Use::Keep,   Use::Keep,   nullptr},
    {'F', false, Use::Keep,   Use::Keep,   Use::Keep,   nullptr},
    {'q', false, Use::Keep,   Use::Keep,   Use::Keep,   nullptr},
    {'v', false, Use::Keep,   Use::Keep,   Use::Keep,   nullptr},
    {'e', false, Use::Keep,   Use::Refuse, Use::Refuse, "erases the whole chip, the flash included"},
    {'s', false, Use::Gone,   Use::Gone,   Use::Gone,   "avrdude 7.1 no longer has its safemode"},
    {'u', false, Use::Gone,   Use::Gone,   Use::Gone,   "avrdude 7.1 no longer has its safemode"},
    {'n', false, Use::Refuse, Use::Refuse, Use::Refuse, "makes avrdude write nothing, while it still prints the bytes it would have written"},
    {'t', false, Use::Refuse, Use::Refuse, Use::Refuse, "starts avrdude's interactive terminal, which can write any memory"},
    {'l', true,  Use::Refuse, Use::Refuse, Use::Refuse, "sends avrdude's messages into a file, where the program cannot read what avrdude did"},
    {'C', true,  Use::Refuse, Use::Refuse, Use::Refuse, "makes avrdude read another configuration file, which can change what its programmers and parts do"},
    {'E', true,  Use::Refuse, Use::Refuse, Use::Refuse, "sets the programmer's lines as avrdude exits, which this board's boot loader has no use for"},
    {'O', false, Use::Refuse, Use::Refuse, Use::Refuse, "writes the chip's oscillator calibration"},
    {'y', false, Use::Refuse, Use::Refuse, Use::Refuse, "is an erase cycle counter that avrdude 7.1 no longer has"},
    {'Y', true,  Use::Refuse, Use::Refuse, Use::Refuse, "is an erase cycle counter that avrdude 7.1 no longer has"},
    {'?', false, Use::Refuse, Use::Refuse, Use::Refuse, "prints avrdude's usage instead of a write"},
    {'U', true,  Use::Keep,   Use::Keep,   Use::Keep,   nullptr},
};
// clang-format on

const Rule* RuleOf(char letter) {
    for (const Rule& r : kRules)
        if (r.letter == letter)
            return &r;
    return nullptr;
}

Use UseFor(const Rule& r, RunKind kind) {
    return kind == RunKind::WriteFlash ? r.flash : kind == RunKind::WriteEeprom ? r.eeprom : r.read;
}

std::string Quoted(const std::string& s) {
    return "\"" + s + "\"";
}

// The programmers that speak the board's loader's protocol, STK500 version 1, over
// the port the program names after -P ("stk500" is passed as stk500v1, below).
// Others speak other protocols (urclock's patch the reset vector) or use no port.
bool SpeaksToTheLoader(const std::string& programmer) {
    return programmer == "stk500v1" || programmer == "stk500";
}

// A part or programmer name with "/" or a wildcard runs avrdude's developer
// options (listings of its configuration) instead of the run.
bool PlainName(const std::string& value) {
    return !value.empty() && value.find_first_of("/*?[") == std::string::npos;
}
} // namespace

bool OptionTakesValue(char letter) {
    const Rule* rule = RuleOf(letter);
    return rule != nullptr && rule->takesValue;
}

Result<CheckedOptions> CheckOptions(const OptionWords& words, RunKind kind) {
    CheckedOptions checked;
    bool finalU = false, programmer = false;
    int verbose = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--") {
            return Failure{"\"--\" ends avrdude's options: what follows it would be no option"};
        }
        if (word.size() < 2 || word[0] != '-') {
            return Failure{Quoted(word) + " is no option: a value must follow the option it belongs to"};
        }
        if (word[1] == '-') {
            return Failure{word + ": avrdude 7.1 takes no long options"};
        }
        for (size_t k = 1; k < word.size(); ++k) {
            const char letter = word[k];
            const Rule* rule = RuleOf(letter);
            const std::string name = std::string("-") + letter;
            if (rule == nullptr) {
                return Failure{name + " (in " + Quoted(word) + ") is no option of avrdude 7.1"};
            }
            std::string value;
            bool hasValue = false;
            if (rule->takesValue) {
                if (k + 1 < word.size()) {
                    value = word.substr(k + 1);
                    hasValue = true;
                } else if (i + 1 < words.size()) {
                    value = words[++i];
                    hasValue = true;
                }
            }
            if (letter == 'U') {
                if (hasValue) {
                    return Failure{"-U " + value + " names a memory operation of its own; only the final bare -U, which " +
                              "the program's own operation follows, may stand in the settings"};
                }
                finalU = true; // nothing follows it: no value was left for it
                break;
            }
            if (rule->takesValue && !hasValue) {
                return Failure{name + " needs a value"};
            }
            const Use use = UseFor(*rule, kind);
            if (use == Use::Refuse) {
                return Failure{(rule->takesValue ? name + " " + value : name) + " " + rule->why};
            }
            if ((letter == 'p' || letter == 'c') && !PlainName(value)) {
                return Failure{name + " " + value + " runs avrdude's developer options instead of a write"};
            }
            if (letter == 'c' && !SpeaksToTheLoader(value)) {
                return Failure{"-c " + value + ": only -c stk500v1 (or stk500) speaks the board's boot loader's protocol, " +
                          "STK500 version 1, over the port the program names"};
            }
            programmer |= letter == 'c';
            if (letter == 'v' && ++verbose > 3) {
                return Failure{"-v -v -v -v mixes avrdude's traces into its progress rows; three -v are the most"};
            }
            if (letter == 'q' && ++checked.flags.quiet > 1) {
                return Failure{"-q -q hides the byte counts that prove a write; one -q (no progress rows) is the most"};
            }
            if (use == Use::Gone) {
                checked.leftOut.push_back(name + " (" + rule->why + ")");
                continue;
            }
            if (use == Use::Drop)
                continue;
            if (letter == 'c' && value == "stk500") {
                // The board's loader has just answered the handshake as an STK500
                // version 1 loader; avrdude 7 takes "stk500" for version 2.
                value = "stk500v1";
                checked.stk500Replaced = true;
            }
            checked.flags.skipsVerify |= letter == 'V';
            checked.flags.keepsTrailingFill |= letter == 'A' || letter == 'D';
            checked.words.push_back(name);
            if (rule->takesValue) {
                checked.words.push_back(value);
                break; // the value took the rest of the word
            }
        }
    }
    if (!programmer) {
        return Failure{"names no programmer (-c stk500v1): avrdude would take the one its configuration makes the default"};
    }
    if (!finalU && kind != RunKind::ReadOrCompare) {
        return Failure{"does not end with -U, which the program's memory operation follows"};
    }
    // A boot loader cannot erase the chip it runs on: avrdude's chip erase leaves the
    // flash as it was, so the 0xFF bytes at the end of an image, which avrdude leaves
    // out as erased already, must be written like the rest.
    if (kind == RunKind::WriteFlash && !checked.flags.keepsTrailingFill) {
        checked.words.push_back("-A");
        checked.flags.keepsTrailingFill = true;
    }
    return checked;
}
