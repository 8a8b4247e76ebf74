/*
 * Builds one iTunes library on disk and one storage over it for each test. SetUp lays out the
 * folders and settings and then starts the engine; a test then puts media in place, writes the
 * library file and calls OpenStorage. The remaining helpers read the result back through the
 * storage's own interfaces, by enumeration, property or database key. The open schedule and
 * library folder belong to the process, not to the fixture, so both are set before each test and
 * reset after it.
 */
#pragma once
// An iTunes storage in an engine of this process (its store on the engine's
// real database) over a library file the test writes, whose tracks are
// media files made by ffmpeg (tests/fixtures) copied into the user's music
// folder. The parser engine is a fake that counts its parses.

#include "FakeParserEngine.h"
#include "ITunesTestPrint.h"
#include "KxConnectorTestSupport.h"
#include "KxDatabaseIf.h"
#include "KxEngineHarness.h"
#include "KxScopedEnv.h"
#include "KxiTunesChildren.h"
#include "KxiTunesFile.h"
#include "KxiTunesIds.h"
#include "KxiTunesLibraryFile.h"
#include "KxiTunesStorage.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

namespace KxTest {

// The engine's parser part, handing out one fake parser engine.
class FakeParserPart : public CKxEnginePart {
public:
    Kx::Result Initialize() override { return Kx::KX_OK; }
    Kx::Result Uninitialize() override { return Kx::KX_OK; }
    // Every query goes to the same engine object, so its count spans all storages a test opens.
    Kx::Result QueryService(Kx::Guid iid, void** out) override { return engine->QueryInterface(iid, out); }
    CKxPtr<FakeParserEngine> engine{new FakeParserEngine()};
};

// One track and one playlist of a library file.
struct LibraryTrack {
    // Written both as the key of the track's dict and as its "Track ID"; playlists refer to it.
    int id;
    QString name;
    QString path;   // written as a "file://localhost" location; empty: none
    QString artist; // empty: no "Artist" key
};
struct LibraryPlaylist {
    QString name;
    // Goes into the XML unescaped, so it must hold no markup characters.
    QString persistentId;
    // Track ids in playing order. They are not checked against the tracks, so a test can name an
    // unknown one.
    std::vector<int> items;
    bool master = false;
    bool smart = false;
};

} // namespace KxTest

class ITunesLibraryTest : public EngineTest {
protected:
    void SetUp() override
    {
        // The parser part and the machine settings must be in place before EngineTest::SetUp runs.
        m_parserPart = &m_parsers;
        m_machine.emplace("KX_MACHINE_CONFIG", (m_home.Root() / "machine.conf").string());
        // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
        // closed before the engine starts.
        std::ofstream((m_home.Root() / "machine.conf").string())
            << "[SOFTWARE\\Apple%20Computer%2C%20Inc.\\iTunes]\nProgramFolder=iTunes\\\\\n";
        m_musicRoot = QString::fromStdString((m_home.Root() / "home" / "Music").string());
        m_folder = m_musicRoot + "/iTunes/";
        m_media = m_folder + "iTunes Media/";
        // The media folder lies inside the other two, so this one call makes all three.
        ASSERT_TRUE(QDir().mkpath(m_media));
        // Up to five attempts, but the wait function does nothing, so a test whose library cannot
        // be opened fails at once instead of pausing 4 x 500 ms.
        SetLibraryOpenSchedule({5, std::chrono::milliseconds(500), [](std::chrono::milliseconds) {}, nullptr});
        SetLibraryFolder(QString());
        EngineTest::SetUp();
    }
    void TearDown() override
    {
        // The storage holds the engine's interface, so it is closed while the engine still exists.
        CloseStorage();
        EngineTest::TearDown();
        Kx::ITunes::SetLibraryOpenSchedule({});
        Kx::ITunes::SetLibraryFolder(QString());
    }
    static void SetLibraryOpenSchedule(Kx::ITunes::LibraryOpenSchedule s) { Kx::ITunes::SetLibraryOpenSchedule(s); }
    static void SetLibraryFolder(const QString& f) { Kx::ITunes::SetLibraryFolder(f); }

