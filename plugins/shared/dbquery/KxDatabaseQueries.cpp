/*
 * Each query finds the object's database with FindDatabase inside Guard, forwards its arguments to
 * one database call and returns that call's result.
 */
#include "KxDatabaseQueries.h"

#include "IKxDatabaseChildValues.h"
#include "KxDatabaseIf.h"

namespace Kx {

namespace {

Result FindDatabase(IKxObject* object, CKxPtr<IKxDatabase>& out)
{
    if (!object)
        return EKX_INVALID_POINTER;
    const Result r = object->GetInterface(IID_IKxDatabase, reinterpret_cast<void**>(out.ResetForOutput()));
    if (Failed(r))
        return r;
    // A look-up that reports success can still leave the pointer null; answering EKX_NOT_FOUND
    // then keeps the queries from calling through it.
    return out ? KX_OK : EKX_NOT_FOUND;
}

} // namespace

Result GetDatabaseProperty(IKxObject* object, const Guid& id, const PropKey& key, IKxVariant** out)
{
    return Guard([&]() -> Result {
        CKxPtr<IKxDatabase> db;
        CheckResult(FindDatabase(object, db));
        return db->GetProperty(id, key, out);
    });
}

Result GetDatabaseChildValues(IKxObject* object, const Guid& parent, const PropKey& key, IKxGuidList** ids,
                              IKxVariantList** values)
{
    return Guard([&]() -> Result {
        CKxPtr<IKxDatabase> db;
        CheckResult(FindDatabase(object, db));
        CKxPtr<IKxDatabaseChildValues> children;
        // The child query is a separate interface asked of the database itself, so a database
        // without it ends the call before either output is passed on.
        CheckResult(children.QueryFrom(db.Get()));
        return children->GetChildValues(parent, key, ids, values);
    });
}

Result SelectDatabaseObjects(IKxObject* object, IKxRuleList* rules, IKxGuidList** out)
{
    return Guard([&]() -> Result {
        CKxPtr<IKxDatabase> db;
        CheckResult(FindDatabase(object, db));
        return db->SelectObjects(rules, 0, out);
    });
}

} // namespace Kx
