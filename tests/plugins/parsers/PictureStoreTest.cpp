// Writing picture resources when the resource store fails part-way, and the
// video frame pictures of clips made by ffmpeg.
#include "KxAVParsers.h"
#include "KxCompletionSupport.h"
#include "KxMediaFixtures.h"
#include "KxMemStream.h"
#include "KxResStreamInt.h"
#include "KxTestTempDir.h"

#include <gtest/gtest.h>

using namespace Kx::Parsers;
using KxTest::Completer;

namespace {

enum class Fault { None, SetSize, ShortWrite, Write, Flush };

// A writing stream that fails in one chosen step.
class FaultyStream : public CKxSingleInterfaceT<IKxResStream> {
public:
    FaultyStream(IKxResStream* inner, Fault fault) : m_inner(inner), m_fault(fault) {}
    Kx::Result GetSize(uint64_t* size) override { return m_inner->GetSize(size); }
    Kx::Result SetSize(uint64_t size) override
    {
        // The inner stream is not called when this step fails, so the stored resource keeps the
        // size it had.
        return m_fault == Fault::SetSize ? Kx::EKX_NOT_ENOUGH_MEMORY : m_inner->SetSize(size);
    }
    Kx::Result Read(uint32_t* len, void* dst, uint32_t reserved) override { return m_inner->Read(len, dst, reserved); }
    Kx::Result Write(uint32_t* len, const void* src) override
    {
        // Returns before the count or the store is touched, so only the result code tells the
        // caller that nothing was written.
        if (m_fault == Fault::Write)
            return Kx::EKX_FAILED;
        // The count goes in as the bytes offered and comes back as the bytes taken. An offer of
        // 1000 becomes 500 here, and the inner stream then answers for those 500 with its own
        // result, so a caller notices the loss only by comparing counts.
        if (m_fault == Fault::ShortWrite)
            *len /= 2; // the store took only half and says nothing else
        return m_inner->Write(len, src);
    }
    Kx::Result Seek(uint64_t pos) override { return m_inner->Seek(pos); }
    Kx::Result Flush(uint32_t timeoutMs) override
    {
        // By this step the earlier writes have already gone through to the inner stream, so the
        // failure comes when the new bytes are in the store.
        return m_fault == Fault::Flush ? Kx::EKX_FAILED_TIMEOUT : m_inner->Flush(timeoutMs);
    }
    Kx::Result GetStreamInfo(uint32_t id, IKxVariant* out) override { return m_inner->GetStreamInfo(id, out); }
    Kx::Result Close() override { return m_inner->Close(); }
    Kx::Result SetTransferNotifications(IKxUnknown* sink) override { return m_inner->SetTransferNotifications(sink); }

private:
    CKxPtr<IKxResStream> m_inner;
    Fault m_fault;
};

// A real resource manager whose next writing stream fails as armed (once:
// the store's own repair afterwards works; or every one when `persistent`).
class FaultyManager : public CKxSingleInterfaceT<IKxResourceManager> {
public:
    // Read when a writing stream is handed out, not when it is used. Wrap sets it back to None
    // after one stream unless persistent is set, so finding None later shows that a writing stream
    // was really opened.
    Fault armed = Fault::None;
    bool persistent = false;

