/*
 * Finds avrdude's flags in a list of words without mistaking option values for flags. Classify
 * labels each word, FlagsEnd bounds the letters that count inside a flags word, and both the
 * reading and the removal of flags go by these two, so they agree on what is a flag.
 */
#include "avrdude_options.h"

#include <vector>

#include "option_model.h"
#include "process.h"

namespace {
// What each word is: a word of flags (and maybe a value at its end), a value of
// the option before it, or no option at all.
enum class Word { Flags, Value, Other };

std::vector<Word> Classify(const std::vector<std::string>& args) {
    std::vector<Word> kinds(args.size(), Word::Other);
    bool valueNext = false, ended = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Tested before "--" and the dash, since a value may look like either: after a word that
        // ends in a value-taking letter, "-V" is a value and not a flag.
        if (valueNext) {
            kinds[i] = Word::Value;
            valueNext = false;
            continue;
        }
        if (ended || a.size() < 2 || a[0] != '-')
            continue;
        if (a == "--") {
            ended = true;
            continue;
        }
        if (a[1] == '-')
            continue; // avrdude 7.1 has no long options
        kinds[i] = Word::Flags;
        for (size_t k = 1; k < a.size(); ++k)
            if (OptionTakesValue(a[k])) {
                // The rest of the word is the value; only when nothing follows the letter is the
                // next word taken.
                valueNext = k + 1 == a.size();
                break;
            }
    }
    return kinds;
}

// The flag letters of a flags word: up to the first letter that takes a value.
size_t FlagsEnd(const std::string& word) {
    for (size_t k = 1; k < word.size(); ++k)
        if (OptionTakesValue(word[k]))
            return k;
    return word.size();
}
} // namespace

OptionWords SplitOptions(const std::string& text) {
    return SplitCommandLine(text.c_str());
}

AvrdudeFlags ReadAvrdudeFlags(const OptionWords& args) {
    AvrdudeFlags flags;
    const std::vector<Word> kinds = Classify(args);
    for (size_t i = 0; i < args.size(); ++i) {
        if (kinds[i] != Word::Flags)
            continue;
        for (size_t k = 1; k < FlagsEnd(args[i]); ++k) {
            const char c = args[i][k];
            flags.skipsVerify |= c == 'V';
            flags.keepsTrailingFill |= c == 'A' || c == 'D';
            flags.quiet += c == 'q' ? 1 : 0;
        }
    }
    return flags;
}

OptionWords WithVerify(const OptionWords& args) {
    const std::vector<Word> kinds = Classify(args);
    std::vector<std::string> kept;
    bool changed = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string word = args[i];
        if (kinds[i] == Word::Flags) {
            const size_t end = FlagsEnd(word);
            std::string flags = word.substr(0, end);
            // Searching from 1 keeps the dash, and flags stops before the first value-taking
            // letter, so a V inside an attached value survives.
            for (size_t at; (at = flags.find('V', 1)) != std::string::npos;)
                flags.erase(at, 1);
            if (flags.size() != end) {
                changed = true;
                word = flags + word.substr(end);
                if (word == "-")
                    continue; // it said only -V
            }
        }
        kept.push_back(word);
    }
    return changed ? kept : args;
}

OptionWords WithoutVerify(const OptionWords& options) {
    if (ReadAvrdudeFlags(options).skipsVerify)
        return options;
    // In front, because after a "--" or a last option still lacking its value it would not be read
    // as a flag.
    OptionWords words{"-V"};
    words.insert(words.end(), options.begin(), options.end());
    return words;
}
