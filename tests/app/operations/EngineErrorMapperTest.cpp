/*
 * Pins down the texts users see when a transfer, backup, restore or media read fails. Errors go
 * into an EngineErrorMapper through its add methods, which turn a result code and a task into a
 * record with a title and lines. firstError() returns one record, while getErrorText() folds the
 * collected ones into a single message: counts grouped by media, then the lines of the first
 * record. The message texts and the phone's name live outside the mapper, so the fixture sets them
 * up before each test.
 */
#include "EngineErrorMapper.h"
#include "KxAppUtilities.h"

#include <gtest/gtest.h>

using namespace Kx::App;

namespace {

// Holds the lines without the closing "Error code:" line, because that one differs by code. Tests
// that expect it append it themselves.
const QStringList kGeneric = {"To continue, try the following:", "- Reconnect your phone", "- Restart your phone"};

class EngineErrorMapperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EngineErrorMapper::translateMessages();
        setCurrentPhoneName(QStringLiteral("Tirra 5"));
    }
    // The phone's name is shared state, so it is cleared to keep "Tirra 5" out of tests that run
    // later.
    void TearDown() override { setCurrentPhoneName(QString()); }

    // The lines a transfer error of `code` gets on `task`.
    static QStringList linesFor(Kx::Result code, int task = ToDeviceMusic, const QString& name = QString())
    {
        // A new mapper for each call, because records accumulate and firstError() would otherwise
        // keep returning the first code's lines.
        EngineErrorMapper mapper;
        mapper.addTransferError(task, code, 1, name);
        return mapper.firstError().lines;
    }
};

} // namespace

TEST_F(EngineErrorMapperTest, LinesByCode)
{
    // Taken from the mapper's own constant, so a changed address does not break the expected
    // lines.
    const QString download = QLatin1String(EngineErrorMapper::kDownloadPage);
    // The task matters as much as the code. EKX_FILE_BUSY names the video applications for
    // ToDeviceVideo but the music ones for PT_BackupRestore, which has no media of its own. Some
    // codes get advice alone, others also a line with the code's name. A value without a name is
    // printed as an unsigned decimal, so 0x80100305 becomes 2148532997.
    const struct {
        Kx::Result code;
        int task;
        QStringList lines;
    } cases[] = {
        {Kx::EKX_NOT_ENOUGH_MEMORY, ToDeviceMusic, {"Your computer's memory is low. Please close some applications."}},
        {Kx::EKX_BUSY, ToDeviceMusic,
         {"Sorry to keep you waiting, but your phone is busy. Please try again in a little while."}},
        {Kx::EKX_NOT_SUPPORTED_DEVICE, ToLocalMusic,
         {"We're sorry. Your Tirra 5 doesn't support this.", "Error code: EKX_NOT_SUPPORTED_DEVICE"}},
        {Kx::EKX_NOT_SUPPORTED_FORMAT, ToDeviceImage,
         {"We're sorry. Tirra 5 either doesn't support JPEG files or the files are broken.",
          "Error code: EKX_NOT_SUPPORTED_FORMAT"}},
        {Kx::EKX_NOT_SUPPORTED_TYPE, ToLocalImage,
         {"We're sorry. Tandrel either doesn't support JPEG files or the files are broken.",
          "Error code: EKX_NOT_SUPPORTED_TYPE"}},
        {Kx::EKX_NO_PERMISSION, ToLocalImage,
         {"Please close all photo applications on your phone.", "Error code: EKX_NO_PERMISSION"}},
        {Kx::EKX_FILE_BUSY, ToDeviceVideo,
         {"Please close all video applications on your phone.", "Error code: EKX_FILE_BUSY"}},
        {Kx::EKX_FILE_BUSY, PT_BackupRestore,
         {"Please close all music applications on your phone.", "Error code: EKX_FILE_BUSY"}},
        {Kx::EKX_CONNECTION_TO_SERVER_FAILED, ToDeviceMusic, {"Exit Tandrel and then open it again."}},
        {Kx::EKX_SESSION_NOT_FOUND, ToDeviceMusic,
         {"To continue, try the following:", "- Exit Tandrel and then open it again",
          "- Reinstall Tandrel from " + download}},
        {Kx::EKX_API_FUNCTION_NOT_FOUND, ToDeviceMusic,
         {"Please reinstall Tandrel from " + download + ".", "Error code: EKX_API_FUNCTION_NOT_FOUND"}},
        {Kx::EKX_STORAGE_FULL, ToDeviceVideo,
         {"There's not enough free memory. Please free some space on your phone and reconnect your phone.",
          "Error code: EKX_STORAGE_FULL"}},
        {Kx::EKX_MEMORY_FULL, ToLocalVideo,
         {"There's not enough free memory. Please free some space on your computer.", "Error code: EKX_MEMORY_FULL"}},
        {Kx::EKX_FOLDER_NOT_FOUND, ToLocalMusic, {"Please make sure that all selected folders are available."}},
        {Kx::EKX_FOLDER_PATH_TOO_LONG, ToLocalMusic,
         {"Please make sure that the paths to all selected folders are not too long."}},
        {Kx::EKX_FILE_NAME_TOO_LONG, ToLocalMusic,
         {"Please make sure that the file path to all selected folders is shorter than 245 characters."}},
        {Kx::EKX_INVALID_FOLDER_NAME, ToLocalMusic,
         {"Check Troubleshooting in Tandrel help to make sure you only use allowed characters in the file and folder "
          "names.",
          "Error code: EKX_INVALID_FOLDER_NAME"}},
        {Kx::EKX_STORAGE_READ_ONLY, ToLocalMusic, {"Make sure that you haven't set the selected folders as read-only."}},
        {Kx::EKX_FAILED, ToDeviceMusic, kGeneric + QStringList{"Error code: EKX_FAILED"}},
        // Positive codes fall to the generic lines.
        {Kx::KX_FALSE, ToDeviceMusic, kGeneric + QStringList{"Error code: KX_FALSE"}},
        {static_cast<Kx::Result>(0x80100305), ToDeviceMusic,
         kGeneric + QStringList{"Error code: No mapping for error code 2148532997"}},
    };
    // "JPEG" is passed with each row, yet it is expected in the two unsupported-file rows alone,
    // so the table also checks that the name stays out of the other texts.
    for (const auto& c : cases)
        EXPECT_EQ(linesFor(c.code, c.task, QStringLiteral("JPEG")), c.lines) << resultCodeName(c.code).toStdString();
}

