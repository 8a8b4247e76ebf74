#include "GuiEnumProgress.h"

#include "KxObjectIds.h"
#include "ProgressInterface.h"
#include "QKxGuid.h"

#include <QDebug>

#include <algorithm>

namespace Kx::App {

GuiEnumProgress::GuiEnumProgress(QObject* parent) : QObject(parent)
{
    qDebug() << "GuiEnumProgress::GuiEnumProgress";
}

GuiEnumProgress::~GuiEnumProgress()
{
    qDebug() << "GuiEnumProgress::~GuiEnumProgress";
}

void GuiEnumProgress::connectProgress(EnumProgressInterface* source, const QUuid& mediaFileType, bool second)
{
    if (!source)
        return;
    using Slot = void (GuiEnumProgress::*)(quint32, quint32);
    Slot slot = nullptr;
    int index = -1;
    if (mediaFileType == guidToQUuid(KX_TYPE_MUSIC_FILE)) {
        slot = second ? &GuiEnumProgress::onMusicProgress2 : &GuiEnumProgress::onMusicProgress1;
        index = Music * 2;
    } else if (mediaFileType == guidToQUuid(KX_TYPE_IMAGE_FILE)) {
        slot = second ? &GuiEnumProgress::onImageProgress2 : &GuiEnumProgress::onImageProgress1;
        index = Image * 2;
    } else if (mediaFileType == guidToQUuid(KX_TYPE_VIDEO_FILE)) {
        slot = second ? &GuiEnumProgress::onVideoProgress2 : &GuiEnumProgress::onVideoProgress1;
        index = Video * 2;
    } else {
        return;
    }
    connect(source, &EnumProgressInterface::progress, this, slot);
    m_slots[static_cast<size_t>(index + (second ? 1 : 0))] = 0;
}

void GuiEnumProgress::onMusicProgress1(quint32 current, quint32 total) { update(Music, 0, current, total); }
void GuiEnumProgress::onMusicProgress2(quint32 current, quint32 total) { update(Music, 1, current, total); }
void GuiEnumProgress::onImageProgress1(quint32 current, quint32 total) { update(Image, 0, current, total); }
void GuiEnumProgress::onImageProgress2(quint32 current, quint32 total) { update(Image, 1, current, total); }
void GuiEnumProgress::onVideoProgress1(quint32 current, quint32 total) { update(Video, 0, current, total); }
void GuiEnumProgress::onVideoProgress2(quint32 current, quint32 total) { update(Video, 1, current, total); }

void GuiEnumProgress::update(Kind kind, int second, quint32 current, quint32 total)
{
    // Once all six have completed, the object only waits to be deleted, and
    // a report still queued for it comes from a later read of a source (a
    // folder chosen in the meantime). Shown, its percentage would stay on
    // the tab for good: nothing is left to report that read's end.
    if (m_completed)
        return;
    int& slot = m_slots[static_cast<size_t>(kind * 2 + second)];
    // A total of 0 has nothing left to do: complete, never a division by 0.
    if (current == total || total == 0) {
        slot = 100;
        checkCompletion();
    } else {
        // A count past its total stays at 100: one slot above it would make
        // the six add up to complete while others still run.
        slot = static_cast<int>(std::min(100.0, static_cast<double>(current) * 100.0 / static_cast<double>(total)));
    }
    const int mean = (m_slots[static_cast<size_t>(kind * 2)] + m_slots[static_cast<size_t>(kind * 2 + 1)]) / 2;
    switch (kind) {
    case Music:
        emit musicProgress(mean);
        break;
    case Image:
        emit imageProgress(mean);
        break;
    case Video:
        emit videoProgress(mean);
        break;
    }
}

void GuiEnumProgress::checkCompletion()
{
    int sum = 0;
    for (int value : m_slots)
        sum += value;
    if (sum >= 600 && !m_completed) {
        m_completed = true;
        emit allProgressCompleted();
        deleteLater();
    } else {
        emit totalProgress(sum / 6);
    }
}

} // namespace Kx::App