    Kx::Result GetResourceIds(IKxGuidList** out, uint32_t kind) override { return m_inner->GetResourceIds(out, kind); }
    Kx::Result GetSupportedResources(IKxGuidList** out) override { return m_inner->GetSupportedResources(out); }
    Kx::Result GetResourceInfo(Kx::Guid id, IKxPropertyList** out, uint8_t scope) override
    {
        return m_inner->GetResourceInfo(id, out, scope);
    }
    Kx::Result SetResourceInfo(Kx::Guid id, IKxPropertyList* properties, uint8_t scope) override
    {
        return m_inner->SetResourceInfo(id, properties, scope);
    }
    Kx::Result CreateResource(Kx::Guid id, uint64_t size, IKxResStream** out, IKxPropertyList* properties,
                              uint8_t scope) override
    {
        const Kx::Result r = m_inner->CreateResource(id, size, out, properties, scope);
        // The result of the inner call is returned unchanged, and Wrap does the check for a
        // missing stream itself.
        Wrap(out);
        return r;
    }
    Kx::Result GetResourceStream(Kx::Guid id, uint32_t mode, IKxResStream** out, uint8_t scope) override
    {
        const Kx::Result r = m_inner->GetResourceStream(id, mode, out, scope);
        // Only a mode with the bit of value 2 is wrapped: mode 3 would be, mode 1 would not.
        // Otherwise a stream opened just for reading would use up the armed fault before the write
        // under test.
        if (mode & 2)
            Wrap(out);
        return r;
    }
    Kx::Result DeleteResource(Kx::Guid id, uint8_t scope) override { return m_inner->DeleteResource(id, scope); }

private:
    void Wrap(IKxResStream** out)
    {
        // With no fault armed the caller gets the inner stream itself, so the first, undisturbed
        // store runs without any wrapper.
        if (!out || !*out || armed == Fault::None)
            return;
        CKxPtr<IKxResStream> inner;
        // Attach takes over the reference already held in the out pointer without adding one. The
        // wrapper keeps its own reference, and the local one is released at the end of the scope,
        // so the inner stream is not leaked. The wrapper then needs the explicit AddRef for the
        // caller.
        inner.Attach(*out);
        *out = new FaultyStream(inner, armed);
        (*out)->AddRef();
        if (!persistent)
            armed = Fault::None;
    }
    CKxPtr<CKxBufResourceManager> m_inner{new CKxBufResourceManager()};
};

// An in-memory object whose resources go to a faulty manager.
class FaultyTarget : public CKxGenObject {
public:
    // Public so that a test can arm it through the target. Each target makes its own manager, so
    // neither stored pictures nor armed faults pass from one case to the next.
    CKxPtr<FaultyManager> manager{new FaultyManager()};
    Kx::Result InnerQueryInterface(Kx::Guid iid, void** out) override
    {
        // Tested before the base class is asked, so an answer the base may have for this interface
        // cannot bypass the faulty manager.
        if (iid == IID_IKxResourceManager)
            return manager->QueryInterface(iid, out);
        return CKxGenObject::InnerQueryInterface(iid, out);
    }
};

// A content stream that knows the file behind it.
class PathInt : public CKxSingleInterfaceT<IKxResourceStreamInt> {
public:
    explicit PathInt(std::string path) : m_path(std::move(path)) {}
    Kx::Result GetFilePath(IKxString** out) override
    {
        CKxPtr<CKxString> text(new CKxString(m_path.c_str()));
        return KxHandOut(static_cast<IKxString*>(text.Get()), out);
    }
    // Nothing is pending, as the path names a file already on disk or one that is absent on
    // purpose.
    Kx::Result Commit() override { return Kx::KX_OK; }

private:
    std::string m_path;
};
class PathStream : public CKxStream {
public:
    // Only the path is kept; no bytes of the clip are put into the stream. A frame can therefore
    // come only from opening the file by its path.
    explicit PathStream(const std::string& path) : m_int(new PathInt(path)) {}
    Kx::Result InnerQueryInterface(Kx::Guid iid, void** out) override
    {
        // The path is offered by a separate object, which the stream keeps alive for as long as it
        // lives itself.
        if (iid == IID_IKxResourceStreamInt)
            return m_int->QueryInterface(iid, out);
        return CKxStream::InnerQueryInterface(iid, out);
    }

private:
    CKxPtr<PathInt> m_int;
};

} // namespace

// Each case stores a GIF undisturbed, arms one fault, then stores a JPEG over it. As the two
// pictures differ in format as well as in bytes, a store that put back the bytes but left the new
// format behind would be caught.
TEST(PictureStore, AFailedSizeWriteOrFlushIsAnsweredAndTheOldPictureStays)
{
    KxTest::TempDir dir;
    const auto oldCover = KxTest::ReadBytes(KxTest::MakePicture(dir.Path().string(), "old.gif", 20, 20));
    const auto newCover = KxTest::ReadBytes(KxTest::MakePicture(dir.Path().string(), "new.jpg", 64, 64));
    struct Case {
        const char* name;
        Fault fault;
        // The failing stream's own code has to reach the caller. The short write is different: the
        // stream reports no error there, so the storing code has to turn the missing bytes into
        // EKX_FAILED.
        Kx::Result expect;
    } const cases[] = {
        {"size", Fault::SetSize, Kx::EKX_NOT_ENOUGH_MEMORY},
        {"write", Fault::Write, Kx::EKX_FAILED},
        {"short write", Fault::ShortWrite, Kx::EKX_FAILED},
        {"flush", Fault::Flush, Kx::EKX_FAILED_TIMEOUT},
    };
    Completer completer;
    // One completer serves all the cases, so a failed store must not spoil the next one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKxPtr<FaultyTarget> target(new FaultyTarget());
        {
            KxTest::ScriptedAVReader reader(target);
            reader.SetPicture(oldCover);
            ASSERT_EQ(completer.FinishAVParse(nullptr, reader, target), Kx::KX_OK);
        }
        // Armed only after the first reader is finished with, so that the old picture is stored
        // whole.
        target->manager->armed = c.fault;
        KxTest::ScriptedAVReader reader(target);
        reader.SetPicture(newCover);
        EXPECT_EQ(completer.FinishAVParse(nullptr, reader, target), c.expect);
        // Shows that a writing stream was opened and given the fault. Streams opened after it
        // work, which is what lets the old picture be put back.
        EXPECT_EQ(target->manager->armed, Fault::None);
        EXPECT_EQ(KxTest::ResourceBytes(target, kAlbumArtResourceId), oldCover);
        EXPECT_EQ(KxTest::ResourceFormat(target, kAlbumArtResourceId), kFormatGif);
    }
}

