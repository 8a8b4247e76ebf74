// The input is two UTF-16 texts (little-endian, split at the first U+0000):
// an artist tag and a relative path. Whatever the texts, every folder name
// that BuildTargetFolders hands out is one plain path component, the names
// never add up past the limit, and joined under a root they stay inside it.

#include "KxGenObject.h"
#include "KxPropIdList.h"
#include "KxTargetFolders.h"
#include "KxTransfer.h"
#include "KxVariant.h"

#include <cstdlib>
#include <string>

namespace {

void Require(bool ok)
{
    if (!ok)
        std::abort();
}

void SetText(CKxGenObject* object, const Kx::PropKey& key, const std::u16string& text)
{
    CKxPtr<CKxVariant> value(new CKxVariant(text.c_str()));
    Require(object->Properties().SetValue(key, value) == Kx::KX_OK);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace T = Kx::Transfer;
    std::u16string texts[2];
    int which = 0;
    for (size_t i = 0; i + 1 < size && size < 1 << 16; i += 2) {
        const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c == 0 && which == 0)
            which = 1;
        else if (c != 0)
            texts[which].push_back(c);
    }

    CKxPtr<CKxGenObject> target(new CKxGenObject);
    CKxPtr<CKxPropIdList> rule(new CKxPropIdList);
    Require(rule->Add(T::kKeyMediaArtist) == Kx::KX_OK);
    Require(rule->Add(T::kKeyRelativePath) == Kx::KX_OK);
    CKxPtr<CKxVariant> ruleValue(new CKxVariant);
    Require(ruleValue->SetPropIdList(rule) == Kx::KX_OK);
    Require(target->Properties().SetValue(T::kKeyFolderRule, ruleValue) == Kx::KX_OK);

    CKxPtr<CKxGenObject> item(new CKxGenObject);
    Require(item->SetType(T::kTypeAudio) == Kx::KX_OK);
    SetText(item, T::kKeyMediaTitle, u"t");
    SetText(item, T::kKeyMediaArtist, texts[0]);
    SetText(item, T::kKeyRelativePath, texts[1]);

    QStringList folders;
    const Kx::Result r = T::BuildTargetFolders(target, item, folders, Kx::PropKey());
    Require(r == Kx::KX_OK || r == Kx::EKX_INVALID_FOLDER_NAME || r == Kx::EKX_FOLDER_PATH_TOO_LONG);
    qsizetype total = 0;
    for (const QString& name : folders) {
        Require(!name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\\'));
        for (QChar c : name)
            Require(c.category() != QChar::Other_Control);
        Require(T::CleanFolderName(name) == name);
        total += name.size();
    }
    Require(total <= T::kMaxFolderPathLength);
    QString path;
    Require(T::JoinTargetPath(QStringLiteral("/root"), folders, &path) == Kx::KX_OK);
    Require(path == QStringLiteral("/root") || path.startsWith(QStringLiteral("/root/")));
    return 0;
}
