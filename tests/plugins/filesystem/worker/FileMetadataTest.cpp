// Metadata of single files: UpdateFileObject parses once and copies,
// RegisterFileObject writes tags, renames and records, and refuses without
// a record or with a bad name, changing nothing.
#include "WorkerFixture.h"

#include "KxFileTypes.h"
#include "KxToolOutput.h"

using namespace WorkerTest;
using namespace Kx::Repository;
using Kx::FileSystem::kKeyFileName;
using Kx::FileSystem::kKeyFilePath;
using KxTestPlugins::kParseLog;

namespace {

// Checks what reading or registering the metadata of one file does to the file on disk, its
// database record and its index entry. The usual path is to write and record a file, fetch its
// object with FindFile, set properties on it, name the changed ones with MarkChanged and pass it
// to RegisterFileObject. The change list decides what register acts on, and the path argument
// comes back holding the new path after a rename. Parsers and the failing-key hook are set up
// before Open().
class FileMetadata : public Fixture {};

TEST_F(FileMetadata, UpdateParsesOnceThenCopiesAndBuildsThePathFromTheObject)
{
    LoadParsers(KX_TEST_PLUGIN_DIR, {"KxTestParsers.so"});
    Open();
    const fs::path file = m_tree / "song.jpg";
    WriteFile(file, "S");
    QString key = Q(file);
    ASSERT_EQ(m_repo->GetFileObject(key, nullptr, 0), Kx::KX_OK); // indexed, not parsed yet

    CKxPtr<IKxObject> first = NewObject();
    SetText(first, kKeyFilePath, (Q(m_tree) + "/").toStdU16String()); // a trailing "/" is not doubled
    SetText(first, kKeyFileName, u"song.jpg");
    // With an empty path argument the path is built from the object: folder "<tree>/" and name
    // "song.jpg" must give exactly the key indexed above. A doubled slash would make another key,
    // one that is not indexed.
    ASSERT_EQ(m_repo->UpdateFileObject(first, QString()), Kx::KX_OK);
    EXPECT_EQ(Kx::FileSystem::TypeOfObject(first), Kx::FileSystem::kTypeImage);
    CKxPtr<IKxObject> second = NewObject();
    ASSERT_EQ(m_repo->UpdateFileObject(second, key), Kx::KX_OK);
    EXPECT_EQ(Kx::FileSystem::TypeOfObject(second), Kx::FileSystem::kTypeImage);
    CKxPtr<IKxObject> indexed;
    ASSERT_EQ(m_repo->FindFile(key, indexed.ResetForOutput()), Kx::KX_OK);
    // The log sits on the index entry and grows with each parse, so a single "jpeg:text:S;" after
    // two updates shows that the second object was filled by copying.
    EXPECT_EQ(Text(indexed, kParseLog), "jpeg:text:S;");

    // Refusals: no name to build the path from; a file neither indexed nor
    // recorded; no database.
    CKxPtr<IKxObject> nameless = NewObject();
    SetText(nameless, kKeyFilePath, Q(m_tree).toStdU16String());
    EXPECT_TRUE(Kx::Failed(m_repo->UpdateFileObject(nameless, QString())));
    // The file does exist on disk, so the not-found answer below is about the index and the
    // records, not about a missing file.
    WriteFile(m_tree / "unknown.jpg");
    CKxPtr<IKxObject> unknown = NewObject();
    EXPECT_EQ(m_repo->UpdateFileObject(unknown, Q(m_tree / "unknown.jpg")), Kx::EKX_NOT_FOUND);
    // This repository is neither given a database nor started, which is what the not-initialized
    // answers rest on.
    CKxPtr<CKxCommonFileRepository> bare(new CKxCommonFileRepository(m_settings));
    EXPECT_EQ(bare->UpdateFileObject(unknown, Q(m_tree / "unknown.jpg")), Kx::EKX_NOT_INITIALIZED);
    QString none = Q(file);
    EXPECT_EQ(bare->RegisterFileObject(unknown, none), Kx::EKX_NOT_INITIALIZED);
}

TEST_F(FileMetadata, RegisterRenamesOnANameChangeAndRecordsOrRefusesWithNothingChanged)
{
    LoadParsers(KX_TEST_PLUGIN_DIR, {"KxTestParsers.so"});
    Open();
    // The rows depend on their order: "new.jpg" is free for the first one and is taken by the last
    // one only because the first has renamed old.jpg to it. The row that changes only the object
    // name still sets "File name" to other.jpg, yet expects no rename, since its change list does
    // not name that key.
    struct Case {
        const char* what;
        std::string file;    // on disk before
        std::u16string name; // the object's new "File name"
        Kx::PropKey changed; // what the change list names
        Kx::Result result;
        std::string after; // the file's name after
    } cases[] = {
        {"new name", "old.jpg", u"new.jpg", kKeyFileName, Kx::KX_OK, "new.jpg"},
        {"other letter case", "case.jpg", u"Case.jpg", kKeyFileName, Kx::KX_OK, "Case.jpg"},
        {"colon", "colon.jpg", u"a:b.jpg", kKeyFileName, Kx::EKX_INVALID_PARAMETER, "colon.jpg"},
        {"nothing left of the name", "dot.jpg", u"  .jpg", kKeyFileName, Kx::EKX_INVALID_PARAMETER, "dot.jpg"},
        {"only the object name changed", "same.jpg", u"other.jpg", Kx::kKeyName, Kx::KX_OK, "same.jpg"},
        {"name taken", "taken.jpg", u"new.jpg", kKeyFileName, Kx::EKX_FAILED, "taken.jpg"},
    };
    std::vector<fs::path> files;
    for (const auto& c : cases)
        files.push_back(m_tree / c.file);
    for (const auto& f : files)
        WriteFile(f, "R");
    // Recorded before any case runs, so that each file starts with a record whose parse log is
    // "jpeg:text:R;". The refused cases look for that same value at the end.
    RecordFiles(files);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path before = m_tree / c.file;
        const Guid id = RecordOf(before);
        CKxPtr<IKxObject> object;
        ASSERT_EQ(m_repo->FindFile(Q(before), object.ResetForOutput()), Kx::KX_OK);
        // An id different from the record's tells two things apart: register must write to the
        // record found by path, which keeps its id, and must leave the object's own id as the
        // caller set it.
        const Guid ownId = Kx::FileSystem::NewRandomId();
        ASSERT_EQ(object->SetOid(ownId), Kx::KX_OK);
        SetText(object, kKeyFileName, c.name);
        SetText(object, kParseLog, u"registered");
        MarkChanged(object, {c.changed, kParseLog}); // the marker is written when recorded
        QString path = Q(before);
        EXPECT_EQ(m_repo->RegisterFileObject(object, path), c.result);
        EXPECT_EQ(Kx::FileSystem::OidOfObject(object), ownId);
        const fs::path after = m_tree / c.after;
        EXPECT_TRUE(fs::exists(after));
        // Skipped for refused cases, where both paths are the same. For case.jpg becoming Case.jpg
        // the check that the old name is gone holds only on a file system that tells letter cases
        // apart.
        if (after != before) {
            EXPECT_FALSE(fs::exists(before));
            EXPECT_TRUE(RecordOf(before).IsNull());
        }
        if (c.result == Kx::KX_OK) {
            EXPECT_EQ(path, Q(after));
            EXPECT_EQ(RecordOf(after), id);
            EXPECT_EQ(RecordText(id, kParseLog), "registered");
            CKxPtr<IKxObject> indexed;
            ASSERT_EQ(m_repo->FindFile(Q(after), indexed.ResetForOutput()), Kx::KX_OK);
            EXPECT_EQ(Text(indexed, kParseLog), "registered");
            // Without a rename the object's "File name" (other.jpg) differs from the name on disk,
            // so the entry's name is compared only when the file has moved.
            if (after != before) {
                EXPECT_EQ(Text(indexed, kKeyFileName), c.after);
            }
        } else {
            EXPECT_EQ(RecordOf(before), id);
            // The parse log was in the change list too, so finding the parser's value here shows
            // that a refused name also holds back the other changes.
            EXPECT_EQ(RecordText(id, kParseLog), "jpeg:text:R;");
        }
    }
}

