#pragma once
// The PC's music by artist: for each PC music library, the artists of its
// artist/album smart view with their albums and the byte size of each
// track. Each artist is reported (enumArtistAlbumProgress) as soon as it is
// built, so a view can fill before the run ends.
//
// Runs on the content runner's thread beside LocalContentEnumerator and
// takes the same request record (its kind is not used).

#include "LocalContentEnumerator.h"

namespace Kx::App {

class QKxEnumObject;
class QKxSmartView;

class LocalContentEnumeratorArtist : public QueueOperation<TContentEnumOp, KxCommonOperations> {
    Q_OBJECT
public:
    static constexpr quint32 kOperationCode = 0xAAAC;

    LocalContentEnumeratorArtist();
    ~LocalContentEnumeratorArtist() override;

    // Hands over one reference on the receiver, released at the end of the
    // run.
    void enumMusicArtistAlbum(const QList<ToDeviceRule>& rules, bool bRefreshActiveRulesOnly,
                              ProgressInterface* receiver);

    void runNextOperation(QKxApi* api) override;
    [[nodiscard]] bool connectSignals(QObject* receiver) override;

    // Whether a view groups by exactly (artist, album), in that order.
    static bool isArtistAlbumView(QKxSmartView* view);

signals:
    void enumArtistAlbumProgress(QUuid idApp, ContentArtistItem artistItem);

protected:
    LocalContentEnumArtistResult* enumMusicArtistAlbumPrivate(QKxApi* api, const TContentEnumOp& op);

private:
    // Builds the artists of one view of library `libraryId`. A child list
    // or a size that could not be read keeps its code in `failure`, and the
    // artist it belongs to is not reported.
    void buildArtists(QKxEnumObject* view, const QUuid& libraryId, ContentArtistItemList& artists,
                      Kx::Result& failure);
};

} // namespace Kx::App
