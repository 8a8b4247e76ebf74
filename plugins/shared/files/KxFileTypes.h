#pragma once
// Content types of the local file system's objects, and the table that gives
// a file its type from its suffix.

#include "KxGuid.h"

#include <QStringList>
#include <QStringView>

#include <array>

namespace Kx::FileSystem {

// Type ids of the object header.
inline constexpr Guid kTypeFolder = Guid::FromString("{52140e75-8248-d34b-95d2-17c0dcfb7b31}");
inline constexpr Guid kTypeFile = Guid::FromString("{89ae409a-cd18-1548-ab46-1282d80ea65e}");
inline constexpr Guid kTypeAudio = Guid::FromString("{3763c459-b1fd-4844-ab9d-d54d34eca627}");
inline constexpr Guid kTypeVideo = Guid::FromString("{43c31a91-51c9-1f42-aa9e-6bbad1ca3b15}");
inline constexpr Guid kTypeImage = Guid::FromString("{03272b92-6215-5d4c-9319-e5e1be80ce91}");
inline constexpr Guid kTypePlaylist = Guid::FromString("{1ac099cb-3ba1-4f45-9eda-db5910d56330}");
inline constexpr Guid kTypeContact = Guid::FromString("{60e31305-53c7-b741-9dd0-99cc2e433147}");
inline constexpr Guid kTypeMessage = Guid::FromString("{8ffaab2c-47cf-434e-8c47-cfe3928784f0}");
inline constexpr Guid kTypeBookmark = Guid::FromString("{6d3420b1-5b26-b74d-8f2b-d60e3c9af1e2}");
inline constexpr Guid kTypeAppointment = Guid::FromString("{f7580a75-56b0-a644-87bd-8d18145173f7}");
inline constexpr Guid kTypeTodo = Guid::FromString("{09b979ba-a56e-ac41-b700-37895e6fc834}");
inline constexpr Guid kTypeSymlink = Guid::FromString("{280d8c67-bdf8-d546-a832-402c598f547e}");

} // namespace Kx::FileSystem

// Seven suffix lists (image, audio, video, playlist, contact, message,
// bookmark). The table never changes once built, so one instance serves
// every thread; FileTypes() is that shared instance.
class CKxFileTypes {
public:
    CKxFileTypes();

    // The type of a suffix (without the dot), compared without regard to
    // letter case. A null `wanted` tries the lists in order and the first
    // that holds the suffix answers; any other `wanted` tries only its own
    // list (none when it is not one of the seven). No match is "file".
    Kx::Guid TypeForSuffix(const Kx::Guid& wanted, QStringView suffix) const;

    // True for the types whose files carry media or personal data that a
    // parser reads: image, audio, video, contact, message and bookmark.
    static bool IsContentType(const Kx::Guid& type);

    // The suffixes of one list, in list order; none for a type without one.
    QStringList SuffixesOf(const Kx::Guid& type) const;

    static constexpr size_t kListCount = 7;

private:
    struct List {
        Kx::Guid type;
        QStringList suffixes;
    };
    std::array<List, kListCount> m_lists;
};

const CKxFileTypes& FileTypes();
