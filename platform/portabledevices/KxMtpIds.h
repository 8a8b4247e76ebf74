#pragma once
// Persistent ids of a real phone's files and folders (internal).
//
// An MTP object handle names an object only for one session: after a
// reconnect the phone may number its objects afresh, and an old handle may
// then name another file. The engine keeps its records under ids made from
// our persistent ids, so a persistent id is made only from what outlives
// the session, and a record never names another file:
//  - the phone's persistent unique object identifier (object property
//    0xDC41) where the phone gives one: "mtp-uid-<hex>";
//  - else the storage, the full path, the size and the modification time
//    of a file ("mtp-path:<storage>/<folder>/.../<name>|<size>|<modified>";
//    a folder has no size and a folder's time changes with what it holds,
//    so a folder is "mtp-path:<storage>/<folder>/.../<name>/"), each part
//    escaped so that two different keys never read alike;
//  - else, for an object whose key another object of the session holds
//    (the phone gives two objects the same identifier, or two files it
//    cannot tell apart) or whose path cannot be read, a key of this session
//    only ("mtp-session-<nonce>-<handle>"): it names nothing after a
//    reconnect.
// An object keeps the id it was first given for the whole session, also
// when it is renamed or moved.

#include "KxPdValues.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Kx::Platform::pd {

// What the id rule needs to know of one object of the open session.
struct MtpObjectFacts {
    uint32_t storage = 0;
    uint32_t parent = 0; // 0: the storage's root
    std::u16string name;
    uint64_t size = 0;
    int64_t modified = 0; // seconds since 1970
    bool folder = false;
};

// The seam between the id rule and the phone: libmtp in the back end, a
// script in the tests. Called with the session's lock held.
class MtpObjectSource {
public:
    virtual ~MtpObjectSource() = default;
    virtual Status Facts(uint32_t handle, MtpObjectFacts* out) = 0;
    // The object's persistent unique object identifier in lower-case hex,
    // or empty when the phone gives none.
    virtual std::u16string UniqueObjectId(uint32_t handle, const MtpObjectFacts& facts) = 0;
    // The storages, and the persistent id of one (what the storage object
    // itself reports).
    virtual Status Storages(std::vector<uint32_t>* storages) = 0;
    virtual std::u16string StorageKey(uint32_t storage) = 0;
    // The children of a folder (parent 0: the storage's root).
    virtual Status Children(uint32_t storage, uint32_t parent, std::vector<uint32_t>* handles) = 0;
};

// The persistent ids of one session (see above). Not thread-safe: the
// session's lock guards it with the source.
class MtpIdRule {
public:
    // nonce: what tells this session's own keys from another session's.
    MtpIdRule(MtpObjectSource* source, uint64_t nonce);

    // The ids of one listing, in its order: no two objects share one.
    std::vector<std::u16string> IdsOf(const std::vector<uint32_t>& handles);
    std::u16string IdOf(uint32_t handle);
    // The handle a persistent id names in this session. An id not met yet
    // in this session is looked for on the phone: a path key along its
    // path, an identifier once through every storage. False: no object of
    // this session has it.
    bool HandleOf(const std::u16string& id, uint32_t* handle);
    // The object is gone: its key is free again.
    void Forget(uint32_t handle);

    // A random nonce for a new session.
    static uint64_t NewNonce();

private:
    std::u16string PathKey(const MtpObjectFacts& facts);
    std::u16string SessionKey(uint32_t handle) const;
    bool HeldByAnother(const std::u16string& key, uint32_t handle) const;
    void Assign(uint32_t handle, const std::u16string& id);
    void WalkPath(const std::u16string& id);
    void WalkEverything();

    MtpObjectSource* const m_source;
    const uint64_t m_nonce;
    std::map<uint32_t, std::u16string> m_ids;     // handle -> id
    std::map<std::u16string, uint32_t> m_handles; // id -> handle
    bool m_walkedEverything = false;
};

} // namespace Kx::Platform::pd
