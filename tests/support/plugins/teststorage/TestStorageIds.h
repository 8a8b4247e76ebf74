#pragma once
// Ids of the test storage plug-in (TestStoragePlugin.cpp).

#include "KxGuid.h"

namespace KxTestStorage {

// The bus the plug-in registers and the store it keeps its objects in.
inline constexpr Kx::Guid kBus = Kx::Guid::FromString("{7e57c500-0000-4000-8000-00000000000b}");
inline constexpr Kx::Guid kStorageId = Kx::Guid::FromString("{7e57c500-0000-4000-8000-0000000005a0}");
inline constexpr Kx::Guid kBusType = Kx::Guid::FromString("{7e57c500-0000-4000-8000-0000000000b5}");
// The bus's one child, the container that holds the generated children.
inline constexpr Kx::Guid kContainer = Kx::Guid::FromString("{7e57c500-0000-4000-8000-0000000000c0}");
// A folder inside it with kFolderChildren items of its own.
inline constexpr Kx::Guid kFolder = Kx::Guid::FromString("{7e57c500-0000-4000-8000-0000000000f0}");
inline constexpr uint32_t kFolderChildren = 3;

// The environment value that sets how many generated children the container
// lists (3 when unset).
inline constexpr const char* kChildrenVariable = "KX_TEST_STORAGE_CHILDREN";

// Types of the objects the container generates (in turn) and accepts.
inline constexpr Kx::Guid kTypeFolder = Kx::Guid::FromString("{52140e75-8248-d34b-95d2-17c0dcfb7b31}");
inline constexpr Kx::Guid kTypeFile = Kx::Guid::FromString("{89ae409a-cd18-1548-ab46-1282d80ea65e}");
inline constexpr Kx::Guid kTypeAudio = Kx::Guid::FromString("{3763c459-b1fd-4844-ab9d-d54d34eca627}");
inline constexpr Kx::Guid kTypeVideo = Kx::Guid::FromString("{43c31a91-51c9-1f42-aa9e-6bbad1ca3b15}");
inline constexpr Kx::Guid kTypeImage = Kx::Guid::FromString("{03272b92-6215-5d4c-9319-e5e1be80ce91}");
inline constexpr Kx::Guid kItemTypes[] = {kTypeFile, kTypeAudio, kTypeVideo, kTypeImage};
inline constexpr Kx::Guid kItemFormat = Kx::Guid::FromString("{7e57c500-0000-4000-8000-0000000000f1}");

// Generated child i: the last four bytes of its id hold i; its name is
// "item <i>", its type kItemTypes[i % 4], its file size 100 * (i + 1).
inline constexpr Kx::Guid ChildId(uint32_t i)
{
    Kx::Guid id = Kx::Guid::FromString("{7e57c500-0000-4000-8000-100000000000}");
    id.bytes[12] = static_cast<uint8_t>(i >> 24);
    id.bytes[13] = static_cast<uint8_t>(i >> 16);
    id.bytes[14] = static_cast<uint8_t>(i >> 8);
    id.bytes[15] = static_cast<uint8_t>(i);
    return id;
}
// Child i of kFolder, likewise.
inline constexpr Kx::Guid FolderChildId(uint32_t i)
{
    Kx::Guid id = ChildId(i);
    id.bytes[8] = 0x90;
    return id;
}
inline constexpr uint64_t ChildSize(uint32_t i) { return 100u * (i + 1u); }

// What a container saw of the last enumeration begun on it, answered to the
// command {kInspectGroup, kLastEnumeration}: parameter 1 the options
// (uint32), 2 whether a parameter list came (uint8), 3 the parameter ids
// it held as bits (bit n for id n, uint32), 4 whether a sink came (uint8),
// and each parameter n it held as it came, at kSeenValueBase + n.
inline constexpr uint32_t kSeenValueBase = 100;
inline constexpr Kx::Guid kInspectGroup = Kx::Guid::FromString("{7e57c500-0000-4000-8000-00000000c0de}");
inline constexpr uint32_t kLastEnumeration = 0x10;

// An added object with this name is refused with Kx::EKX_NOT_ALLOWED.
inline constexpr char16_t kRefusedName[] = u"refused";

} // namespace KxTestStorage
