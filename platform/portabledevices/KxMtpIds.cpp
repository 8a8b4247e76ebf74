// Persistent ids of a real phone's objects (see KxMtpIds.h).

#include "KxMtpIds.h"

#include "KxPdUtil.h"

#include <random>
#include <set>

namespace Kx::Platform::pd {

namespace {

// HandleOf picks its search by these prefixes: a path key leads to WalkPath, a uid key to
// WalkEverything. A session key has neither, so it is found only while m_handles holds it.
constexpr std::u16string_view kUidPrefix = u"mtp-uid-";
constexpr std::u16string_view kPathPrefix = u"mtp-path:";
// Deeper than any phone's folders; a parent chain that goes on is broken.
constexpr int kMaxDepth = 256;

// '/' and '|' separate the parts of a path key; escaping them (and the
// escape itself) keeps two different paths from giving one key.
std::u16string Escape(std::u16string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (char16_t c : text) {
        // The name "a/b%" becomes "a%2Fb%25", so a later split at '/' or '|' never cuts inside a
        // name.
        if (c == u'%')
            out += u"%25";
        else if (c == u'/')
            out += u"%2F";
        else if (c == u'|')
            out += u"%7C";
        else
            out += c;
    }
    return out;
}

std::u16string Decimal(int64_t n)
{
    const std::string text = std::to_string(n);
    return std::u16string(text.begin(), text.end());
}

std::u16string Decimal(uint64_t n)
{
    const std::string text = std::to_string(n);
    return std::u16string(text.begin(), text.end());
}

// The loop goes one step past the end so that the last part is pushed too, even an empty one:
// "s/a/" gives "s", "a" and "". WalkPath knows a folder by that empty part. The parts are views
// into text, which must outlive them.
std::vector<std::u16string_view> Split(std::u16string_view text, char16_t separator)
{
    std::vector<std::u16string_view> parts;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == separator) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

} // namespace

MtpIdRule::MtpIdRule(MtpObjectSource* source, uint64_t nonce) : m_source(source), m_nonce(nonce) {}

uint64_t MtpIdRule::NewNonce()
{
    std::random_device device;
    // One draw fills only half of the nonce. The cast comes before the shift because shifting a
    // 32-bit value by 32 is undefined.
    return static_cast<uint64_t>(device()) << 32 | device();
}

std::vector<std::u16string> MtpIdRule::IdsOf(const std::vector<uint32_t>& handles)
{
    struct Candidate {
        uint32_t handle;
        std::u16string uid;
        std::u16string path;
    };
    std::vector<Candidate> fresh;
    std::set<uint32_t> seen;
    std::map<std::u16string, int> wanted; // how many objects of this listing want a key
    for (uint32_t handle : handles) {
        // An object that has an id keeps it. A handle listed twice is taken once; counted twice it
        // would compete with itself and lose its key.
        if (m_ids.count(handle) != 0 || !seen.insert(handle).second)
            continue;
        Candidate c{handle, {}, {}};
        MtpObjectFacts facts;
        // When the facts cannot be read both keys stay empty, and the object ends with a session
        // key.
        if (IsSuccess(m_source->Facts(handle, &facts))) {
            const std::u16string uid = m_source->UniqueObjectId(handle, facts);
            if (!uid.empty())
                c.uid = std::u16string(kUidPrefix) + uid;
            c.path = PathKey(facts);
        }
        // Both keys are counted, even for an object that will use its uid, so another object with
        // the same path does not get the path key either.
        for (const std::u16string* key : {&c.uid, &c.path})
            if (!key->empty())
                ++wanted[*key];
        fresh.push_back(std::move(c));
    }
    // A key two objects want names neither: whichever took it here could be
    // the other one after a reconnect.
    for (const Candidate& c : fresh) {
        // wanted finds rivals within this listing, HeldByAnother those met earlier. The earlier
        // object keeps its key and the newcomer tries its next one: uid, then path, then session
        // key.
        const auto usable = [&](const std::u16string& key) {
            return !key.empty() && wanted[key] == 1 && !HeldByAnother(key, c.handle);
        };
        Assign(c.handle, usable(c.uid) ? c.uid : usable(c.path) ? c.path : SessionKey(c.handle));
    }
    std::vector<std::u16string> ids;
    ids.reserve(handles.size());
    for (uint32_t handle : handles)
        ids.push_back(m_ids[handle]);
    return ids;
}

std::u16string MtpIdRule::IdOf(uint32_t handle)
{
    if (auto it = m_ids.find(handle); it != m_ids.end())
        return it->second;
    return IdsOf({handle}).front();
}

// The walks return no result: they give ids to the objects they meet, which fills m_handles, and
// the second find tells whether one of those ids is the wanted one.
bool MtpIdRule::HandleOf(const std::u16string& id, uint32_t* handle)
{
    auto it = m_handles.find(id);
    if (it == m_handles.end()) {
        if (id.starts_with(kPathPrefix))
            WalkPath(id);
        else if (id.starts_with(kUidPrefix) && !m_walkedEverything)
            WalkEverything();
        it = m_handles.find(id);
    }
    if (it == m_handles.end())
        return false;
    *handle = it->second;
    return true;
}

void MtpIdRule::Forget(uint32_t handle)
{
    if (auto it = m_ids.find(handle); it != m_ids.end()) {
        // Both maps must lose the pair. m_handles goes first because its key is read through the
        // iterator that the next erase invalidates.
        m_handles.erase(it->second);
        m_ids.erase(it);
    }
}

std::u16string MtpIdRule::PathKey(const MtpObjectFacts& facts)
{
    std::vector<std::u16string> names{facts.name};
    for (uint32_t parent = facts.parent; parent != 0;) {
        MtpObjectFacts folder;
        // A parent that cannot be read, is no folder or lies on another storage makes the path
        // unusable, and the empty key sends IdsOf on to a session key. The depth limit also ends a
        // chain that loops.
        if (names.size() > kMaxDepth || IsFailure(m_source->Facts(parent, &folder)) || !folder.folder ||
            folder.storage != facts.storage)
            return {};
        names.push_back(folder.name);
        parent = folder.parent;
    }
    const std::u16string storage = m_source->StorageKey(facts.storage);
    if (storage.empty())
        return {};
    // The names were gathered from the object upwards, so they are written in reverse. File
    // "a.jpg" in "DCIM" on storage "S", size 10, time 20, gives "mtp-path:S/DCIM/a.jpg|10|20"; the
    // folder itself gives "mtp-path:S/DCIM/".
    std::u16string key = std::u16string(kPathPrefix) + Escape(storage);
    for (auto name = names.rbegin(); name != names.rend(); ++name)
        key += u'/' + Escape(*name);
    if (facts.folder)
        key += u'/';
    else
        key += u'|' + Decimal(facts.size) + u'|' + Decimal(facts.modified);
    return key;
}

std::u16string MtpIdRule::SessionKey(uint32_t handle) const
{
    return u"mtp-session-" + HexId(0, m_nonce) + u"-" + HexId(0, handle);
}

bool MtpIdRule::HeldByAnother(const std::u16string& key, uint32_t handle) const
{
    const auto it = m_handles.find(key);
    return it != m_handles.end() && it->second != handle;
}

// The two maps must stay each other's inverse. IdsOf has already checked that no other object
// holds a uid or path key it passes here.
void MtpIdRule::Assign(uint32_t handle, const std::u16string& id)
{
    m_ids[handle] = id;
    m_handles[id] = handle;
}

void MtpIdRule::WalkPath(const std::u16string& id)
{
    // "<storage>/<name>/.../<name>|<size>|<modified>" or ".../<name>/".
    std::vector<std::u16string_view> parts = Split(std::u16string_view(id).substr(kPathPrefix.size()), u'/');
    if (parts.size() < 2)
        return;
    if (parts.back().empty())
        parts.pop_back(); // a folder
    else
        parts.back() = Split(parts.back(), u'|').front();
    std::vector<uint32_t> storages;
    if (IsFailure(m_source->Storages(&storages)))
        return;
    for (uint32_t storage : storages) {
        if (Escape(m_source->StorageKey(storage)) != parts.front())
            continue;
        // Every folder of the path's names is looked into: a phone may hold
        // two of one name.
        std::vector<uint32_t> level{0};
        // For "S/DCIM/a.jpg" step 1 lists the root and keeps the folders named "DCIM"; step 2
        // lists those, and IdsOf gives "a.jpg" its key. A folder that cannot be listed is passed
        // over.
        for (size_t i = 1; i < parts.size() && !level.empty(); ++i) {
            std::vector<uint32_t> next;
            for (uint32_t parent : level) {
                std::vector<uint32_t> children;
                if (IsFailure(m_source->Children(storage, parent, &children)))
                    continue;
                // The whole listing goes in at once, so that siblings wanting the same key are
                // seen together.
                IdsOf(children);
                for (uint32_t child : children) {
                    MtpObjectFacts facts;
                    if (IsSuccess(m_source->Facts(child, &facts)) && Escape(facts.name) == parts[i] &&
                        (facts.folder || i + 1 == parts.size()))
                        next.push_back(child);
                }
            }
            level = std::move(next);
        }
    }
}

void MtpIdRule::WalkEverything()
{
    // Done once a session: later objects get their ids as they are listed
    // or made. A walk the phone broke off is tried again at the next miss.
    std::vector<uint32_t> storages;
    if (IsFailure(m_source->Storages(&storages)))
        return;
    bool whole = true;
    for (uint32_t storage : storages) {
        std::vector<uint32_t> folders{0};
        std::set<uint32_t> visited{0};
        while (!folders.empty()) {
            const uint32_t parent = folders.back();
            folders.pop_back();
            std::vector<uint32_t> children;
            if (IsFailure(m_source->Children(storage, parent, &children))) {
                whole = false;
                continue;
            }
            IdsOf(children);
            for (uint32_t child : children) {
                MtpObjectFacts facts;
                // A folder listed twice, or inside itself, is walked once; without visited such a
                // loop would not end.
                if (IsSuccess(m_source->Facts(child, &facts)) && facts.folder && visited.insert(child).second)
                    folders.push_back(child);
            }
        }
    }
    m_walkedEverything = whole;
}

} // namespace Kx::Platform::pd