    // A fixture file copied to `path` (made with its folders).
    static void PutMedia(const char* fixture, const QString& path)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        // QFile::copy refuses to overwrite, so an earlier file at the path goes first.
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(QStringLiteral(KX_FIXTURES "/") + QString::fromUtf8(fixture), path)) << fixture;
        // The copy takes over the fixture's permissions, which may be read-only; tests need to
        // change or replace it.
        ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    }

    static QString Escaped(const QString& text)
    {
        return text.toHtmlEscaped();
    }

    // Writes the library file.
    void WriteLibrary(const std::vector<KxTest::LibraryTrack>& tracks,
                      const std::vector<KxTest::LibraryPlaylist>& playlists)
    {
        QString xml = QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
            "<key>Application Version</key><string>9.2.1</string>\n");
        // Written as given apart from XML escaping: a test supplies the text already in the URL
        // form it wants read.
        if (!m_musicFolderText.isEmpty())
            xml += "<key>Music Folder</key><string>" + Escaped(m_musicFolderText) + "</string>\n";
        xml += "<key>Tracks</key>\n<dict>\n";
        for (const auto& t : tracks) {
            xml += QStringLiteral("<key>%1</key><dict><key>Track ID</key><integer>%1</integer>").arg(t.id);
            xml += "<key>Name</key><string>" + Escaped(t.name) + "</string>";
            if (!t.artist.isEmpty())
                xml += "<key>Artist</key><string>" + Escaped(t.artist) + "</string>";
            if (!t.path.isEmpty())
                xml += "<key>Location</key><string>" + Location(t.path) + "</string>";
            xml += "</dict>\n";
        }
        xml += "</dict>\n<key>Playlists</key>\n<array>\n";
        for (const auto& p : playlists) {
            xml += "<dict><key>Name</key><string>" + Escaped(p.name) + "</string>";
            if (p.master)
                xml += "<key>Master</key><true/>";
            if (p.smart)
                xml += "<key>Smart Info</key><data>AQE=</data>";
            xml += "<key>Playlist Persistent ID</key><string>" + p.persistentId + "</string>";
            xml += "<key>Playlist Items</key><array>";
            for (int id : p.items)
                xml += QStringLiteral("<dict><key>Track ID</key><integer>%1</integer></dict>").arg(id);
            xml += "</array></dict>\n";
        }
        xml += "</array>\n</dict>\n</plist>\n";
        // Replaces any earlier library; the file is closed when this function returns, so a
        // storage can read it right after.
        QFile out(m_folder + QString::fromUtf16(Kx::ITunes::kLibraryFileName));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(xml.toUtf8());
    }
    static QString Location(const QString& path)
    {
        return QStringLiteral("file://localhost") + QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
    }

    // A new storage in the engine's tree, as a new engine session makes it.
    void OpenStorage()
    {
        CloseStorage();
        m_storage.Assign(new CKxiTunesStorage());
        // The storage gets its engine access before Initialize.
        ASSERT_EQ(m_storage->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(m_engine.get())),
                  Kx::KX_OK);
        ASSERT_EQ(m_storage->Initialize(), Kx::KX_OK);
        // The tree is made and registered once; a reopened storage is added to the same one.
        if (!m_tree) {
            m_tree.Assign(new TreeStore());
            ASSERT_EQ(m_engine->RegisterStorage(m_treeId, static_cast<IKxObjectStorage*>(m_tree.Get())), Kx::KX_OK);
        }
        ASSERT_EQ(m_tree->AddStaticObject(static_cast<IKxObject*>(m_storage.Get())), Kx::KX_OK);
        // The list is dropped; the enumeration is run so that the storage has refreshed before the
        // test looks at it.
        KxTest::ListChildren(m_storage);
    }
    void CloseStorage()
    {
        if (!m_storage)
            return;
        // EXPECT, not ASSERT: the reference is released even if Uninitialize fails.
        EXPECT_EQ(m_storage->Uninitialize(), Kx::KX_OK);
        m_storage.Release();
    }
    CKxPtr<IKxObject> Child(const Kx::Guid& id)
    {
        CKxPtr<IKxObjectEnumerator> e;
        CKxPtr<IKxObject> out;
        EXPECT_EQ(e.QueryFrom(static_cast<IKxObject*>(m_storage.Get())), Kx::KX_OK);
        EXPECT_EQ(e->GetObject(id, out.ResetForOutput()), Kx::KX_OK);
        return out;
    }
    // The children of a refreshing enumeration, by name.
    std::map<std::u16string, CKxPtr<IKxObject>> Listed(IKxObject* container)
    {
        std::map<std::u16string, CKxPtr<IKxObject>> out;
        // Children of the same name share one entry, the last one winning, so the map can be
        // smaller than the list.
        for (auto& child : KxTest::ListChildren(container))
            out[KxTest::ToldNameOf(child)] = child;
        return out;
    }
    std::u16string Text(IKxObject* object, Kx::PropKey key)
    {
        CKxPtr<IKxVariant> value;
        CKxPtr<IKxString> text;
        if (Kx::Failed(object->GetProperty(key, value.ResetForOutput())) || !value ||
            Kx::Failed(value->GetString(text.ResetForOutput())) || !text)
            return u"<none>";
        return text->GetString();
    }
    std::string StoredKey(const Kx::Guid& id)
    {
        CKxPtr<IKxDatabase> db;
        // Asks the storage for its database, so the key is looked up in the store the storage
        // itself uses.
        EXPECT_EQ(m_storage->GetInterface(IID_IKxDatabase, reinterpret_cast<void**>(db.ResetForOutput())), Kx::KX_OK);
        CKxPtr<IKxString> key;
        if (Kx::Failed(db->GetObjectKey(id, key.ResetForOutput())) || !key)
            return "<none>";
        return QString::fromUtf16(key->GetString()).toStdString();
    }

    KxTest::FakeParserPart m_parsers;
    std::optional<KxTest::ScopedEnv> m_machine;
    // The music root has no trailing slash; the other two end in one, so file names can be
    // appended directly.
    QString m_musicRoot, m_folder, m_media;
    QString m_musicFolderText; // the "Music Folder" written; empty: none
    CKxPtr<CKxiTunesStorage> m_storage;
};