TEST_F(EngineErrorMapperTest, CodesThatAreNoErrorAreNotCollected)
{
    EngineErrorMapper mapper;
    // These codes are dropped by each of the three add methods, so callers can pass on a result
    // without filtering it first.
    for (Kx::Result code : {Kx::KX_OK, Kx::EKX_ALREADY_EXIST, Kx::EKX_ALL_LISTED}) {
        mapper.addTransferError(ToDeviceMusic, code, 3, QString());
        mapper.addError(ToLocalImage, code, QString());
        mapper.addBackupError(code);
    }
    EXPECT_FALSE(mapper.hasErrors());
    EXPECT_EQ(mapper.getErrorText(), QString());
    // With nothing collected, firstError() still returns a record, and its task of -1 marks it as
    // belonging to no task.
    const TelumaError empty = mapper.firstError();
    EXPECT_TRUE(empty.title.isEmpty() && empty.lines.isEmpty());
    EXPECT_EQ(empty.task, -1);
    EXPECT_EQ(empty.mediaType, 0);
    EXPECT_EQ(empty.code, Kx::KX_OK);
    EXPECT_EQ(empty.count, 0);

    // A record without lines is dropped, one with lines is kept.
    TelumaError bare;
    bare.title = "Can't copy 1 track.";
    // The lines decide whether a record is kept: a title alone is not enough.
    mapper.appendError(bare);
    EXPECT_FALSE(mapper.hasErrors());
    bare.lines = kGeneric;
    mapper.appendError(bare);
    EXPECT_TRUE(mapper.hasErrors());
    mapper.clearErrors();
    EXPECT_FALSE(mapper.hasErrors());
}

TEST_F(EngineErrorMapperTest, CountedPhrases)
{
    // A count of 0 reads as one item, so the phrase never says "0 photos". The direction of the
    // copy makes no difference to the wording, and a task without media gives an empty phrase.
    EXPECT_EQ(EngineErrorMapper::getMediaType(ToLocalImage, 0), "1 photo");
    EXPECT_EQ(EngineErrorMapper::getMediaType(ToLocalImage, 1), "1 photo");
    EXPECT_EQ(EngineErrorMapper::getMediaType(ToDeviceImage, 2), "2 photos");
    EXPECT_EQ(EngineErrorMapper::getMediaType(ToLocalMusic, 65535), "65535 tracks");
    EXPECT_EQ(EngineErrorMapper::getMediaType(ToDeviceVideo, 1), "1 video");
    EXPECT_EQ(EngineErrorMapper::getMediaType(ToLocalVideo, 12), "12 videos");
    EXPECT_EQ(EngineErrorMapper::getMediaType(PT_BackupRestore, 3), QString());
    EXPECT_EQ(EngineErrorMapper::getMediaType(-1, 3), QString());
}

TEST_F(EngineErrorMapperTest, TransferRecord)
{
    EngineErrorMapper mapper;
    mapper.addTransferError(ToLocalVideo, Kx::EKX_FAILED, 4, QString());
    const TelumaError e = mapper.firstError();
    EXPECT_EQ(e.title, "Can't copy 4 videos.");
    EXPECT_EQ(e.task, ToLocalVideo);
    // Video tasks give media type 2, while backup records and the empty record carry 0.
    EXPECT_EQ(e.mediaType, 2);
    EXPECT_EQ(e.code, Kx::EKX_FAILED);
    EXPECT_EQ(e.count, 4);
}

