/*
 * Splits a Windows language id into primary language and sub-language and maps the pair to a
 * translation code. Languages whose region matters are decided in a switch, the rest in a flat
 * table, and whatever neither covers becomes "en". The settings are opened afresh on each request,
 * so nothing is cached between calls.
 */
#include "AppLanguage.h"

#include "SettingsManager.h"

#include <QSettings>

namespace Kx::App {

namespace {

struct LanguageRow {
    unsigned primary;
    const char* code;
};

// Primary languages whose code does not depend on the sub-language.
constexpr LanguageRow kPlainLanguages[] = {
    {1, "ar"},  {5, "cs"},  {6, "da"},  {7, "de"},  {11, "fi"}, {14, "hu"}, {16, "it"}, {19, "nl"},
    {20, "nb"}, {21, "pl"}, {24, "ro"}, {25, "ru"}, {27, "sk"}, {29, "sv"}, {31, "tr"}, {33, "id"},
    {34, "uk"}, {62, "ms"},
};

const char* codeFor(unsigned primary, unsigned sub)
{
    switch (primary) {
    case 4:
        return sub == 1 ? "zh-TW" : sub == 3 ? "zh-HK" : "zh";
    case 9:
        return sub == 1 ? "en-US" : "en";
    case 10:
        return sub == 1 ? "es" : "es-419";
    case 12:
        return sub == 3 ? "fr-CA" : "fr";
    case 22:
        return sub == 1 ? "pt-BR" : "pt-PT";
    default:
        break;
    }
    for (const LanguageRow& row : kPlainLanguages) {
        if (row.primary == primary)
            return row.code;
    }
    return "en";
}

} // namespace

QString uiLanguageCodeFor(const QString& settingValue)
{
    bool ok = false;
    const uint value = settingValue.toUInt(&ok, 10);
    if (!ok)
        return QStringLiteral("en");
    // 1033 is 0x409, so primary 9 and sub-language 1 give "en-US"; 1046 is 0x416, so 22 and 1 give
    // "pt-BR".
    return QString::fromLatin1(codeFor(value & 0x3FF, (value >> 10) & 0x3F));
}

QString uiLanguageCode()
{
    const QSettings settings(QStringLiteral("Halvern"), QStringLiteral("Tandrel"));
    return uiLanguageCodeFor(
        settings.value(QLatin1String(SettingsKeys::kCurrentLanguage), QStringLiteral("1033")).toString());
}

} // namespace Kx::App
