// The language of the user's session, as a language id of the language table.
// It comes from the POSIX locale (LC_ALL, then LC_MESSAGES, then LANG: the
// first one set and not empty). Tests put a provider of their own in its place.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

using LangId = std::uint16_t;

inline constexpr LangId kLangEnglish = 1033;

using SystemLanguageProvider = std::function<LangId()>;

// Replaces how the session language is found; an empty provider restores the
// POSIX locale. Call it on the user-interface thread, before a selection.
void SetSystemLanguageProvider(SystemLanguageProvider provider);

// The session language through the current provider.
LangId SystemLangId();

// The language id for a POSIX locale name such as "zh_CN.UTF-8", "ja_JP",
// "pt" or "sr_RS@latin". "C", "POSIX", an empty name and languages outside the
// table give English (1033).
LangId LangIdFromPosixLocale(std::string_view locale);

// LC_ALL, LC_MESSAGES, LANG: the first one that is set and not empty, or "".
std::string_view PosixMessagesLocale();
