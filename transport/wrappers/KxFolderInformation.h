#pragma once
// The product's folders and settings values, behind the interface the engine,
// the client library and the tools call. Every folder is answered with a
// trailing '/'.
//
//   user data folder      $XDG_DATA_HOME/ (made when missing)
//   install folder        settings value "InstallPath" (the user's first, then
//                         the machine's); without one, the running program's
//                         folder, so a build or install tree runs as it stands
//   plug-in folder        install folder + "plugins/" (made when missing): the
//                         build puts plug-ins in bin/plugins beside the
//                         programs, and Linux names are case-sensitive
//   common product folder common data folder + "Kestrix/" (made when missing)
//   user product folder   user data folder + "Kestrix/" (made when missing)
//   product version       settings value "Version" (the machine's first,
//                         then the user's)

#include "KxResult.h"

#include <string>

class CKxFolderInformation {
public:
    virtual Kx::Result GetUserDataFolder(std::u16string* out) = 0;
    virtual Kx::Result GetInstallFolder(std::u16string* out) = 0;
    virtual Kx::Result GetPluginFolder(std::u16string* out) = 0;
    virtual Kx::Result GetCommonProductFolder(std::u16string* out) = 0;
    virtual Kx::Result GetUserProductFolder(std::u16string* out) = 0;
    virtual Kx::Result GetProductVersion(std::u16string* out) = 0;
    virtual ~CKxFolderInformation() = default;
};

// Fixed names of the product's files and folders.
inline constexpr char16_t kKxProductFolderName[] = u"Kestrix";
inline constexpr char16_t kKxPluginFolderName[] = u"plugins";
inline constexpr char16_t kKxInstallPathValue[] = u"InstallPath";
inline constexpr char16_t kKxVersionValue[] = u"Version";

class CKxFolderWin : public CKxFolderInformation {
public:
    // Failures: Kx::EKX_FAILED when a folder cannot be found or made; an out
    // pointer that is null is Kx::EKX_INVALID_POINTER. On failure *out is kept.
    Kx::Result GetUserDataFolder(std::u16string* out) override;
    // A settings value that is empty or not an absolute path does not count:
    // the next place is asked.
    Kx::Result GetInstallFolder(std::u16string* out) override;
    Kx::Result GetPluginFolder(std::u16string* out) override;
    Kx::Result GetCommonProductFolder(std::u16string* out) override;
    Kx::Result GetUserProductFolder(std::u16string* out) override;
    // Kx::EKX_NOT_SUPPORTED when neither settings file can be read, Kx::EKX_FAILED
    // when no readable file holds a non-empty "Version".
    Kx::Result GetProductVersion(std::u16string* out) override;
};
