/*
 * Fills each built-in description list in its constructor, passing constant entries one by one to
 * the list's Add.
 */
#include "KxPropInfoLists.h"

#include "KxPropDescTable.h"

namespace {
void AddEntries(CKxPropInfoList& list, std::span<const Kx::PropInfoEntry> entries)
{
    for (const auto& e : entries)
        list.Add(e.key, e.kind, e.valueType, e.flags, e.description, e.minimum, e.maximum, 0);
}
} // namespace

CKxPropInfoCommon::CKxPropInfoCommon() { AddEntries(*this, Kx::CommonPropInfoEntries()); }

CKxPropInfoMobileDevice::CKxPropInfoMobileDevice()
{
    // Add replaces what is under a key, so the common entries go first and a device entry for the
    // same key wins.
    AddEntries(*this, Kx::CommonPropInfoEntries());
    AddEntries(*this, Kx::MobileDevicePropInfoEntries());
}

CKxPropInfoFolder::CKxPropInfoFolder()
{
    AddEntries(*this, Kx::CommonPropInfoEntries());
    AddEntries(*this, Kx::FolderPropInfoEntries());
}

CKxPropInfoNote::CKxPropInfoNote() { AddEntries(*this, Kx::NotePropInfoEntries()); }
