/*
 * Walks a simulated phone's object tree and works out the values its objects show, without
 * changing the PhoneState it is given. Objects link to each other by id, so each step up or down
 * the tree is a lookup through Find or Children. LiveValues and PickLiveValues lay an object's
 * current id and parent over its stored values and give the same answer for the same keys.
 * NewObject only builds an object; adding it to the tree is left to the caller.
 */
#include "KxSimTree.h"

#include "KxPdKeys.h"

#include <algorithm>
#include <ctime>

namespace Kx::Platform::pd::sim {

// Widens the text one char to one UTF-16 unit, which holds only because a GUID's text is plain
// ASCII.
std::u16string NewPersistentId()
{
    const std::string text = Kx::NewGuid().ToString();
    return std::u16string(text.begin(), text.end());
}

// The lookup must succeed before the category is compared, so an object without one is simply no
// storage.
bool IsStorage(const SimObject& object)
{
    Kx::Guid category;
    return object.values.GetGuid(kFunctionalObjectCategory, &category) == Status::Ok &&
           category == kFunctionalCategoryStorage;
}

bool IsFolder(const SimObject& object)
{
    Kx::Guid type;
    return object.values.GetGuid(kObjectContentType, &type) == Status::Ok && type == kContentTypeFolder;
}

// Climbs parent links from the object itself. A chain without a loop has at most Objects().size()
// members, so the step limit only ever cuts off parents that form a cycle. An unknown id, a parent
// that is not found and a top without a storage above it give null.
const SimObject* StorageOf(const PhoneState& state, const std::u16string& id)
{
    const SimObject* o = state.Find(id);
    for (size_t steps = 0; o != nullptr && steps <= state.Objects().size(); ++steps) {
        if (IsStorage(*o))
            return o;
        o = o->parent.empty() ? nullptr : state.Find(o->parent);
    }
    return nullptr;
}

uint64_t UsedBytes(const PhoneState& state, const std::u16string& id) { return state.BytesBelow(id); }

// Each object is met twice on the stack: first to push its children, then, once those are done, to
// be put out. For R with children A and B the result is A, B, R. Results are appended to *out, and
// an unknown id adds nothing.
void SubtreePostOrder(const PhoneState& state, const std::u16string& id, std::vector<const SimObject*>* out)
{
    // Iterative, so that a deep tree cannot exhaust the stack.
    struct Frame {
        const SimObject* object;
        bool expanded;
    };
    const SimObject* root = state.Find(id);
    if (root == nullptr)
        return;
    std::vector<Frame> stack{{root, false}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.expanded) {
            out->push_back(top.object);
            stack.pop_back();
            continue;
        }
        top.expanded = true;
        // Taken out of the frame first, because push_back below may move the stack's storage and
        // leave top dangling. The expanded flag is set before the pushes for the same reason.
        const SimObject* parent = top.object;
        if (const auto* children = state.Children(parent->id)) {
            // Pushed last to first, so that the first child is on top and comes out first.
            for (auto it = children->rbegin(); it != children->rend(); ++it) {
                if (const SimObject* child = state.Find(it->second))
                    stack.push_back({child, false});
            }
        }
    }
}

// An object is in its own scope, as the id is compared before the first step up. An id that is not
// in the tree is in no scope, not even its own.
bool InScope(const PhoneState& state, const std::u16string& id, const std::u16string& root)
{
    const SimObject* o = state.Find(id);
    for (size_t steps = 0; o != nullptr && steps <= state.Objects().size(); ++steps) {
        if (o->id == root)
            return true;
        o = o->parent.empty() ? nullptr : state.Find(o->parent);
    }
    return false;
}

const SimObject* ChildNamed(const PhoneState& state, const std::u16string& parent, std::u16string_view name)
{
    return state.ChildNamed(parent, name);
}

Status CheckObjectName(std::u16string_view name)
{
    return IsSafeObjectName(name) ? Status::Ok : Status::InvalidArgument;
}

Values LiveValues(const PhoneState& state, const SimObject& object)
{
    Values values = object.values;
    values.SetString(kObjectId, object.id);
    if (!object.parent.empty())
        values.SetString(kObjectParentId, object.parent);
    if (IsStorage(object)) {
        uint64_t capacity = 0;
        if (values.GetUInt64(kStorageCapacity, &capacity) == Status::Ok) {
            const uint64_t used = UsedBytes(state, object.id);
            // Clamped at zero: with capacity 100 and 130 bytes used, the unsigned subtraction
            // would wrap to a huge number.
            values.SetUInt64(kStorageFreeSpaceInBytes, capacity > used ? capacity - used : 0);
        }
    }
    return values;
}

Values PickLiveValues(const PhoneState& state, const SimObject& object, const KeyCollection& sortedKeys)
{
    Values picked;
    // A storage's free space is worked out over the whole phone: it takes
    // the whole live set, as every other read of it does.
    if (IsStorage(object)) {
        const Values all = LiveValues(state, object);
        for (const Kx::PropKey& key : sortedKeys)
            if (const PropValue* v = all.Find(key))
                picked.Set(key, *v);
        return picked;
    }
    // Both in key order: one pass over the object's values. The set is
    // made at its largest size at once (the id and parent on top).
    const auto& items = object.values.Items();
    picked.Reserve(std::min(items.size(), sortedKeys.size()) + 2);
    auto item = items.begin();
    for (const Kx::PropKey& key : sortedKeys) {
        // Skips stored keys below the one asked for. With stored keys 1, 4, 7 and asked keys 4, 5,
        // the first round stops at 4 and copies it, the second stops at 7 and copies nothing.
        // Unsorted keys would be missed, since item never goes back.
        while (item != items.end() && item->first < key)
            ++item;
        if (item == items.end())
            break;
        if (item->first == key)
            picked.Set(key, item->second);
    }
    // Where the object is now, as LiveValues says it.
    if (std::binary_search(sortedKeys.begin(), sortedKeys.end(), kObjectId))
        picked.SetString(kObjectId, object.id);
    if (!object.parent.empty() && std::binary_search(sortedKeys.begin(), sortedKeys.end(), kObjectParentId))
        picked.SetString(kObjectParentId, object.parent);
    return picked;
}

// A new object from the values its creator gave.
SimObject NewObject(const Values& given, const std::u16string& id, const std::u16string& parent, uint64_t order)
{
    SimObject o;
    o.id = id;
    o.parent = parent;
    o.order = order;
    // The creator's values go in first, so that the id, parent and persistent id set next replace
    // any it gave.
    o.values = given;
    o.values.SetString(kObjectId, id);
    o.values.SetString(kObjectParentId, parent);
    o.values.SetString(kObjectPersistentUniqueId, NewPersistentId());
    // Read once, so that an object given neither date has the same created and modified time.
    const double now = NowAsOleDate();
    if (!o.values.Contains(kObjectDateCreated))
        o.values.SetDate(kObjectDateCreated, now);
    if (!o.values.Contains(kObjectDateModified))
        o.values.SetDate(kObjectDateModified, now);
    if (!o.values.Contains(kObjectCanDelete))
        o.values.SetBool(kObjectCanDelete, true);
    // As on a phone, an object made without a name is named by its file name.
    std::u16string file;
    if (!o.values.Contains(kObjectName) && o.values.GetString(kObjectOriginalFileName, &file) == Status::Ok)
        o.values.SetString(kObjectName, file);
    return o;
}

double NowAsOleDate() { return OleDateFromUnixSeconds(static_cast<int64_t>(std::time(nullptr))); }

} // namespace Kx::Platform::pd::sim
