#pragma once
// The Zune storage in the real KxEngine: the engine of MediaEngine.h with
// the Zune software's uninstall key in the machine-wide settings (or not)
// and the user's Zune settings as an INI file of the scratch home.
#include "CollectionCommit.h"

#include "KxZuneIds.h"

namespace ZuneTest {

using namespace MediaTest;
using namespace Kx::Zune;

inline const PropKey kFileNameKey{FileSystem::kFileSet, 16};
inline const PropKey kFilePathKey{FileSystem::kFileSet, 32};

class ZuneEngine : public Engine {
public:
    explicit ZuneEngine(bool installed = true)
    {
        std::ofstream(Root() / "no-machine.conf")
            << (installed ? "[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zune]\nDisplayName=Zune\n"
                          : "[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other]\nDisplayName=x\n");
        fs::create_directories(Rip());
        fs::create_directories(Photos());
        fs::create_directories(Videos());
    }

    fs::path Root() const { return Home().parent_path(); }
    fs::path Rip() const { return Home() / "Zune" / "Music"; }
    fs::path Photos() const { return Home() / "Zune" / "Pictures"; }
    fs::path Videos() const { return Home() / "Zune" / "Videos"; }

    // The user's Zune settings: `lines` in group "Groveler".
    void Settings(const std::string& lines) const
    {
        fs::create_directories(Root() / "config" / "Microsoft");
        std::ofstream(Root() / "config" / "Microsoft" / "Zune.conf") << "[Groveler]\n" << lines;
    }
    // The three folders of this home.
    void DefaultSettings() const
    {
        Settings("RipDirectory=" + Rip().string() + "\nPhotoMediaFolder=" + Photos().string()
                 + "\nVideoMediaFolder=" + Videos().string() + "\n");
    }

    CKxPtr<IKxObject> Zune() { return Storage(FileSystem::kZuneStorageClassId); }
    CKxPtr<IKxObject> ZuneChild(const Guid& id)
    {
        CKxPtr<IKxObject> zune = Zune();
        return zune ? Child(zune.Get(), id) : CKxPtr<IKxObject>();
    }
};

inline std::string Text(IKxObject* object, const PropKey& key)
{
    CKxPtr<IKxVariant> value = EngineProperty(object, key);
    CKxPtr<IKxString> text;
    if (!value || value->GetString(text.ResetForOutput()) != KX_OK || !text)
        return {};
    return text->ToUtf8();
}

} // namespace ZuneTest
