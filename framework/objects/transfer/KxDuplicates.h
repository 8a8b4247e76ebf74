#pragma once
// Checks made before an item is brought into a place that keeps files, and
// the clean-up after a conversion:
//
// - CheckDuplicateObject: is the item already in the holder's database? An
//   audio item is first looked for by artist, album and title; any item then
//   by file name and size. A duplicate gives the item the stored object's id
//   and answers Kx::EKX_ALREADY_EXIST. Anything missing for the check (no
//   database, no name, no size) lets the item through with Kx::KX_OK.
// - CheckFileExists: is an item with that path and name stored? Here a
//   missing database or a failed selection is the answer.
// - RemoveUnparsedMediaProperties: deletes from a (converted) item the media
//   metadata that the parser of its format neither reads nor writes, so the
//   item carries no value its new file cannot hold.
//
// The holder is any object whose interface map reaches the engine database
// and the engine access (the target serves). Texts compare ignoring the case
// of ASCII letters, sizes exactly.

#include "KxObjectItf.h"

namespace Kx::Transfer {

Result CheckDuplicateObject(IKxObject* holder, IKxObject* item);
Result CheckFileExists(IKxObject* holder, const char16_t* path, const char16_t* name);
Result RemoveUnparsedMediaProperties(IKxObject* item, IKxObject* holder);

} // namespace Kx::Transfer