// A rename whose record cannot be looked up (the database's lock wait
// expired, or it is closing) renames nothing: the file keeps its name and
// its record, where the file went to its new name and left its record
// behind under the old one. Once the look-up works the rename goes through
// and the record follows.
TEST_F(FileMetadata, ARenameWhoseRecordCannotBeLookedUpLeavesTheFileAndItsRecord)
{
    LoadParsers(KX_TEST_PLUGIN_DIR, {"KxTestParsers.so"});
    const fs::path before = m_tree / "named.jpg", after = m_tree / "renamed.jpg";
    // While armed, the register's own look-up of the record finds it and
    // the rename's, the next of that key, fails.
    const std::u16string key = Q(before).toStdU16String();
    // (Shared with the gate, which the worker may still ask after the test.)
    auto armed = std::make_shared<std::atomic<bool>>(false);
    auto asked = std::make_shared<std::atomic<int>>(0);
    // The order of the conditions matters: the count goes up only while armed and only for this
    // key. The first look-up makes it 1, and 1 > 1 is false, so it succeeds; the second makes it 2
    // and fails.
    m_failingKey = [armed, asked, key](const std::u16string& k) { return *armed && k == key && ++*asked > 1; };
    Open(true, true);
    WriteFile(before, "R");
    RecordFiles({before});
    const Guid id = RecordOf(before);
    ASSERT_FALSE(id.IsNull());
    // Both passes use the same file, which works only because a failed rename leaves it under its
    // old name with its record. The count is set back to 0 in each pass, or the second pass would
    // already fail at register's own look-up.
    for (const Kx::Result failure : {Kx::EKX_FAILED_TIMEOUT, Kx::EKX_NOT_INITIALIZED}) {
        SCOPED_TRACE(Kx::ResultName(failure));
        CKxPtr<IKxObject> object;
        ASSERT_EQ(m_repo->FindFile(Q(before), object.ResetForOutput()), Kx::KX_OK);
        SetText(object, kKeyFileName, u"renamed.jpg");
        MarkChanged(object, {kKeyFileName});
        *asked = 0;
        *armed = true;
        m_gate->keyAnswer.store(failure);
        QString path = Q(before);
        // The look-up's own result must reach the caller unchanged, not as a general failure.
        EXPECT_EQ(m_repo->RegisterFileObject(object, path), failure);
        // Disarmed before the checks below, so that their look-ups of the old path cannot be made
        // to fail.
        m_gate->keyAnswer.store(Kx::KX_OK);
        *armed = false;
        // Exactly two: register's look-up and the rename's. Fewer would mean that the failure was
        // never met where this test wants it.
        EXPECT_EQ(*asked, 2);
        EXPECT_TRUE(fs::exists(before));
        EXPECT_FALSE(fs::exists(after));
        EXPECT_EQ(RecordOf(before), id);
        EXPECT_TRUE(RecordOf(after).IsNull());
    }
    CKxPtr<IKxObject> object;
    ASSERT_EQ(m_repo->FindFile(Q(before), object.ResetForOutput()), Kx::KX_OK);
    SetText(object, kKeyFileName, u"renamed.jpg");
    MarkChanged(object, {kKeyFileName});
    QString path = Q(before);
    ASSERT_EQ(m_repo->RegisterFileObject(object, path), Kx::KX_OK);
    EXPECT_FALSE(fs::exists(before));
    EXPECT_EQ(RecordOf(after), id);
}

