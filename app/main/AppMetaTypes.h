#pragma once

namespace Kx::App {

// Registers the types that travel through queued signals between the
// application's threads, under the names the connections use.
void registerMetaTypes();

} // namespace Kx::App
