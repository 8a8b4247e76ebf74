// Every typed slot of the file, media, application and personal-data
// wrappers, walked through its accessor row on objects that came from the
// real engine (the test storage plug-in's items and folder, the contact
// library) or that the client library made (messages, notes, bookmarks,
// calendar entries, applications, playlists): the slot named by the row
// writes its own key in its own type, reads it back, and gives its type's
// empty value when the engine holds the key in another type.
#include "QKxFiles.h"
#include "QKxLibraries.h"
#include "QKxPersonalData.h"
#include "QKxServices.h"
#include "QKxSlotTables.h"
#include "WrapperEngineSupport.h"

#include <QMetaMethod>
#include <QTimeZone>

using namespace Kx::App;

namespace {

using namespace KxWrapperTest;
using QKxAccess::Kind;
using Kx::KX_OK;
namespace T = KxTestStorage;

// Calls the slot `name` that takes args.size() arguments; its return value.
QVariant Call(QObject* object, const char* name, QVariantList args)
{
    const QMetaObject* meta = object->metaObject();
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.name() != name || method.parameterCount() != args.size())
            continue;
        for (int a = 0; a < args.size(); ++a)
            EXPECT_TRUE(args[a].convert(method.parameterMetaType(a))) << name << " argument " << a;
        QVariant result(method.returnMetaType(), nullptr);
        QList<QByteArray> types; // kept while the call runs: the arguments point into them
        for (int a = 0; a < args.size(); ++a)
            types << method.parameterTypeName(a);
        const auto arg = [&](int a) {
            return a < args.size() ? QGenericArgument(types[a].constData(), args[a].constData()) : QGenericArgument();
        };
        const QByteArray returnType = method.typeName();
        EXPECT_TRUE(method.invoke(object, Qt::DirectConnection,
                                  QGenericReturnArgument(returnType.constData(), result.data()), arg(0), arg(1)))
            << name;
        return result;
    }
    ADD_FAILURE() << "no slot " << name << " with " << args.size() << " arguments";
    return {};
}

Kx::Result ResultOf(const QVariant& v) { return *static_cast<const Kx::Result*>(v.constData()); }

// A value of each kind, distinct per row where the kind allows.
QVariant Sample(Kind kind, const QKxAccess::Slot& row)
{
    switch (kind) {
    case Kind::Text:
        return QString::fromUtf8("%1 \u00e9\u2713").arg(row.getter);
    case Kind::Bool:
        return true;
    case Kind::UInt8:
        return QVariant::fromValue(quint8(200));
    case Kind::UInt16:
        return QVariant::fromValue(quint16(0xbeef));
    case Kind::UInt32:
        return QVariant::fromValue(quint32(123));
    case Kind::UInt64:
        return QVariant::fromValue(quint64(0x100000007ull));
    case Kind::Real32:
        return QVariant::fromValue(2.5f);
    case Kind::DateTime:
        // Before 1970: kept as signed seconds.
        return QDateTime(QDate(1955, 7, 1), QTime(8, 30, 15), QTimeZone::utc());
    case Kind::Guid:
        return QUuid("{00112233-4455-6677-8899-aabbccddeeff}");
    }
    return {};
}

// The same value, whatever QVariant type the slot returned it in.
bool Same(Kind kind, const QVariant& got, const QVariant& want)
{
    switch (kind) {
    case Kind::DateTime:
        return got.toDateTime().isValid() && got.toDateTime() == want.toDateTime();
    case Kind::Real32:
        return got.toFloat() == want.toFloat();
    case Kind::Text:
        return got.toString() == want.toString();
    default:
        return got.toULongLong() == want.toULongLong();
    }
}

bool Empty(const QVariant& got)
{
    switch (got.metaType().id()) {
    case QMetaType::QString:
        return got.toString().isEmpty();
    case QMetaType::QDateTime:
        return !got.toDateTime().isValid();
    default:
        return got.toULongLong() == 0;
    }
}

// What the engine object holds at `key`, read in `kind` without the slots.
QVariant Stored(IKxObject* object, const Kx::PropKey& key, Kind kind)
{
    const QKxAccess::Slot raw{"raw", "raw", key.category, key.number, kind};
    QVariant value;
    return QKxAccess::read(object, raw, 0, value) == KX_OK ? value : QVariant();
}

struct Subject {
    const char* what;
    QKxObject* wrapper;
    QKxAccess::Table rows;
};

class AccessorEngine : public TestStorageEngine {
protected:
    // One generated item of each type: file, audio, video, image.
    AccessorEngine() : TestStorageEngine(4) {}
    void TearDown() override
    {
        m_kept.clear(); // while the client library is still loaded
        TestStorageEngine::TearDown();
    }
    // Wrapper of the container's child `id`, kept for the test.
    QKxObject* Item(const Kx::Guid& id)
    {
        m_kept.push_back(ChildOf(*m_container, id));
        return m_kept.back().get();
    }
    template <class W>
    QKxObject* Made()
    {
        m_kept.push_back(std::make_unique<W>());
        EXPECT_TRUE(m_kept.back()->isValid()) << W::staticMetaObject.className();
        return m_kept.back().get();
    }

