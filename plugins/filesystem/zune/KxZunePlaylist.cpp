#include "KxZunePlaylists.h"

#include "KxFileSystemIds.h"
#include "KxFsHelpers.h"
#include "KxFsObjects.h"
#include "KxGuidList.h"
#include "KxLogger.h"
#include "KxPlaylistFolders.h"
#include "KxStorageSession.h"
#include "KxZplFile.h"
#include "KxZuneIds.h"
#include "KxZunePropInfo.h"
#include "KxZuneReferences.h"

#include <QFile>

using namespace Kx::Zune;

Kx::Result CKxZunePlaylist::Initialize()
{
    return Kx::Guard([&]() -> Kx::Result {
        Kx::CheckResult(SetType(kTypePlaylist));
        Kx::CheckResult(CreateGenObject(Kx::kClassItem, kTypeAudio, Kx::Guid()));
        return CKxVirtualContainer::Initialize();
    });
}

Kx::Result CKxZunePlaylist::Uninitialize()
{
    return Kx::Guard([&] { return CKxVirtualContainer::Uninitialize(); });
}

QString CKxZunePlaylist::EnsurePath()
{
    if (m_path.isEmpty() && Kx::Failed(GetObjectMapValue(OwnObjectId(), &m_path)))
        m_path.clear();
    return m_path;
}

Kx::Result CKxZunePlaylist::GetPropInfoList(IKxPropInfoList** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    *out = nullptr;
    return Kx::Guard([&]() -> Kx::Result {
        const Kx::Guid format = HeaderFormat();
        if (format != kFormatZpl && format != kFormatZuneAuto)
            return Kx::KX_OK;
        CKxPtr<IKxPropInfoList> list(new CKxPropInfoZunePlaylist());
        *out = list.Detach();
        return Kx::KX_OK;
    });
}

Kx::Result CKxZunePlaylist::Refresh(uint32_t)
{
    return Kx::Guard([&]() -> Kx::Result {
        const Kx::Result filled = Kx::FileSystem::FillFileProperties(static_cast<IKxObject*>(this), EnsurePath());
        if (Kx::Failed(filled))
            return filled;
        CKxPtr<CKxGuidList> list(new CKxGuidList());
        const Kx::Result read = ReadReferences(list);
        if (Kx::Failed(read))
            return read; // the references stay as they were
        // The list as read is the stored list: nothing is written back.
        return CKxContainerObject::SetReferences(list, Kx::kReferencesFull);
    });
}

Kx::Result CKxZunePlaylist::ReadEntries(QStringList* entries, bool* cut, QString* path)
{
    *path = EnsurePath();
    if (path->isEmpty())
        return Kx::EKX_NOT_FOUND;
    return Kx::FileSystem::ReadZplEntries(*path, entries, cut);
}

Kx::Result CKxZunePlaylist::ReadReferences(IKxGuidList* list)
{
    if (!list)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        QStringList entries;
        bool cut = false;
        QString path;
        Kx::CheckResult(ReadEntries(&entries, &cut, &path));
        if (cut)
            Kx::Logger().AppendText("Zune: playlist entries past the limit left out:").AppendText(
                QFile::encodeName(path).constData());
        return ReadFileReferences(this, entries, list);
    });
}

Kx::Result CKxZunePlaylist::CheckWholeList()
{
    // A list is rewritten from the ids its reading gave. Past the reading's
    // limit that list lacks the file's tail, which a rewrite would drop:
    // such a file is refused as a whole and stays as it is.
    QStringList entries;
    bool cut = false;
    QString path;
    Kx::CheckResult(ReadEntries(&entries, &cut, &path));
    if (!cut)
        return Kx::KX_OK;
    Kx::Logger().AppendText("Zune: playlist longer than can be rewritten, left as it is:").AppendText(
        QFile::encodeName(path).constData());
    return Kx::EKX_OUT_OF_RANGE;
}

