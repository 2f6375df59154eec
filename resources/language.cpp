/*
 * Holds the process-wide language, Japanese until SetLanguage changes it, and matches language
 * names exactly, so "EN" gives nothing.
 */
#include "language.h"

namespace {
Language current = Language::Japanese;
} // namespace

void SetLanguage(Language language) {
    current = language;
}

Language CurrentLanguage() {
    return current;
}

std::optional<Language> LanguageNamed(std::string_view name) {
    if (name == "ja")
        return Language::Japanese;
    if (name == "en")
        return Language::English;
    return std::nullopt;
}
