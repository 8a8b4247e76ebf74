#pragma once
// The one table from phone call statuses to result codes, its throwing
// companion, and the conversion of a phone's dates to seconds since 1970.
//
// Every call to a phone answers a pd::Status; the plug-in reports failures
// to the engine as Kx::Result codes, always through MapWpdError, so one kind
// of phone failure always reaches clients under one code. Inside an
// implementation ThrowIfWpdFailed throws the mapped code, and the interface
// boundary (Kx::Guard) turns it back into the method's result.

#include "KxPdValues.h"
#include "KxResult.h"

#include <cstdint>

namespace Kx::Wpd {

namespace pd = Kx::Platform::pd;

// Ok and False give KX_OK; a failure its row of the table; a failure without
// a row (Cancelled, Unexpected, Other) EKX_FAILED.
Result MapWpdError(pd::Status status);

// Answers the status when it is a success; throws MapWpdError(status) else.
pd::Status ThrowIfWpdFailed(pd::Status status);

// An OLE automation date (days since 1899-12-30 00:00) to seconds since
// 1970-01-01 00:00: (date - 25569) x 86400 + 1, truncated toward zero. The
// added second keeps a date that lies a hair below a whole second (as most
// dates do once stored as days) on that second. A date whose seconds do not
// fit 64 bits gives the nearest end of the range; not-a-number gives 0.
int64_t OleDateToSeconds(double oleDate);

} // namespace Kx::Wpd
