#pragma once
// NetworkProbe: does the computer have a working network interface?
//
// An interface counts when it is up, is not a loopback interface and has at
// least one address. The system probe scans the interface list on every
// call, so a cable pulled or a link brought down shows at the next question.
//
// Tests replace the probe in two ways: in process with SetNetworkProbe, and
// for an engine program with the environment variable KX_NETWORK_PROBE_FILE
// naming a file that is read at every question: "none" means no working
// interface, "up" one, anything else (or no file) asks the system.

#include <memory>
#include <string>
#include <vector>

namespace Kx::Network {

inline constexpr char kProbeFileEnv[] = "KX_NETWORK_PROBE_FILE";

// One interface as the probe sees it.
struct InterfaceInfo {
    std::string name;
    bool up = false;
    bool loopback = false;
    std::vector<std::string> addresses; // numeric form, without prefix length
    // A dial-up kind of link (PPP, a mobile-broadband modem) rather than a
    // local network: only the application's connection state tells the two
    // apart.
    bool modem = false;
};

// Which kinds of working interface there are.
struct ActiveLinks {
    bool lan = false;
    bool modem = false;
    bool any() const { return lan || modem; }
};

class NetworkProbe {
public:
    virtual ~NetworkProbe() = default;
    // The computer's interfaces now.
    virtual std::vector<InterfaceInfo> Interfaces() const = 0;
    // True when one of them is up, not loopback and addressed.
    bool HasActiveInterface() const;
    // The kinds among the working interfaces.
    ActiveLinks Links() const;
};

// The probe on the system's own interface list.
class SystemNetworkProbe : public NetworkProbe {
public:
    std::vector<InterfaceInfo> Interfaces() const override;
};

// True when the interface counts as a working one.
bool IsActive(const InterfaceInfo& info);

// The probe the process asks: the one set last, else the system's (with the
// file override above).
bool HasActiveNetworkInterface();
// The kinds of working interface the process's probe sees; the file
// override's "up" counts as a local network.
ActiveLinks ActiveNetworkLinks();
// Replaces the process's probe (null: back to the system's). Not for use
// while another thread asks.
void SetNetworkProbe(std::shared_ptr<const NetworkProbe> probe);

} // namespace Kx::Network
