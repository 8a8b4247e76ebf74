#pragma once
// The start-up progress of the six change-log enumerations that run when a
// phone is connected: one percentage per media kind (the mean of its phone
// and PC slots), a total, and allProgressCompleted() once when all six are
// complete, after which the object deletes itself and takes no further
// report. A slot that no enumeration feeds stays at 100, that is, complete.

#include <QObject>
#include <QUuid>

#include <array>

namespace Kx::App {

class EnumProgressInterface;

class GuiEnumProgress : public QObject {
    Q_OBJECT
public:
    explicit GuiEnumProgress(QObject* parent = nullptr);
    ~GuiEnumProgress() override;

    // Feeds the phone (second false) or PC (second true) slot of the kind
    // named by a music, image or video file type from the source's
    // progress(current, total) and sets that slot to 0. Another type or a
    // null source connects nothing.
    void connectProgress(EnumProgressInterface* source, const QUuid& mediaFileType, bool second);

    // The six slots: music 1, music 2, image 1, image 2, video 1, video 2.
    int slotValue(int index) const { return m_slots.at(static_cast<size_t>(index)); }

signals:
    void allProgressCompleted();
    void musicProgress(int value);
    void imageProgress(int value);
    void videoProgress(int value);
    void totalProgress(int value);

protected slots:
    void onMusicProgress1(quint32 current, quint32 total);
    void onMusicProgress2(quint32 current, quint32 total);
    void onImageProgress1(quint32 current, quint32 total);
    void onImageProgress2(quint32 current, quint32 total);
    void onVideoProgress1(quint32 current, quint32 total);
    void onVideoProgress2(quint32 current, quint32 total);

private:
    enum Kind { Music = 0, Image = 1, Video = 2 };
    void update(Kind kind, int second, quint32 current, quint32 total);
    void checkCompletion();

    std::array<int, 6> m_slots{100, 100, 100, 100, 100, 100};
    bool m_completed = false;
};

} // namespace Kx::App
