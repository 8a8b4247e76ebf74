#pragma once
// CKxRootObject: the top of the engine's object tree. It owns the engine's
// in-memory object store (registered under the root storage id) and the
// engine's own object database, and puts both, with the engine access,
// into its interface map, so that every object below reaches them. Its
// children are the managed bus (made once, on the first enumeration) and
// one object per class registered in the plug-in manager's bus category.
//
// CKxRootPart is the root as the engine sees it: made, initialised and torn
// down with the engine's other parts.

#include "KxEngineAccess.h"
#include "KxEngineParts.h"
#include "KxEnumeration.h"
#include "KxObjectStorageStatic.h"

class CKxManagedBus;

// Identity: the enumerable object's (CKxEnumObjectImpl); its last release
// runs Uninitialize, which finds nothing left to undo after the engine's own.
class CKxRootObject : public CKxEnumObjectImpl {
public:
    // engine: the engine's services (held).
    explicit CKxRootObject(IKxEngineAccess* engine);

    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;
    Kx::Result LoadChildren(uint32_t options, IKxStorageSession* session) override;

    // Begins and ends one enumeration of the children.
    Kx::Result EnumerateOnce(uint32_t options);
    // True while the root's own storage registration stands.
    bool IsRegistered() const { return m_registered; }
    IKxDatabase* Database() const { return m_database.Get(); }

protected:
    ~CKxRootObject() override;

private:
    CKxPtr<IKxEngineAccess> m_engine;
    CKxPtr<CKxObjectStorageStatic> m_store;
    CKxPtr<IKxDatabase> m_database;
    bool m_registered = false;
};

class CKxRootPart : public CKxEngineRoot {
public:
    // engine may be given later (SetEngine), before Initialize.
    explicit CKxRootPart(IKxEngineAccess* engine = nullptr) : m_engine(engine) {}
    void SetEngine(IKxEngineAccess* engine) { m_engine = engine; }

    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;
    Kx::Result EnumerateChildrenOnce() override;
    Kx::Result GetRootObject(IKxObject** out) override;

private:
    IKxEngineAccess* m_engine;
    CKxPtr<CKxRootObject> m_root;
};
