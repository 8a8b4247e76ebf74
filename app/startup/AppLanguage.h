#pragma once
// The user-interface language: the setting "CurrentLanguage" holds a Windows
// language id (low 10 bits the primary language, the next 6 the
// sub-language); the translations and help pages are named by a code.

#include <QString>

namespace Kx::App {

// The code for a setting's text: "en" when it is not an unsigned decimal
// number or names a language without a translation.
QString uiLanguageCodeFor(const QString& settingValue);
// The code for the application's setting (default "1033").
QString uiLanguageCode();

} // namespace Kx::App
