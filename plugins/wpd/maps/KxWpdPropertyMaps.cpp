/*
 * Translates object properties between the framework and a phone, in both directions. One constant
 * table feeds two maps, each built on first use: the forward map leads from a phone key to a
 * framework key with its type info, the reverse map from a framework key to the phone key and the
 * kind to write. The functions that fill a phone value set go through the reverse map, except the
 * one for the service's modified time, which has a fixed target. Reading phone values into an
 * object goes through the forward map. A key absent from the map it is looked up in is skipped,
 * while null arguments throw.
 */
#include "KxWpdPropertyMaps.h"

#include "KxObjectItf.h"
#include "KxOpdVariant.h"
#include "KxPropIdList.h"
#include "KxVariant.h"
#include "KxWpdResult.h"
#include "KxWpdTables.h"
#include "KxWpdVariant.h"

#include <cstring>
#include <map>

namespace Kx::Wpd {

namespace {

using V = pd::ValueKind;

// Takes the id text without braces, a form FromString accepts as well as the braced one. Being
// constexpr, it lets the whole row table be a compile-time constant, so no id is parsed at run
// time and the table is ready before the first look-up.
constexpr Guid G(std::string_view text) { return Guid::FromString(text); }

constexpr Guid kObj = kWpdObjectSet;
constexpr Guid kMedia = G("2ED8BA05-0AD3-42DC-B0D0-BC95AC396AC8");
constexpr Guid kMusic = G("B324F56A-DC5D-46E5-B6DF-D2EA414888C6"); // also the audio keys
constexpr Guid kVideo = G("346F2163-F998-4146-8B01-D19B4C00DE9A");
constexpr Guid kContact = G("FBD4FDAB-987D-4777-B3F9-726185A9312B");
constexpr Guid kCommon = kWpdCommonInformationSet;
constexpr Guid kAppt = G("F99EFD03-431D-40D8-A1C9-4E220D9C88D3");
constexpr Guid kTask = G("E354E95E-D8A0-4637-A03A-0CB26838DBC7");
// No row uses this set; only the reverse entry for the device friendly name refers to it.
constexpr Guid kDevice = G("26D4979A-E643-4626-9E2B-736DC0C92FDC");
constexpr Guid kExt = kWpdExtensionSet; // contact fields the published sets lack

// Build order matters: a later row with the same phone key replaces the
// earlier one in the forward map (the body text, rows 85 and 94).
constexpr KeyTableRow kRows[] = {
    {{kObj, 4}, {G("b4277acf-043b-184e-b97c-a277881a7a05"), 96}, 30, 0, u"Object name", V::String, {kExt, 27}}, // 1
    {{kObj, 5}, {G("6c37487f-f09a-6a08-bcc8-521112cc4381"), 1936}, 30, 0, u"Persistent ID", V::Null, {}}, // 2
    {{kObj, 12}, {G("8444454e-3b9e-e047-bfee-30eddf9fd214"), 16}, 30, 0, u"File name", V::String, {}}, // 3
    {{kObj, 11}, {G("8444454e-3b9e-e047-bfee-30eddf9fd214"), 48}, 20, 1, u"File size", V::UInt64, {}}, // 4
    {{kMusic, 3}, {G("ce7a4115-640b-c149-a055-4bf3d069c9ed"), 240}, 30, 0, u"Album", V::String, {}}, // 5
    {{kMedia, 18}, {G("ce7a4115-640b-c149-a055-4bf3d069c9ed"), 128}, 30, 0, u"Title", V::String, {}}, // 6
    {{kMedia, 24}, {G("ce7a4115-640b-c149-a055-4bf3d069c9ed"), 224}, 30, 0, u"Artist", V::String, {}}, // 7
    {{kMedia, 19}, {G("ce7a4115-640b-c149-a055-4bf3d069c9ed"), 144}, 20, 1, u"Duration", V::UInt64, {}}, // 8
    {{kObj, 17}, {G("ce7a4115-640b-c149-a055-4bf3d069c9ed"), 1120}, 6, 1, u"DRM protected", V::Bool, {}}, // 9
    {{kMedia, 14}, {G("ce7a4115-640b-c149-a055-4bf3d069c9ed"), 96}, 18, 0, u"year", V::Date, {}}, // 10
    {{kMedia, 32}, {G("ce7a4115-640b-c149-a055-4bf3d069c9ed"), 48}, 30, 0, u"Genre", V::String, {}}, // 11
    {{kMedia, 11}, {G("ce7a4115-640b-c149-a055-4bf3d069c9ed"), 64}, 30, 0, u"Composer", V::String, {}}, // 12
    {{kMedia, 31}, {G("ce7a4115-640b-c149-a055-4bf3d069c9ed"), 336}, 30, 0, u"Comment", V::String, {}}, // 13
    {{kMedia, 4}, {G("ce7a4115-640b-c149-a055-4bf3d069c9ed"), 160}, 30, 0, u"Copyright", V::String, {}}, // 14
    {{kMedia, 22}, {G("ce7a4115-640b-c149-a055-4bf3d069c9ed"), 192}, 19, 1, u"Width", V::UInt32, {}}, // 15
    {{kMedia, 23}, {G("ce7a4115-640b-c149-a055-4bf3d069c9ed"), 208}, 19, 1, u"Height", V::UInt32, {}}, // 16
    {{kMedia, 9}, {G("ce7a4115-640b-c149-a055-4bf3d069c9ed"), 496}, 30, 0, u"Parental Rating", V::String, {}}, // 17
    {{kMedia, 6}, {G("dcd4c0ae-e8ee-8347-ab94-92b5f65067bb"), 16}, 20, 0, u"Use Count", V::UInt32, {}}, // 18
    {{kMusic, 10}, {G("5a811f27-5818-f743-8450-0d5deb5e2534"), 144}, 7, 1, u"Audio channel count", V::Float, {}}, // 19
    {{kMusic, 9}, {G("5a811f27-5818-f743-8450-0d5deb5e2534"), 16}, 19, 1, u"Audio bit rate", V::UInt32, {}}, // 20
    {{kMedia, 15}, {G("5a811f27-5818-f743-8450-0d5deb5e2534"), 64}, 19, 1, u"Audio sample rate", V::UInt32, {}}, // 21
    {{kMusic, 4}, {G("5a811f27-5818-f743-8450-0d5deb5e2534"), 80}, 18, 0, u"Audio track number", V::UInt32, {}}, // 22
    {{kVideo, 13}, {G("5805292b-724f-9847-ab6d-ee6062725490"), 48}, 19, 1, u"Video bit rate", V::UInt32, {}}, // 23
    {{kVideo, 15}, {G("5805292b-724f-9847-ab6d-ee6062725490"), 96}, 19, 1, u"Video frame rate", V::UInt32, {}}, // 24
    {{kVideo, 10}, {G("5805292b-724f-9847-ab6d-ee6062725490"), 112}, 19, 1, u"Video key frame distance", V::UInt32, {}}, // 25
    {{kVideo, 2}, {G("ce7a4115-640b-c149-a055-4bf3d069c9ed"), 432}, 30, 0, u"Media author", V::String, {}}, // 26
    {{kObj, 40}, {G("b4277acf-043b-184e-b97c-a277881a7a05"), 1632}, 10, 3, u"Date modified", V::Null, {}}, // 27
    {{kContact, 3}, {G("1da1009c-af74-9745-bfd6-a6ad3513d3d0"), 32}, 30, 3, u"First name", V::String, {}}, // 28
    {{kContact, 4}, {G("1da1009c-af74-9745-bfd6-a6ad3513d3d0"), 48}, 30, 3, u"Middle name", V::String, {}}, // 29
    {{kContact, 5}, {G("1da1009c-af74-9745-bfd6-a6ad3513d3d0"), 64}, 30, 3, u"Last name", V::String, {}}, // 30
    {{kContact, 6}, {G("1da1009c-af74-9745-bfd6-a6ad3513d3d0"), 80}, 30, 3, u"Title", V::String, {}}, // 31
    {{kContact, 7}, {G("1da1009c-af74-9745-bfd6-a6ad3513d3d0"), 96}, 30, 3, u"Suffix", V::String, {}}, // 32
    {{kContact, 54}, {G("1da1009c-af74-9745-bfd6-a6ad3513d3d0"), 112}, 30, 3, u"Company", V::String, {}}, // 33
    {{kContact, 56}, {G("1da1009c-af74-9745-bfd6-a6ad3513d3d0"), 128}, 30, 3, u"Job Title", V::String, {}}, // 34
    {{kContact, 65}, {G("1da1009c-af74-9745-bfd6-a6ad3513d3d0"), 144}, 11, 3, u"Birthday", V::String, {}}, // 35
    {{kExt, 4}, {G("1da1009c-af74-9745-bfd6-a6ad3513d3d0"), 176}, 30, 3, u"Nickname", V::String, {}}, // 36
    {{kContact, 59}, {G("1da1009c-af74-9745-bfd6-a6ad3513d3d0"), 208}, 30, 3, u"Spouse", V::String, {}}, // 37
    {{kContact, 60}, {G("1da1009c-af74-9745-bfd6-a6ad3513d3d0"), 224}, 30, 3, u"Children", V::String, {}}, // 38
    {{kContact, 61}, {G("1da1009c-af74-9745-bfd6-a6ad3513d3d0"), 240}, 30, 3, u"Assistant", V::String, {}}, // 39
    {{kContact, 66}, {G("1da1009c-af74-9745-bfd6-a6ad3513d3d0"), 256}, 11, 3, u"Anniversary", V::String, {}}, // 40
    {{kExt, 14}, {G("1da1009c-af74-9745-bfd6-a6ad3513d3d0"), 272}, 30, 3, u"Department", V::String, {}}, // 41
    {{kContact, 37}, {G("8e3553da-a0c1-0648-9adb-6b60de13458f"), 16}, 30, 3, u"General Number", V::String, {}}, // 42
    {{kContact, 38}, {G("8e3553da-a0c1-0648-9adb-6b60de13458f"), 32}, 30, 3, u"Home Number", V::String, {}}, // 43
    {{kContact, 40}, {G("8e3553da-a0c1-0648-9adb-6b60de13458f"), 48}, 30, 3, u"Work Number", V::String, {}}, // 44
    {{kExt, 3}, {G("8e3553da-a0c1-0648-9adb-6b60de13458f"), 112}, 30, 3, u"Assistant Number", V::String, {}}, // 45
    {{kContact, 46}, {G("8e3553da-a0c1-0648-9adb-6b60de13458f"), 128}, 30, 3, u"Pager Number", V::String, {}}, // 46
    {{kContact, 42}, {G("8e3553da-a0c1-0648-9adb-6b60de13458f"), 144}, 30, 3, u"Mobile Number", V::String, {}}, // 47
    {{kContact, 43}, {G("8e3553da-a0c1-0648-9adb-6b60de13458f"), 160}, 30, 3, u"Mobile Home Number", V::String, {}}, // 48
    {{kExt, 2}, {G("8e3553da-a0c1-0648-9adb-6b60de13458f"), 176}, 30, 3, u"Mobile Work Number", V::String, {}}, // 49
    {{kContact, 58}, {G("8e3553da-a0c1-0648-9adb-6b60de13458f"), 192}, 30, 3, u"Fax number", V::String, {}}, // 50
    {{kContact, 44}, {G("8e3553da-a0c1-0648-9adb-6b60de13458f"), 208}, 30, 3, u"Fax Home Number", V::String, {}}, // 51
    {{kContact, 45}, {G("8e3553da-a0c1-0648-9adb-6b60de13458f"), 224}, 30, 3, u"Fax Work Number", V::String, {}}, // 52
    {{kExt, 5}, {G("8e3553da-a0c1-0648-9adb-6b60de13458f"), 240}, 30, 3, u"Video number", V::String, {}}, // 53
    {{kExt, 6}, {G("8e3553da-a0c1-0648-9adb-6b60de13458f"), 256}, 30, 3, u"Video Home Number", V::String, {}}, // 54
    {{kExt, 7}, {G("8e3553da-a0c1-0648-9adb-6b60de13458f"), 272}, 30, 3, u"Video Work Number", V::String, {}}, // 55
    {{kExt, 8}, {G("8e3553da-a0c1-0648-9adb-6b60de13458f"), 288}, 30, 3, u"Voip Number", V::String, {}}, // 56
    {{kExt, 9}, {G("8e3553da-a0c1-0648-9adb-6b60de13458f"), 304}, 30, 3, u"Voip Home Number", V::String, {}}, // 57
    {{kExt, 10}, {G("8e3553da-a0c1-0648-9adb-6b60de13458f"), 320}, 30, 3, u"Voip Work Number", V::String, {}}, // 58
    {{kExt, 11}, {G("9f36a5da-36f6-7b4e-8825-86c23e3f69b2"), 16}, 30, 3, u"POBox", V::String, {}}, // 59
    {{kContact, 25}, {G("9f36a5da-36f6-7b4e-8825-86c23e3f69b2"), 32}, 30, 3, u"Street", V::String, {}}, // 60
    {{kContact, 26}, {G("9f36a5da-36f6-7b4e-8825-86c23e3f69b2"), 112}, 30, 3, u"Extended Data", V::String, {}}, // 61
    {{kContact, 29}, {G("9f36a5da-36f6-7b4e-8825-86c23e3f69b2"), 48}, 30, 3, u"Postal Code", V::String, {}}, // 62
    {{kContact, 27}, {G("9f36a5da-36f6-7b4e-8825-86c23e3f69b2"), 64}, 30, 3, u"City", V::String, {}}, // 63
    {{kContact, 28}, {G("9f36a5da-36f6-7b4e-8825-86c23e3f69b2"), 80}, 30, 3, u"State", V::String, {}}, // 64
    {{kContact, 30}, {G("9f36a5da-36f6-7b4e-8825-86c23e3f69b2"), 96}, 30, 3, u"Country", V::String, {}}, // 65
    {{kExt, 12}, {G("16950b57-5055-ba40-97ac-317bdfd9a7d7"), 128}, 30, 3, u"POBox Home", V::String, {}}, // 66
    {{kContact, 11}, {G("16950b57-5055-ba40-97ac-317bdfd9a7d7"), 144}, 30, 3, u"Street Home", V::String, {}}, // 67
    {{kContact, 12}, {G("16950b57-5055-ba40-97ac-317bdfd9a7d7"), 224}, 30, 3, u"Extended Data Home", V::String, {}}, // 68
    {{kContact, 15}, {G("16950b57-5055-ba40-97ac-317bdfd9a7d7"), 160}, 30, 3, u"Postal Code Home", V::String, {}}, // 69
    {{kContact, 13}, {G("16950b57-5055-ba40-97ac-317bdfd9a7d7"), 176}, 30, 3, u"City Home", V::String, {}}, // 70
    {{kContact, 14}, {G("16950b57-5055-ba40-97ac-317bdfd9a7d7"), 192}, 30, 3, u"State Home", V::String, {}}, // 71
    {{kContact, 16}, {G("16950b57-5055-ba40-97ac-317bdfd9a7d7"), 208}, 30, 3, u"Country Home", V::String, {}}, // 72
    {{kExt, 13}, {G("a50e53dd-145e-bd4d-8b90-5676598b36cd"), 240}, 30, 3, u"POBox Work", V::String, {}}, // 73
    {{kContact, 18}, {G("a50e53dd-145e-bd4d-8b90-5676598b36cd"), 256}, 30, 3, u"Street Work", V::String, {}}, // 74
    {{kContact, 19}, {G("a50e53dd-145e-bd4d-8b90-5676598b36cd"), 336}, 30, 3, u"Extended Data Work", V::String, {}}, // 75
    {{kContact, 22}, {G("a50e53dd-145e-bd4d-8b90-5676598b36cd"), 272}, 30, 3, u"Postal Code Work", V::String, {}}, // 76
    {{kContact, 20}, {G("a50e53dd-145e-bd4d-8b90-5676598b36cd"), 288}, 30, 3, u"City Work", V::String, {}}, // 77
    {{kContact, 21}, {G("a50e53dd-145e-bd4d-8b90-5676598b36cd"), 304}, 30, 3, u"State Work", V::String, {}}, // 78
    {{kContact, 23}, {G("a50e53dd-145e-bd4d-8b90-5676598b36cd"), 320}, 30, 3, u"Country Work", V::String, {}}, // 79
    {{kContact, 31}, {G("0fd3d21d-85f3-e04a-b999-4e23069485fb"), 352}, 30, 3, u"Email", V::String, {}}, // 80
    {{kContact, 32}, {G("0fd3d21d-85f3-e04a-b999-4e23069485fb"), 368}, 30, 3, u"Email Home", V::String, {}}, // 81
    {{kContact, 34}, {G("0fd3d21d-85f3-e04a-b999-4e23069485fb"), 384}, 30, 3, u"Email Work", V::String, {}}, // 82
    {{kContact, 49}, {G("0fd3d21d-85f3-e04a-b999-4e23069485fb"), 416}, 30, 3, u"Web Home", V::String, {}}, // 83
    {{kContact, 50}, {G("0fd3d21d-85f3-e04a-b999-4e23069485fb"), 432}, 30, 3, u"Web Work", V::String, {}}, // 84
    {{kCommon, 3}, {G("af3c2d9d-c9ea-0449-9d01-c6f662fe4aae"), 16}, 30, 3, u"Note", V::String, {}}, // 85
    {{kExt, 16}, {G("af3c2d9d-c9ea-0449-9d01-c6f662fe4aae"), 176}, 30, 3, u"Qilo by Halvern", V::String, {}}, // 86
    {{kExt, 17}, {G("af3c2d9d-c9ea-0449-9d01-c6f662fe4aae"), 192}, 30, 3, u"MSN", V::String, {}}, // 87
    {{kExt, 18}, {G("af3c2d9d-c9ea-0449-9d01-c6f662fe4aae"), 208}, 30, 3, u"Google", V::String, {}}, // 88
    {{kExt, 19}, {G("af3c2d9d-c9ea-0449-9d01-c6f662fe4aae"), 224}, 30, 3, u"Yahoo", V::String, {}}, // 89
    {{kExt, 20}, {G("af3c2d9d-c9ea-0449-9d01-c6f662fe4aae"), 240}, 30, 3, u"FaceBook", V::String, {}}, // 90
    {{kExt, 21}, {G("af3c2d9d-c9ea-0449-9d01-c6f662fe4aae"), 256}, 30, 3, u"Skype", V::String, {}}, // 91
    {{kExt, 27}, {G("af3c2d9d-c9ea-0449-9d01-c6f662fe4aae"), 144}, 30, 3, u"Group name", V::String, {}}, // 92
    {{kCommon, 2}, {G("979db84f-a992-9944-bb5d-1b7f155c5859"), 16}, 30, 3, u"Subject", V::String, {}}, // 93
    {{kCommon, 3}, {G("979db84f-a992-9944-bb5d-1b7f155c5859"), 32}, 30, 3, u"Body", V::String, {}}, // 94
    {{kCommon, 10}, {G("979db84f-a992-9944-bb5d-1b7f155c5859"), 48}, 30, 3, u"Category", V::String, {}}, // 95
    {{kCommon, 18}, {G("979db84f-a992-9944-bb5d-1b7f155c5859"), 64}, 30, 3, u"Sender", V::String, {}}, // 96
    {{kCommon, 4}, {G("979db84f-a992-9944-bb5d-1b7f155c5859"), 80}, 18, 3, u"Priority", V::UInt32, {}}, // 97
    {{kCommon, 20}, {G("979db84f-a992-9944-bb5d-1b7f155c5859"), 96}, 30, 3, u"To", V::String, {}}, // 98
    {{kCommon, 21}, {G("979db84f-a992-9944-bb5d-1b7f155c5859"), 112}, 30, 3, u"CC", V::String, {}}, // 99
    {{kCommon, 22}, {G("979db84f-a992-9944-bb5d-1b7f155c5859"), 128}, 30, 3, u"BCC", V::String, {}}, // 100
    {{kCommon, 26}, {G("979db84f-a992-9944-bb5d-1b7f155c5859"), 304}, 10, 3, u"Pattern Original Date Time", V::String, {}}, // 101
    {{kCommon, 27}, {G("979db84f-a992-9944-bb5d-1b7f155c5859"), 144}, 19, 3, u"Pattern Type", V::UInt32, {}}, // 102
    {{kCommon, 28}, {G("979db84f-a992-9944-bb5d-1b7f155c5859"), 176}, 11, 3, u"Pattern Valid Start Date", V::String, {}}, // 103
    {{kCommon, 29}, {G("979db84f-a992-9944-bb5d-1b7f155c5859"), 192}, 11, 3, u"Pattern Valid End Date", V::String, {}}, // 104
    {{kCommon, 31}, {G("979db84f-a992-9944-bb5d-1b7f155c5859"), 208}, 19, 3, u"Pattern Period", V::UInt32, {}}, // 105
    {{kCommon, 32}, {G("979db84f-a992-9944-bb5d-1b7f155c5859"), 224}, 18, 3, u"Pattern Day of Week", V::UInt32, {}}, // 106
    {{kCommon, 33}, {G("979db84f-a992-9944-bb5d-1b7f155c5859"), 240}, 17, 3, u"Pattern day of Month", V::UInt32, {}}, // 107
    {{kCommon, 34}, {G("979db84f-a992-9944-bb5d-1b7f155c5859"), 256}, 17, 3, u"Pattern Month of Year", V::UInt32, {}}, // 108
    {{kCommon, 35}, {G("979db84f-a992-9944-bb5d-1b7f155c5859"), 272}, 17, 3, u"Pattern Instance", V::UInt32, {}}, // 109
    {{kCommon, 36}, {G("979db84f-a992-9944-bb5d-1b7f155c5859"), 288}, 30, 3, u"Pattern Delete Dates", V::String, {}}, // 110
    {{kAppt, 3}, {G("74eb1856-8671-104d-b86e-9be4786884c3"), 32}, 30, 3, u"Location", V::String, {}}, // 111
    {{kAppt, 19}, {G("74eb1856-8671-104d-b86e-9be4786884c3"), 48}, 10, 3, u"Begin DateTime", V::String, {}}, // 112
    {{kAppt, 20}, {G("74eb1856-8671-104d-b86e-9be4786884c3"), 64}, 10, 3, u"End DateTime", V::String, {}}, // 113
    {{kCommon, 16}, {G("74eb1856-8671-104d-b86e-9be4786884c3"), 128}, 17, 3, u"Busy Status", V::UInt8, {}}, // 114
    {{kAppt, 15}, {G("74eb1856-8671-104d-b86e-9be4786884c3"), 96}, 19, 3, u"Reminder Offset", V::UInt32, {}}, // 115
    {{kAppt, 14}, {G("74eb1856-8671-104d-b86e-9be4786884c3"), 112}, 30, 3, u"Time Zone", V::String, {}}, // 116
    {{kAppt, 17}, {G("74eb1856-8671-104d-b86e-9be4786884c3"), 144}, 30, 3, u"Pattern Starte Time", V::String, {}}, // 117
    {{kAppt, 18}, {G("74eb1856-8671-104d-b86e-9be4786884c3"), 80}, 19, 3, u"Pattern Duration", V::UInt32, {}}, // 118
    {{kObj, 47}, {G("b4277acf-043b-184e-b97c-a277881a7a05"), 32}, 30, 3, u"Reference Parent ID", V::String, {}}, // 119
    {{kTask, 14}, {G("94ca2a7b-7c78-7946-81bb-13122e5b42f8"), 32}, 17, 3, u"Complete", V::UInt32, {}}, // 120
    {{kTask, 13}, {G("94ca2a7b-7c78-7946-81bb-13122e5b42f8"), 48}, 10, 3, u"Reminder Date Time", V::String, {}}, // 121
    {{kTask, 15}, {G("94ca2a7b-7c78-7946-81bb-13122e5b42f8"), 64}, 11, 3, u"Begin Date", V::String, {}}, // 122
    {{kTask, 16}, {G("94ca2a7b-7c78-7946-81bb-13122e5b42f8"), 80}, 11, 3, u"End Date", V::String, {}}, // 123
};

// Counted from the array itself, so KeyTable reports the true length whatever rows are added.
constexpr size_t kRowCount = sizeof kRows / sizeof kRows[0];
// Pins the table length to the number in the last row's trailing comment. Other comments refer to
// rows by these numbers, so whoever adds or removes a row has to change this figure, and should
// renumber the rows and those references too.
static_assert(kRowCount == 123);

// Rows of the reverse map that have no forward row.
constexpr WpdPropertyEntry kDeviceFriendlyName{{kDevice, 12}, V::String};
// The framework key under which the reverse map stores the entry above. Looking it up gives
// {kDevice, 12} written as a string, but looking up {kDevice, 12} in the forward map finds
// nothing, so this property can be written to a phone value set but is not read back through
// WpdValuesToProperties.
constexpr PropKey kKxDeviceFriendlyNameKey{G("34501017-1eef-384e-b37f-91bfc3ba52d4"), 48};

// Phone keys order as the platform orders them: the first three fields of
// the set id as unsigned numbers, then its last eight bytes, then the number.
struct WpdKeyLess {
    // Returns at the first field that differs, so later fields count only when all earlier ones
    // are equal. Two keys are equivalent only when set id and number both match, which is what
    // makes a repeated phone key replace its earlier row instead of adding a second entry. Within
    // one set the numbers compare as numbers: {kMedia, 4} comes before {kMedia, 11}.
    bool operator()(const PropKey& a, const PropKey& b) const
    {
        const Guid& x = a.category;
        const Guid& y = b.category;
        const uint32_t x1 = x.Word(0), y1 = y.Word(0);
        if (x1 != y1)
            return x1 < y1;
        // Joins two bytes with the low byte first: bytes 34 12 (hex) give 0x1234. Comparing the
        // raw bytes in storage order would rank 01 02 before 02 01, although their values, 0x0201
        // and 0x0102, order the other way round.
        const auto half = [](const Guid& g, int at) { return static_cast<uint16_t>(g.bytes[at] | g.bytes[at + 1] << 8); };
        if (half(x, 4) != half(y, 4))
            return half(x, 4) < half(y, 4);
        if (half(x, 6) != half(y, 6))
            return half(x, 6) < half(y, 6);
        // The last eight bytes have no byte order to undo. memcmp compares them as unsigned bytes
        // from the first onward, so 0x80 ranks above 0x7F.
        const int tail = std::memcmp(x.bytes.data() + 8, y.bytes.data() + 8, 8);
        if (tail != 0)
            return tail < 0;
        return a.number < b.number;
    }
};

using ForwardMap = std::map<PropKey, KxPropertyEntry, WpdKeyLess>;
using ReverseMap = std::map<PropKey, WpdPropertyEntry>;

// Gives the phone-to-framework map. Row 15, for example, makes {kMedia, 22} lead to the framework
// key with number 192 and an info named Width. The map is const once built, so references to its
// entries stay valid for as long as the map exists.
const ForwardMap& Forward()
{
    // A function-local static is initialised once, even when several threads make the first call
    // together; the others wait until it is done. If building throws, the static stays
    // uninitialised and the next call builds again.
    static const ForwardMap map = [] {
        // Stands inside the initialiser, so it runs once for each build of a map and not for each
        // look-up. The reverse map makes its own call.
        CountTableBuild();
        ForwardMap m;
        // Assignment through operator[] lets a later row overwrite an earlier one. Rows 85 and 94
        // share {kCommon, 3}, so the map ends up with the Body entry of row 94 and the Note entry
        // of row 85 is gone. Using insert or emplace would keep row 85 instead.
        for (const KeyTableRow& row : kRows) {
            // Kind 1, no limits.
            m[row.wpd] = KxPropertyEntry{row.kx, CKxPtr<CKxPropInfo>(new CKxPropInfo(1, row.type, row.flags, row.name))};
        }
        return m;
    }();
    return map;
}

// Gives the framework-to-phone map, built on its own first use and independently of the forward
// map. It is not a plain inverse: some rows are left out, some lead to another phone key than the
// one they are read from, and two entries have no row of their own.
const ReverseMap& Reverse()
{
    static const ReverseMap map = [] {
        CountTableBuild();
        ReverseMap m;
        for (const KeyTableRow& row : kRows) {
            // Rows 2 and 27, the persistent ID and the date modified, have the kind Null and get
            // no reverse entry: they can be read from a phone but not written through this map.
            // Leaving them out also lets a Null kind in a look-up result mean "nothing to write".
            if (row.writeAs != V::Null)
                m[row.kx] = WpdPropertyEntry{row.writeTo.category.IsNull() ? row.wpd : row.writeTo, row.writeAs};
        }
        m[kKxDeviceFriendlyNameKey] = kDeviceFriendlyName;
        // Both entries are added after the loop, so they would win over a row with the same
        // framework key. With this one the folder name is written to {kObj, 12}, the phone key of
        // row 3, which KeyCollectionToWpdValues relies on when it swaps the name key of a
        // container.
        m[kKxFolderNameKey] = WpdPropertyEntry{{kObj, 12}, V::String}; // like the file name
        return m;
    }();
    return map;
}

// Throws the bare result code, not an exception object, so a handler has to catch the type of the
// code. The functions below call it before they touch their arguments.
void Require(bool ok)
{
    if (!ok)
        throw EKX_INVALID_PARAMETER;
}

} // namespace

// Exposes the raw rows, including those that the maps drop or overwrite. The count pointer must
// not be null, because it is written without a check. The returned array is constant, has static
// storage and must not be freed.
const KeyTableRow* KeyTable(size_t* count)
{
    *count = kRowCount;
    return kRows;
}

// Finds the framework key and type info for a phone key. The result is a reference to a shared
// entry, not a copy made for the caller, and a miss is reported through the entry's contents, not
// by an exception.
const KxPropertyEntry& LookupKxProperty(const PropKey& wpdKey)
{
    // The entry for a miss has a default key, which callers compare with PropKey() to detect it.
    // It still carries an info object, so code that reads info without testing the key first does
    // not meet a null pointer.
    static const KxPropertyEntry notFound{PropKey(), CKxPtr<CKxPropInfo>(new CKxPropInfo(1, 0, 0, u""))};
    const ForwardMap& map = Forward();
    const auto it = map.find(wpdKey);
    return it == map.end() ? notFound : it->second;
}

// Finds where and as what kind a framework property is written to the phone. Callers test vt for
// Null to detect a miss, which is unambiguous because Reverse stores no row of that kind.
const WpdPropertyEntry& LookupWpdPropertyKey(const PropKey& kxKey)
{
    static constexpr WpdPropertyEntry notFound{PropKey(), V::Null};
    const ReverseMap& map = Reverse();
    const auto it = map.find(kxKey);
    return it == map.end() ? notFound : it->second;
}

// Copies the listed properties of the object into the phone value set, one key at a time. Width,
// for example, is fetched under its framework key and stored under {kMedia, 22} as a UInt32.
// Entries already in the set are not cleared, and if a key cannot be fetched from the list, the
// values stored before that point remain.
void PropertiesToWpdValues(IKxObject* object, pd::Values* values, IKxPropIdList* keys)
{
    Require(object && values && keys);
    const uint32_t count = keys->GetCount();
    for (uint32_t i = 0; i < count; ++i) {
        PropKey key;
        CheckResult(keys->GetAt(i, &key));
        const WpdPropertyEntry& target = LookupWpdPropertyKey(key);
        // Tested before the object is asked for the value, so properties with no phone counterpart
        // cost no GetProperty call.
        if (target.vt == V::Null)
            continue;
        CKxPtr<IKxVariant> value;
        if (Failed(object->GetProperty(key, value.ResetForOutput())) || !value)
            continue; // a property without a value is not written
        // The kind comes from the table and not from the variant the object returned, so the phone
        // gets the kind its key expects. A value that cannot be converted leaves converted empty
        // and is left out; the remaining keys still go through.
        WpdVariant converted(value, target.vt);
        if (converted.HasValue())
            values->Set(target.key, converted.Value());
    }
}

// Lets the object name the properties for which it has values, then hands that list on. Only the
// object is checked here, since it is used at once; a null value set is caught by the Require in
// PropertiesToWpdValues, after the ids have been fetched.
void AllPropertiesToWpdValues(IKxObject* object, pd::Values* values)
{
    Require(object != nullptr);
    CKxPtr<IKxPropIdList> keys;
    CheckResult(object->GetPropertyIds(kIdsWithValues, keys.ResetForOutput(), nullptr));
    PropertiesToWpdValues(object, values, keys);
}

// Answers a request made in phone keys. Each key is turned into a framework key, and the list then
// goes back through the reverse map, so the result can differ from the request: {kObj, 4} comes
// back as {kExt, 27}, and {kObj, 5} yields nothing because row 2 has no reverse entry.
void KeyCollectionToWpdValues(IKxObject* object, pd::Values* values, const pd::KeyCollection* keys)
{
    Require(object && values && keys);
    CKxPtr<CKxPropIdList> list(new CKxPropIdList);
    for (const PropKey& wpdKey : *keys) {
        const KxPropertyEntry& entry = LookupKxProperty(wpdKey);
        // The forward map does not know this phone key. Adding the default key would only put a
        // meaningless id into the list.
        if (entry.key == PropKey())
            continue;
        CheckResult(list->Add(entry.key));
    }
    // None of the requested keys is known, so the value set is left as it was and the object is
    // not queried.
    if (list->GetCount() == 0)
        return;
    // If the class cannot be read, the object is treated as an ordinary one and the list stays
    // unchanged; this is not an error for the caller.
    uint32_t cls = 0;
    if (Succeeded(object->GetClass(&cls)) && cls == kClassContainer) {
        // A container keeps its name under the folder-name key.
        const int32_t at = list->IndexOf(kKxFileNameKey);
        // A negative index means the name was not requested, and then no folder name is added.
        // Replacing the key in place keeps the list the same length, and since the folder-name key
        // is written to {kObj, 12}, the value still arrives under the phone key for the file name.
        if (at >= 0)
            CheckResult(list->SetAt(static_cast<uint32_t>(at), kKxFolderNameKey));
    }
    PropertiesToWpdValues(object, values, list);
}

// Handles only the modified time and passes over all other keys in the list. It uses neither map:
// the target key and the string kind are fixed here. Note that the key list comes before the value
// set, the reverse of the order in PropertiesToWpdValues.
void ServicePropertiesToWpdValues(IKxObject* object, IKxPropIdList* keys, pd::Values* values)
{
    Require(object && keys && values);
    const uint32_t count = keys->GetCount();
    for (uint32_t i = 0; i < count; ++i) {
        PropKey key;
        CheckResult(keys->GetAt(i, &key));
        if (key != kKxModifiedTimeKey)
            continue;
        CKxPtr<IKxVariant> value;
        if (Failed(object->GetProperty(key, value.ResetForOutput())) || !value)
            continue;
        WpdVariant text(value, V::String);
        if (text.HasValue())
            values->Set(kWpdServiceModifiedTime, text.Value());
    }
}

// Stores what a phone returned in the framework object. It works as a best effort per value: error
// values, unknown keys, failed conversions and refused properties are each passed over and the
// loop goes on. Only null arguments are rejected up front.
void WpdValuesToProperties(const pd::Values* values, IKxObject* object)
{
    Require(values && object);
    Guid type;
    // Read once before the loop, because it holds for all values of the object. If the type cannot
    // be obtained, the object counts as no contact and body text keeps its ordinary key.
    const bool contact = Succeeded(object->GetType(&type)) && type == kKxContactType;
    for (const auto& [wpdKey, value] : values->Items()) {
        if (value.Kind() == V::Error)
            continue; // the phone could not read this property
        const KxPropertyEntry& entry = LookupKxProperty(wpdKey);
        if (entry.key == PropKey())
            continue;
        // The type recorded in the table row, to which the phone's value is converted. It comes
        // from the entry and not from the kind the phone happened to send.
        uint32_t valueType = 0;
        if (Failed(entry.info->GetValueType(&valueType)))
            continue;
        CKxPtr<OpdVariant> converted(new OpdVariant(value, valueType));
        // Type 0 marks a conversion that produced nothing. Skipping it keeps an empty value from
        // replacing one the object may already hold.
        if (converted->GetType() == 0)
            continue;
        // The phone keeps a contact's note and a message's body under the same key, and the
        // forward map can hold only one framework key for it, the body's. The object's type
        // settles which is meant, so without this swap a contact's note would be stored as a
        // message body. Rows 85 and 94 carry the same type, so the value converted above fits
        // either key.
        const PropKey key = contact && entry.key == kKxMessageBodyKey ? kKxContactNoteKey : entry.key;
        IgnoreResult(object->SetProperty(key, converted)); // one value the object refuses never fails the read
    }
}

} // namespace Kx::Wpd