Kx::Result CKxZunePlaylist::WriteReferences(IKxGuidList* list)
{
    if (!list)
        return Kx::EKX_INVALID_POINTER;
    return Kx::Guard([&]() -> Kx::Result {
        // A smart playlist's entries are the player's to work out.
        if (HeaderFormat() != kFormatZpl)
            return Kx::KX_OK;
        Kx::CheckResult(CheckWholeList());
        const QString path = EnsurePath();
        // Every id is resolved before the file is touched: one without a
        // recorded path leaves the file as it was.
        QList<Kx::FileSystem::ZplEntry> entries;
        const uint32_t n = list->GetCount();
        for (uint32_t i = 0; i < n; ++i) {
            Kx::Guid id;
            Kx::CheckResult(list->GetAt(i, &id));
            Kx::FileSystem::ZplEntry entry;
            Kx::CheckResult(GetObjectMapValue(id, &entry.path));
            CKxPtr<IKxObject> item;
            CKxPtr<IKxVariant> duration;
            uint64_t ms = 0;
            if (Kx::Succeeded(FindReferencedObject(id, item.ResetForOutput())) && item
                && Kx::Succeeded(item->GetPropertyImpl(kKeyPlaylistDuration, duration.ResetForOutput(),
                                                       Kx::kPropFlagsPublic))
                && duration && Kx::Succeeded(duration->GetUInt64(&ms)))
                entry.durationMs = ms;
            entries << entry;
        }
        std::optional<uint64_t> seconds;
        const Kx::Result written = Kx::FileSystem::WriteZplEntries(path, entries, &seconds);
        if (Kx::Failed(written))
            return written;
        if (!seconds)
            return Kx::KX_OK;
        CKxPtr<CKxVariant> value(new CKxVariant());
        Kx::CheckResult(value->SetUInt64(*seconds * 1000));
        return SetPropertyImpl(kKeyPlaylistDuration, value, Kx::kPropFlagsPublic);
    });
}

Kx::Result CKxZunePlaylist::AddSong(CKxOperItem* item, IKxStorageSession* session)
{
    IKxObject* source = item->Object();
    if (!source)
        return Kx::EKX_INVALID_PARAMETER;
    if (HeaderFormat() != kFormatZpl)
        return Kx::EKX_NOT_SUPPORTED_FORMAT;
    uint32_t attributes = 0;
    if (Kx::Failed(GetAttributes(&attributes)) || !(attributes & kAttrChangeable))
        return Kx::EKX_NO_PERMISSION;
    if (Kx::FileSystem::TypeOfObject(source) != kTypeAudio)
        return Kx::EKX_NOT_SUPPORTED_TYPE;
    // Refused before the song is copied anywhere.
    Kx::CheckResult(CheckWholeList());
    CKxPtr<IKxObject> library;
    Kx::CheckResult(FindReferencedObject(kZuneMediaLibraryId, library.ResetForOutput()));
    // The song joins the Zune library first (or is found there); the
    // playlist refers to the library's item.
    return Kx::MultiMedia::AddIntoLibrary(library, item, item->Flags() & kAddPassedOn, session);
}

Kx::Result CKxZunePlaylist::ApplyOperation(void* handle, CKxOperItem* item, IKxStorageSession* session)
{
    if (!item)
        return Kx::EKX_INVALID_PARAMETER;
    const Kx::Result r = Kx::Guard([&]() -> Kx::Result {
        if (item->Kind() == Kx::kOperAdd)
            return AddSong(item, session);
        // A smart playlist's file is never rewritten, so a song removed from
        // it would come back at the next reading: refused like an add.
        if (item->Kind() == Kx::kOperDelete && HeaderFormat() != kFormatZpl)
            return Kx::EKX_NOT_SUPPORTED_FORMAT;
        return item->Kind() == Kx::kOperDelete ? CheckWholeList() : Kx::KX_OK;
    });
    if (Kx::Failed(r))
        return r;
    return CKxVirtualContainer::ApplyOperation(handle, item, session);
}