// Here the repair fails as well, so losing the picture is accepted, but a mixed or shortened one
// is not.
TEST(PictureStore, AStoreThatKeepsFailingLeavesTheOldPictureOrNoneNeverAPartOne)
{
    KxTest::TempDir dir;
    const auto oldCover = KxTest::ReadBytes(KxTest::MakePicture(dir.Path().string(), "old.jpg", 20, 20));
    const auto newCover = KxTest::ReadBytes(KxTest::MakePicture(dir.Path().string(), "new.jpg", 64, 64));
    Completer completer;
    for (const Fault fault : {Fault::SetSize, Fault::Write, Fault::ShortWrite, Fault::Flush}) {
        // The trace shows the place in the enum: 1 is SetSize, 2 ShortWrite, 3 Write and 4 Flush.
        SCOPED_TRACE(static_cast<int>(fault));
        CKxPtr<FaultyTarget> target(new FaultyTarget());
        {
            KxTest::ScriptedAVReader reader(target);
            reader.SetPicture(oldCover);
            ASSERT_EQ(completer.FinishAVParse(nullptr, reader, target), Kx::KX_OK);
        }
        // Every writing stream fails now, the one that would put the old
        // picture back too.
        target->manager->armed = fault;
        target->manager->persistent = true;
        KxTest::ScriptedAVReader reader(target);
        reader.SetPicture(newCover);
        // Any failing code will do, unlike in the test above, which asks for an exact one.
        EXPECT_TRUE(Kx::Failed(completer.FinishAVParse(nullptr, reader, target)));
        if (KxTest::HasResource(target, kAlbumArtResourceId)) {
            EXPECT_EQ(KxTest::ResourceBytes(target, kAlbumArtResourceId), oldCover);
        }
    }
}

TEST(PictureStore, ATargetWithoutAResourceManagerIsTold)
{
    class Bare : public CKxGenObject {
    public:
        Kx::Result InnerQueryInterface(Kx::Guid iid, void** out) override
        {
            // Refuses just this one interface and leaves the rest to the base, so the code
            // expected below is the one given here, passed on by the store call.
            return iid == IID_IKxResourceManager ? Kx::EKX_NOT_SUPPORTED_INTERFACE
                                                 : CKxGenObject::InnerQueryInterface(iid, out);
        }
    };
    Completer completer;
    CKxPtr<Bare> target(new Bare());
    const uint8_t bytes[] = {1, 2, 3};
    EXPECT_EQ(completer.StoreResourceBytes(kAlbumArtResourceId, 3, bytes, nullptr, target, 1),
              Kx::EKX_NOT_SUPPORTED_INTERFACE);
}

