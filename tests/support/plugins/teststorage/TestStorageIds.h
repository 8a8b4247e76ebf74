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

// The disc drive, a second child of the bus: a service (kDiscService) whose
// children are an audio disc (kDiscInput, holding one track kTrack) and a
// recordable disc (kDiscOutput). No engine component answers disc commands:
// these three answer every command key with success and keep what came
// with the last one, answered to {kInspectGroup, kLastCommand}: parameter 1
// the command's set (GUID), 2 its number (uint32), 3 the parameter ids it
// held as bits (uint32), 4 how many commands came so far (uint32), and each
// parameter n it held at kSeenValueBase + n.
inline constexpr Kx::Guid kDiscService = Kx::Guid::FromString("{7e57c500-0000-4000-8000-0000000d15c0}");
inline constexpr Kx::Guid kDiscInput = Kx::Guid::FromString("{7e57c500-0000-4000-8000-0000000d15c1}");
inline constexpr Kx::Guid kDiscOutput = Kx::Guid::FromString("{7e57c500-0000-4000-8000-0000000d15c2}");
inline constexpr Kx::Guid kTrack = Kx::Guid::FromString("{7e57c500-0000-4000-8000-0000000d15c3}");
inline constexpr Kx::Guid kTypeDiscService = Kx::Guid::FromString("{7e57c500-0000-4000-8000-0000000d15c9}");
inline constexpr Kx::Guid kTypePhysicalStorage = Kx::Guid::FromString("{eb13adc1-6095-4349-be83-592316d6369f}");
inline constexpr Kx::Guid kFormatDiscInput = Kx::Guid::FromString("{f8356634-ac1e-0544-b2ac-12ce19517d91}");
inline constexpr Kx::Guid kFormatDiscOutput = Kx::Guid::FromString("{5e1a61bb-03b5-fc41-a5ac-b8b07c4e43f6}");
inline constexpr Kx::Guid kDiscCommandSet = Kx::Guid::FromString("{9c6fb1ff-3810-1c4a-a9d9-899b70704802}");
inline constexpr Kx::Guid kDiscNoticeSet = Kx::Guid::FromString("{a685a8a1-d7d5-0742-9a98-3f061fbdc92b}");
inline constexpr uint32_t kLastCommand = 0x20;

// Progress the discs send to their command listeners while a command runs
// (parameter 0 the state, 1 the progress, uint32): a rip (disc set/64)
// sends notice 16 three times in state 1 (progress 0, 50, 100), then notice
// 32 once in state 3; a burn (/16) notice 96 once, then 64 twice, in state 1;
// an erase (/48) notice 64 twice in state 1. The first answer other than
// success ends the command with that answer. {kInspectGroup, kSendNotices}
// sends notices on demand: parameter 1 the notice number, 2 the state, 3 how
// many (progress 10, 20, ...); its reply holds each answer (int32) at
// kSeenValueBase + i. The disc's output formats (/80) are mp3 and wma.
inline constexpr uint32_t kSendNotices = 0x30;
inline constexpr Kx::Guid kFormatMp3 = Kx::Guid::FromString("{42eb90bd-8efc-8d4a-a233-4c0151fa560b}");
inline constexpr Kx::Guid kFormatWma = Kx::Guid::FromString("{c8cea2c1-f625-944e-b043-00275b8cb43e}");

// What the discs tell of themselves.
inline constexpr char16_t kDiscLabel[] = u"TEST DISC";
inline constexpr uint64_t kDiscTotalBytes = 737280000;
inline constexpr uint64_t kDiscFreeBytes = 1234567890123ull;
inline constexpr uint32_t kDiscTotalMs = 4800000;
inline constexpr uint32_t kDiscAvailableMs = 3600000;
inline constexpr uint32_t kDiscUsedMs = 1200000;

// A storage on the engine's own database that keeps a change log, a third
// child of the bus. {kInspectGroup, kAddLogged} adds an item to it in one
// commit: parameter 1 its name (text), 2 its file size (uint64, left out when
// absent); the reply's parameter 3 is the new item's id.
inline constexpr Kx::Guid kLoggedStorage = Kx::Guid::FromString("{7e57c500-0000-4000-8000-0000000010c0}");
inline constexpr uint32_t kAddLogged = 0x40;

// The track's content (any resource id): the file the engine's environment
// names here, read-only; none when unset.
inline constexpr const char* kContentVariable = "KX_TEST_STORAGE_CONTENT";

} // namespace KxTestStorage
