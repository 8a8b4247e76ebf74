/*
 * Keeps a media file's object and its database record in step: resource calls go either to the
 * repository, keyed by the object's path, or to the base class's own resources. The content
 * resource stays with the base, and a file the repository has no record of falls back to it. Each
 * property or name change passes through an override that counts it before the base acts. Facts
 * read by a scan can wait in the object until they are taken, copied to another object or dropped.
 */
#include "KxRepositoryFile.h"

#include "KxCommonFileRepository.h"
#include "KxFileSystemIds.h"
#include "KxGuidList.h"

#include <QFileInfo>

using namespace Kx::FileSystem;

namespace {

// Lacks bit 0x2, so a fallback call made with it is answered by the base and not sent to the
// repository again.
constexpr uint8_t kOwnResources = 1;

} // namespace

// The repository may be null; the methods that use it test for that first.
CKxRepositoryFile::CKxRepositoryFile(const QString& path, IKxCommonFileRepository* repository)
    : m_repository(repository)
{
    SetPath(path);
}

// A second call replaces facts still waiting. The flag is a plain bool, so callers must hold the
// index lock.
void CKxRepositoryFile::DeferFacts(const QString& display, const FileFacts& facts, bool named)
{
    m_deferredDisplay = display;
    m_deferredFacts = facts;
    m_deferredNamed = named;
    m_deferred = true;
}

// Hands the facts out once: a second call returns false and leaves the outputs untouched. The
// three pointers must not be null.
bool CKxRepositoryFile::TakeDeferredFacts(QString* display, FileFacts* facts, bool* named)
{
    if (!m_deferred)
        return false;
    m_deferred = false;
    *display = std::move(m_deferredDisplay);
    // A moved-from QString has no specified value, so it is emptied explicitly.
    m_deferredDisplay.clear();
    *facts = m_deferredFacts;
    *named = m_deferredNamed;
    return true;
}

// Copies the flag too, so a source with nothing waiting also cancels what this object had waiting.
void CKxRepositoryFile::CopyDeferredFactsFrom(const CKxRepositoryFile& source)
{
    m_deferred = source.m_deferred;
    m_deferredDisplay = source.m_deferredDisplay;
    m_deferredFacts = source.m_deferredFacts;
    m_deferredNamed = source.m_deferredNamed;
}

// The old facts and name flag stay in memory, but TakeDeferredFacts no longer hands them out.
void CKxRepositoryFile::DropDeferredFacts()
{
    m_deferred = false;
    m_deferredDisplay.clear();
}

Kx::Result CKxRepositoryFile::SetPropertyImpl(Kx::PropKey key, IKxVariant* value, uint32_t flags)
{
    // Counted before the base runs, so a failed call counts as well: the count may report a change
    // too many but does not miss one.
    NoteChange();
    return Base::SetPropertyImpl(key, value, flags);
}

Kx::Result CKxRepositoryFile::SetPropertiesImpl(IKxPropertyList* values, uint32_t flags)
{
    NoteChange();
    return Base::SetPropertiesImpl(values, flags);
}

Kx::Result CKxRepositoryFile::DeletePropertyImpl(Kx::PropKey key, uint32_t flags)
{
    NoteChange();
    return Base::DeletePropertyImpl(key, flags);
}

Kx::Result CKxRepositoryFile::DeletePropertiesImpl(IKxPropIdList* keys, uint32_t flags)
{
    NoteChange();
    return Base::DeletePropertiesImpl(keys, flags);
}

Kx::Result CKxRepositoryFile::ClearPropertiesImpl(const Kx::Guid* category)
{
    NoteChange();
    return Base::ClearPropertiesImpl(category);
}

// Facts still waiting in the source are not handled here; CopyDeferredFactsFrom brings them over.
Kx::Result CKxRepositoryFile::CopyFrom(IKxUnknown* source)
{
    NoteChange();
    return Base::CopyFrom(source);
}

Kx::Result CKxRepositoryFile::SetName(const char16_t* text)
{
    NoteChange();
    return Base::SetName(text);
}

Kx::Result CKxRepositoryFile::Load(IKxStream* stream)
{
    NoteChange();
    return Base::Load(stream);
}

// Tests one bit: flags 3 or 6 ask the repository, flags 1 do not. The content id never asks,
// whatever the flags.
bool CKxRepositoryFile::AsksRepository(const Kx::Guid& id, uint32_t flags) const
{
    return (flags & Kx::Repository::kResourceAskRepository) && id != kContentResourceId && m_repository;
}

// Order matters: facts first, then the parse, then registration, so that the repository receives a
// fully filled object. A failure stops the later steps.
Kx::Result CKxRepositoryFile::Refresh(uint32_t flags)
{
    return Kx::Guard([&]() -> Kx::Result {
        // FillRepositoryFileProperties is not part of the interface, so the concrete class is
        // needed; a null or different repository gets the plain file facts.
        auto* repository = dynamic_cast<CKxCommonFileRepository*>(m_repository.Get());
        const Kx::Result filled =
            repository ? repository->FillRepositoryFileProperties(this, Path()) : FillFileProperties(this, Path());
        if (Kx::Failed(filled))
            return filled;
        // An empty file has nothing to parse and nothing to record.
        if (QFileInfo(Path()).size() == 0)
            return Kx::KX_OK;
        const Kx::Result parsed = Base::Refresh(flags);
        if (Kx::Failed(parsed))
            return parsed;
        if (!m_repository)
            return Kx::EKX_NOT_INITIALIZED;
        // RegisterFileObject writes the path key into its argument, so it gets a local copy.
        QString path = Path();
        return m_repository->RegisterFileObject(this, path);
    });
}

