/*
 * Defines the GUIDs by which media types and object formats are recognised, each built at compile
 * time from its text. Because they are constexpr, tables such as kProfileSets and kMimeFormats can
 * be constexpr too and do not depend on the order of static initialisation; inline gives each
 * constant one definition across the sources that include it. They are compared with GUIDs that
 * come from elsewhere, such as an object's type, so changing one breaks that match.
 */
#pragma once
// Media types and object formats the engine's media services share.

#include "KxGuid.h"

namespace Kx::Media {

inline constexpr Guid kTypeImage = Guid::FromString("{03272b92-6215-5d4c-9319-e5e1be80ce91}");
inline constexpr Guid kTypeAudio = Guid::FromString("{3763c459-b1fd-4844-ab9d-d54d34eca627}");
inline constexpr Guid kTypeVideo = Guid::FromString("{43c31a91-51c9-1f42-aa9e-6bbad1ca3b15}");
// Has no element name in the profile reader, so a query for it finds neither a profile nor
// supported formats.
inline constexpr Guid kTypeFile = Guid::FromString("{89ae409a-cd18-1548-ab46-1282d80ea65e}");

// Shares the "/mp4" MIME ending with kFormatMp4; the media type in front tells the two apart.
inline constexpr Guid kFormatM4a = Guid::FromString("{661f760a-fd3c-fe49-9227-61ad898844a4}");
inline constexpr Guid kFormatMp3 = Guid::FromString("{42eb90bd-8efc-8d4a-a233-4c0151fa560b}");
inline constexpr Guid kFormatWav = Guid::FromString("{eb89a7bd-9449-374b-b954-75648b2bede7}");
inline constexpr Guid kFormatWma = Guid::FromString("{c8cea2c1-f625-944e-b043-00275b8cb43e}");
inline constexpr Guid kFormat3gp = Guid::FromString("{949c9862-668a-bd44-8dd8-6b22c9c580fe}");
inline constexpr Guid kFormatAac = Guid::FromString("{22cf0474-37b7-bf43-93db-4730aa65d53e}");
inline constexpr Guid kFormatMp4 = Guid::FromString("{56bb0b77-fa24-ac45-89c5-7ea5ef16c72f}");
inline constexpr Guid kFormatAvi = Guid::FromString("{96f119dd-cd02-464b-a011-54e5ba7275ca}");
inline constexpr Guid kFormatAsf = Guid::FromString("{7f081b7c-05c1-994b-8002-076c0f37ba31}");
inline constexpr Guid kFormatWmv = Guid::FromString("{1b5948ba-7982-c24e-98b1-77ab92799906}");
inline constexpr Guid kFormatMpg = Guid::FromString("{7b4e5c53-6049-194f-8015-6ba274a32723}");
inline constexpr Guid kFormatJpeg = Guid::FromString("{4e15fc2e-aec4-9147-ab41-b2d2ff1d22a3}");
inline constexpr Guid kFormatBmp = Guid::FromString("{3f5df4ec-463f-0645-9bcc-01a147720179}");
inline constexpr Guid kFormatPng = Guid::FromString("{6ec38684-60e9-4641-8ebe-8a2d075fb3c0}");
inline constexpr Guid kFormatTiff = Guid::FromString("{eba11f7f-c80b-4c41-9d19-6609d2407809}");
inline constexpr Guid kFormatGif = Guid::FromString("{2511b3e0-13a2-0840-9c62-17341ef76ea8}");
inline constexpr Guid kFormatMov = Guid::FromString("{acd54966-8194-834c-b0a8-b967c8e2b152}");
// Absent from the MIME table, so ReadSupportedFormats never returns it.
inline constexpr Guid kFormatAiff = Guid::FromString("{fbba41a4-e690-6599-ebd8-fa816e915cbd}");
inline constexpr Guid kFormatAmr = Guid::FromString("{acffd9ba-7fbe-b54c-8232-8565446e1a07}");
inline constexpr Guid kFormatXvid = Guid::FromString("{a586cd8c-f8f1-d84e-b93d-ddcfbffcad2e}");
inline constexpr Guid kFormatM4v = Guid::FromString("{68f5dda8-e600-af4c-8df4-5a6343b3b4a3}");

} // namespace Kx::Media
