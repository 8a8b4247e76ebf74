/*
 * Asks the database behind a holder object whether an item or file is already stored, and strips a
 * converted item of media values its format does not cover. Both lookups fill a rule list joined
 * by "and" and go through SelectFirst, whose three outcomes (an id, Kx::KX_FALSE for none, a
 * failure) they read differently: the item check is lenient, the file check strict. The clean-up
 * compares the item's keys with those of the parser for its format. The public functions reject
 * null arguments and run the work inside Guard, which answers with what CheckResult raises.
 */
#include "KxDuplicates.h"

#include "KxDatabaseIf.h"
#include "KxEngineAccess.h"
#include "KxGuidList.h"
#include "KxPropIdList.h"
#include "KxRuleList.h"
#include "KxTransfer.h"
#include "KxVariant.h"

namespace Kx::Transfer {

namespace {

template <class T>
Result FromMap(IKxObject* holder, CKxPtr<T>& out)
{
    return holder->GetInterface(T::Iid(), reinterpret_cast<void**>(out.ResetForOutput()));
}

// The first id the rules select among the stored items, or Kx::KX_FALSE when
// none; a failed selection is its answer.
Result SelectFirst(IKxDatabase* database, IKxRuleList* rules, Guid* id)
{
    CKxPtr<IKxGuidList> ids;
    const Result r = database->SelectObjects(rules, kClassItem, ids.ResetForOutput());
    if (Failed(r))
        return r;
    // No list and an empty list both count as no match, so GetAt(0) below is reached only when
    // there is a first entry.
    if (!ids || ids->GetCount() == 0)
        return Kx::KX_FALSE;
    return ids->GetAt(0, id);
}

bool IsMediaCategory(const Guid& category)
{
    return category == kMediaCategory || category == kAudioCategory || category == kImageCategory ||
           category == kVideoCategory;
}

Result CheckDuplicate(IKxObject* holder, IKxObject* item)
{
    CKxPtr<IKxDatabase> database;
    if (Failed(FromMap(holder, database)) || !database)
        return Kx::KX_OK;
    Guid type;
    CheckResult(item->GetType(&type));
    CKxPtr<CKxRuleList> rules(new CKxRuleList);
    CheckResult(rules->SetOperator(kRuleAnd));

    if (type == kTypeAudio) {
        bool complete = true;
        // All three texts are needed. With an artist but no album the loop stops at the album, the
        // database is not asked, and the artist rule stays in the list until the Clear below.
        for (const PropKey& key : {kKeyMediaArtist, kKeyMediaAlbum, kKeyMediaTitle}) {
            CKxPtr<IKxVariant> value;
            if (Failed(item->GetProperty(key, value.ResetForOutput())) || !value ||
                Failed(rules->AddRule(kRuleTextEqual, key, value))) {
                complete = false;
                break;
            }
        }
        Guid id;
        // Only a match ends the check here. No match and a failed selection both go on to the
        // comparison by name and size.
        if (complete && SelectFirst(database, rules, &id) == Kx::KX_OK) {
            // The answer names the object already there through the item's id.
            CheckResult(item->SetOid(id));
            return Kx::EKX_ALREADY_EXIST;
        }
    }

    // The same list serves the second lookup. Rules left from the audio one would be joined to
    // name and size by "and" and narrow the search to items that match all of them.
    CheckResult(rules->Clear());
    CheckResult(rules->SetOperator(kRuleAnd));
    CKxPtr<IKxVariant> name, size;
    if (Failed(item->GetPropertyImpl(kKeyFileName, name.ResetForOutput(), kPropFlagsPublic)) || !name ||
        Failed(rules->AddRule(kRuleTextEqual, kKeyFileName, name)))
        return Kx::KX_OK;
    if (Failed(item->GetPropertyImpl(kKeyFileSize, size.ResetForOutput(), kPropFlagsPublic)) || !size ||
        Failed(rules->AddRule(kRuleEqual, kKeyFileSize, size)))
        return Kx::KX_OK;
    Guid id;
    // A failed selection is treated like no match, so a database error does not block the item.
    // CheckFile returns such an error instead.
    if (SelectFirst(database, rules, &id) != Kx::KX_OK)
        return Kx::KX_OK;
    CheckResult(item->SetOid(id));
    return Kx::EKX_ALREADY_EXIST;
}

Result CheckFile(IKxObject* holder, const char16_t* path, const char16_t* name)
{
    CKxPtr<IKxDatabase> database;
    CheckResult(FromMap(holder, database));
    if (!database)
        return Kx::EKX_INVALID_POINTER;
    CKxPtr<CKxRuleList> rules(new CKxRuleList);
    CheckResult(rules->SetOperator(kRuleAnd));
    CKxPtr<CKxVariant> pathValue(new CKxVariant(path));
    CKxPtr<CKxVariant> nameValue(new CKxVariant(name));
    CheckResult(rules->AddRule(kRuleTextEqual, kKeyFilePath, pathValue));
    CheckResult(rules->AddRule(kRuleTextEqual, kKeyFileName, nameValue));
    Guid id;
    const Result r = SelectFirst(database, rules, &id);
    if (r == Kx::KX_OK)
        return Kx::EKX_ALREADY_EXIST;
    // Kx::KX_FALSE means the name is free and becomes a plain Kx::KX_OK; what is left is a failure
    // of the selection, which the caller gets unchanged.
    return r == Kx::KX_FALSE ? Kx::KX_OK : r;
}

Result RemoveUnparsed(IKxObject* item, IKxObject* holder)
{
    Guid format;
    // The item's present format picks the parser, so after a conversion the new format must be set
    // before this runs; with the old one the wrong set of keys would be kept.
    CheckResult(item->GetFormat(&format));
    CKxPtr<IKxEngineAccess> engine;
    CheckResult(FromMap(holder, engine));
    CKxPtr<IParserEngine> parser;
    CheckResult(engine->GetParserEngine(parser.ResetForOutput()));
    CKxPtr<IKxPropInfoList> descriptions;
    CheckResult(parser->GetPropInfoList(format, descriptions.ResetForOutput()));
    if (!descriptions)
        return Kx::EKX_INVALID_POINTER;

    CKxPtr<IKxPropIdList> itemKeys, parserKeys;
    CheckResult(item->GetPropertyIdsImpl(kIdsWithValues, itemKeys.ResetForOutput(), nullptr));
    CheckResult(descriptions->GetPropIds(parserKeys.ResetForOutput(), nullptr));
    if (!itemKeys || !parserKeys)
        return Kx::EKX_INVALID_POINTER;

    const uint32_t count = itemKeys->GetCount();
    for (uint32_t i = 0; i < count; ++i) {
        PropKey key;
        if (Failed(itemKeys->GetAt(i, &key)))
            break;
        // Only keys of the four media categories can be deleted; the null key and keys of other
        // categories stay whatever the parser says.
        if (key == PropKey() || !IsMediaCategory(key.category))
            continue;
        // A key the parser describes is kept; -1 means it is not in the parser's list.
        if (parserKeys->IndexOf(key) != -1)
            continue;
        // A value that is gone already is what was wanted.
        const Result removed = item->DeleteProperty(key);
        if (removed != Kx::EKX_PROP_ID_NOT_FOUND)
            CheckResult(removed);
    }
    return Kx::KX_OK;
}

} // namespace

Result CheckDuplicateObject(IKxObject* holder, IKxObject* item)
{
    if (!holder || !item)
        return Kx::EKX_INVALID_PARAMETER;
    return Guard([&] { return CheckDuplicate(holder, item); });
}

Result CheckFileExists(IKxObject* holder, const char16_t* path, const char16_t* name)
{
    if (!holder || !path || !name)
        return Kx::EKX_INVALID_PARAMETER;
    return Guard([&] { return CheckFile(holder, path, name); });
}

// The item comes first and the holder second, the reverse of CheckDuplicateObject. Both have the
// same type, so swapped arguments still compile.
Result RemoveUnparsedMediaProperties(IKxObject* item, IKxObject* holder)
{
    if (!item || !holder)
        return Kx::EKX_INVALID_PARAMETER;
    return Guard([&] { return RemoveUnparsed(item, holder); });
}

} // namespace Kx::Transfer