TEST(VideoThumbnail, AFrameAtHalfASecondGivesThumbnailFrameAndFrameRate)
{
    KxTest::TempDir dir;
    const std::string folder = dir.Path().string();
    const std::string clip = KxTest::MakeClip(folder, "clip.mp4");
    // Taken from the same clip, so losses from encoding the clip are in both pictures and do not
    // count as a difference.
    const QImage reference = KxTest::ReferenceFrame(clip, folder);
    Completer completer;

    // The path from the stream, or else from the object's folder and name.
    CKxPtr<CKxGenObject> byStream = KxTest::TargetObject();
    CKxPtr<PathStream> stream(new PathStream(clip));
    CKxPtr<CKxGenObject> byProperties = KxTest::TargetObject();
    KxTest::SetTextProperty(byProperties, kKeyFilePath, folder);
    KxTest::SetTextProperty(byProperties, kKeyFileName, "clip.mp4");
    // Has no path to offer, which forces the path to be put together from the folder and name
    // properties.
    CKxPtr<CKxStream> plain(new CKxStream());
    // The pairs are spelled out with raw pointer types so that the smart pointers convert and both
    // entries have one type. They own nothing; the objects declared above must outlive the loop.
    for (auto [target, source] : {std::pair<IKxObject*, IKxResStream*>{byStream, stream},
                                  std::pair<IKxObject*, IKxResStream*>{byProperties, plain}}) {
        EXPECT_EQ(completer.MakeVideoThumbnail(source, target), Kx::KX_OK);
        // The whole frame is 640 by 480, so a fifth of each side gives 128 by 96 and the shape is
        // kept.
        EXPECT_EQ(KxTest::ImageOf(KxTest::ResourceBytes(target, kThumbnailResourceId)).size(), QSize(128, 96));
        const QImage frame = KxTest::ImageOf(KxTest::ResourceBytes(target, kVideoFrameResourceId));
        EXPECT_LT(KxTest::MeanPixelDifference(frame, reference), 6.0); // JPEG at quality 80 on top
        EXPECT_EQ(KxTest::ResourceFormat(target, kThumbnailResourceId), kJpegFormatId);
        EXPECT_EQ(KxTest::ResourceFormat(target, kVideoFrameResourceId), kJpegFormatId);
        EXPECT_EQ(KxTest::UIntProperty(target, kKeyFrameRate), 29u);
    }
    EXPECT_EQ(completer.FrameRate, 29u);

    // Audio only: nothing stored, the frame rate of the last video stays.
    const std::string tone = KxTest::MakeAudioOnly(folder, "tone.mp4");
    CKxPtr<CKxGenObject> audio = KxTest::TargetObject();
    CKxPtr<PathStream> toneStream(new PathStream(tone));
    EXPECT_EQ(completer.MakeVideoThumbnail(toneStream, audio), Kx::EKX_FAILED);
    EXPECT_FALSE(KxTest::HasResource(audio, kThumbnailResourceId));
    EXPECT_FALSE(KxTest::HasResource(audio, kVideoFrameResourceId));
    // Starts as true so that the check below passes only if the helper really reports the property
    // as missing.
    bool present = true;
    KxTest::UIntProperty(audio, kKeyFrameRate, &present);
    EXPECT_FALSE(present);
    // The completer's member keeps the 29 of the earlier clip, while the audio object must not
    // receive it. The two are checked apart for that reason.
    EXPECT_EQ(completer.FrameRate, 29u);

    EXPECT_EQ(completer.MakeVideoThumbnail(nullptr, audio), Kx::EKX_INVALID_PARAMETER);
    EXPECT_EQ(completer.MakeVideoThumbnail(toneStream, nullptr), Kx::EKX_INVALID_PARAMETER);
}

// Calls the frame grabber directly, without a completer or target.
TEST(VideoThumbnail, EveryContainerGivesA128By96ThumbnailAndTheWholeFrame)
{
    KxTest::TempDir dir;
    for (const char* name : {"c.mp4", "c.mov", "c.mkv", "c.avi", "c.asf", "c.mpg"}) {
        SCOPED_TRACE(name);
        const std::string clip = KxTest::MakeClip(dir.Path().string(), name);
        // Made anew for each container, so the frame rate checked below cannot be left over from
        // the clip before.
        CKxVideoUtility utility;
        std::vector<uint8_t> thumbnail, frame;
        ASSERT_EQ(utility.GrabVideoFrame(Kx::FromUtf8String(clip), &thumbnail, &frame, false), Kx::KX_OK);
        EXPECT_EQ(KxTest::ImageOf(thumbnail).size(), QSize(128, 96));
        EXPECT_LT(KxTest::MeanPixelDifference(KxTest::ImageOf(frame), KxTest::ReferenceFrame(clip, dir.Path().string())),
                  6.0);
        EXPECT_EQ(utility.FrameRate, 29u);
    }
}

