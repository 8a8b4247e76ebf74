#pragma once
// Where a downloaded update package waits for its installation: one fixed
// file name in a per-user folder that only this user can enter (0700, owned
// by us, not a link). The file is made new for every package (O_EXCL, never
// through a link) and checked again, size and digest, right before it runs.

#include "KxResult.h"

#include <QByteArray>
#include <QString>

namespace Kx::App {

class UpdatePackageStore {
public:
    // The one name a package is stored under.
    static constexpr char kPackageFileName[] = "TandrelUpdate.run";

    // `folder`: the package folder, made (0700) when missing.
    explicit UpdatePackageStore(QString folder);

    // The default folder: $XDG_CACHE_HOME (else ~/.cache) + "/Halvern/Tandrel/".
    static QString defaultFolder();

    // The path the package is stored at.
    QString packagePath() const;

    // Writes `data` as the package (owner-only, executable), replacing one
    // stored before. Kx::EKX_FILE_OPENING_FAILED when the folder is not ours
    // alone or the file cannot be made, Kx::EKX_FILE_WRITING_FAILED when the
    // write comes out short; nothing is left behind on failure.
    Kx::Result store(const QByteArray& data) const;

    // Checks the stored package: a regular file of ours, exactly `size`
    // bytes, whose SHA-256 is `hexDigest` (any letter case).
    // Kx::EKX_FILE_NOT_FOUND when it is missing or not such a file,
    // Kx::EKX_FILE_OPENING_FAILED for a wrong size or digest.
    Kx::Result check(quint64 size, const QByteArray& hexDigest) const;

    // Removes the stored package.
    void remove() const;

private:
    // The folder opened (O_DIRECTORY | O_NOFOLLOW) once it has passed the
    // owner and mode checks; -1 otherwise.
    int openFolder(bool create) const;

    QString m_folder;
};

} // namespace Kx::App
