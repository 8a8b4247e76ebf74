#pragma once
// Rules of a simulated phone's object tree, shared by the back end and by
// the authoring calls of KxSimPhone.h: new ids and persistent ids, what may
// hold children, names, and the values a phone computes when asked.

#include "KxPdUtil.h"
#include "KxSimIndex.h"

#include <string>
#include <string_view>
#include <vector>

namespace Kx::Platform::pd::sim {

// Hands out handles within one change and records the next one.
class HandleAllocator {
public:
    explicit HandleAllocator(const PhoneState& state) : m_next(state.NextHandle()) {}
    uint64_t Take() { return m_next++; }
    void Record(Journal* journal) const { journal->NextHandle(m_next); }

private:
    uint64_t m_next;
};

// A fresh persistent unique id ("{...}", a random identifier).
std::u16string NewPersistentId();

bool IsStorage(const SimObject& object);
bool IsFolder(const SimObject& object);
// The storage an object lies on (itself for a storage); null for none.
const SimObject* StorageOf(const PhoneState& state, const std::u16string& id);
// Bytes of data below (and in) an object.
uint64_t UsedBytes(const PhoneState& state, const std::u16string& id);
// The object and everything below it, children before parents.
void SubtreePostOrder(const PhoneState& state, const std::u16string& id, std::vector<const SimObject*>* out);
// Whether id is root or lies below it.
bool InScope(const PhoneState& state, const std::u16string& id, const std::u16string& root);

// The child of parent with that file name, compared without regard to
// ASCII case; null for none.
const SimObject* ChildNamed(const PhoneState& state, const std::u16string& parent, std::u16string_view name);
// Refuses (InvalidArgument) what could not be a file name on a phone:
// empty, ".", "..", or holding '/', '\' or NUL.
Status CheckObjectName(std::u16string_view name);

// The values an object shows: its own, with the storage's free space
// computed now.
Values LiveValues(const PhoneState& state, const SimObject& object);
// Of those values only the keys asked for (those it has), read without
// copying the rest: a bulk read asks for a few keys of many objects. The
// keys are in key order (std::less), each once.
Values PickLiveValues(const PhoneState& state, const SimObject& object, const KeyCollection& sortedKeys);

// A new object from the values its creator gave: its id, parent and a new
// persistent id set, its dates now and deletable unless the values say
// otherwise.
SimObject NewObject(const Values& given, const std::u16string& id, const std::u16string& parent, uint64_t order);

// The current time as an OLE date.
double NowAsOleDate();

} // namespace Kx::Platform::pd::sim
