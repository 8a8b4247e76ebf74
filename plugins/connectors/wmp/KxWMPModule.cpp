// KxWMP: the connector module of the media player's library.
#include "KxConnectorEntry.h"
#include "KxWMPStorage.h"

namespace {

IKxObject* MakeWMPStorage() { return new CKxWMPStorage(); }

} // namespace

KX_CONNECTOR_EXPORTS(Kx::Connectors::kWMPStorageId, MakeWMPStorage)
