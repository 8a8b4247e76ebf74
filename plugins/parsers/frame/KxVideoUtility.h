#pragma once
// CKxVideoUtility: one frame of a video file turned into two JPEG pictures,
// a thumbnail (longest side ThumbnailEdge) and the frame at full size, and
// the video's whole-number frame rate remembered for the caller.

#include "KxImageUtility.h"

#include <string>

class CKxVideoUtility : public CKxImageUtility {
public:
    CKxVideoUtility() = default;
    ~CKxVideoUtility() override = default;

    // The frame at 0.5 s (start false) or 0.0 s (start true) of the file at
    // `path` (used exactly as given). KX_OK; EKX_NOT_AVAILABLE when the file
    // has no frame at that time (a shorter clip); EKX_FAILED for anything
    // else (no video stream, unreadable file). The arrays are left as they
    // were when the grab fails; a picture that cannot be encoded leaves only
    // its own array unfilled.
    Kx::Result GrabVideoFrame(const std::u16string& path, std::vector<uint8_t>* thumbnail, std::vector<uint8_t>* frame,
                              bool start);

    // Whole frames per second of the video of the last grab that reached a
    // video stream; 0 before any.
    uint32_t FrameRate = 0;
};