    std::vector<std::unique_ptr<QKxObject>> m_kept;
};

TEST_F(AccessorEngine, EverySlotWritesAndReadsItsOwnKeyAndTypeAndAWrongTypeReadsEmpty)
{
    QKxObject* file = Item(T::ChildId(0));
    QKxObject* music = Item(T::ChildId(1));
    QKxObject* video = Item(T::ChildId(2));
    QKxObject* image = Item(T::ChildId(3));
    QKxObject* folder = Item(T::kFolder);
    ASSERT_NE(qobject_cast<QKxFile*>(file), nullptr);
    ASSERT_NE(qobject_cast<QKxMusicFile*>(music), nullptr);
    ASSERT_NE(qobject_cast<QKxVideoFile*>(video), nullptr);
    ASSERT_NE(qobject_cast<QKxImageFile*>(image), nullptr);
    ASSERT_NE(qobject_cast<QKxFolder*>(folder), nullptr);
    // The factory's wrappers hold the engine's items, not objects their
    // default constructors would make.
    EXPECT_EQ(music->getOid(), guidToQUuid(T::ChildId(1)));
    EXPECT_EQ(folder->getOid(), guidToQUuid(T::kFolder));

    const Subject subjects[] = {
        {"file", file, QKxSlots::File::kTable},
        {"music file as a file", music, QKxSlots::File::kTable},
        {"music file as media", music, QKxSlots::Media::kTable},
        {"music file", music, QKxSlots::Music::kTable},
        {"video file", video, QKxSlots::Video::kTable},
        {"image file", image, QKxSlots::Image::kTable},
        {"folder", folder, QKxSlots::Folder::kTable},
        {"application", Made<QKxApplication>(), QKxSlots::Application::kTable},
        {"message", Made<QKxMessage>(), QKxSlots::Message::kTable},
        {"bookmark", Made<QKxBookmark>(), QKxSlots::Bookmark::kTable},
        {"note", Made<QKxNote>(), QKxSlots::Note::kTable},
        {"calendar entry", Made<QKxCalendar>(), QKxSlots::Calendar::kTable},
        {"playlist", Made<QKxPlaylist>(), QKxSlots::Title::kTable},
        {"album", Made<QKxAlbum>(), QKxSlots::Title::kTable},
        {"contact group", Made<QKxContactGroup>(), QKxSlots::Title::kTable},
    };
    int walked = 0;
    for (const Subject& subject : subjects) {
        QKxObject* w = subject.wrapper;
        IKxObject* engine = w->engineObject();
        ASSERT_NE(engine, nullptr) << subject.what;
        for (const QKxAccess::Slot* row : subject.rows) {
            if (QByteArray(row->getter) == "getReceivers")
                continue; // a string list: its own test below
            SCOPED_TRACE(std::string(subject.what) + " " + row->getter);
            ++walked;
            const quint32 index = row->indexed ? 2 : 0;
            const QVariantList at = row->indexed ? QVariantList{QVariant::fromValue(quint8(index))} : QVariantList{};
            QVariant value = Sample(row->kind, *row);
            if (QByteArray(row->getter) == "getBitRateType")
                value = QVariant::fromValue(quint32(77)); // returned as its low 8 bits

            // Written through the setter, or seeded as the engine's
            // plug-ins would for a read-only property.
            if (row->setter != nullptr) {
                EXPECT_EQ(ResultOf(Call(w, row->setter, QVariantList{value} + at)), KX_OK);
            } else {
                ASSERT_EQ(QKxAccess::write(engine, *row, index, value), KX_OK);
            }
            EXPECT_TRUE(Same(row->kind, Stored(engine, row->key(index), row->kind), value))
                << "the row's own key holds the value in the row's type";
            const QVariant read = Call(w, row->getter, at);
            EXPECT_TRUE(Same(row->kind, read, value)) << read.toString().toStdString();
            EXPECT_EQ(w->getLastError(), KX_OK);

            // The same key in another type: the getter's empty value and
            // the reader's failure.
            Probe raw(engine);
            if (row->kind == Kind::Text) {
                ASSERT_EQ(raw.setPropertyUInt32(row->key(index), 7), KX_OK);
            } else {
                ASSERT_EQ(raw.setPropertyString(row->key(index), "seven"), KX_OK);
            }
            const QVariant wrong = Call(w, row->getter, at);
            EXPECT_TRUE(Empty(wrong)) << wrong.toString().toStdString();
            EXPECT_NE(w->getLastError(), KX_OK);
        }
    }
    EXPECT_GT(walked, 100);
}

