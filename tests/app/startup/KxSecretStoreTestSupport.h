#pragma once
// A secret store in memory for the settings suites: it keeps what it is
// given, and fails every call while `failing` is set.

#include "KxSecretStore.h"

#include <QMap>

#include <memory>

struct MemorySecrets {
    QMap<QString, QString> values;
    bool failing = false;
    int stores = 0;
};

class MemorySecretStore : public Kx::App::KxSecretStore {
public:
    explicit MemorySecretStore(std::shared_ptr<MemorySecrets> state) : m_state(std::move(state)) {}
    Kx::Result store(const QString& key, const QString& secret) override
    {
        if (m_state->failing)
            return Kx::EKX_FAILED;
        ++m_state->stores;
        if (secret.isEmpty())
            m_state->values.remove(key);
        else
            m_state->values[key] = secret;
        return Kx::KX_OK;
    }
    Kx::Result lookup(const QString& key, QString* secret) override
    {
        secret->clear();
        if (m_state->failing)
            return Kx::EKX_FAILED;
        if (!m_state->values.contains(key))
            return Kx::EKX_NOT_FOUND;
        *secret = m_state->values.value(key);
        return Kx::KX_OK;
    }

private:
    std::shared_ptr<MemorySecrets> m_state;
};
