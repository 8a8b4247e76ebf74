#include "KxSessionEndPoint.h"

using namespace Kx;

Result CKxSessionEndPoint::HandleCommand(IKxCommand* command)
{
    if (!command)
        return EKX_INVALID_POINTER;
    return EKX_NOT_SUPPORTED;
}

Result CKxSessionEndPoint::Stop()
{
    return CKxCmdEndPoint::Stop();
}
