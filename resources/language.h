// The language of the program's texts for people: Japanese, or English when the
// command line asks for it (--lang en). The locale never decides.
#pragma once
#include <optional>
#include <string_view>

enum class Language { Japanese, English };

void SetLanguage(Language language);
Language CurrentLanguage();
inline bool InEnglish() { return CurrentLanguage() == Language::English; }

// "ja" or "en"; nothing for anything else.
std::optional<Language> LanguageNamed(std::string_view name);