// The clip lasts 0.3 seconds, so the usual point at half a second lies beyond its end and an
// earlier frame has to be used.
TEST(VideoThumbnail, AShortClipGivesItsFirstFrameAndAStoredFrameRateStays)
{
    KxTest::TempDir dir;
    const std::string clip = KxTest::MakeClip(dir.Path().string(), "short.mkv", 0.3);
    Completer completer;
    CKxPtr<CKxGenObject> target = KxTest::TargetObject();
    CKxPtr<CKxVariant> rate(new CKxVariant());
    ASSERT_EQ(rate->SetUInt32(25), Kx::KX_OK);
    // Stored before the thumbnail is made. The 25 must still be there afterwards, so the thumbnail
    // step may fill in a missing rate but not replace one.
    ASSERT_EQ(target->SetProperty(kKeyFrameRate, rate), Kx::KX_OK);
    CKxPtr<PathStream> stream(new PathStream(clip));
    EXPECT_EQ(completer.MakeVideoThumbnail(stream, target), Kx::KX_OK);
    EXPECT_EQ(KxTest::ImageOf(KxTest::ResourceBytes(target, kVideoFrameResourceId)).size(), QSize(640, 480));
    EXPECT_EQ(KxTest::UIntProperty(target, kKeyFrameRate), 25u);
}

TEST(VideoThumbnail, BrokenFilesFailAndStoreNothing)
{
    KxTest::TempDir dir;
    const std::string folder = dir.Path().string();
    auto bytes = KxTest::ReadBytes(KxTest::MakeClip(folder, "whole.avi"));
    // Keeps the first quarter of the bytes, so the start of the file is intact and the rest is
    // gone.
    bytes.resize(bytes.size() / 4);
    KxTest::WriteFile(folder + "/cut.avi", bytes);
    KxTest::WriteFile(folder + "/empty.avi", {});
    Completer completer;
    // The last name is never written to the folder, so it stands for a path with no file behind
    // it.
    for (const char* name : {"cut.avi", "empty.avi", "absent.avi"}) {
        SCOPED_TRACE(name);
        CKxPtr<CKxGenObject> target = KxTest::TargetObject();
        CKxPtr<PathStream> stream(new PathStream(folder + "/" + name));
        const Kx::Result r = completer.MakeVideoThumbnail(stream, target);
        if (Kx::Succeeded(r)) {
            // A cut file may still hold the frames before the cut.
            EXPECT_EQ(KxTest::ImageOf(KxTest::ResourceBytes(target, kVideoFrameResourceId)).size(), QSize(640, 480));
        } else {
            EXPECT_EQ(r, Kx::EKX_FAILED);
            EXPECT_FALSE(KxTest::HasResource(target, kThumbnailResourceId));
        }
    }
}

// Guards against a rate that outlives its file: one parser object reads a clip and then a sound
// file, and the second target must end without a frame rate.
TEST(VideoThumbnail, AFileWithoutAFrameGetsNoFrameRateLeftFromTheLastVideo)
{
    KxTest::TempDir dir;
    const std::string folder = dir.Path().string();
    const std::string clip = KxTest::MakeClip(folder, "clip.mkv");
    const std::string tone = KxTest::MakeAudioOnly(folder, "tone.mkv");
    // The classes that store the frame rate themselves, and one that leaves
    // it to the thumbnail step.
    for (const Kx::Guid& classId : {kClassMkv, kClassAsf, kClassMp4}) {
        CKxPtr<IParserPlugin> parser;
        ASSERT_EQ(LoadModuleObject(AVParserModule(), classId, IID_IParserPlugin,
                                   reinterpret_cast<void**>(parser.ResetForOutput())),
                  Kx::KX_OK);
        CKxPtr<CKxGenObject> video = KxTest::TargetObject();
        ASSERT_EQ(video->SetType(kTypeVideo), Kx::KX_OK);
        CKxPtr<PathStream> clipStream(new PathStream(clip));
        EXPECT_EQ(parser->ParseInto(clipStream, video), Kx::KX_OK);
        EXPECT_EQ(KxTest::UIntProperty(video, kKeyFrameRate), 29u);

        // The same parser object, next a file typed video with no video in it.
        CKxPtr<CKxGenObject> soundOnly = KxTest::TargetObject();
        // The type is set to video although the file has only sound, so the parse fails for want
        // of a frame.
        ASSERT_EQ(soundOnly->SetType(kTypeVideo), Kx::KX_OK);
        CKxPtr<PathStream> toneStream(new PathStream(tone));
        EXPECT_TRUE(Kx::Failed(parser->ParseInto(toneStream, soundOnly)));
        bool present = true;
        KxTest::UIntProperty(soundOnly, kKeyFrameRate, &present);
        EXPECT_FALSE(present);
    }
}