// The shipped audio parsers read and write the tags; ffprobe reads the
// written file back.
class FileTags : public Fixture {
protected:
    // The base set-up runs first, and the parsers are loaded before the repository opens. Tests of
    // this suite therefore start with an open repository and do not call Open() themselves.
    void SetUp() override
    {
        Fixture::SetUp();
        LoadParsers(KX_AV_PARSER_DIR, {"KxAVParser.so"});
        Open();
    }
    fs::path Tune(const std::string& name)
    {
        const fs::path to = m_tree / name;
        // Works on a copy, so tag writing never touches the fixture. copy_file without options
        // throws if the target exists, so a name can be used only once within a test.
        fs::copy_file(fs::path(KX_MP3_FIXTURES) / "v23-basic.mp3", to);
        return to;
    }
};

TEST_F(FileTags, RegisterWritesChangedTagsRenamesAndTheRecordFollows)
{
    const fs::path tune = Tune("tune.mp3");
    RecordFiles({tune});
    const Guid id = RecordOf(tune);
    EXPECT_EQ(RecordText(id, kKeyTitle), "Basic Title"); // parsed by the worker
    CKxPtr<IKxObject> object;
    ASSERT_EQ(m_repo->FindFile(Q(tune), object.ResetForOutput()), Kx::KX_OK);
    ASSERT_EQ(object->Initialize(), Kx::KX_OK); // as a library's item is: its content is the file
    SetText(object, kKeyTitle, u"New Title");
    SetText(object, kKeyFileName, u"Tune Renamed.mp3");
    // Both changes go through one call, so the title has to end up in the file that carries the
    // new name and in the record that moved with it.
    MarkChanged(object, {kKeyTitle, kKeyFileName});
    QString path = Q(tune);
    ASSERT_EQ(m_repo->RegisterFileObject(object, path), Kx::KX_OK);
    const fs::path renamed = m_tree / "Tune Renamed.mp3";
    EXPECT_EQ(path, Q(renamed));
    EXPECT_EQ(RecordOf(renamed), id);
    EXPECT_EQ(RecordText(id, kKeyTitle), "New Title");
#ifdef KX_TEST_FFPROBE
    // The quotes keep the space in "Tune Renamed.mp3" within one shell argument. The output
    // options drop wrappers and key, leaving the bare title and a line end.
    EXPECT_EQ(KxTest::ToolOutput(std::string(KX_TEST_FFPROBE) +
                                 " -v error -show_entries format_tags=title -of default=nw=1:nk=1 '" +
                                 renamed.string() + "'"),
              "New Title\n");
#endif
}

