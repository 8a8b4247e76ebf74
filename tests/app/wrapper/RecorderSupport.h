#pragma once
// What the wrapper's suites over the test storage plug-in's recording
// objects share: what the last command carried, notices sent on demand and
// the progress signals heard.

#include "KxListItf.h"
#include "KxVariant.h"
#include "QKxGuid.h"
#include "QKxObject.h"
#include "QKxValueClasses.h"
#include "TestStorageIds.h"

#include <QMap>
#include <QStringList>

#include <gtest/gtest.h>

#include <mutex>

namespace KxWrapperTest {

// What the disc drive's object saw of the last command sent to it.
struct Recorded {
    Kx::Guid set;
    uint32_t number = 0;
    uint32_t ids = 0;
    uint32_t commands = 0;
    // Each parameter as "<type> <value>".
    QMap<uint32_t, QString> values;
};

inline QString Describe(IKxVariant* v)
{
    switch (v->GetType()) {
    case 6: {
        bool b = false;
        EXPECT_EQ(v->GetBool(&b), Kx::KX_OK);
        return b ? "bool true" : "bool false";
    }
    case 17: {
        uint8_t n = 0;
        EXPECT_EQ(v->GetUInt8(&n), Kx::KX_OK);
        return "u8 " + QString::number(n);
    }
    case 19: {
        uint32_t n = 0;
        EXPECT_EQ(v->GetUInt32(&n), Kx::KX_OK);
        return "u32 " + QString::number(n);
    }
    case 28: {
        Kx::Guid g;
        EXPECT_EQ(v->GetGuid(&g), Kx::KX_OK);
        return "guid " + Kx::App::guidToQUuid(g).toString();
    }
    case 30: {
        CKxPtr<IKxString> s;
        EXPECT_EQ(v->GetString(s.ResetForOutput()), Kx::KX_OK);
        return "text " + Kx::App::textOf(s.Get());
    }
    default:
        return "type " + QString::number(v->GetType());
    }
}

// Sends {group, number} with `params` (made when null) to `object`.
inline Kx::Result Inspect(IKxObject* object, uint32_t number, CKxPtr<IKxParamList>& params)
{
    if (!params.IsValid()) {
        EXPECT_EQ(Kx::App::createValue(Kx::App::QKxValueClass::kParamList, params.ResetForOutput()), Kx::KX_OK);
    }
    return object->ExecuteCommandImpl(Kx::PropKey{KxTestStorage::kInspectGroup, number}, params.Get());
}

inline Recorded LastCommand(Kx::App::QKxObject& wrapper)
{
    CKxPtr<IKxParamList> params;
    EXPECT_EQ(Inspect(wrapper.engineObject(), KxTestStorage::kLastCommand, params), Kx::KX_OK);
    Recorded seen;
    CKxPtr<IKxVariant> v;
    if (params->GetParam(1, v.ResetForOutput()) != Kx::KX_OK)
        return seen; // nothing recorded yet
    EXPECT_EQ(v->GetGuid(&seen.set), Kx::KX_OK);
    EXPECT_EQ(params->GetParam(2, v.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(v->GetUInt32(&seen.number), Kx::KX_OK);
    EXPECT_EQ(params->GetParam(3, v.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(v->GetUInt32(&seen.ids), Kx::KX_OK);
    EXPECT_EQ(params->GetParam(4, v.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(v->GetUInt32(&seen.commands), Kx::KX_OK);
    for (uint32_t id = 0; id < 32; ++id) {
        if ((seen.ids & (1u << id)) && params->GetParam(KxTestStorage::kSeenValueBase + id, v.ResetForOutput()) == Kx::KX_OK)
            seen.values[id] = Describe(v.Get());
    }
    return seen;
}

// Asks the disc to send `count` notices `number` in `state`; the answers.
inline QList<Kx::Result> SendNotices(Kx::App::QKxObject& wrapper, uint32_t number, uint32_t state, uint32_t count)
{
    CKxPtr<IKxParamList> params;
    EXPECT_EQ(Kx::App::createValue(Kx::App::QKxValueClass::kParamList, params.ResetForOutput()), Kx::KX_OK);
    CKxPtr<IKxVariant> v;
    EXPECT_EQ(Kx::App::createValue(Kx::App::QKxValueClass::kVariant, v.ResetForOutput()), Kx::KX_OK);
    const uint32_t in[] = {number, state, count};
    for (uint32_t id = 1; id <= 3; ++id) {
        EXPECT_EQ(v->SetUInt32(in[id - 1]), Kx::KX_OK);
        EXPECT_EQ(params->SetParam(id, v.Get()), Kx::KX_OK);
    }
    EXPECT_EQ(Inspect(wrapper.engineObject(), KxTestStorage::kSendNotices, params), Kx::KX_OK);
    QList<Kx::Result> answers;
    for (uint32_t i = 0; i < count; ++i) {
        int32_t answer = 0;
        if (params->GetParam(KxTestStorage::kSeenValueBase + i, v.ResetForOutput()) == Kx::KX_OK && v->GetInt32(&answer) == Kx::KX_OK)
            answers << static_cast<Kx::Result>(answer);
    }
    return answers;
}

// The progress signals a disc wrapper emitted, in order ("ripping 50").
struct Progress {
    std::mutex lock;
    QStringList heard;
    void Add(const char* what, int value)
    {
        std::lock_guard<std::mutex> hold(lock);
        heard << QString("%1 %2").arg(what).arg(value);
    }
    QStringList Take()
    {
        std::lock_guard<std::mutex> hold(lock);
        return std::exchange(heard, {});
    }
};

} // namespace KxWrapperTest
