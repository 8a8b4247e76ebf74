/*
 * Builds the QKxObject subclass that fits an engine object. createWrapperObject reads the object's
 * class code, type and format and hands them to chooseWrapperClass, which switches on the class
 * code first and then lets Service, Storage, Container or Item narrow the choice by type and, for
 * storages and containers, by format. The answer is a meta object paired with a maker function, so
 * choosing a class creates nothing yet. An id without a match falls back to the general wrapper of
 * its class code. The only state kept between calls is the constant lookup tables.
 */
#include "QKxObjectFactory.h"

#include "KxObjectItf.h"
#include "QKxBackups.h"
#include "QKxBusDevice.h"
#include "QKxFiles.h"
#include "QKxLibraries.h"
#include "QKxPersonalData.h"
#include "QKxServices.h"
#include "QKxStorages.h"

#include <new>

namespace Kx::App {

namespace {

// The lambda captures nothing, so it converts to the plain function pointer that QKxWrapperClass
// holds. T needs a constructor taking an IKxObject* and must derive from QKxObject.
template <class T>
QKxWrapperClass Wrapper()
{
    return {&T::staticMetaObject, [](IKxObject* object) -> QKxObject* { return new T(object); }};
}

// A row holds the Wrapper function itself, not its result, so it is called only for the row that
// matches.
struct TypeRow {
    Kx::Guid type;
    QKxWrapperClass (*wrapper)();
};

// The first row whose type matches wins; otherwise `fallback`.
template <size_t N>
QKxWrapperClass ByType(const TypeRow (&rows)[N], const Kx::Guid& type, QKxWrapperClass fallback)
{
    for (const TypeRow& row : rows) {
        if (row.type == type)
            return row.wrapper();
    }
    return fallback;
}

QKxWrapperClass Service(const Kx::Guid& type)
{
    static const TypeRow rows[] = {
        {QKxTypeId::kFileService, Wrapper<QKxServiceFiles>},
        {QKxTypeId::kMultimediaService, Wrapper<QKxServiceMultimedia>},
        {QKxTypeId::kApplicationsService, Wrapper<QKxServiceApplications>},
        {QKxTypeId::kTranscodingService, Wrapper<QKxServiceTranscoding>},
        {QKxTypeId::kAudioCdService, Wrapper<QKxCDService>},
        {QKxTypeId::kBackupService, Wrapper<QKxServiceBackups>},
    };
    return ByType(rows, type, Wrapper<QKxService>());
}

QKxWrapperClass Storage(const Kx::Guid& type, const Kx::Guid& format)
{
    // Both ids must match here: a physical storage with any other format ends as a plain
    // QKxStorage.
    if (type == QKxTypeId::kPhysicalStorage && format == QKxTypeId::kCdInputStorage)
        return Wrapper<QKxCDInputStorage>();
    if (type == QKxTypeId::kPhysicalStorage && format == QKxTypeId::kCdOutputStorage)
        return Wrapper<QKxCDOutputStorage>();
    if (type == QKxTypeId::kStorageBackup)
        return Wrapper<QKxBackupStorage>();
    return Wrapper<QKxStorage>();
}

QKxWrapperClass Container(const Kx::Guid& type, const Kx::Guid& format)
{
    // A media library is settled here by format alone and never reaches the table below.
    if (type == QKxTypeId::kMediaLibrary) {
        return format == QKxTypeId::kMemoriesLibrary ? Wrapper<QKxMyMemoriesLibrary>() : Wrapper<QKxMediaLibrary>();
    }
    // A smart container with another format has no row in the table either, so it becomes a
    // QKxContainerObject.
    if (type == QKxTypeId::kSmartContainer && format == QKxTypeId::kSmartView)
        return Wrapper<QKxSmartView>();
    static const TypeRow rows[] = {
        {QKxTypeId::kFolder, Wrapper<QKxFolder>},
        {QKxTypeId::kPlaylist, Wrapper<QKxPlaylist>},
        {QKxTypeId::kAlbum, Wrapper<QKxAlbum>},
        {QKxTypeId::kContactGroup, Wrapper<QKxContactGroup>},
        {QKxTypeId::kAppointment, Wrapper<QKxCalendar>},
        {QKxTypeId::kLibrary, Wrapper<QKxLibrary>},
        {QKxTypeId::kRestorePoint, Wrapper<QKxRestorePoint>},
    };
    return ByType(rows, type, Wrapper<QKxContainerObject>());
}

QKxWrapperClass Item(const Kx::Guid& type)
{
    static const TypeRow rows[] = {
        {QKxTypeId::kContact, Wrapper<QKxContact>},
        {QKxTypeId::kMessage, Wrapper<QKxMessage>},
        {QKxTypeId::kBookmark, Wrapper<QKxBookmark>},
        {QKxTypeId::kNote, Wrapper<QKxNote>},
        {QKxTypeId::kFile, Wrapper<QKxFile>},
        {QKxTypeId::kAudio, Wrapper<QKxMusicFile>},
        {QKxTypeId::kVideo, Wrapper<QKxVideoFile>},
        {QKxTypeId::kImage, Wrapper<QKxImageFile>},
        {QKxTypeId::kApplication, Wrapper<QKxApplication>},
        {QKxTypeId::kBackupContent, Wrapper<QKxBackupContent>},
    };
    return ByType(rows, type, Wrapper<QKxObject>());
}

} // namespace

QKxWrapperClass chooseWrapperClass(quint32 classCode, const Kx::Guid& type, const Kx::Guid& format)
{
    switch (classCode) {
    case Kx::kClassBus:
        return Wrapper<QKxBus>();
    case Kx::kClassDevice:
        return Wrapper<QKxDevice>();
    case Kx::kClassService:
        return Service(type);
    case Kx::kClassStorage:
        return Storage(type, format);
    case Kx::kClassContainer:
        return Container(type, format);
    case Kx::kClassItem:
        return Item(type);
    default:
        return Wrapper<QKxObject>();
    }
}

Kx::Result createWrapperObject(IKxObject* object, QKxObject** out)
{
    // This check comes first, so when both pointers are null the result is EKX_INVALID_PARAMETER.
    if (object == nullptr)
        return Kx::EKX_INVALID_PARAMETER;
    if (out == nullptr)
        return Kx::EKX_INVALID_POINTER;
    // A read that fails leaves class 0 or the null id: the wrapper is then
    // the class code's default, its own failures show on first use.
    uint32_t classCode = 0;
    // The reset discards anything the getter may have written before it failed.
    if (Kx::Failed(object->GetClass(&classCode)))
        classCode = 0;
    Kx::Guid type;
    if (Kx::Failed(object->GetType(&type)))
        type = Kx::Guid();
    Kx::Guid format;
    if (Kx::Failed(object->GetFormat(&format)))
        format = Kx::Guid();
    QKxObject* made = nullptr;
    try {
        made = chooseWrapperClass(classCode, type, format).make(object);
    } catch (const std::bad_alloc&) {
        return Kx::EKX_NOT_SUPPORTED;
    }
    // The check needs a constructed wrapper. A wrapper that fails it is still owned here and must
    // be deleted before returning, as `out` is only written afterwards.
    if (!made->isValid()) {
        delete made;
        return Kx::EKX_NOT_SUPPORTED_INTERFACE;
    }
    *out = made;
    return Kx::KX_OK;
}

} // namespace Kx::App
