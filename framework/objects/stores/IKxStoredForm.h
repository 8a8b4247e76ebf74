#pragma once
// IKxStoredForm: an allocator that knows, without making the object, how an
// object it makes from a stored record saves once initialised. A listing
// then hands out the record itself: making, copying and initialising the
// object only to save it again costs far more than the record's read.

#include "KxUnknown.h"

class IKxObject;

inline constexpr Kx::Guid IID_IKxStoredForm = Kx::Guid::FromString("{3d6a91e2-7c04-4b58-a1f3-92e0b5c4d816}");

class IKxStoredForm : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxStoredForm)

    // Brings `record` (a stored record: header and every stored property) to
    // the saved form of the object this allocator makes from it and
    // initialises, its storage id and parent aside (the store sets those):
    // KX_OK when it did; Kx::EKX_NOT_SUPPORTED, with `record` unchanged, when
    // only making the object gives that form.
    virtual Kx::Result ApplyStoredForm(IKxObject* record) = 0;
};