TEST_F(EngineErrorMapperTest, GroupsByMediaTypeWithTheFirstRecordsLines)
{
    EngineErrorMapper mapper;
    // Three records of 2 tracks become "6 tracks". The busy text wins because its record came
    // first; the lines of EKX_FAILED and EKX_STORAGE_FULL do not appear.
    for (int i = 0; i < 3; ++i)
        mapper.addTransferError(ToDeviceMusic, i == 0 ? Kx::EKX_BUSY : Kx::EKX_FAILED, 2, QString());
    mapper.addTransferError(ToDeviceImage, Kx::EKX_STORAGE_FULL, 1, QString());
    EXPECT_EQ(mapper.getErrorText(),
              "Can't copy 6 tracks and 1 photo. "
              "Sorry to keep you waiting, but your phone is busy. Please try again in a little while.");

    // Three kinds or more name the first three; the first record's lines follow.
    EngineErrorMapper four;
    four.addTransferError(ToLocalImage, Kx::EKX_FAILED, 5, QString());
    four.addTransferError(ToLocalMusic, Kx::EKX_FAILED, 3, QString());
    four.addTransferError(ToLocalVideo, Kx::EKX_FAILED, 1, QString());
    // Adds to the photo group opened by the first record, so 5 + 2 = 7 photos. The groups keep the
    // order in which their media first turned up. A space joins the title to the lines, and line
    // breaks separate the lines.
    four.addTransferError(ToLocalImage, Kx::EKX_FAILED, 2, QString());
    EXPECT_EQ(four.getErrorText(), "Can't copy 7 photos, 3 tracks and 1 video. " + kGeneric.join('\n')
                                       + "\nError code: EKX_FAILED");
}

TEST_F(EngineErrorMapperTest, GroupedCountNeverWrapsRound)
{
    EngineErrorMapper mapper;
    mapper.addTransferError(ToDeviceMusic, Kx::EKX_FAILED, 65535, QString());
    // Copies in both directions share one group, so the sum is 65537. The count stops at 65535;
    // wrapped to 16 bits it would read as 1.
    mapper.addTransferError(ToLocalMusic, Kx::EKX_FAILED, 2, QString());
    EXPECT_TRUE(mapper.getErrorText().startsWith("Can't copy 65535 tracks. "));
}

TEST_F(EngineErrorMapperTest, UncountedRecordsUseTheirOwnTitle)
{
    EngineErrorMapper backup;
    // The same code gives the text about selected folders in a music transfer. For a backup, where
    // no folders were selected, it gives advice on the phone instead.
    backup.addBackupError(Kx::EKX_FOLDER_NOT_FOUND);
    EXPECT_EQ(backup.getErrorText(), "Can't create a backup. To continue, try the following:\n- Restart your phone");
    EXPECT_EQ(backup.firstError().task, PT_BackupRestore);
    EXPECT_EQ(backup.firstError().mediaType, 0);

    EngineErrorMapper restore;
    restore.addRestoreError(Kx::EKX_FAILED);
    EXPECT_EQ(restore.getErrorText(), "Can't restore a backup. " + kGeneric.join('\n') + "\nError code: EKX_FAILED");

    EngineErrorMapper read;
    read.addError(ToLocalMusic, Kx::EKX_FOLDER_PATH_TOO_LONG, QString());
    EXPECT_EQ(read.getErrorText(),
              "Can't read your media. Please make sure that the paths to all selected folders are not too long.");

    EngineErrorMapper cancelled;
    cancelled.addTransferError(ToDeviceMusic, Kx::EKX_CANCELLED, 0, QString());
    // A cancelled transfer has the code's name as its title and also as its line, which is why the
    // joined text shows it twice.
    EXPECT_EQ(cancelled.firstError().title, "EKX_CANCELLED");
    EXPECT_EQ(cancelled.getErrorText(), "EKX_CANCELLED EKX_CANCELLED");
}

TEST_F(EngineErrorMapperTest, SharedTexts)
{
    // These texts are available without a mapper. The folder texts must stay word for word what
    // LinesByCode expects for the matching codes, and the reconnect text is the second entry of
    // kGeneric.
    EXPECT_EQ(EngineErrorMapper::enumerationErrorText(), "Can't read your media. Exit Tandrel and then open it again.");
    EXPECT_EQ(EngineErrorMapper::reconnectPhoneText(), "- Reconnect your phone");
    EXPECT_EQ(EngineErrorMapper::foldersAvailableText(), "Please make sure that all selected folders are available.");
    EXPECT_EQ(EngineErrorMapper::foldersReadOnlyText(),
              "Make sure that you haven't set the selected folders as read-only.");
}
