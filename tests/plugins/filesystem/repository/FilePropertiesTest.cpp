// A file's "File Name" and "File Path" are its path's name and folder as
// QFileInfo splits them, whatever form the path has.
#include "KxFileSystemIds.h"
#include "KxFsObjects.h"
#include "KxGenObject.h"
#include "KxString.h"
#include "KxVariant.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QString>

namespace {

QString NamePropertyText(IKxObject* object, const Kx::PropKey& key)
{
    CKxPtr<IKxVariant> value;
    CKxPtr<IKxString> text;
    if (Kx::Failed(object->GetPropertyImpl(key, value.ResetForOutput(), Kx::kPropFlagsPublic)) || !value ||
        Kx::Failed(value->GetString(text.ResetForOutput())) || !text)
        return QStringLiteral("<none>");
    return QString::fromUtf16(text->GetBuffer(), static_cast<qsizetype>(text->GetLength()));
}

} // namespace

TEST(FileProperties, NameAndFolderSplitAsQFileInfoSplitsThem)
{
    // A path ending in a slash has an empty name: "/music/Album/" splits into "" and
    // "/music/Album", while "bare.mp3" has the folder ".".
    for (const char* path : {"/music/Artist/Album/Track 01.mp3", "/top.mp3", "relative/a.mp3", "bare.mp3",
                             "/music/Album/", "/", "/music//double.mp3", "/music/./dot.mp3", "/music/../up.mp3",
                             "/music/.hidden", "/a/b.c/noext", "/ünï/çødé 音楽.Jpg", "./here.mp3", "a/"}) {
        const QString text = QString::fromUtf8(path);
        CKxPtr<CKxGenObject> object(new CKxGenObject());
        Kx::FileSystem::FileFacts none; // no status: names only
        ASSERT_EQ(Kx::FileSystem::FillFileProperties(object, text, none, false), Kx::KX_OK) << path;
        // fileName() and path() only split the string, so none of these paths has to exist on
        // disk.
        const QFileInfo reference(text);
        EXPECT_EQ(NamePropertyText(object, Kx::FileSystem::kKeyFileName), reference.fileName()) << path;
        EXPECT_EQ(NamePropertyText(object, Kx::FileSystem::kKeyFilePath), reference.path()) << path;
    }
}
