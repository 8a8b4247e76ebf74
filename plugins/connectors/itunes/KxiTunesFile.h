#pragma once
// CKxiTunesFile: one audio or video file of the iTunes library, a thin item
// over a local path. Its properties come from the library's track fields
// (set by its maker), from the file on disk (FillFileProperties) and from
// the parser engine; its content is the file itself, opened anew for each
// stream. It keeps no file handle.
//
// Resources: the content, backed by the file; an audio file also announces
// its cover art and a second picture, a video file its thumbnail and a
// frame. The parser engine makes those pictures and the framework keeps
// them.

#include "KxContentObject.h"
#include "KxEngineObject.h"

#include <QString>

namespace Kx::ITunes {

// Writes on `object` the file's name, folder and size ("File name", "File
// path", "File size"; size 0 for a missing file), its created, modified
// and accessed times (UTC seconds; left unset where the file system gives
// none, a missing file among them), and sets its readable (1) and writable
// (6) attribute bits from the file's mode: a read bit of any class makes it
// readable, a write bit of any class writable. The bits are recomputed, so
// a file made read-only loses 6 on the next call.
Result FillFileProperties(IKxObject* object, const QString& path);

} // namespace Kx::ITunes

class CKxiTunesFile : public CKxContentObjectImplT<CKxEngineObject<IKxObject>> {
    using Base = CKxContentObjectImplT<CKxEngineObject<IKxObject>>;

public:
    CKxiTunesFile() = default;

    // The full path of the file; set by the maker before Initialize.
    void SetPath(const QString& path) { m_path = path; }
    const QString& Path() const { return m_path; }

    // IKxObject
    Kx::Result Initialize() override;
    // Re-reads the file's properties; a file that is not empty is parsed
    // too: flags bit 2 its metadata, bit 4 (videos only) its thumbnail and
    // frame. A format no parser reads is no failure.
    Kx::Result Refresh(uint32_t flags) override;

    // The content stream on the file (read 1, write 2). EKX_NOT_SUPPORTED
    // for another resource, EKX_FILE_NO_PERMISSION when the file's mode
    // denies the access (judged by the mode bits, as FillFileProperties
    // does, whoever the caller is), EKX_FILE_OPENING_FAILED when it is
    // missing or cannot be opened.
    Kx::Result GetResourceStreamImpl(Kx::Guid id, uint32_t mode, IKxResStream** out) override;

protected:
    ~CKxiTunesFile() override = default;

private:
    QString m_path;
};
