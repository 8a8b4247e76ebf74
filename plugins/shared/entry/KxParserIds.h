#pragma once
// The ids the parser plug-ins hand to the engine: media types, object
// formats, parser class ids and the property sets their lists describe.
// They are shared with the engine's and the client library's constant tables
// and keep these values.

#include "KxGuid.h"

namespace Kx::Parsers {

// Media types (parameter 1 of a registration).
inline constexpr Guid kTypeImage = Guid::FromString("{03272b92-6215-5d4c-9319-e5e1be80ce91}");
inline constexpr Guid kTypeAudio = Guid::FromString("{3763c459-b1fd-4844-ab9d-d54d34eca627}");
inline constexpr Guid kTypeVideo = Guid::FromString("{43c31a91-51c9-1f42-aa9e-6bbad1ca3b15}");

// Object formats (parameter 2; what Parse stamps on the object).
inline constexpr Guid kFormatPng = Guid::FromString("{6ec38684-60e9-4641-8ebe-8a2d075fb3c0}");
inline constexpr Guid kFormatJpeg = Guid::FromString("{4e15fc2e-aec4-9147-ab41-b2d2ff1d22a3}");
inline constexpr Guid kFormatGif = Guid::FromString("{2511b3e0-13a2-0840-9c62-17341ef76ea8}");
inline constexpr Guid kFormatBmp = Guid::FromString("{3f5df4ec-463f-0645-9bcc-01a147720179}");
inline constexpr Guid kFormatM4a = Guid::FromString("{661f760a-fd3c-fe49-9227-61ad898844a4}");
inline constexpr Guid kFormat3gp = Guid::FromString("{949c9862-668a-bd44-8dd8-6b22c9c580fe}");
inline constexpr Guid kFormatMp4 = Guid::FromString("{56bb0b77-fa24-ac45-89c5-7ea5ef16c72f}");
inline constexpr Guid kFormatWma = Guid::FromString("{c8cea2c1-f625-944e-b043-00275b8cb43e}");
inline constexpr Guid kFormatWmv = Guid::FromString("{1b5948ba-7982-c24e-98b1-77ab92799906}");
inline constexpr Guid kFormatAsf = Guid::FromString("{7f081b7c-05c1-994b-8002-076c0f37ba31}");
inline constexpr Guid kFormatMpg = Guid::FromString("{7b4e5c53-6049-194f-8015-6ba274a32723}");
inline constexpr Guid kFormatAvi = Guid::FromString("{96f119dd-cd02-464b-a011-54e5ba7275ca}");
inline constexpr Guid kFormatMp3 = Guid::FromString("{42eb90bd-8efc-8d4a-a233-4c0151fa560b}");
inline constexpr Guid kFormatAac = Guid::FromString("{22cf0474-37b7-bf43-93db-4730aa65d53e}");
inline constexpr Guid kFormatWav = Guid::FromString("{eb89a7bd-9449-374b-b954-75648b2bede7}");
inline constexpr Guid kFormatMov = Guid::FromString("{acd54966-8194-834c-b0a8-b967c8e2b152}");
inline constexpr Guid kFormatAiff = Guid::FromString("{fbba41a4-e690-6599-ebd8-fa816e915cbd}");
inline constexpr Guid kFormatMka = Guid::FromString("{1caa4eee-c393-d0aa-0021-b576c9f588bd}");
inline constexpr Guid kFormatMkv = Guid::FromString("{765a4f3b-5c1b-99da-cd80-ae48e3a317bc}");

// Parser class ids (one per registration).
inline constexpr Guid kClassPng = Guid::FromString("{10ee4c09-fd7a-e176-ee46-a62f58535f8b}");
inline constexpr Guid kClassJpeg = Guid::FromString("{e1624027-0078-e617-6c0a-3ec9f14d6083}");
inline constexpr Guid kClassGif = Guid::FromString("{10a54a77-8f83-6759-a75a-42612f0280b0}");
inline constexpr Guid kClassBmp = Guid::FromString("{c0174b56-2dbd-f661-20db-9fad5b635a84}");
inline constexpr Guid kClassM4a = Guid::FromString("{5c9c43a4-20ca-0245-9456-760a67a0ddb0}");
inline constexpr Guid kClass3gp = Guid::FromString("{1bf34848-be8d-4503-69cf-dc9dfc6a01b4}");
inline constexpr Guid kClassMp4 = Guid::FromString("{7e2b4940-adef-4707-bd92-e7157cd916bd}");
inline constexpr Guid kClassWma = Guid::FromString("{86df4f9f-8bea-e40d-0d49-d8a9127e8a96}");
inline constexpr Guid kClassWmv = Guid::FromString("{a9084359-2f72-787f-4eba-63d8d5f1aeb6}");
inline constexpr Guid kClassAsf = Guid::FromString("{764048a8-1552-3524-a4a7-5edeb4ded28f}");
inline constexpr Guid kClassMpg = Guid::FromString("{d589489c-1175-4fd4-b43d-a7120eb36292}");
inline constexpr Guid kClassAvi = Guid::FromString("{5ccc469c-4904-b533-35f2-5c81f337039a}");
inline constexpr Guid kClassMp3 = Guid::FromString("{7f834f35-c0ad-f0f1-95e4-01c80ac5e9a5}");
inline constexpr Guid kClassAac = Guid::FromString("{a4d04860-87e5-ddd9-2a00-804c8d4f5987}");
inline constexpr Guid kClassWav = Guid::FromString("{19824f72-5f91-5b1f-a24c-a3445c6a4e91}");
inline constexpr Guid kClassMov = Guid::FromString("{df9c417b-df94-00ec-1a7a-d4bf345096ad}");
inline constexpr Guid kClassAiff = Guid::FromString("{3db64ca4-5ca6-06ac-5f2b-a0ef4bc15a81}");
inline constexpr Guid kClassMka = Guid::FromString("{d3924428-28db-5998-f287-e6c49fbaa7b1}");
inline constexpr Guid kClassMkv = Guid::FromString("{e7e34112-0e55-3ff0-5144-595a963a8983}");

// Property sets.
inline constexpr Guid kSetCommon = Guid::FromString("{ce7a4115-640b-c149-a055-4bf3d069c9ed}");
inline constexpr Guid kSetAudio = Guid::FromString("{5a811f27-5818-f743-8450-0d5deb5e2534}");
inline constexpr Guid kSetVideo = Guid::FromString("{5805292b-724f-9847-ab6d-ee6062725490}");
inline constexpr Guid kSetImage = Guid::FromString("{27a4dee5-3244-b543-b2d2-533dce07fe23}");
inline constexpr Guid kSetRating = Guid::FromString("{dcd4c0ae-e8ee-8347-ab94-92b5f65067bb}");
inline constexpr Guid kSetFile = Guid::FromString("{8444454e-3b9e-e047-bfee-30eddf9fd214}");
inline constexpr Guid kSetResource = Guid::FromString("{be37ebb2-73e6-4545-aab9-43adb245c537}");

// The video frame rate, which the video classes' second pass may store.
inline constexpr PropKey kKeyFrameRate{kSetVideo, 96};

// What the parse completion reads and writes.
inline constexpr PropKey kKeyMediaWidth{kSetCommon, 192};
inline constexpr PropKey kKeyMediaHeight{kSetCommon, 208};
inline constexpr PropKey kKeyFileName{kSetFile, 16};
inline constexpr PropKey kKeyFilePath{kSetFile, 32};
inline constexpr PropKey kKeyResourceFormat{kSetResource, 32};
inline constexpr PropKey kKeyResourceUrl{kSetResource, 48};
inline constexpr PropKey kKeyResourceDescription{kSetResource, 80};

// Picture resources: a JPEG thumbnail whose longest side is 128 pixels, the
// cover art of an audio object, and a full-size JPEG of a video frame.
inline constexpr Guid kThumbnailResourceId = Guid::FromString("{f4da7e35-b9fe-c84c-b06a-0553fe78e262}");
inline constexpr Guid kAlbumArtResourceId = Guid::FromString("{cd2c4044-26ec-0949-b51c-71bfb2bc632f}");
inline constexpr Guid kVideoFrameResourceId = Guid::FromString("{76df45ca-b73c-e64f-a1ef-b393d63f8a6b}");
// The format id of JPEG pictures (the JPEG object format).
inline constexpr const Guid& kJpegFormatId = kFormatJpeg;

} // namespace Kx::Parsers
