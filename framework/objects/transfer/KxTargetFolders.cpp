/*
 * Turns a target's folder rule and an item's values into a list of folder names, and joins such a
 * list to a root path. Build reads the rule, refreshes an item without media values, then walks
 * the rule's keys: each value becomes text, is cleaned and is added while the total length allows.
 * A relative-path value supplies several names at once and ends the walk. JoinTargetPath does not
 * clean; it refuses names that are not single components, so it expects names already passed
 * through CleanFolderName.
 */
#include "KxTargetFolders.h"

#include "KxPropIdList.h"
#include "KxString.h"
#include "KxTransfer.h"
#include "KxVariant.h"

#include <QDate>
#include <QDateTime>
#include <QDir>

namespace Kx::Transfer {

namespace {

bool IsControl(QChar c)
{
    // This is the Unicode category Cc: U+0000 to U+001F and U+007F to U+009F, so tabs and line
    // breaks count too.
    return c.category() == QChar::Other_Control;
}

bool HasControl(const QString& s)
{
    for (QChar c : s)
        if (IsControl(c))
            return true;
    return false;
}

QString StringOf(IKxVariant* value)
{
    CKxPtr<IKxString> text;
    if (Failed(value->GetString(text.ResetForOutput())) || !text || !text->GetString())
        return QString();
    return QString::fromUtf16(text->GetString());
}

// The category of the item's own type, or null for other types.
const Guid* OwnCategory(const Guid& type)
{
    if (type == kTypeAudio)
        return &kAudioCategory;
    if (type == kTypeImage)
        return &kImageCategory;
    if (type == kTypeVideo)
        return &kVideoCategory;
    return nullptr;
}

bool HasValuesIn(IKxObject* item, const Guid& category)
{
    CKxPtr<IKxPropIdList> keys;
    // A failed listing counts as no values, which leads Build to refresh the item rather than give
    // up.
    if (Failed(item->GetPropertyIdsImpl(kIdsWithValues, keys.ResetForOutput(), &category)) || !keys)
        return false;
    return keys->GetCount() != 0;
}

// The rule value: the key asked for, or the folder rule and then the rule
// of the item's type. False when the target has none.
bool ReadRule(IKxObject* target, const Guid& type, const PropKey& ruleKey, CKxPtr<IKxVariant>& rule)
{
    // Without a target there is no rule, and Build then succeeds with an empty list.
    if (!target)
        return false;
    auto read = [&](const PropKey& key) {
        return Succeeded(target->GetPropertyImpl(key, rule.ResetForOutput(), kPropFlagsPublic)) && rule;
    };
    // A key other than the folder rule is read alone: when the target lacks it, no rule of the
    // item's type steps in.
    if (ruleKey != PropKey() && ruleKey != kKeyFolderRule)
        return read(ruleKey);
    if (read(kKeyFolderRule))
        return true;
    if (type == kTypeAudio)
        return read(kKeyMusicFolderRule);
    if (type == kTypeImage)
        return read(kKeyImageFolderRule);
    if (type == kTypeVideo)
        return read(kKeyVideoFolderRule);
    return false;
}

// The text a value gives as a folder name before cleaning; an empty text
// ends the walk.
QString PartOf(IKxVariant* value)
{
    switch (value->GetType()) {
    case VarType::Text:
        return StringOf(value).trimmed();
    case VarType::DateTime: {
        int64_t seconds = 0;
        if (Failed(value->GetDateTimeValue(&seconds)))
            return QString();
        // The moment is shown in local time, so the folder depends on the PC's time zone: 0
        // seconds gives "19700101" in UTC but "19691231" to the west of it.
        return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyyMMdd"));
    }
    case VarType::Date: {
        uint32_t packed = 0;
        if (Failed(value->GetDateValue(&packed)))
            return QString();
        // The year sits above bit 16, the month in bits 8 to 15 and the day in the low byte:
        // 0x07E80305 is 2024, 3, 5 and gives "20240305". An impossible date gives an empty text.
        const QDate date(static_cast<int>(packed >> 16), static_cast<int>((packed >> 8) & 0xFF),
                         static_cast<int>(packed & 0xFF));
        return date.toString(QStringLiteral("yyyyMMdd"));
    }
    case VarType::UInt16: {
        uint16_t v = 0;
        return Succeeded(value->GetUInt16(&v)) ? QString::number(v) : QString();
    }
    case VarType::UInt32: {
        uint32_t v = 0;
        return Succeeded(value->GetUInt32(&v)) ? QString::number(v) : QString();
    }
    case VarType::UInt64: {
        uint64_t v = 0;
        return Succeeded(value->GetUInt64(&v)) ? QString::number(v) : QString();
    }
    default:
        return QString();
    }
}

// Appends one cleaned name, counting it toward the path's length.
Result Append(QStringList& out, qsizetype& total, const QString& name)
{
    // Separators are not counted. Names of 200 and 50 units reach 250 and pass; one more unit
    // fails, and the name that crosses the limit is not added.
    total += name.size();
    if (total > kMaxFolderPathLength)
        return Kx::EKX_FOLDER_PATH_TOO_LONG;
    out.append(name);
    return Kx::KX_OK;
}

// The pieces of a relative path, each one clean folder name, or
// Kx::EKX_INVALID_FOLDER_NAME when a piece is empty, "." or "..", holds a
// backslash or cleans to nothing. An empty path gives no piece.
Result RelativePieces(const QString& path, QStringList* pieces)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty())
        return Kx::KX_OK;
    // Empty parts are kept so that they can be refused: skipping them would quietly accept "/abs"
    // as "abs". A trailing slash, as in "a/", is refused for the same reason.
    for (const QString& piece : trimmed.split(u'/', Qt::KeepEmptyParts)) {
        if (piece.isEmpty() || piece == u"." || piece == u".." || piece.contains(u'\\'))
            return Kx::EKX_INVALID_FOLDER_NAME;
        const QString clean = CleanFolderName(piece);
        // A piece made only of control characters ends up here.
        if (clean.isEmpty())
            return Kx::EKX_INVALID_FOLDER_NAME;
        pieces->append(clean);
    }
    return Kx::KX_OK;
}

