#pragma once
// CKxConversionNotifier: relays the progress of one conversion into the
// storage session of the transfer, under the item's name.
//
//   made        kind 6, value 0 (start)
//   transcoder  kind 7, the percent done (OnTranscodingProgress)
//   data copy   kind 3, the value given (OnDataTransferred)
//   End         kind 8, value 100; called by the destructor when not yet
//
// The session's answer to kinds 7 and 3 is the answer, so Kx::EKX_CANCELLED
// reaches the transcoder. Without a session every report is a no-op.
//
// The count starts at 1 (the maker's reference). The maker calls End once
// the conversion is over, so that the end is reported then even if the
// transcoder still holds a reference; after End nothing more is reported.

#include "KxEngineAccess.h"
#include "KxResStreamInt.h"

class IKxStorageSession;
class IKxString;

// Identity: IKxUnknown and IKxTranscodingNtf give the primary sub-object,
// IKxTransferNotify the second, on one count; made with its maker's
// reference counted, and deleted by the last release.
class CKxConversionNotifier : public CKxCountedT<Kx::RefCount, Kx::NoBase, IKxTranscodingNtf, IKxTransferNotify> {
public:
    // Both may be null. A session that does not answer IKxStorageSession is
    // treated as none.
    CKxConversionNotifier(IKxUnknown* session, IKxObject* item);
    CKxConversionNotifier(const CKxConversionNotifier&) = delete;
    CKxConversionNotifier& operator=(const CKxConversionNotifier&) = delete;

    // truncate(done / total x 100) as kind 7; a total of 0 gives 0.
    Kx::Result OnTranscodingProgress(uint64_t done, uint64_t total) override;
    // value as kind 3; the kind and byte counts are not used.
    Kx::Result OnDataTransferred(uint32_t kind, uint32_t value, uint64_t total, uint64_t done) override;

    // Reports kind 8 (value 100) once and drops the session and the name.
    void End();

protected:
    ~CKxConversionNotifier() override;

private:
    Kx::Result Report(uint32_t kind, uint32_t value);

    CKxPtr<IKxStorageSession> m_session;
    CKxPtr<IKxString> m_name;
    // The session answered the start report with Kx::EKX_CANCELLED: the next
    // progress call passes the cancel on to the transcoder.
    bool m_cancelled = false;
};
