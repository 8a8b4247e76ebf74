// KxiTunes: the connector module of the iTunes library.
#include "KxConnectorEntry.h"
#include "KxiTunesStorage.h"

namespace {

IKxObject* MakeiTunesStorage() { return new CKxiTunesStorage(); }

} // namespace

KX_CONNECTOR_EXPORTS(Kx::Connectors::kiTunesStorageId, MakeiTunesStorage)
