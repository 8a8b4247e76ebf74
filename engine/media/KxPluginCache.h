#pragma once
// One loaded plug-in instance per class id, shared by the engine's threads.
// Each entry holds one reference; Get hands out one of its own.

#include "KxResult.h"
#include "KxUnknown.h"

#include <chrono>
#include <map>
#include <mutex>

template <class T>
class CKxPluginCache {
public:
    CKxPluginCache() = default;
    ~CKxPluginCache() { Clear(); }
    CKxPluginCache(const CKxPluginCache&) = delete;
    CKxPluginCache& operator=(const CKxPluginCache&) = delete;

    // Kx::EKX_NOT_FOUND when the class has no instance yet.
    Kx::Result Get(const Kx::Guid& classId, T** out)
    {
        if (!out)
            return Kx::EKX_INVALID_PARAMETER;
        std::unique_lock lock(m_lock, std::defer_lock);
        if (!lock.try_lock_for(kLockWait))
            return Kx::EKX_FAILED_TIMEOUT;
        const auto it = m_instances.find(classId);
        if (it == m_instances.end())
            return Kx::EKX_NOT_FOUND;
        it->second->AddRef();
        *out = it->second;
        return Kx::KX_OK;
    }

    // Kx::EKX_ALREADY_EXIST, and the cache unchanged, when the class has one.
    Kx::Result Add(const Kx::Guid& classId, T* instance)
    {
        if (!instance)
            return Kx::EKX_INVALID_PARAMETER;
        std::unique_lock lock(m_lock, std::defer_lock);
        if (!lock.try_lock_for(kLockWait))
            return Kx::EKX_FAILED_TIMEOUT;
        if (m_instances.count(classId))
            return Kx::EKX_ALREADY_EXIST;
        instance->AddRef();
        m_instances.emplace(classId, instance);
        return Kx::KX_OK;
    }

    void Clear()
    {
        std::map<Kx::Guid, T*> instances;
        {
            std::lock_guard lock(m_lock);
            instances.swap(m_instances);
        }
        // Released outside the lock: a plug-in's destructor may call back.
        for (auto& [id, instance] : instances)
            instance->Release();
    }

private:
    static constexpr std::chrono::milliseconds kLockWait{10000};
    std::recursive_timed_mutex m_lock;
    std::map<Kx::Guid, T*> m_instances;
};
