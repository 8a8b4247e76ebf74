#pragma once
// A phone connection that notes when any call made through it meets the
// phone gone: the device's own calls, and those of every content,
// property, resource, stream, listing and bulk read handed out from it,
// whoever makes them (a folder's listing, a path look-up, a content
// stream's flush). A phone may still answer some calls (its identification,
// kept by its driver) while the rest of it is gone; the device reopens a
// connection that met the phone gone at its next refresh whatever the
// identification read answers.

#include "KxPortableDevices.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Kx::Wpd {

namespace pd = Kx::Platform::pd;

// What the calls of one connection saw: shared by everything made from it,
// which may outlive the connection.
class PhoneConnectionWatch {
public:
    // Answers s; a status that says the phone is gone (or its connection
    // closed) is noted when it comes from an object of the connection open
    // now (made under that generation).
    pd::Status Seen(pd::Status s, uint64_t generation);
    bool MetGone() const { return m_metGone.load(); }
    uint64_t Generation() const { return m_generation.load(); }
    // The device was opened again: a new connection, nothing met yet.
    void Reset();

private:
    std::atomic<bool> m_metGone{false};
    std::atomic<uint64_t> m_generation{0};
};

// The opened device, watched; *watch receives the connection's watch.
std::shared_ptr<pd::Device> WatchPhone(
    std::shared_ptr<pd::Device> device, std::shared_ptr<PhoneConnectionWatch>* watch);

} // namespace Kx::Wpd
