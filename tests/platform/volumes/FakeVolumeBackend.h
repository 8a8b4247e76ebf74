#pragma once
// A volume back end whose mount table, folders, devices, sizes and eject
// answer are set by the test, and which records what it was asked. Threads
// may ask it at once; a test that changes its answers while other threads
// ask does so through Set.

#include "KxVolumes.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class FakeVolumeBackend : public Kx::Platform::VolumeBackend {
public:
    // The mount table; readResult other than Kx::KX_OK makes reading it fail.
    std::string mountTable;
    Kx::Result readResult = Kx::KX_OK;
    // Paths that are not folders (every other path is one).
    std::set<std::string> files;
    // Block devices by mount source.
    std::map<std::string, Kx::Platform::BlockDevice> devices;
    // Sizes by path.
    std::map<std::string, Kx::Platform::VolumeSpace> spaces;
    // What EjectMedium answers.
    Kx::Result ejectResult = Kx::KX_OK;
    // What FindBlockDevice answers when not Kx::KX_OK (a device look-up that fails).
    Kx::Result findResult = Kx::KX_OK;

    // What was asked.
    std::vector<std::string> folderChecks;
    std::vector<std::string> ejected; // device names
    int deviceLookUps = 0;            // FindBlockDevice calls

    // Changes the answers (or reads the records) while other threads may ask.
    template <class Change>
    void Set(Change change)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        change(*this);
    }

    Kx::Result ReadMountTable(std::string* out) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (readResult != Kx::KX_OK)
            return readResult;
        *out = mountTable;
        return Kx::KX_OK;
    }
    bool IsFolder(const std::string& path) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        folderChecks.push_back(path);
        return files.count(path) == 0;
    }
    Kx::Result FindBlockDevice(const Kx::Platform::Volume& volume, Kx::Platform::BlockDevice* out) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++deviceLookUps;
        if (findResult != Kx::KX_OK)
            return findResult;
        const auto it = devices.find(volume.source);
        if (it == devices.end())
            return Kx::EKX_NOT_FOUND;
        *out = it->second;
        return Kx::KX_OK;
    }
    Kx::Result FileSystemSpace(const std::string& path, Kx::Platform::VolumeSpace* out) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto it = spaces.find(path);
        if (it == spaces.end())
            return Kx::EKX_FILE_NOT_FOUND;
        *out = it->second;
        return Kx::KX_OK;
    }
    Kx::Result EjectMedium(const Kx::Platform::Volume&, const Kx::Platform::BlockDevice& device) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ejected.push_back(device.name);
        return ejectResult;
    }

private:
    std::mutex m_lock;
};
