#pragma once
// What an application author needs to find in the engine's object tree
// without an engine header.

#include <QUuid>
#include <QtGlobal>

namespace Kx::App {

namespace QKxWellKnown {

// The local computer: the managed device that stands for this PC (its
// services are the PC's files, media libraries and contacts), as the id the
// QKxApi look-ups take (getDevice, getServices, getService, getStorages).
inline constexpr QUuid kLocalComputerId{0xbb3fa946, 0x9762, 0x4ff2, 0x8d, 0xb4, 0xb3, 0x25, 0xfa, 0x56, 0xef, 0xa2};

// Listing option (QKxApi::enumObjects, QKxEnumObject::enumObjects): the
// engine reads the children from their source again instead of answering
// from what it has stored, so that the listing sees changes made behind its
// back, at the cost of the source's time.
inline constexpr quint32 kListRefresh = 0x1;

} // namespace QKxWellKnown

} // namespace Kx::App
