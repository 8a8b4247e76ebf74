/*
 * Holds fixed metadata about object properties and hands it out in two forms: one large table that
 * is searched by key, and four short lists for common, mobile device, folder and note properties.
 * A property key pairs a category Guid with a number, so the same number recurs under many
 * categories and means nothing alone. The table and the lists are separate data: a key found in
 * both may have a different value type, flags, bounds or label in each, and the lookup reads only
 * the table. Everything is constexpr, and the functions return views or pointers into it, so
 * callers have nothing to initialise or release.
 */
#include "KxPropDescTable.h"

#include <iterator>

namespace Kx {
namespace {

// Categories of the described keys.
constexpr Guid kCommon = Guid::FromString("{b4277acf-043b-184e-b97c-a277881a7a05}");
// Each category is a constexpr variable, so its text is parsed at compile time and the tables
// below need no start-up work. The constants have internal linkage, so code elsewhere cannot name
// them and needs its own way to build the same keys. This category's six rows all carry flags 0x1.
constexpr Guid kResource = Guid::FromString("{be37ebb2-73e6-4545-aab9-43adb245c537}");
// Of the 30 table rows in this category, 27 also appear in kMobileDeviceEntries; 0x160, 0x460 and
// 0x500 are described by the table alone. The rows are not in numeric order: 0x180 sits between
// 0x40 and 0x50.
constexpr Guid kDevice = Guid::FromString("{34501017-1eef-384e-b37f-91bfc3ba52d4}");
// The flags vary by row here: the label and the default library have 0x3, the mount ID has 0x7 and
// the other five have 0x1. Copying a neighbouring row to add a new one can therefore bring in the
// wrong access flags.
constexpr Guid kStorage = Guid::FromString("{6901cb6f-cce5-2b42-a904-ad717896a36b}");
// General settings come first, and the variants for images, videos and music have numbers of their
// own that follow no fixed offset. The save location, for instance, is 0x20 in general, 0xa0 for
// images, 0xb0 for videos and 0x120 for music, so a variant has to be looked up and cannot be
// computed. The update time at 0x80 is the one row with flags 0x1; the others have 0x7.
constexpr Guid kLibrarySettings = Guid::FromString("{9249793b-6ff1-ec4b-bc07-d54b728e5051}");
// The single row describes a timestamp with value type 30, whereas the modified, created and
// accessed times of the common category use type 10. A reader should go by the type column and not
// by the word timestamp.
constexpr Guid kSync = Guid::FromString("{9f7c2581-3c99-0541-acdb-a67efbf86032}");
// Separate from kApplication: number 0x10 here is a type 6 flag about silent commands, while 0x10
// under kApplication is the vendor as type 30.
constexpr Guid kApplicationService = Guid::FromString("{ca62be5e-7758-0c47-b540-a1e17c6146c1}");
// Both table rows have value type 0, so type 0 does not mark the end of the table. The folder name
// has a second description in kFolderEntries, where it has type 30 and bounds 1 to 255.
constexpr Guid kFolder = Guid::FromString("{16cddd7c-bb39-ce4a-b974-4b3eb2f741b6}");
// All five rows have value type 0, the size included, so the table cannot tell a caller how to
// read a file property. Only the name, 0x10, has flags 0x3; the rest have 0x1.
constexpr Guid kFile = Guid::FromString("{8444454e-3b9e-e047-bfee-30eddf9fd214}");
// The three permission rows, 0x30 to 0x50, are type 6 with flags 0x3, one key for each audience.
// The ID and URL rows around them are type 30 with flags 0x1.
constexpr Guid kOnlinePhoto = Guid::FromString("{359910b1-d055-294c-bcb4-ee45466cfad5}");
// Numbering starts at 0x20. Descriptions are not unique in this category: 0xa0, 0x150 and 0x160
// all read "Picture", so code has to tell rows apart by key and never by text. Most text rows have
// bounds 1 to 255, while the dates and pictures have 0, 0.
constexpr Guid kContactName = Guid::FromString("{1da1009c-af74-9745-bfd6-a6ad3513d3d0}");
// The rows for actual numbers have flags 0x207, which is 0x7 plus the bit 0x200. The default
// number at 0x150 has plain 0x7, as do the default rows of the net address and other contact
// categories. Numbers 0x40 and 0x60 have no row, so a lookup for them ends in EKX_NOT_FOUND.
constexpr Guid kContactNumbers = Guid::FromString("{8e3553da-a0c1-0648-9adb-6b60de13458f}");
// First of four contact categories whose numbers run on from one to the next: 0x10 to 0x70 here,
// 0x80 to 0xe0 for home, 0xf0 to 0x150 for work and 0x160 to 0x1f0 for net addresses. The Guid
// still differs, so a number has to be paired with its own category to match.
constexpr Guid kContactAddress = Guid::FromString("{9f36a5da-36f6-7b4e-8825-86c23e3f69b2}");
// Repeats the seven address parts of kContactAddress in the same order, each 0x70 higher: the
// street is 0x20 there and 0x90 here. Pairing kContactAddress with 0x90 matches no row, because
// the category is part of the key.
constexpr Guid kContactHomeAddress = Guid::FromString("{16950b57-5055-ba40-97ac-317bdfd9a7d7}");
// The seven address parts again, now 0xe0 above kContactAddress and 0x70 above the home address.
// The city, for example, is 0x40 in general, 0xb0 for home and 0x120 for work.
constexpr Guid kContactWorkAddress = Guid::FromString("{a50e53dd-145e-bd4d-8b90-5676598b36cd}");
// Covers e-mail and web addresses and also push to talk, SIP and similar ones. The default address
// at 0x1f0 lacks the 0x200 bit that the other nine rows have.
constexpr Guid kContactNetAddress = Guid::FromString("{0fd3d21d-85f3-e04a-b999-4e23069485fb}");
// Numbering restarts at 0x10 here. The bounds need care in this group: Sync option and Gender take
// 1 to 3, the service provider rows from 0xb0 to 0x100 have 0, 0, and the remaining rows have 1 to
// 255.
constexpr Guid kContactOther = Guid::FromString("{af3c2d9d-c9ea-0449-9d01-c6f662fe4aae}");
// Holds what text and multimedia messages have in common, such as sender, receiver, timestamp and
// status. The kSms and kMms categories describe only the content, so describing a whole message
// takes keys from two categories.
constexpr Guid kMessage = Guid::FromString("{4fade569-4bae-9344-9911-85e311d6557a}");
// Adds the text and its encoding to the kMessage properties. The text is type 30 with flags 0x3,
// while the encoding is type 17 with flags 0x1.
constexpr Guid kSms = Guid::FromString("{c53a1369-1cd3-ce4e-8f2b-a32387820d1f}");
// One row only, with value type 61 where the SMS text has type 30, so the two message bodies
// cannot be handled as the same kind of value.
constexpr Guid kMms = Guid::FromString("{df5b4219-983f-e543-b1e5-438a40898764}");
// The note text is described twice with different flags: 0x3 in the table and 0x107 in
// kNoteEntries. A change to one does not reach the other.
constexpr Guid kNote = Guid::FromString("{5b8ee047-c733-954b-b296-5a2cb3b1d2f0}");
// The three ratings state their range of 0 to 100 only in the description text; their minimum and
// maximum columns are 0, 0, so code that reads the columns will not find that range. Row 0x50
// stands before 0x40, which is harmless to the lookup because it does not rely on sorted numbers.
constexpr Guid kMediaUsage = Guid::FromString("{dcd4c0ae-e8ee-8347-ab94-92b5f65067bb}");
// The 45 rows are grouped by access flags and not by number: the first 19 have 0x1 and the
// remaining 26 have 0x7. That is why 0x20 follows 0x4a0. A new row belongs in the group that
// matches its flags.
constexpr Guid kMedia = Guid::FromString("{ce7a4115-640b-c149-a055-4bf3d069c9ed}");
// These rows do run in numeric order, from 0x10 to 0xf0. Track, lyrics and mood have flags 0x7,
// unlike the technical values around them. Bit rate also exists under kMedia as an average and
// under kVideo, each with a key of its own.
constexpr Guid kAudio = Guid::FromString("{5a811f27-5818-f743-8450-0d5deb5e2534}");
// Fractional camera values are split over two keys, with the denominator 0x10 above the numerator.
// An exposure time of 1/125 is thus 1 under 0x1d0 and 125 under 0x1e0, and a reader needs both to
// rebuild it. All 72 rows have flags 0x1.
constexpr Guid kImage = Guid::FromString("{27a4dee5-3244-b543-b2d2-533dce07fe23}");
// Numbering starts at 0x20, so 0x10 is not found in this category. Bit depth and bit rate have
// counterparts in kAudio under other numbers: the bit rate is 0x30 here and 0x10 there.
constexpr Guid kVideo = Guid::FromString("{5805292b-724f-9847-ab6d-ee6062725490}");
// A single row of type 19, which describes the album's key as a number; the image key at 0x490
// under kImage is type 30 instead.
constexpr Guid kPhotoAlbum = Guid::FromString("{a3870cba-f37b-e74a-beb1-7365e21ae8d1}");
// The rows are not in numeric order, as 0x70 precedes 0x60. The silent install flag at 0x60 has
// flags 0x5, the only row in the table with that value; its neighbours have 0x1.
constexpr Guid kApplication = Guid::FromString("{d241c95b-e128-3845-bc9e-eaea39a1f3d4}");
// A bookmark is located by two keys together: 0x40 gives the file that contains it and 0x50 the
// path inside that file. All five rows are type 30 with flags 0x1.
constexpr Guid kBookmark = Guid::FromString("{fa9322d5-b0ea-b14d-85d8-ee7ea22c6158}");
// Attendees, resources and categories are each one type 30 value with entries separated by
// semicolons, so a reader has to split them. A recurrence is likewise spread over many keys, from
// its kind at 0x90 to the original time at 0x130, and has a separate rule row at 0x140, the only
// row here with flags 0x7.
constexpr Guid kCalendarItem = Guid::FromString("{979db84f-a992-9944-bb5d-1b7f155c5859}");
// Describes only what is particular to tasks: completion, status, reminder, start and due date.
// Subject, owner and priority have their rows under kCalendarItem. The start and due dates are
// type 11, while the reminder is type 10.
constexpr Guid kTask = Guid::FromString("{94ca2a7b-7c78-7946-81bb-13122e5b42f8}");
// The rows begin with 0x70 to 0x90 and then go back to 0x10, so position says nothing about the
// number. Subject, attendees and most recurrence data are described under kCalendarItem; location,
// duration in minutes and reminder are described here.
constexpr Guid kAppointment = Guid::FromString("{74eb1856-8671-104d-b86e-9be4786884c3}");
// The three time values are type 19 in milliseconds with flags 0x3, so a disc capacity of 74
// minutes would read 4440000. The two media flags are type 6 with flags 0x1.
constexpr Guid kDiscRecorder = Guid::FromString("{7e2ede9e-8227-0445-9482-9c0ad5e9229d}");
// Value type 69 occurs only in this category, for the list of views and the folder rule, so code
// that switches on the type column needs a case for it just to cover these two rows. The period at
// 0x40 is a count of days.
constexpr Guid kSmartViews = Guid::FromString("{5c480dd5-0ef1-e04e-86c1-332d4ed92d7c}");

// {key}, value type, header, access flags, minimum, maximum, description.
constexpr PropDescription kRows[] = {
    // common (every object): 15 rows
    {{kCommon, 0x10}, 28, 1, 0x1, 0, 0, u"Object identifier"},
    {{kCommon, 0x20}, 28, 1, 0x1, 0, 0, u"Parent identifier of the object"},
    {{kCommon, 0x30}, 19, 1, 0x1, 0, 0, u"Object class"},
    {{kCommon, 0x40}, 28, 1, 0x1, 0, 0, u"Object type"},
    {{kCommon, 0x50}, 28, 1, 0x1, 0, 0, u"Object format"},
    {{kCommon, 0x60}, 30, 1, 0x103, 0, 0, u"Object name"},
    {{kCommon, 0x70}, 19, 1, 0x1, 0, 0, u"Object flags"},
    {{kCommon, 0x80}, 28, 1, 0x1, 0, 0, u"Object namespace"},
    {{kCommon, 0x90}, 19, 1, 0x1, 0, 0, u"Object version"},
    {{kCommon, 0x650}, 20, 0, 0x1, 0, 0, u"Object size"},
    {{kCommon, 0x660}, 10, 0, 0x1, 0, 0, u"Modified time"},
    {{kCommon, 0x670}, 10, 0, 0x1, 0, 0, u"Created time"},
    {{kCommon, 0x680}, 10, 0, 0x1, 0, 0, u"Accessed time"},
    {{kCommon, 0x690}, 30, 0, 0x1, 0, 0, u"Object URL"},
    {{kCommon, 0x6a0}, 28, 0, 0x1, 0, 0, u"Object original oid"},
    // resource: 6 rows
    {{kResource, 0x10}, 20, 0, 0x1, 0, 0, u"Resource size"},
    {{kResource, 0x20}, 28, 0, 0x1, 0, 0, u"Resource format"},
    {{kResource, 0x30}, 30, 0, 0x1, 0, 0, u"Resource url"},
    {{kResource, 0x40}, 19, 0, 0x1, 0, 0, u"Resource access flags"},
    {{kResource, 0x50}, 30, 0, 0x1, 0, 0, u"Resource description"},
    {{kResource, 0x60}, 20, 0, 0x1, 0, 0, u"Resource hash"},
    // device: 30 rows
    {{kDevice, 0x10}, 28, 0, 0x1, 0, 0, u"Device type"},
    {{kDevice, 0x20}, 30, 0, 0x1, 0, 0, u"Device serial number"},
    {{kDevice, 0x30}, 30, 0, 0x1, 0, 0, u"Device friendly name"},
    {{kDevice, 0x40}, 30, 0, 0x1, 0, 0, u"Model code"},
    {{kDevice, 0x180}, 30, 0, 0x1, 0, 0, u"Model name"},
    {{kDevice, 0x50}, 30, 0, 0x1, 0, 0, u"Manufacturer"},
    {{kDevice, 0x60}, 30, 0, 0x1, 0, 0, u"Software version"},
    {{kDevice, 0x70}, 30, 0, 0x1, 0, 0, u"Language"},
    {{kDevice, 0x80}, 19, 0, 0x1, 0, 0, u"Generation"},
    {{kDevice, 0x90}, 30, 0, 0x1, 0, 0, u"Bluetooth address"},
    {{kDevice, 0xa0}, 30, 0, 0x1, 0, 0, u"Product code"},
    {{kDevice, 0xb0}, 30, 0, 0x21, 0, 0, u"IMSI code"},
    {{kDevice, 0xc0}, 30, 0, 0x21, 0, 0, u"ICCID code"},
    {{kDevice, 0xd0}, 30, 0, 0x1, 0, 0, u"Lang version"},
    {{kDevice, 0xe0}, 30, 0, 0x1, 0, 0, u"Custom version"},
    {{kDevice, 0xf0}, 19, 0, 0x1, 0, 0, u"Network state"},
    {{kDevice, 0x100}, 30, 0, 0x1, 0, 0, u"Default country code"},
    {{kDevice, 0x110}, 30, 0, 0x1, 0, 0, u"Default network Id"},
    {{kDevice, 0x120}, 30, 0, 0x1, 0, 0, u"Country code"},
    {{kDevice, 0x130}, 30, 0, 0x1, 0, 0, u"Network Id"},
    {{kDevice, 0x140}, 30, 0, 0x1, 0, 0, u"Current network name"},
    {{kDevice, 0x170}, 19, 0, 0x21, 0, 0, u"Media types"},
    {{kDevice, 0x150}, 30, 0, 0x1, 0, 0, u"Public id"},
    {{kDevice, 0x160}, 30, 0, 0x1, 0, 0, u"WLAN Mac address"},
    {{kDevice, 0x320}, 17, 0, 0x21, 0, 0, u"Battery level"},
    {{kDevice, 0x330}, 6, 0, 0x21, 0, 0, u"Charging status"},
    {{kDevice, 0x3c0}, 17, 0, 0x21, 0, 0, u"Network level"},
    {{kDevice, 0x460}, 3, 0, 0x1, 0, 0, u"Sync context ID"},
    {{kDevice, 0x500}, 30, 0, 0x1, 0, 0, u"Device ID in wrong mode"},
    {{kDevice, 0x510}, 6, 0, 0x3, 0, 0, u"Auto eject"},
    // storage: 8 rows
    {{kStorage, 0x10}, 30, 0, 0x3, 0, 0, u"Storage label"},
    {{kStorage, 0x20}, 20, 0, 0x1, 0, 0, u"Total size of the storage"},
    {{kStorage, 0x30}, 20, 0, 0x1, 0, 0, u"Amount of free space"},
    {{kStorage, 0x40}, 6, 0, 0x1, 0, 0, u"Read only flag"},
    {{kStorage, 0x50}, 30, 0, 0x1, 0, 0, u"Storage Type"},
    {{kStorage, 0x60}, 28, 0, 0x3, 0, 0, u"Default library"},
    {{kStorage, 0x70}, 6, 0, 0x1, 0, 0, u"Support soft delete"},
    {{kStorage, 0x80}, 30, 0, 0x7, 0, 0, u"Mount UniqueID"},
    // library settings: 18 rows
    {{kLibrarySettings, 0x10}, 66, 0, 0x7, 0, 0, u"Search locations"},
    {{kLibrarySettings, 0x20}, 28, 0, 0x7, 0, 0, u"Default save location"},
    {{kLibrarySettings, 0x50}, 67, 0, 0x7, 0, 0, u"Auto generate folders."},
    {{kLibrarySettings, 0x60}, 28, 0, 0x7, 0, 0, u"Conversion format"},
    {{kLibrarySettings, 0x70}, 17, 0, 0x7, 0, 0, u"Conversion profile. See KxTranscodingProfile for possible values."},
    {{kLibrarySettings, 0x80}, 10, 0, 0x1, 0, 0, u"Last time updated"},
    {{kLibrarySettings, 0x90}, 66, 0, 0x7, 0, 0, u"Search folders for videos"},
    {{kLibrarySettings, 0xa0}, 28, 0, 0x7, 0, 0, u"Save location for images"},
    {{kLibrarySettings, 0xb0}, 28, 0, 0x7, 0, 0, u"Save location for videos"},
    {{kLibrarySettings, 0xc0}, 28, 0, 0x7, 0, 0, u"Conversion format for images"},
    {{kLibrarySettings, 0xe0}, 28, 0, 0x7, 0, 0, u"Conversion format for videos"},
    {{kLibrarySettings, 0xd0}, 17, 0, 0x7, 0, 0, u"Conversion profile for images. See KxTranscodingProfile for possible values."},
    {{kLibrarySettings, 0xf0}, 17, 0, 0x7, 0, 0, u"Conversion profile for images. See KxTranscodingProfile for possible values."},
    {{kLibrarySettings, 0x100}, 67, 0, 0x7, 0, 0, u"Auto generate folders. Properties for images."},
    {{kLibrarySettings, 0x110}, 67, 0, 0x7, 0, 0, u"Auto generate folders. Properties for videos."},
    {{kLibrarySettings, 0x120}, 28, 0, 0x7, 0, 0, u"Music save location"},
    {{kLibrarySettings, 0x130}, 66, 0, 0x7, 0, 0, u"Search folders for music"},
    {{kLibrarySettings, 0x140}, 67, 0, 0x7, 0, 0, u"Auto generate folders. Properties for music."},
    // synchronisation: 1 row
    {{kSync, 0x10}, 30, 0, 0x1, 0, 0, u"Previous sync timestamp"},
    // application service: 1 row
    {{kApplicationService, 0x10}, 6, 0, 0x1, 0, 0, u"Silent commands supported"},
    // folder: 2 rows
    {{kFolder, 0x10}, 0, 0, 0x3, 0, 0, u"Folder name"},
    {{kFolder, 0x20}, 0, 0, 0x1, 0, 0, u"Folder path"},
    // file: 5 rows
    {{kFile, 0x10}, 0, 0, 0x3, 0, 0, u"File name"},
    {{kFile, 0x20}, 0, 0, 0x1, 0, 0, u"File path"},
    {{kFile, 0x30}, 0, 0, 0x1, 0, 0, u"File size"},
    {{kFile, 0x40}, 0, 0, 0x1, 0, 0, u"File mime type"},
    {{kFile, 0x50}, 0, 0, 0x1, 0, 0, u"symbolic link target"},
    // online photo service: 7 rows
    {{kOnlinePhoto, 0x10}, 30, 0, 0x1, 0, 0, u"Flickr Media ID"},
    {{kOnlinePhoto, 0x20}, 30, 0, 0x1, 0, 0, u"Flickr Media Owner ID"},
    {{kOnlinePhoto, 0x30}, 6, 0, 0x3, 0, 0, u"Flickr Media Permission is public"},
    {{kOnlinePhoto, 0x40}, 6, 0, 0x3, 0, 0, u"Flickr Media Permission is family"},
    {{kOnlinePhoto, 0x50}, 6, 0, 0x3, 0, 0, u"Flickr Media Permission is friend"},
    {{kOnlinePhoto, 0x60}, 30, 0, 0x1, 0, 0, u"Flickr Media source url"},
    {{kOnlinePhoto, 0x70}, 30, 0, 0x1, 0, 0, u"Flickr Media thumbnail url"},
    // contact name: 21 rows
    {{kContactName, 0x20}, 30, 0, 0x7, 1, 255, u"First name"},
    {{kContactName, 0x30}, 30, 0, 0x7, 1, 255, u"Middle name"},
    {{kContactName, 0x40}, 30, 0, 0x7, 1, 255, u"Last name"},
    {{kContactName, 0x50}, 30, 0, 0x7, 1, 255, u"Title"},
    {{kContactName, 0x60}, 30, 0, 0x7, 1, 255, u"Suffix"},
    {{kContactName, 0x70}, 30, 0, 0x7, 1, 255, u"Compnay"},
    {{kContactName, 0x80}, 30, 0, 0x7, 1, 255, u"Job Title"},
    {{kContactName, 0x90}, 11, 0, 0x7, 0, 0, u"Birthday"},
    {{kContactName, 0xa0}, 0, 0, 0x7, 0, 0, u"Picture"},
    {{kContactName, 0xb0}, 30, 0, 0x7, 1, 255, u"Nickname"},
    {{kContactName, 0xc0}, 30, 0, 0x7, 1, 255, u"Formal name"},
    {{kContactName, 0xd0}, 30, 0, 0x7, 1, 255, u"Spouse name"},
    {{kContactName, 0xe0}, 30, 0, 0x7, 1, 255, u"Child name"},
    {{kContactName, 0xf0}, 30, 0, 0x7, 1, 255, u"Assistant name"},
    {{kContactName, 0x100}, 11, 0, 0x7, 0, 0, u"Anniversary"},
    {{kContactName, 0x110}, 30, 0, 0x7, 1, 255, u"Department"},
    {{kContactName, 0x120}, 30, 0, 0x7, 1, 255, u"Given name pronunciation"},
    {{kContactName, 0x130}, 30, 0, 0x7, 1, 255, u"Family name pronunciation"},
    {{kContactName, 0x140}, 30, 0, 0x7, 0, 0, u"Company name pronunciation"},
    {{kContactName, 0x150}, 0, 0, 0x7, 0, 0, u"Picture"},
    {{kContactName, 0x160}, 0, 0, 0x7, 0, 0, u"Picture"},
    // contact numbers: 19 rows
    {{kContactNumbers, 0x10}, 30, 0, 0x207, 1, 255, u"Telephone"},
    {{kContactNumbers, 0x20}, 30, 0, 0x207, 1, 255, u"Telephone home"},
    {{kContactNumbers, 0x30}, 30, 0, 0x207, 1, 255, u"Telephone work"},
    {{kContactNumbers, 0x50}, 30, 0, 0x207, 1, 255, u"Telephone car"},
    {{kContactNumbers, 0x70}, 30, 0, 0x207, 1, 255, u"Telephone assistant"},
    {{kContactNumbers, 0x80}, 30, 0, 0x207, 1, 255, u"Pager"},
    {{kContactNumbers, 0x90}, 30, 0, 0x207, 1, 255, u"Mobile"},
    {{kContactNumbers, 0xa0}, 30, 0, 0x207, 1, 255, u"Mobile home"},
    {{kContactNumbers, 0xb0}, 30, 0, 0x207, 1, 255, u"Mobile work"},
    {{kContactNumbers, 0xc0}, 30, 0, 0x207, 1, 255, u"Fax"},
    {{kContactNumbers, 0xd0}, 30, 0, 0x207, 1, 255, u"Fax home"},
    {{kContactNumbers, 0xe0}, 30, 0, 0x207, 1, 255, u"Fax work"},
    {{kContactNumbers, 0xf0}, 30, 0, 0x207, 1, 255, u"Video"},
    {{kContactNumbers, 0x100}, 30, 0, 0x207, 1, 255, u"Video home"},
    {{kContactNumbers, 0x110}, 30, 0, 0x207, 1, 255, u"Video work"},
    {{kContactNumbers, 0x120}, 30, 0, 0x207, 1, 255, u"VOIP"},
    {{kContactNumbers, 0x130}, 30, 0, 0x207, 1, 255, u"VOIP home"},
    {{kContactNumbers, 0x140}, 30, 0, 0x207, 1, 255, u"VOIP work"},
    {{kContactNumbers, 0x150}, 30, 0, 0x7, 1, 255, u"Default number"},
    // contact address: 7 rows
    {{kContactAddress, 0x10}, 30, 0, 0x207, 1, 255, u"P.O. Box"},
    {{kContactAddress, 0x20}, 30, 0, 0x207, 1, 255, u"Street"},
    {{kContactAddress, 0x30}, 30, 0, 0x207, 1, 255, u"ZIP code"},
    {{kContactAddress, 0x40}, 30, 0, 0x207, 1, 255, u"City"},
    {{kContactAddress, 0x50}, 30, 0, 0x207, 1, 255, u"State"},
    {{kContactAddress, 0x60}, 30, 0, 0x207, 1, 255, u"Country"},
    {{kContactAddress, 0x70}, 30, 0, 0x207, 1, 255, u"Extended address data"},
    // contact home address: 7 rows
    {{kContactHomeAddress, 0x80}, 30, 0, 0x207, 1, 255, u"Home P.O. Box"},
    {{kContactHomeAddress, 0x90}, 30, 0, 0x207, 1, 255, u"Home street name"},
    {{kContactHomeAddress, 0xa0}, 30, 0, 0x207, 1, 255, u"Home ZIP code"},
    {{kContactHomeAddress, 0xb0}, 30, 0, 0x207, 1, 255, u"Home City"},
    {{kContactHomeAddress, 0xc0}, 30, 0, 0x207, 1, 255, u"Home state"},
    {{kContactHomeAddress, 0xd0}, 30, 0, 0x207, 1, 255, u"Home country"},
    {{kContactHomeAddress, 0xe0}, 30, 0, 0x207, 1, 255, u"Extended home address data"},
    // contact work address: 7 rows
    {{kContactWorkAddress, 0xf0}, 30, 0, 0x207, 1, 255, u"Work P.O. Box"},
    {{kContactWorkAddress, 0x100}, 30, 0, 0x207, 1, 255, u"Work street"},
    {{kContactWorkAddress, 0x110}, 30, 0, 0x207, 1, 255, u"Work ZIP code"},
    {{kContactWorkAddress, 0x120}, 30, 0, 0x207, 1, 255, u"Work city"},
    {{kContactWorkAddress, 0x130}, 30, 0, 0x207, 1, 255, u"Work state"},
    {{kContactWorkAddress, 0x140}, 30, 0, 0x207, 1, 255, u"Work country"},
    {{kContactWorkAddress, 0x150}, 30, 0, 0x207, 1, 255, u"Extended work address data"},
    // contact e-mail and web addresses: 10 rows
    {{kContactNetAddress, 0x160}, 30, 0, 0x207, 1, 255, u"Email address"},
    {{kContactNetAddress, 0x170}, 30, 0, 0x207, 1, 255, u"Home email address"},
    {{kContactNetAddress, 0x180}, 30, 0, 0x207, 1, 255, u"Work email address"},
    {{kContactNetAddress, 0x190}, 30, 0, 0x207, 1, 255, u"Web address"},
    {{kContactNetAddress, 0x1a0}, 30, 0, 0x207, 1, 255, u"Home web address"},
    {{kContactNetAddress, 0x1b0}, 30, 0, 0x207, 1, 255, u"Work web address"},
    {{kContactNetAddress, 0x1c0}, 30, 0, 0x207, 1, 255, u"Push to talk address"},
    {{kContactNetAddress, 0x1d0}, 30, 0, 0x207, 1, 255, u"SIP address"},
    {{kContactNetAddress, 0x1e0}, 30, 0, 0x207, 1, 255, u"See what I see address"},
    {{kContactNetAddress, 0x1f0}, 30, 0, 0x7, 1, 255, u"Default address"},
    // contact other: 18 rows
    {{kContactOther, 0x10}, 30, 0, 0x7, 1, 255, u"Note"},
    {{kContactOther, 0x20}, 30, 0, 0x7, 1, 255, u"DTMF"},
    {{kContactOther, 0x30}, 30, 0, 0x1, 1, 255, u"UID"},
    {{kContactOther, 0x40}, 30, 0, 0x7, 1, 255, u"Wireless village"},
    {{kContactOther, 0x50}, 19, 0, 0x7, 1, 3, u"Sync option"},
    {{kContactOther, 0x60}, 30, 0, 0x7, 1, 255, u"Position latitude"},
    {{kContactOther, 0x70}, 30, 0, 0x7, 1, 255, u"Position longitude"},
    {{kContactOther, 0x80}, 19, 0, 0x7, 1, 255, u"Favorite contact"},
    {{kContactOther, 0x90}, 30, 0, 0x7, 1, 255, u"Group name"},
    {{kContactOther, 0xa0}, 30, 0, 0x7, 1, 255, u"IMPP"},
    {{kContactOther, 0xb0}, 30, 0, 0x3, 0, 0, u"Service provider Qilo"},
    {{kContactOther, 0xc0}, 30, 0, 0x3, 0, 0, u"Service provider MSN"},
    {{kContactOther, 0xd0}, 30, 0, 0x3, 0, 0, u"Service provider Google"},
    {{kContactOther, 0xe0}, 30, 0, 0x3, 0, 0, u"Service provider Yahoo"},
    {{kContactOther, 0xf0}, 30, 0, 0x3, 0, 0, u"Service provider FaceBook"},
    {{kContactOther, 0x100}, 30, 0, 0x3, 0, 0, u"Service provider Skype"},
    {{kContactOther, 0x110}, 19, 0, 0x7, 1, 3, u"Gender"},
    {{kContactOther, 0x120}, 30, 0, 0x7, 1, 255, u"Default general"},
    // message: 6 rows
    {{kMessage, 0x10}, 17, 0, 0x1, 0, 0, u"Message status"},
    {{kMessage, 0x20}, 30, 0, 0x3, 0, 0, u"Sender address"},
    {{kMessage, 0x30}, 30, 0, 0x3, 0, 0, u"Receiver address"},
    {{kMessage, 0x40}, 10, 0, 0x1, 0, 0, u"Message timestamp"},
    {{kMessage, 0x50}, 17, 0, 0x1, 0, 0, u"Message type"},
    {{kMessage, 0x60}, 28, 0, 0x7, 0, 0, u"Message UUID"},
    // SMS: 2 rows
    {{kSms, 0x10}, 30, 0, 0x3, 0, 0, u"SMS text"},
    {{kSms, 0x20}, 17, 0, 0x1, 0, 0, u"SMS encoding"},
    // MMS: 1 row
    {{kMms, 0x10}, 61, 0, 0x3, 0, 0, u"MMS data"},
    // note: 1 row
    {{kNote, 0x10}, 30, 0, 0x3, 0, 0, u"Note text."},
    // media usage: 10 rows
    {{kMediaUsage, 0x10}, 19, 0, 0x7, 0, 0, u"Media use count"},
    {{kMediaUsage, 0x20}, 19, 0, 0x7, 0, 0, u"Media skip count"},
    {{kMediaUsage, 0x30}, 10, 0, 0x7, 0, 0, u"Media last accessed time"},
    {{kMediaUsage, 0x50}, 17, 0, 0x7, 0, 0, u"Media star rating (0-100)"},
    {{kMediaUsage, 0x40}, 17, 0, 0x7, 0, 0, u"Media effective rating (0-100)"},
    {{kMediaUsage, 0x60}, 17, 0, 0x7, 0, 0, u"Media user effective rating (0-100)"},
    {{kMediaUsage, 0x70}, 10, 0, 0x3, 0, 0, u"Timestamp when media item has been added to library"},
    {{kMediaUsage, 0x80}, 30, 0, 0x7, 0, 0, u"A tag for media files"},
    {{kMediaUsage, 0x90}, 11, 0, 0x7, 0, 0, u"Transfer date"},
    {{kMediaUsage, 0xa0}, 30, 0, 0x7, 0, 0, u"Relative path"},
    // media: 45 rows
    {{kMedia, 0x10}, 30, 0, 0x1, 0, 0, u"Media MIME type"},
    {{kMedia, 0x70}, 10, 0, 0x1, 0, 0, u"Media datetime"},
    {{kMedia, 0x90}, 20, 0, 0x1, 0, 0, u"Media duration in milliseconds"},
    {{kMedia, 0xb0}, 30, 0, 0x1, 0, 0, u"Media BuyNow"},
    {{kMedia, 0xc0}, 19, 0, 0x1, 0, 0, u"Media width"},
    {{kMedia, 0xd0}, 19, 0, 0x1, 0, 0, u"Media height"},
    {{kMedia, 0x1d0}, 30, 0, 0x1, 0, 0, u"Media MCDI"},
    {{kMedia, 0x1c0}, 30, 0, 0x1, 0, 0, u"Media ISO/IEC 3901 Track International Standard Recording Code (ISRC)"},
    {{kMedia, 0x1e0}, 19, 0, 0x1, 0, 0, u"Media Average bitrate"},
    {{kMedia, 0x460}, 6, 0, 0x1, 0, 0, u"Media DRM protected"},
    {{kMedia, 0x470}, 17, 0, 0x1, 0, 0, u"Media DRM type."},
    {{kMedia, 0x480}, 30, 0, 0x1, 0, 0, u"Media DRM key id"},
    {{kMedia, 0x490}, 30, 0, 0x1, 0, 0, u"Media DRM individualized version"},
    {{kMedia, 0x3c0}, 30, 0, 0x1, 0, 0, u"Media Qilo album id"},
    {{kMedia, 0x3d0}, 30, 0, 0x1, 0, 0, u"Media Qilo genre id"},
    {{kMedia, 0x3e0}, 30, 0, 0x1, 0, 0, u"Media Qilo entity id"},
    {{kMedia, 0x3f0}, 30, 0, 0x1, 0, 0, u"Media shop track id"},
    {{kMedia, 0x400}, 30, 0, 0x1, 0, 0, u"Media Qilo artist id"},
    {{kMedia, 0x4a0}, 30, 0, 0x1, 0, 0, u"iTunes Track UUID"},
    {{kMedia, 0x20}, 30, 0, 0x7, 0, 0, u"Media category. See KxMediaCategoryType enum for values."},
    {{kMedia, 0x30}, 30, 0, 0x7, 0, 0, u"Media genre"},
    {{kMedia, 0x40}, 30, 0, 0x7, 0, 0, u"Media composer"},
    {{kMedia, 0x50}, 30, 0, 0x7, 0, 0, u"Media subtitle"},
    {{kMedia, 0x60}, 18, 0, 0x7, 0, 0, u"Media release year"},
    {{kMedia, 0x1f0}, 30, 0, 0x7, 0, 0, u"Media parental rating (e.g. R or PG-13)"},
    {{kMedia, 0x80}, 30, 0, 0x7, 0, 0, u"Media title"},
    {{kMedia, 0xa0}, 30, 0, 0x7, 0, 0, u"Media copyright"},
    {{kMedia, 0xe0}, 30, 0, 0x7, 0, 0, u"Media artist"},
    {{kMedia, 0xf0}, 30, 0, 0x7, 0, 0, u"Media album"},
    {{kMedia, 0x100}, 30, 0, 0x7, 0, 0, u"Media album artist"},
    {{kMedia, 0x110}, 30, 0, 0x7, 0, 0, u"Media owner"},
    {{kMedia, 0x120}, 30, 0, 0x7, 0, 0, u"Media managing editor"},
    {{kMedia, 0x130}, 30, 0, 0x7, 0, 0, u"Media description"},
    {{kMedia, 0x140}, 30, 0, 0x7, 0, 0, u"Media subdescription"},
    {{kMedia, 0x150}, 30, 0, 0x7, 0, 0, u"Media comment"},
    {{kMedia, 0x320}, 19, 0, 0x7, 0, 0, u"Media GPS version"},
    {{kMedia, 0x330}, 7, 0, 0x7, 0, 0, u"Media GPS latitude"},
    {{kMedia, 0x340}, 7, 0, 0x7, 0, 0, u"Media GPS longitude"},
    {{kMedia, 0x350}, 7, 0, 0x7, 0, 0, u"Media GPS altitude"},
    {{kMedia, 0x170}, 30, 0, 0x7, 0, 0, u"Media URL"},
    {{kMedia, 0x180}, 30, 0, 0x7, 0, 0, u"Media user URL"},
    {{kMedia, 0x160}, 30, 0, 0x7, 0, 0, u"Media unique file id"},
    {{kMedia, 0x1b0}, 30, 0, 0x7, 0, 0, u"Media author"},
    {{kMedia, 0x190}, 30, 0, 0x7, 0, 0, u"Media content provider"},
    {{kMedia, 0x1a0}, 30, 0, 0x7, 0, 0, u"Media publisher"},
    // audio: 15 rows
    {{kAudio, 0x10}, 19, 0, 0x1, 0, 0, u"Audio bit rate"},
    {{kAudio, 0x20}, 17, 0, 0x1, 0, 0, u"Audio bit rate type"},
    {{kAudio, 0x30}, 19, 0, 0x1, 0, 0, u"Audio bit depth"},
    {{kAudio, 0x40}, 19, 0, 0x1, 0, 0, u"Audio sample rate"},
    {{kAudio, 0x50}, 18, 0, 0x7, 0, 0, u"Audio track"},
    {{kAudio, 0x60}, 19, 0, 0x1, 0, 0, u"Audio ID3 tag version"},
    {{kAudio, 0x70}, 30, 0, 0x7, 0, 0, u"Audio lyrics"},
    {{kAudio, 0x80}, 30, 0, 0x7, 0, 0, u"Audio mood"},
    {{kAudio, 0x90}, 18, 0, 0x1, 0, 0, u"Audio channel count"},
    {{kAudio, 0xa0}, 30, 0, 0x1, 0, 0, u"Audio format code"},
    {{kAudio, 0xb0}, 18, 0, 0x1, 0, 0, u"Audio disk"},
    {{kAudio, 0xc0}, 30, 0, 0x1, 0, 0, u"Audio encoder"},
    {{kAudio, 0xd0}, 6, 0, 0x1, 0, 0, u"Audio Variable bitrate"},
    {{kAudio, 0xe0}, 30, 0, 0x1, 0, 0, u"Audio CDDB disc ID"},
    {{kAudio, 0xf0}, 17, 0, 0x2, 0, 0, u"Audio AAC profile"},
    // image: 72 rows
    {{kImage, 0x10}, 19, 0, 0x1, 0, 0, u"Image bit depth"},
    {{kImage, 0x30}, 10, 0, 0x1, 0, 0, u"Image date time digitized, can be used as capture date"},
    {{kImage, 0x40}, 10, 0, 0x1, 0, 0, u"Image date time original"},
    {{kImage, 0x60}, 30, 0, 0x1, 0, 0, u"Image captured device make"},
    {{kImage, 0x70}, 30, 0, 0x1, 0, 0, u"Image maker note"},
    {{kImage, 0x80}, 30, 0, 0x1, 0, 0, u"Image captured device model"},
    {{kImage, 0x90}, 18, 0, 0x1, 0, 0, u"Image ISO speed rating"},
    {{kImage, 0xa0}, 30, 0, 0x1, 0, 0, u"Image related sound file"},
    {{kImage, 0xb0}, 30, 0, 0x1, 0, 0, u"Image software"},
    {{kImage, 0xe0}, 19, 0, 0x1, 0, 0, u"Image aperture value numerator part"},
    {{kImage, 0xf0}, 19, 0, 0x1, 0, 0, u"Image aperture value denominator part"},
    {{kImage, 0x100}, 19, 0, 0x1, 0, 0, u"Image brightness value numerator"},
    {{kImage, 0x110}, 19, 0, 0x1, 0, 0, u"Image brightness value denominator"},
    {{kImage, 0x120}, 18, 0, 0x1, 0, 0, u"Refer to 'ImageColorSpace' enumeration definition above"},
    {{kImage, 0x130}, 30, 0, 0x1, 0, 0, u"Image component configuration"},
    {{kImage, 0x140}, 17, 0, 0x1, 0, 0, u"Image contrast"},
    {{kImage, 0x150}, 30, 0, 0x1, 0, 0, u"Image custom rendered"},
    {{kImage, 0x160}, 19, 0, 0x1, 0, 0, u"Image digital zoom ratio numerator"},
    {{kImage, 0x170}, 19, 0, 0x1, 0, 0, u"Image digital zoom ratio denominator"},
    {{kImage, 0x180}, 30, 0, 0x1, 0, 0, u"Image exif version"},
    {{kImage, 0x190}, 19, 0, 0x1, 0, 0, u"Image exposure bias numerator"},
    {{kImage, 0x1a0}, 19, 0, 0x1, 0, 0, u"Image exposure bias denominator"},
    {{kImage, 0x1b0}, 18, 0, 0x1, 0, 0, u"Refer to 'ImageExposureMode' enumeration definition"},
    {{kImage, 0x1c0}, 18, 0, 0x1, 0, 0, u"Exposure program that the camera used when image was taken. Refer to 'ImageExposureProgram' enumeration definition."},
    {{kImage, 0x1d0}, 19, 0, 0x1, 0, 0, u"Image exposure time numerator"},
    {{kImage, 0x1e0}, 19, 0, 0x1, 0, 0, u"Image exposure time denominator"},
    {{kImage, 0x1f0}, 30, 0, 0x1, 0, 0, u"Image file source"},
    {{kImage, 0x200}, 18, 0, 0x1, 0, 0, u"Refer to 'ImageFlash' enumeration definition"},
    {{kImage, 0x210}, 30, 0, 0x1, 0, 0, u"Image flash pix version"},
    {{kImage, 0x220}, 30, 0, 0x1, 0, 0, u"Image gain control"},
    {{kImage, 0x240}, 30, 0, 0x1, 0, 0, u"Image light source"},
    {{kImage, 0x250}, 18, 0, 0x1, 0, 0, u"Exposure metering method.Refer to 'ImageMeteringMode' enumeration definition."},
    {{kImage, 0x260}, 18, 0, 0x1, 0, 0, u"The orientation of the camera relative to the scene, when the image was captured. The start point of stored data is, '1' means upper left, '3' lower right, '6' upper right, '8' lower left, '9' undefined"},
    {{kImage, 0x270}, 19, 0, 0x1, 0, 0, u"Image pixel X dimension"},
    {{kImage, 0x280}, 19, 0, 0x1, 0, 0, u"Image pixel Y dimension"},
    {{kImage, 0x290}, 18, 0, 0x1, 0, 0, u"Unit of XResolution(0x011a)/YResolution(0x011b). Refer to 'ImageResolutionUnit' enumeration definition"},
    {{kImage, 0x2a0}, 19, 0, 0x1, 0, 0, u"Image saturation"},
    {{kImage, 0x2b0}, 18, 0, 0x1, 0, 0, u"Refer to 'ImageSceneCaptureType' enumeration definition"},
    {{kImage, 0x2c0}, 17, 0, 0x1, 0, 0, u"Image sharpness"},
    {{kImage, 0x2d0}, 19, 0, 0x1, 0, 0, u"Image shutter speed value numerator"},
    {{kImage, 0x2e0}, 19, 0, 0x1, 0, 0, u"Image shutter speed value denominator"},
    {{kImage, 0x370}, 19, 0, 0x1, 0, 0, u"Image white balance"},
    {{kImage, 0x380}, 19, 0, 0x1, 0, 0, u"Image X resolution numerator"},
    {{kImage, 0x390}, 19, 0, 0x1, 0, 0, u"Image X resolution denominator"},
    {{kImage, 0x3a0}, 19, 0, 0x1, 0, 0, u"Image Y resolution numerator"},
    {{kImage, 0x3b0}, 19, 0, 0x1, 0, 0, u"Image Y resolution denominator"},
    {{kImage, 0x3c0}, 18, 0, 0x1, 0, 0, u"When image format is YCbCr and uses 'Subsampling'(cropping of chroma data, all the digicam do that), this value defines the chroma sample point of subsampled pixel array. Refer to 'ImageYCbCrPosData' enumeration definition."},
    {{kImage, 0x4a0}, 19, 0, 0x1, 0, 0, u"Image FNumber numerator"},
    {{kImage, 0x4b0}, 19, 0, 0x1, 0, 0, u"Image FNUmber denominator"},
    {{kImage, 0x4c0}, 19, 0, 0x1, 0, 0, u"Image max aperture value numerator"},
    {{kImage, 0x4d0}, 19, 0, 0x1, 0, 0, u"Image max aperture value denominator"},
    {{kImage, 0x4e0}, 19, 0, 0x1, 0, 0, u"Image samples per pixel"},
    {{kImage, 0x4f0}, 19, 0, 0x1, 0, 0, u"Image bits per sample"},
    {{kImage, 0x520}, 19, 0, 0x1, 0, 0, u"Image focal plane X resolution"},
    {{kImage, 0x530}, 19, 0, 0x1, 0, 0, u"Image focal plane Y resolution"},
    {{kImage, 0x540}, 18, 0, 0x1, 0, 0, u"Unit of XResolution(0x011a)/YResolution(0x011b). Refer to 'ImageFocalPlaneResolutionUnit' enumeration definition."},
    {{kImage, 0x500}, 19, 0, 0x1, 0, 0, u"Image focal length numerator"},
    {{kImage, 0x510}, 19, 0, 0x1, 0, 0, u"Image focal length denominator"},
    {{kImage, 0x3d0}, 30, 0, 0x1, 0, 0, u"Image iPhoto caption"},
    {{kImage, 0x3e0}, 30, 0, 0x1, 0, 0, u"Image iPhoto comment"},
    {{kImage, 0x3f0}, 30, 0, 0x1, 0, 0, u"Image iPhoto GUID"},
    {{kImage, 0x400}, 7, 0, 0x1, 0, 0, u"Image aspect ratio from iPhoto"},
    {{kImage, 0x420}, 30, 0, 0x1, 0, 0, u"Image roll from iPhoto"},
    {{kImage, 0x430}, 10, 0, 0x1, 0, 0, u"Image modification date from iPhoto"},
    {{kImage, 0x440}, 10, 0, 0x1, 0, 0, u"Image meta modification date from iPhoto"},
    {{kImage, 0x450}, 10, 0, 0x1, 0, 0, u"Image pathname of original image from iPhoto"},
    {{kImage, 0x460}, 30, 0, 0x1, 0, 0, u"Image thumbnail path from iPhoto"},
    {{kImage, 0x470}, 30, 0, 0x1, 0, 0, u"Image type of original image in iPhoto library"},
    {{kImage, 0x490}, 30, 0, 0x1, 0, 0, u"Image key in iPhoto library"},
    {{kImage, 0x480}, 30, 0, 0x1, 0, 0, u"Image type"},
    {{kImage, 0x550}, 19, 0, 0x1, 0, 0, u"Image X Resolution"},
    {{kImage, 0x560}, 19, 0, 0x1, 0, 0, u"Image Y Resolution"},
    // video: 8 rows
    {{kVideo, 0x20}, 0, 0, 0x1, 0, 0, u"Video credits"},
    {{kVideo, 0x30}, 19, 0, 0x1, 0, 0, u"Video bitrate"},
    {{kVideo, 0x40}, 17, 0, 0x1, 0, 0, u"Video bitrate type"},
    {{kVideo, 0x50}, 19, 0, 0x1, 0, 0, u"Video bit depth"},
    {{kVideo, 0x60}, 19, 0, 0x1, 0, 0, u"Video frame rate"},
    {{kVideo, 0x70}, 0, 0, 0x1, 0, 0, u""},
    {{kVideo, 0x80}, 0, 0, 0x1, 0, 0, u""},
    {{kVideo, 0x90}, 0, 0, 0x1, 0, 0, u""},
    // photo album key: 1 row
    {{kPhotoAlbum, 0x10}, 19, 0, 0x1, 0, 0, u"iPhoto Album key"},
    // application: 6 rows
    {{kApplication, 0x10}, 30, 0, 0x1, 0, 0, u"Application vendor"},
    {{kApplication, 0x20}, 30, 0, 0x1, 0, 0, u"Application version"},
    {{kApplication, 0x50}, 30, 0, 0x1, 0, 0, u"Application parent name"},
    {{kApplication, 0x70}, 30, 0, 0x1, 0, 0, u"Application name"},
    {{kApplication, 0x60}, 6, 0, 0x5, 0, 0, u"Silent install flag"},
    {{kApplication, 0x80}, 30, 0, 0x1, 0, 0, u"Application UID string. Used with MyApplications."},
    // bookmark: 5 rows
    {{kBookmark, 0x10}, 30, 0, 0x1, 0, 0, u"Bookmark title"},
    {{kBookmark, 0x20}, 30, 0, 0x1, 0, 0, u"Bookmark URL"},
    {{kBookmark, 0x30}, 30, 0, 0x1, 0, 0, u"Bookmark shortcut"},
    {{kBookmark, 0x40}, 30, 0, 0x1, 0, 0, u"Path of Bookmark file"},
    {{kBookmark, 0x50}, 30, 0, 0x1, 0, 0, u"Path to Bookmark inside Bookmark file"},
    // calendar item: 20 rows
    {{kCalendarItem, 0x10}, 30, 0, 0x3, 0, 0, u"Subject of object"},
    {{kCalendarItem, 0x20}, 30, 0, 0x3, 0, 0, u"Message or note associated to"},
    {{kCalendarItem, 0x30}, 30, 0, 0x3, 0, 0, u"Semicolon-separated list of categories"},
    {{kCalendarItem, 0x40}, 30, 0, 0x3, 0, 0, u"Owner of the object"},
    {{kCalendarItem, 0x50}, 18, 0, 0x3, 0, 0, u"Priority of an object"},
    {{kCalendarItem, 0x60}, 30, 0, 0x3, 0, 0, u"Semicolon-separated list of required attendees"},
    {{kCalendarItem, 0x70}, 30, 0, 0x3, 0, 0, u"Semicolon-separated list of optional attendees"},
    {{kCalendarItem, 0x80}, 30, 0, 0x3, 0, 0, u"Semicolon-separated list of resources for this meeting"},
    {{kCalendarItem, 0x90}, 19, 0, 0x3, 0, 0, u"Enumeration indicating the type of the recurring"},
    {{kCalendarItem, 0xa0}, 19, 0, 0x3, 0, 0, u"The interval of the recurring"},
    {{kCalendarItem, 0xb0}, 10, 0, 0x3, 0, 0, u"Date at which the recurrence pattern becomes valid"},
    {{kCalendarItem, 0xc0}, 10, 0, 0x3, 0, 0, u"Date at which the recurrence pattern is no longer valid"},
    {{kCalendarItem, 0xd0}, 19, 0, 0x3, 0, 0, u"The period for the repetition of the recurrence pattern"},
    {{kCalendarItem, 0xe0}, 19, 0, 0x3, 0, 0, u"For weekly, monthly and yearly recurrence patterns indicates the day(s) of week on which the pattern is valid"},
    {{kCalendarItem, 0xf0}, 61, 0, 0x3, 0, 0, u"For monthly and yearly recurrence patterns indicates the day(s) of the month on which the pattern is valid"},
    {{kCalendarItem, 0x100}, 19, 0, 0x3, 0, 0, u"For yearly recurrence patterns indicates the month(s) of the year on which the pattern is valid"},
    {{kCalendarItem, 0x110}, 17, 0, 0x3, 0, 0, u"For monthly and yearly recurrence patterns indicates the instance of the pattern which matches"},
    {{kCalendarItem, 0x120}, 58, 0, 0x3, 0, 0, u"Contains the date on which the recurrence pattern does not apply"},
    {{kCalendarItem, 0x130}, 10, 0, 0x3, 0, 0, u"Indicates the original time that this object occurred in the recurrence set"},
    {{kCalendarItem, 0x140}, 0, 0, 0x7, 0, 0, u"Recurrence rule"},
    // task: 5 rows
    {{kTask, 0x20}, 17, 0, 0x3, 0, 0, u"Indicates whether the task is complete or incomplete"},
    {{kTask, 0x60}, 19, 0, 0x3, 0, 0, u"Indicates the status of the task"},
    {{kTask, 0x30}, 10, 0, 0x3, 0, 0, u"Time of the user to be alerted about the task"},
    {{kTask, 0x40}, 11, 0, 0x3, 0, 0, u"Date on which work should begin on a task"},
    {{kTask, 0x50}, 11, 0, 0x3, 0, 0, u"Date on which a task should be completed"},
    // appointment: 9 rows
    {{kAppointment, 0x70}, 30, 0, 0x3, 0, 0, u"Indicates the time zone that the appointment was created in"},
    {{kAppointment, 0x80}, 18, 0, 0x3, 0, 0, u"Indicates how the appointment is to appear on the calendar"},
    {{kAppointment, 0x90}, 11, 0, 0x3, 0, 0, u"Indicates the time of day in local time that the recurring appointment is to occur"},
    {{kAppointment, 0x10}, 17, 0, 0x3, 0, 0, u"The appointment type"},
    {{kAppointment, 0x20}, 30, 0, 0x3, 0, 0, u"Location of the appointment"},
    {{kAppointment, 0x30}, 10, 0, 0x3, 0, 0, u"Starting time for the appointment in UTC time"},
    {{kAppointment, 0x40}, 10, 0, 0x3, 0, 0, u"Starting time for the appointment in UTC time"},
    {{kAppointment, 0x50}, 19, 0, 0x3, 0, 0, u"Duration of the appointment in minutes"},
    {{kAppointment, 0x60}, 10, 0, 0x3, 0, 0, u"Number of minutes before the start time of the appointment that a reminder is to be fired"},
    // disc recorder: 5 rows
    {{kDiscRecorder, 0x20}, 19, 0, 0x3, 0, 0, u"Available time on CD in ms."},
    {{kDiscRecorder, 0x30}, 6, 0, 0x1, 0, 0, u"Media is present in recorder."},
    {{kDiscRecorder, 0x40}, 6, 0, 0x1, 0, 0, u"Media present in recorder is recordable."},
    {{kDiscRecorder, 0x50}, 19, 0, 0x3, 0, 0, u"CD disc capacity in ms."},
    {{kDiscRecorder, 0x60}, 19, 0, 0x3, 0, 0, u"Reserved CD dics capacity in ms."},
    // smart views: 4 rows
    {{kSmartViews, 0x10}, 69, 0, 0x7, 0, 0, u"List of smart views."},
    {{kSmartViews, 0x20}, 67, 0, 0x7, 0, 0, u"Smart view folder list of properties."},
    {{kSmartViews, 0x30}, 69, 0, 0x7, 0, 0, u"Smart view folder rule."},
    {{kSmartViews, 0x40}, 18, 0, 0x7, 0, 0, u"Period in days to show in recent items view."},
    // terminator: the null key
    {{}, 0, 0, 0x0, 0, 0, u""},
};

// One row per key, then the terminator.
static_assert(std::size(kRows) == 398);

// The built-in description lists.
constexpr PropInfoEntry kCommonEntries[] = {
    {{kCommon, 0x60}, 1, 30, 0x103, "Object name", 1, 255},
    {{kCommon, 0x650}, 1, 20, 0x1, "Object size", PROP_NO_BOUND, PROP_NO_BOUND},
    {{kCommon, 0x90}, 1, 19, 0x1, "Version", PROP_NO_BOUND, PROP_NO_BOUND},
    {{kCommon, 0x660}, 1, 10, 0x3, "Modified", PROP_NO_BOUND, PROP_NO_BOUND},
    {{kCommon, 0x670}, 1, 10, 0x1, "Created", PROP_NO_BOUND, PROP_NO_BOUND},
    {{kCommon, 0x680}, 1, 10, 0x3, "Accessed", PROP_NO_BOUND, PROP_NO_BOUND},
};

// Differs from the device rows of the table on purpose of use, so the two cannot be swapped: the
// device type is 30 here and 28 there, Generation is 30 against 19, and Public Id is 32 against
// 30. The friendly name has flags 0x3 here and 0x1 there. The two kCommon entries near the end
// make sense only inside this list; searching the table for {kCommon, 0x10} yields "Object
// identifier" with type 28, not the USB personality with type 17.
constexpr PropInfoEntry kMobileDeviceEntries[] = {
    {{kDevice, 0x10}, 1, 30, 0x1, "Type", PROP_NO_BOUND, PROP_NO_BOUND},
    {{kDevice, 0x20}, 1, 30, 0x1, "Serial number", PROP_NO_BOUND, PROP_NO_BOUND},
    {{kDevice, 0x30}, 1, 30, 0x3, "Friendly name", PROP_NO_BOUND, PROP_NO_BOUND},
    {{kDevice, 0x40}, 1, 30, 0x1, "Model code", PROP_NO_BOUND, PROP_NO_BOUND},
    {{kDevice, 0x180}, 1, 30, 0x1, "Model name", PROP_NO_BOUND, PROP_NO_BOUND},
    {{kDevice, 0x50}, 1, 30, 0x1, "Manufacturer", PROP_NO_BOUND, PROP_NO_BOUND},
    {{kDevice, 0x60}, 1, 30, 0x1, "SW version", PROP_NO_BOUND, PROP_NO_BOUND},
    {{kDevice, 0x70}, 1, 30, 0x1, "Language", PROP_NO_BOUND, PROP_NO_BOUND},
    {{kDevice, 0x80}, 1, 30, 0x1, "Generation", PROP_NO_BOUND, PROP_NO_BOUND},
    {{kDevice, 0x90}, 1, 30, 0x1, "Bluetooth address", PROP_NO_BOUND, PROP_NO_BOUND},
    {{kDevice, 0xa0}, 1, 30, 0x1, "Product code", PROP_NO_BOUND, PROP_NO_BOUND},
    {{kDevice, 0xb0}, 2, 30, 0x1, "IMSI code", PROP_NO_BOUND, PROP_NO_BOUND},
    {{kDevice, 0xc0}, 2, 30, 0x1, "ICCID code", PROP_NO_BOUND, PROP_NO_BOUND},
    {{kDevice, 0x170}, 2, 19, 0x1, "Media types", PROP_NO_BOUND, PROP_NO_BOUND},
    {{kDevice, 0x320}, 2, 17, 0x1, "Battery level", PROP_NO_BOUND, PROP_NO_BOUND},
    {{kDevice, 0x330}, 2, 6, 0x1, "Charging status", PROP_NO_BOUND, PROP_NO_BOUND},
    {{kDevice, 0x3c0}, 2, 17, 0x1, "Network level", PROP_NO_BOUND, PROP_NO_BOUND},
    {{kDevice, 0xd0}, 1, 30, 0x1, "SW Lang version", PROP_NO_BOUND, PROP_NO_BOUND},
    {{kDevice, 0xe0}, 1, 30, 0x1, "SW Custom version", PROP_NO_BOUND, PROP_NO_BOUND},
    {{kDevice, 0xf0}, 1, 19, 0x1, "Network state", PROP_NO_BOUND, PROP_NO_BOUND},
    {{kDevice, 0x100}, 1, 30, 0x1, "Default country code", PROP_NO_BOUND, PROP_NO_BOUND},
    {{kDevice, 0x110}, 1, 30, 0x1, "Default network Id", PROP_NO_BOUND, PROP_NO_BOUND},
    {{kDevice, 0x120}, 1, 30, 0x1, "Country code", PROP_NO_BOUND, PROP_NO_BOUND},
    {{kDevice, 0x130}, 1, 30, 0x1, "Network Id", PROP_NO_BOUND, PROP_NO_BOUND},
    {{kDevice, 0x150}, 2, 32, 0x1, "Public Id", PROP_NO_BOUND, PROP_NO_BOUND},
    {{kDevice, 0x140}, 1, 30, 0x1, "Current network name", PROP_NO_BOUND, PROP_NO_BOUND},
    // The USB personality reuses the first two numbers of the common category.
    {{kCommon, 0x10}, 2, 17, 0x3, "USB Device Personality", PROP_NO_BOUND, PROP_NO_BOUND},
    {{kCommon, 0x20}, 1, 61, 0x1, "USB Device Personality List", PROP_NO_BOUND, PROP_NO_BOUND},
    {{kDevice, 0x510}, 1, 6, 0x3, "Auto eject", PROP_NO_BOUND, PROP_NO_BOUND},
};

// Lists the folder name alone; the folder path, 0x20, is described only by the table. The flags
// and bounds equal those of "Object name" in kCommonEntries, 0x103 with 1 to 255, so the two are
// best changed together.
constexpr PropInfoEntry kFolderEntries[] = {
    {{kFolder, 0x10}, 1, 30, 0x103, "Folder Name", 1, 255},
};

// The text has no bounds here, written as PROP_NO_BOUND; the table row for the same key writes 0,
// 0 instead. Code that reads both sources has to expect both notations.
constexpr PropInfoEntry kNoteEntries[] = {
    {{kNote, 0x10}, 1, 30, 0x107, "Note text", PROP_NO_BOUND, PROP_NO_BOUND},
};

} // namespace

// Gives a view of the whole table, terminator included, so the span has 398 elements and the last
// one is not a real property. A loop over the result has to skip or stop at that row. Adding a
// property means putting its row before the terminator and raising the count in the static_assert,
// otherwise the build stops.
std::span<const PropDescription> PropDescriptionTable()
{
    // The array converts to a span that takes its length from the array type, so the size follows
    // the table by itself. The view stays valid for the whole run because the rows have static
    // storage.
    return kRows;
}

// Finds the table row for a key by comparing the rows in order and handing back a pointer to the
// first match. The static_assert checks only the number of rows and not that keys are unique; a
// second row with the same key would compile once the count is raised, but this function would
// never return it. The four short lists are not consulted. The caller must not free or modify the
// row.
Result FindPropertyDescription(const PropKey& key, const PropDescription** row)
{
    // Checked before the search, so a null row gives EKX_INVALID_POINTER whether or not the key
    // exists. Without it, the assignment below would write through a null pointer on the first
    // match.
    if (!row)
        return Kx::EKX_INVALID_POINTER;
    // Table order decides, and the terminator (the null key) is the last row
    // looked at; the table is small enough that a scan costs less than an index.
    for (const PropDescription& candidate : kRows) {
        // Category and number have to match together. For {kResource, 0x20} the scan passes
        // {kCommon, 0x20}, which shares only the number, and stops at the 17th row: 15 common
        // rows, then the second resource row. The loop variable has to stay a reference, since its
        // address is what the caller receives; a copy would leave the caller with a pointer to a
        // local that is gone after the return.
        if (candidate.key == key) {
            *row = &candidate;
            // Leaving at the first match keeps the cost in line with the position, so common
            // object properties at the top are found after a few comparisons and smart view keys
            // near the end after almost 400.
            return Kx::KX_OK;
        }
    }
    // Reached only after every row has been compared. The output pointer has not been written at
    // this point and keeps whatever the caller put there, so the result code has to be checked
    // before the pointer is used.
    return Kx::EKX_NOT_FOUND;
}

// Returns six entries meant for any object, with their own access flags and bounds. The modified
// time, for example, has flags 0x3 here but 0x1 in the table, and the object name has bounds 1 to
// 255 here but 0, 0 there. Unlike the large table, this list has no terminator, so every element
// is a real entry.
std::span<const PropInfoEntry> CommonPropInfoEntries()
{
    return kCommonEntries;
}

// Returns the 29 device entries, among them two whose keys belong to the common category. Joining
// this list with CommonPropInfoEntries brings in no duplicate keys, because that list uses neither
// 0x10 nor 0x20. Matching its entries to table rows by key does go astray for those two.
std::span<const PropInfoEntry> MobileDevicePropInfoEntries()
{
    return kMobileDeviceEntries;
}

// Returns a list of one entry. Callers should still loop over the span and not assume its length,
// so that further folder entries can be added without touching them.
std::span<const PropInfoEntry> FolderPropInfoEntries()
{
    return kFolderEntries;
}

// Returns the single note entry as a span, the same shape as the other three lists, so one routine
// can process any of them.
std::span<const PropInfoEntry> NotePropInfoEntries()
{
    // The span refers to the constant array itself and copies nothing, so it may be kept for as
    // long as the program runs, but its elements are read-only.
    return kNoteEntries;
}

} // namespace Kx
