#pragma once
// WpdFile: one file of a phone (a song, a picture, a video, a document) as
// a framework content object below a phone storage or folder.
//
// ApplyValues writes the file's properties from the phone's values of it:
// name, size, times, attributes (0x1, 0x6 when the phone lets it delete,
// 0x8 hidden, 0x10 system), type and format by its name and content type,
// and, only when the file changed (size or modification time) or the caller
// forces it, the media properties of its type. Refresh reads the values
// again and, when the media properties were read, copies the phone's album
// art and thumbnail into the engine database.
//
// The content, icon and thumbnail open as streams over the phone's data:
// staged in memory below kMemoryStagingLimit bytes, else in a private
// temporary file. A phone that cannot tell an object's size is read until it
// gives no more bytes; content of 2^32 bytes or more is refused.
//
// Values from the phone are not trusted: a value of another kind, a text
// longer than kMaxPhoneTextUnits or a date outside the calendar counts as
// absent; cover art and thumbnails over kMaxCopiedResource are not copied.

#include "KxContentObject.h"
#include "KxEngineObject.h"
#include "KxPdValues.h"
#include "KxPortableDevices.h"
#include "KxPropInfo.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace Kx::Wpd {

namespace pd = Kx::Platform::pd;

// Readers of one phone value that pass over what is missing, of another
// kind or out of range.
bool PhoneText(const pd::Values& values, const PropKey& key, std::u16string* out);
// The same text read in place: good while `values` is unchanged, and
// followed by a NUL in memory (it ends at the text's first NUL or end), so
// that its data() serves as a C string.
std::optional<std::u16string_view> PhoneTextView(const pd::Values& values, const PropKey& key);
std::optional<int64_t> PhoneDateSeconds(const pd::Values& values, const PropKey& key);
// The calendar year of an OLE date; empty outside years 100 to 9999.
std::optional<uint16_t> YearOfOleDate(double oleDays);

// The two fixed description lists of phone files: "audio" (seven rows) and
// every other type (file name and size).
IKxPropInfoList* GetFilePropInfoList(const Guid& type);
// The descriptions of files in media libraries, one list per type: the
// type's fixed rows and "Added to library".
IKxPropInfoList* GetMediaFilePropInfoList(const Guid& type);

// One description row of a phone's property, as the phone reports its
// access and range: the map's row, readable, writable and deletable as the
// phone says, its range when the phone gives one. Throws Kx::Result.
CKxPtr<CKxPropInfo> LiveDescription(IKxPropInfo* mapped, pd::Properties& properties, const std::u16string& id,
                                    const PropKey& key);

class WpdFile : public CKxContentObjectImplT<CKxEngineObject<IKxObject>> {
    using Base = CKxContentObjectImplT<CKxEngineObject<IKxObject>>;

public:
    WpdFile() = default;

    Kx::Result Initialize() override;
    Kx::Result Uninitialize() override;
    // Bit 0x1 forces the media properties and the resource copy.
    Kx::Result Refresh(uint32_t flags) override;
    Kx::Result GetResourceStreamImpl(Kx::Guid id, uint32_t mode, IKxResStream** out) override;
    // Album art, thumbnail and the second video image live in the engine
    // database.
    Kx::Result CreateResourceImpl(Kx::Guid id, uint64_t size, IKxResStream** out) override;
    // The live descriptions of the properties the phone reports for this
    // file, with the access and range the phone gives each; a "File Name"
    // row when the phone lists none. Nothing (and out untouched) when the
    // phone lists no property.
    Kx::Result GetPropInfoList(IKxPropInfoList** out) override;

    // changed: in, true forces the media properties; out, true when they
    // were written.
    Kx::Result ApplyValues(const pd::Values& values, bool& changed);
    // Copies the phone's album art and thumbnail of `wpdId` into the
    // object's local resources; a resource that cannot be read is passed over.
    Kx::Result CopyDeviceResources(const std::u16string& wpdId);

    // A file a listing just made from a value set holding every key
    // ApplyValues reads (FileValueKeys) keeps its phone id until the listing
    // finishes it: the listing then copies its pictures without reading its
    // values a second time. Taken once; empty when there is none.
    void KeepListedFrom(std::u16string wpdId) { m_listedFrom = std::move(wpdId); }
    std::u16string TakeListedFrom() { return std::exchange(m_listedFrom, std::u16string()); }

protected:
    ~WpdFile() override = default;

private:
    void WriteMediaProperties(const pd::Values& values, const Guid& type);

    std::u16string m_listedFrom;
    // The size ApplyValues gave the content resource, until Initialize
    // finds the resource already holding it.
    std::optional<uint64_t> m_contentSized;
};

// Every phone key ApplyValues reads, in one list: a listing that asks for
// these has all a new file needs.
const pd::KeyCollection& FileValueKeys();

} // namespace Kx::Wpd
