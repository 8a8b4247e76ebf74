#pragma once
// What the object framework needs of the engine program. The engine puts
// IKxEngineAccess into the interface map of every object it takes into its
// tree (parents hand it on to their children); a device object puts
// IKxDeviceAccess into the maps of the objects below it. Through the engine
// access an object reaches the parser engine, the transcoding engine and the
// device conversion profiles. Interfaces only: the engine implements them.

#include "KxEnumeratorItf.h"
#include "KxObjectItf.h"

class IKxDatabase;
class IKxGuidList;
class IKxObjectList;
class IKxObjectManagerNtf;
class IKxObjectStorage;
class IKxParamList;
class IKxPropInfoList;
class IKxResStream;
class IKxStorageSession;
class IKxString;
class IKxVariant;
class IParserEngine;
class ITranscodeEngine;
class IKxDeviceXCodingProfiles;

namespace Kx {
struct PropDescription; // a constant row of the engine's description table
}

class IKxEngineAccess : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxEngineAccess)
    // Enters the store in the engine's storage registry under the id, with
    // one reference on it. An id already registered: Kx::EKX_ALREADY_EXIST and
    // nothing changes.
    virtual Kx::Result RegisterStorage(Kx::Guid storageId, IKxObjectStorage* store) = 0;
    // Releases the registry's reference and removes the entry; Kx::EKX_NOT_FOUND
    // when nothing is registered under the id.
    virtual Kx::Result UnregisterStorage(Kx::Guid storageId) = 0;
    // A new object database in the engine's per-user data folder, not yet
    // opened.
    virtual Kx::Result CreateDatabase(IKxDatabase** out) = 0;
    // The first child of the root whose format is the given one;
    // Kx::EKX_NOT_FOUND when none is.
    virtual Kx::Result FindTopLevelObject(Kx::Guid format, IKxObject** out) = 0;
    // Kept free so that the slots after them stay where plug-ins expect
    // them; both answer Kx::EKX_NOT_IMPLEMENTED.
    virtual Kx::Result ReservedA() = 0;
    virtual Kx::Result ReservedB() = 0;
    // An object of a registered plug-in class, as IKxUnknown or IKxObject.
    virtual Kx::Result LoadPluginUnknown(Kx::Guid classId, IKxUnknown** out) = 0;
    // A new list of the class ids registered under the category whose type,
    // format and attributes match; a null type or format, or attributes 0,
    // match any. A null category is Kx::EKX_INVALID_PARAMETER.
    virtual Kx::Result GetPluginIds(Kx::Guid type, Kx::Guid format, Kx::Guid category, uint32_t attributes,
                                    IKxGuidList** out) = 0;
    virtual Kx::Result LoadPluginObject(Kx::Guid classId, IKxObject** out) = 0;
    virtual Kx::Result GetParserEngine(IParserEngine** out) = 0;
    virtual Kx::Result GetTranscodeEngine(ITranscodeEngine** out) = 0;
    // Copies (or moves) the listed objects into the destination container
    // through one nested change set on it.
    virtual Kx::Result CopyObjects(uint32_t flags, IKxObject* sourceContainer, IKxObject* destination,
                                   IKxObjectList* objects, IKxObjectManagerNtf* sink, IKxStorageSession* session,
                                   bool move, uint8_t* progress, uint8_t share) = 0;
    // Adds one object to the destination container at once; newId receives
    // the new child's id. The object gets its own ids back in every case.
    virtual Kx::Result AddObjectToContainer(uint32_t flags, IKxObject* destination, IKxObject* object,
                                            Kx::Guid* newId, IKxStorageSession* session, bool move) = 0;
    // The conversion profiles of the device model with the product code
    // (UTF-16, zero-terminated).
    virtual Kx::Result CreateDeviceXCodingProfiles(const char16_t* productCode, IKxDeviceXCodingProfiles** out) = 0;
    // The engine's description of a key (a constant row, never freed);
    // Kx::EKX_NOT_FOUND when the table has none.
    virtual Kx::Result GetPropertyDescription(Kx::PropKey key, const Kx::PropDescription** out) = 0;
};

class IKxDeviceAccess : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxDeviceAccess)
    // The protocol interface of the device's service of that protocol format
    // (second id unused). Devices without protocol services keep the
    // default: Kx::EKX_NOT_SUPPORTED.
    virtual Kx::Result GetServiceInterface(Kx::Guid format, Kx::Guid unused, IKxUnknown** out)
    {
        (void)format;
        (void)unused;
        (void)out;
        return Kx::EKX_NOT_SUPPORTED;
    }
    // The first service of the device whose type is `type` and, unless
    // `format` is null, whose format is `format`; Kx::EKX_NOT_FOUND when
    // none is. Default: Kx::EKX_NOT_SUPPORTED.
    virtual Kx::Result GetService(Kx::Guid type, Kx::Guid format, IKxObject** out)
    {
        (void)type;
        (void)format;
        (void)out;
        return Kx::EKX_NOT_SUPPORTED;
    }
    // The device's own service object (device-defined). Default:
    // Kx::EKX_NOT_SUPPORTED.
    virtual Kx::Result GetServiceObject(void** out)
    {
        (void)out;
        return Kx::EKX_NOT_SUPPORTED;
    }
    virtual Kx::Result GetXCodingProfiles(IKxDeviceXCodingProfiles** out) = 0;
    // An exclusive lock on the device held by one thread (backup, restore).
    virtual Kx::Result Lock() = 0;
    // True while a thread other than the caller holds the lock.
    virtual bool IsLocked() = 0;
    virtual Kx::Result Unlock() = 0;
};