Result Build(IKxObject* target, IKxObject* item, QStringList& out, PropKey ruleKey)
{
    Guid type;
    CheckResult(item->GetType(&type));
    out.clear();

    CKxPtr<IKxVariant> rule;
    if (!ReadRule(target, type, ruleKey, rule))
        return Kx::KX_OK;
    CKxPtr<IKxPropIdList> keys;
    CheckResult(rule->GetPropIdList(keys.ResetForOutput()));
    if (!keys)
        return Kx::EKX_INVALID_POINTER;

    // An item whose metadata was never read is read now.
    const Guid* own = OwnCategory(type);
    // For a type without a category of its own only the general media category is tested. The
    // refresh must come before the walk, which reads the values it brings in.
    if (!HasValuesIn(item, kMediaCategory) && !(own && HasValuesIn(item, *own)))
        CheckResult(item->Refresh(3));

    qsizetype total = 0;
    for (uint32_t i = 0;; ++i) {
        PropKey key;
        if (Failed(keys->GetAt(i, &key)))
            break;
        if (key == kKeyRelativePath) {
            CKxPtr<IKxVariant> value;
            if (Succeeded(item->GetPropertyImpl(key, value.ResetForOutput(), kPropFlagsPublic)) && value &&
                value->GetType() == VarType::Text) {
                // The pieces are gathered apart from out, so a bad piece late in the path leaves
                // none of the earlier ones behind.
                QStringList pieces;
                CheckResult(RelativePieces(StringOf(value), &pieces));
                for (const QString& piece : pieces)
                    CheckResult(Append(out, total, piece));
            }
            // The relative path closes the walk even when the item has no such value; keys after
            // it in the rule are not used.
            break;
        }
        QString part;
        if (key == kKeyTransferDate) {
            // Today's date, not a value of the item, and written with hyphens, unlike the dates
            // PartOf formats.
            part = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
        } else {
            CKxPtr<IKxVariant> value;
            if (Failed(item->GetPropertyImpl(key, value.ResetForOutput(), kPropFlagsPublic)) || !value)
                break;
            part = PartOf(value);
        }
        part = CleanFolderName(part);
        // A gap ends the path instead of being skipped: with artist, album and year in the rule
        // and no album, only the artist becomes a folder, so the year never moves up a level.
        if (part.isEmpty())
            break;
        CheckResult(Append(out, total, part));
    }
    return Kx::KX_OK;
}

} // namespace

// Works in three steps whose order matters: characters are replaced or dropped, then one leading
// dot goes, then trailing dots become "_". "AC/DC" gives "AC_DC" and ".a." gives "a_".
QString CleanFolderName(const QString& part)
{
    QString name;
    name.reserve(part.size());
    for (QChar c : part) {
        if (IsControl(c))
            continue;
        switch (c.unicode()) {
        case u'\\':
        case u'/':
        case u'?':
        case u':':
        case u'*':
        case u'<':
        case u'>':
        case u'"':
        case u'|':
            name.append(u'_');
            break;
        default:
            name.append(c);
        }
    }
    // A lone "." and names starting with two dots are left to the next step, which turns "." into
    // "_" and ".." into "__"; "..a" stays as it is.
    if (name.size() >= 2 && name[0] == u'.' && name[1] != u'.')
        name.remove(0, 1);
    for (qsizetype i = name.size() - 1; i >= 0 && name[i] == u'.'; --i)
        name[i] = u'_';
    return name;
}

Result BuildTargetFolders(IKxObject* target, IKxObject* item, QStringList& out, PropKey ruleKey)
{
    if (!item)
        return Kx::EKX_INVALID_POINTER;
    return Guard([&] { return Build(target, item, out, ruleKey); });
}

Result JoinTargetPath(const QString& root, const QStringList& folders, QString* out)
{
    if (!out || root.isEmpty() || !QDir::isAbsolutePath(root) || HasControl(root))
        return Kx::EKX_INVALID_PARAMETER;
    return Guard([&]() -> Result {
        // The root is normalised first, so the comparison at the end sets two cleaned paths
        // against each other.
        const QString base = QDir::cleanPath(root);
        QString path = base;
        for (const QString& folder : folders) {
            if (folder.isEmpty() || folder == u"." || folder == u".." || folder.contains(u'/') ||
                folder.contains(u'\\') || HasControl(folder))
                return Kx::EKX_INVALID_FOLDER_NAME;
            // A root of "/" already ends in a separator; adding another would start the path with
            // "//".
            if (!path.endsWith(u'/'))
                path.append(u'/');
            path.append(folder);
        }
        // Each piece is one plain component, so this holds by construction;
        // checked all the same, since the path is about to be written to.
        const QString clean = QDir::cleanPath(path);
        // The prefix ends in a slash so that only whole components match: without it
        // "/media/library" would pass as lying inside "/media/lib".
        const QString prefix = base.endsWith(u'/') ? base : base + u'/';
        // An empty folder list leaves the path equal to the root, which is accepted. *out is
        // written only after this test, so a refusal leaves it untouched.
        if (clean != base && !clean.startsWith(prefix))
            return Kx::EKX_INVALID_FOLDER_NAME;
        *out = clean;
        return Kx::KX_OK;
    });
}

} // namespace Kx::Transfer