TEST_F(FileTags, RegisterWithoutARecordWritesNoTagRenamesNothingAndRecordsNothing)
{
    const fs::path tune = Tune("unrecorded.mp3");
    const std::string bytes = ReadFile(tune);
    QString path = Q(tune);
    CKxPtr<IKxObject> object;
    ASSERT_EQ(m_repo->NewFileObject(path, object.ResetForOutput()), Kx::KX_OK);
    // With the audio type and a changed title there is a tag to write, so unchanged bytes below
    // mean that register stopped before writing it.
    ASSERT_EQ(object->SetType(Kx::FileSystem::kTypeAudio), Kx::KX_OK);
    SetText(object, kKeyTitle, u"Never Written");
    SetText(object, kKeyFileName, u"moved.mp3");
    MarkChanged(object, {kKeyTitle, kKeyFileName});
    EXPECT_EQ(m_repo->RegisterFileObject(object, path), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(ReadFile(tune), bytes);
    EXPECT_FALSE(fs::exists(m_tree / "moved.mp3"));
    EXPECT_TRUE(RecordOf(tune).IsNull());
    EXPECT_FALSE(m_repo->IsIndexed(path));
}

// Tags and name change in the same call, so a rename that is bound to fail must be found out
// before the tags are written; otherwise the file would carry a title its record does not have.
TEST_F(FileTags, ARenameThatCannotBeMadeWritesNoTag)
{
    const fs::path taken = Tune("taken.mp3");
    struct Case {
        const char* what;
        std::u16string name;
        Kx::Result result;
    } cases[] = {
        {"colon", u"a:b.mp3", Kx::EKX_INVALID_PARAMETER},
        {"name of another file", u"taken.mp3", Kx::EKX_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Gives "tune-colon.mp3" and "tune-name of another file.mp3", a fresh file for each case
        // beside the shared taken.mp3.
        const fs::path tune = Tune(std::string("tune-") + c.what + ".mp3");
        RecordFiles({tune});
        const std::string bytes = ReadFile(tune), other = ReadFile(taken);
        CKxPtr<IKxObject> object;
        ASSERT_EQ(m_repo->FindFile(Q(tune), object.ResetForOutput()), Kx::KX_OK);
        ASSERT_EQ(object->Initialize(), Kx::KX_OK);
        SetText(object, kKeyTitle, u"Not Written");
        SetText(object, kKeyFileName, c.name);
        MarkChanged(object, {kKeyTitle, kKeyFileName});
        QString path = Q(tune);
        EXPECT_EQ(m_repo->RegisterFileObject(object, path), c.result);
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both files' binary content on
        // a failure.
        EXPECT_TRUE(ReadFile(tune) == bytes) << "tags written";
        EXPECT_TRUE(ReadFile(taken) == other) << "the other file changed";
        EXPECT_EQ(RecordText(RecordOf(tune), kKeyTitle), "Basic Title");
    }
}

TEST(CopyMediaProperties, AVideoBringsItsVideoAndAudioGroupsButNoOtherTypes)
{
    CKxPtr<IKxObject> source = NewObject(), target = NewObject();
    ASSERT_EQ(source->SetType(Kx::FileSystem::kTypeVideo), Kx::KX_OK);
    ASSERT_EQ(source->SetFormat(kFormatAmr), Kx::KX_OK);
    const Kx::PropKey usage{kLibraryItemSet, 16}, media{Kx::FileSystem::kMediaSet, 128},
        video{Kx::FileSystem::kVideoSet, 16}, audio{Kx::FileSystem::kAudioSet, 16},
        image{Kx::FileSystem::kImageSet, 16}, file{kKeyFileName};
    // The same value goes under all six keys, so what arrives at the target depends on the key
    // alone.
    for (const auto& key : {usage, media, video, audio, image, file})
        SetText(source, key, u"v");
    ASSERT_EQ(CKxCommonFileRepository::CopyMediaProperties(source, target), Kx::KX_OK);
    Guid format;
    ASSERT_EQ(target->GetFormat(&format), Kx::KX_OK);
    EXPECT_EQ(format, kFormatAmr);
    EXPECT_EQ(Kx::FileSystem::TypeOfObject(target), Kx::FileSystem::kTypeVideo);
    for (const auto& key : {usage, media, video, audio})
        EXPECT_EQ(Text(target, key), "v");
    // A video takes no image properties along, and the file name stays behind because it belongs
    // to the source file rather than to its media content.
    EXPECT_EQ(Text(target, image), "<none>");
    EXPECT_EQ(Text(target, file), "<none>");
}

} // namespace