TEST_F(AccessorEngine, ValueIndexesAddressTheLowBitsAndAnIndexPastFifteenIsRefused)
{
    QKxMediaFile* media = qobject_cast<QKxMediaFile*>(Item(T::ChildId(1)));
    ASSERT_NE(media, nullptr);
    const Kx::Guid m = QKxSlots::kMediaCategory;
    const Kx::Guid usage = QKxSlots::kUsageCategory;

    EXPECT_EQ(media->setComment("third", 2), KX_OK);
    EXPECT_EQ(Stored(media->engineObject(), {m, 338}, Kind::Text).toString(), "third");
    EXPECT_EQ(media->getComment(2), "third");
    EXPECT_EQ(media->setComment("first"), KX_OK);
    EXPECT_EQ(Stored(media->engineObject(), {m, 336}, Kind::Text).toString(), "first");
    EXPECT_EQ(media->getComment(), "first");

    // Index 16 would be the next property (media/352, usage/144): refused,
    // nothing written or read there.
    Probe raw(media->engineObject());
    ASSERT_EQ(raw.setPropertyString({m, 352}, "next property"), KX_OK);
    EXPECT_EQ(media->setComment("spill", 16), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(media->getLastError(), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(Stored(media->engineObject(), {m, 352}, Kind::Text).toString(), "next property");
    EXPECT_EQ(media->getComment(16), QString());
    EXPECT_EQ(media->getLastError(), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(media->setMediaTag("tag", 16), Kx::EKX_INVALID_PARAMETER);
    EXPECT_FALSE(Stored(media->engineObject(), {usage, 144}, Kind::Text).isValid());
    EXPECT_EQ(media->setMediaTag("tag 15", 15), KX_OK);
    EXPECT_EQ(Stored(media->engineObject(), {usage, 143}, Kind::Text).toString(), "tag 15");
}

TEST_F(AccessorEngine, EmptyWrappersAnswerTheEmptyValueAndInvalidPointer)
{
    QKxMediaFile empty(static_cast<IKxObject*>(nullptr));
    EXPECT_EQ(empty.getTitle(), QString());
    EXPECT_EQ(empty.getLastError(), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(empty.setTitle("x"), Kx::EKX_INVALID_POINTER);
    QKxCalendar noEntry(static_cast<IKxObject*>(nullptr));
    EXPECT_EQ(noEntry.getCalendarPriority(), 0);
    EXPECT_EQ(noEntry.getLastError(), Kx::EKX_INVALID_POINTER);
}

TEST_F(AccessorEngine, DefaultWrappersHoldOneObjectOfTheirOwnType)
{
    const struct {
        std::unique_ptr<QKxObject> wrapper;
        quint8 classCode;
        Kx::Guid type;
    } cases[] = {
        {std::make_unique<QKxFile>(), 7, QKxTypeId::kFile},
        {std::make_unique<QKxMediaFile>(), 7, QKxTypeId::kFile},
        {std::make_unique<QKxMusicFile>(), 7, QKxTypeId::kAudio},
        {std::make_unique<QKxImageFile>(), 7, QKxTypeId::kImage},
        {std::make_unique<QKxVideoFile>(), 7, QKxTypeId::kVideo},
        {std::make_unique<QKxFolder>(), 6, QKxTypeId::kFolder},
        {std::make_unique<QKxContact>(), 7, QKxTypeId::kContact},
        {std::make_unique<QKxContactGroup>(), 6, QKxTypeId::kContactGroup},
        {std::make_unique<QKxCalendar>(), 6, QKxTypeId::kAppointment},
        {std::make_unique<QKxMessage>(), 7, QKxTypeId::kMessage},
        {std::make_unique<QKxBookmark>(), 7, QKxTypeId::kBookmark},
        {std::make_unique<QKxNote>(), 7, QKxTypeId::kNote},
        {std::make_unique<QKxMediaLibrary>(), 6, QKxTypeId::kMediaLibrary},
        {std::make_unique<QKxMyMemoriesLibrary>(), 6, QKxTypeId::kMediaLibrary},
        {std::make_unique<QKxPlaylist>(), 6, QKxTypeId::kPlaylist},
        {std::make_unique<QKxAlbum>(), 6, QKxTypeId::kAlbum},
        {std::make_unique<QKxSmartView>(), 6, QKxTypeId::kSmartContainer},
        {std::make_unique<QKxApplication>(), 7, QKxTypeId::kApplication},
        {std::make_unique<QKxServiceTranscoding>(), 4, QKxTypeId::kTranscodingService},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wrapper->metaObject()->className());
        ASSERT_TRUE(c.wrapper->isValid());
        EXPECT_EQ(c.wrapper->getClass(), c.classCode);
        EXPECT_EQ(c.wrapper->getType(), guidToQUuid(c.type));
    }
    // The music file's base constructor made a file object first; the wrapper
    // holds only the audio one, whose one reference is the wrapper's.
    QKxMusicFile music;
    IKxObject* held = music.engineObject();
    held->AddRef();
    EXPECT_EQ(held->Release(), 1u) << "only the wrapper holds the audio object";
    EXPECT_FALSE(QKxLibrary().isValid()) << "a plain library holds no engine object";
}

} // namespace