class IParserEngine : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IParserEngine)
    // Reads the metadata of the object's resource into its properties.
    virtual Kx::Result ParseObject(IKxObject* object, Kx::Guid resourceId, IKxVariant* hint) = 0;
    // Parses the stream into *target; a parser may make the target when it is
    // null. The hint (a format GUID or a file name) chooses the parser.
    virtual Kx::Result ParseStream(IKxResStream* stream, IKxVariant* hint, IKxObject** target) = 0;
    virtual Kx::Result GenerateObjectResource(IKxObject* object) = 0;
    virtual Kx::Result GenerateStream(IKxObject* object, IKxResStream** out) = 0;
    // Writes the object's metadata into its resource.
    virtual Kx::Result WriteObjectMetadata(IKxObject* object, Kx::Guid resourceId) = 0;
    // Writes the item's metadata into the content in the stream.
    virtual Kx::Result WriteMetadata(IKxObject* item, IKxResStream* stream) = 0;
    // The formats registered for the media types (all formats without).
    virtual Kx::Result GetSupportedFormats(IKxGuidList* types, IKxGuidList** out) = 0;
    // The descriptions of the keys the parser of that format reads and writes.
    virtual Kx::Result GetPropInfoList(Kx::Guid format, IKxPropInfoList** out) = 0;
    // Media type and object format of a file name's extension.
    virtual Kx::Result GetFileTypeByName(IKxString* name, Kx::Guid* type, Kx::Guid* format) = 0;
    virtual Kx::Result ParseStreamInto(IKxResStream* stream, IKxObject* target) = 0;
    virtual Kx::Result ParseObjectInto(IKxObject* object, Kx::Guid resourceId) = 0;
    // Parses the objects (an IKxObjectList) of the storage (an
    // IKxObjectStorage) on a worker of its own; answers at once.
    virtual Kx::Result StartBackgroundParse(IKxUnknown* objects, IKxUnknown* storage) = 0;
};

// Receives the progress of one conversion; Kx::EKX_CANCELLED stops it.
class IKxTranscodingNtf : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxTranscodingNtf)
    virtual Kx::Result OnTranscodingProgress(uint64_t done, uint64_t total) = 0;
};

class ITranscodeEngine : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_ITranscodeEngine)
    // The codec of the input format converts the input file into the output file.
    virtual Kx::Result Transcode(IKxString* inputPath, Kx::Guid inputFormat, IKxString* outputPath,
                                 Kx::Guid outputFormat, IKxParamList* profile, IKxTranscodingNtf* progress) = 0;
    // Converts the stream's content; out receives a stream on the result that
    // deletes its file on Close.
    virtual Kx::Result TranscodeStream(IKxResStream* source, Kx::Guid sourceFormat, IKxResStream** out,
                                       Kx::Guid targetFormat, IKxParamList* profile, IKxTranscodingNtf* progress) = 0;
    // What the codec of the format answers about it (codec-defined).
    virtual Kx::Result QueryCodec(Kx::Guid format, void** out) = 0;
    virtual Kx::Result QueryCodecFormat(Kx::Guid format, Kx::Guid secondFormat, void** out) = 0;
    // Converts the file into a new temporary file; out receives a stream on
    // it, opened for reading and writing, that deletes the file on Close.
    virtual Kx::Result TranscodeFile(IKxString* sourcePath, Kx::Guid sourceFormat, IKxResStream** out,
                                     Kx::Guid targetFormat, IKxParamList* profile, IKxTranscodingNtf* progress) = 0;
};

class IKxDeviceXCodingProfiles : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxDeviceXCodingProfiles)
    virtual Kx::Result GetLowProfile(Kx::Guid mediaType, Kx::Guid format, IKxParamList** out) = 0;
    virtual Kx::Result GetMediumProfile(Kx::Guid mediaType, Kx::Guid format, IKxParamList** out) = 0;
    virtual Kx::Result GetHighProfile(Kx::Guid mediaType, Kx::Guid format, IKxParamList** out) = 0;
    virtual Kx::Result GetBatteryProfile(Kx::Guid mediaType, Kx::Guid format, IKxParamList** out) = 0;
    // Sets parameter 3 of the caller's list to a GUID list of the formats the
    // device supports for the media type.
    virtual Kx::Result GetSupportedFormats(Kx::Guid mediaType, IKxParamList** list) = 0;
    virtual Kx::Result GetProfile(Kx::Guid mediaType, Kx::Guid format, uint32_t level, IKxParamList** out) = 0;
};

namespace Kx {

// The first child of `parent` whose format is `format`, as IKxObject: the
// engine's look-up of a top-level object below its root. The walk is ended
// in every case; Kx::EKX_NOT_FOUND when no child matches.
inline Result FindChildByFormat(IKxObject* parent, Guid format, IKxObject** out)
{
    if (!out)
        return EKX_INVALID_POINTER;
    *out = nullptr;
    if (!parent)
        return EKX_NOT_FOUND;
    return Guard([&]() -> Result {
        CKxPtr<IKxObjectEnumerator> children;
        CheckResult(parent->QueryInterface(IID_IKxObjectEnumerator, reinterpret_cast<void**>(children.ResetForOutput())));
        CKxEnumContext* ctx = nullptr;
        CheckResult(children->EnumObjectsBegin(0, nullptr, nullptr, &ctx));
        Result found = EKX_NOT_FOUND;
        for (;;) {
            CKxPtr<IKxObject> child;
            if (Failed(children->EnumObjectsNext(ctx, child.ResetForOutput())) || !child)
                break;
            Guid childFormat;
            if (Succeeded(child->GetFormat(&childFormat)) && childFormat == format) {
                found = child->QueryInterface(IID_IKxObject, reinterpret_cast<void**>(out));
                break;
            }
        }
        // The walk's answer stands: ending it only frees the context.
        IgnoreResult(children->EnumObjectsEnd(ctx));
        return found;
    });
}

} // namespace Kx