// No flags here: every derived resource goes to the repository, and its "not found" is returned
// without a fallback.
Kx::Result CKxRepositoryFile::GetResourceStreamImpl(Kx::Guid id, uint32_t mode, IKxResStream** out)
{
    if (id == kContentResourceId || !m_repository)
        return Base::GetResourceStreamImpl(id, mode, out);
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    *out = nullptr;
    return Kx::Guard([&] { return m_repository->GetResourceStream(Path(), id, mode, out); });
}

Kx::Result CKxRepositoryFile::GetResourceIds(IKxGuidList** out, uint32_t flags)
{
    Kx::Result r = Base::GetResourceIds(out, flags);
    // An exact comparison, not a bit test: flags 3 return the base's list unmerged.
    if (Kx::Failed(r) || flags != kOwnResources || !m_repository)
        return r;
    return Kx::Guard([&]() -> Kx::Result {
        CKxPtr<IKxGuidList> recorded;
        r = m_repository->GetResourceIds(Path(), recorded.ResetForOutput());
        if (r == Kx::EKX_NOT_FOUND) {
            // Nothing recorded for the file: its content is all it has.
            CKxPtr<CKxGuidList> only(new CKxGuidList());
            Kx::CheckResult(only->Add(kContentResourceId));
            if (*out)
                (*out)->Release();
            *out = nullptr;
            return only->QueryInterface(IID_IKxGuidList, reinterpret_cast<void**>(out));
        }
        if (Kx::Failed(r))
            return r;
        // Merges without duplicates: a base list of content and A with recorded A and B gives
        // content, A and B.
        if (recorded && *out) {
            const uint32_t n = recorded->GetCount();
            for (uint32_t i = 0; i < n; ++i) {
                Kx::Guid id;
                if (Kx::Succeeded(recorded->GetAt(i, &id)) && !(*out)->Contains(id))
                    Kx::CheckResult((*out)->Add(id));
            }
        }
        return Kx::KX_OK;
    });
}

Kx::Result CKxRepositoryFile::GetResourceInfo(Kx::Guid id, IKxPropertyList** out, uint8_t flags)
{
    if (!AsksRepository(id, flags))
        return Base::GetResourceInfo(id, out, flags);
    const Kx::Result r = Kx::Guard([&] { return m_repository->GetResourceProperties(Path(), id, out); });
    // Only "not found" falls back; other failures reach the caller. The caller's flags are
    // replaced, so 6 becomes 1.
    return r == Kx::EKX_NOT_FOUND ? Base::GetResourceInfo(id, out, kOwnResources) : r;
}

Kx::Result CKxRepositoryFile::SetResourceInfo(Kx::Guid id, IKxPropertyList* properties, uint8_t flags)
{
    if (!AsksRepository(id, flags))
        return Base::SetResourceInfo(id, properties, flags);
    const Kx::Result r = Kx::Guard([&] { return m_repository->SetResourceProperties(Path(), id, properties); });
    return r == Kx::EKX_NOT_FOUND ? Base::SetResourceInfo(id, properties, kOwnResources) : r;
}

Kx::Result CKxRepositoryFile::CreateResource(Kx::Guid id, uint64_t size, IKxResStream** out,
                                             IKxPropertyList* properties, uint8_t flags)
{
    if (!AsksRepository(id, flags))
        return Base::CreateResource(id, size, out, properties, flags);
    // The repository takes the properties before the output pointer, the base the other way round.
    const Kx::Result r =
        Kx::Guard([&] { return m_repository->CreateResource(Path(), id, size, properties, out); });
    return r == Kx::EKX_NOT_FOUND ? Base::CreateResource(id, size, out, properties, kOwnResources) : r;
}

Kx::Result CKxRepositoryFile::GetResourceStream(Kx::Guid id, uint32_t mode, IKxResStream** out, uint8_t flags)
{
    // Refused modes are turned away before the route is chosen, so this holds for both.
    if (mode & Kx::kResourceModeRefused)
        return Kx::EKX_NOT_SUPPORTED;
    if (!AsksRepository(id, flags))
        return Base::GetResourceStream(id, mode, out, flags);
    const Kx::Result r = Kx::Guard([&] { return m_repository->GetResourceStream(Path(), id, mode, out); });
    return r == Kx::EKX_NOT_FOUND ? Base::GetResourceStream(id, mode, out, kOwnResources) : r;
}

Kx::Result CKxRepositoryFile::DeleteResource(Kx::Guid id, uint8_t flags)
{
    if (!AsksRepository(id, flags))
        return Base::DeleteResource(id, flags);
    const Kx::Result r = Kx::Guard([&] { return m_repository->DeleteResource(Path(), id); });
    return r == Kx::EKX_NOT_FOUND ? Base::DeleteResource(id, kOwnResources) : r;
}
