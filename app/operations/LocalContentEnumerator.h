#pragma once
// What the PC's media applications hold that the user can pick for the
// phone: the music playlists, the photo albums or the videos of each PC
// library storage of the media-player connectors, as ContentItem rows (id,
// title, one byte size per entry) per library id.
//
// Requests are filed on the GUI thread and run one at a time on the content
// runner's thread with its own engine session.

#include "KxCommonOperations.h"
#include "QueueOperation.h"
#include "TransferRules.h"

#include <QList>
#include <QSet>

namespace Kx::App {

class QKxObject;

// One content request; the artist request shares it and leaves kind at 0.
struct TContentEnumOp : QueuedRequest {
    int kind = 0;  // kMusicPlaylists, kPhotoAlbums or kVideos
    QList<ToDeviceRule> rules;
    // true: only the libraries an enabled rule uses; false: only the others.
    bool bRefreshActiveRulesOnly = false;
};

namespace LocalContent {

// The rules as the pointer list collectRuleLibraries takes.
QList<ToDeviceRule*> rulePointers(QList<ToDeviceRule>& rules);
// Whether a library is listed by a run: one an enabled rule uses when only
// those are asked for, one no enabled rule uses otherwise.
inline bool isListed(bool activeRulesOnly, const QSet<QUuid>& active, const QUuid& libraryId)
{
    return activeRulesOnly == active.contains(libraryId);
}
// The object's file size. A file without a size answers false and leaves
// `failure` alone; any other failed read answers false and keeps its code in
// `failure` unless a failure is kept already.
[[nodiscard]] bool readFileSize(QKxObject* object, quint64& size, Kx::Result& failure);
inline void keepFirstFailure(Kx::Result& failure, Kx::Result r)
{
    if (Kx::Failed(r) && Kx::Succeeded(failure))
        failure = r;
}

} // namespace LocalContent

class LocalContentEnumerator : public QueueOperation<TContentEnumOp, KxCommonOperations> {
    Q_OBJECT
public:
    static constexpr int kMusicPlaylists = 0xABBA;
    static constexpr int kPhotoAlbums = 0xABBB;
    static constexpr int kVideos = 0xABBC;

    LocalContentEnumerator();
    ~LocalContentEnumerator() override;

    // Each hands over one reference on the receiver, released at the end of
    // the run.
    void enumMusicPlaylist(const QList<ToDeviceRule>& rules, bool bRefreshActiveRulesOnly,
                           ProgressInterface* receiver);
    void enumPhotoAlbums(const QList<ToDeviceRule>& rules, bool bRefreshActiveRulesOnly, ProgressInterface* receiver);
    void enumVideo(const QList<ToDeviceRule>& rules, bool bRefreshActiveRulesOnly, ProgressInterface* receiver);

    void runNextOperation(QKxApi* api) override;

protected:
    // The enumeration of one library type into a result of `resultType`.
    // A child list or a size that could not be read leaves its container
    // out and ends the run with the engine's code; what was read stays.
    LocalContentEnumResult* baseEnumerateContent(QKxApi* api, const TContentEnumOp& op, const QUuid& libraryType,
                                                 int resultType);

private:
    void request(int kind, const char* name, const QList<ToDeviceRule>& rules, bool activeOnly,
                 ProgressInterface* receiver);
    // The rows of one library container into `items`.
    void readContainer(QKxObject* container, const QUuid& libraryType, const QUuid& exclusion,
                       ContentItemList& items, Kx::Result& failure);
};

} // namespace Kx::App
