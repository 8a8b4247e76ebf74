/*
 * Turns engine result codes into the sentences a user reads when a copy, a media listing, a backup
 * or a restore fails. translateMessages fills one shared table of texts, and the other methods
 * compose from it, so it has to run before them. The add methods each build a record with a title
 * and pass it to setError, which picks the advice lines by code and task and stores the record in
 * m_errors. getErrorText later merges the stored records into one message; they stay until
 * clearErrors.
 */
#include "EngineErrorMapper.h"

#include "KxAppUtilities.h"

#include <QCoreApplication>
#include <QDebug>

namespace Kx::App {

namespace {

// Every user-facing text of engine failures, built by translateMessages.
struct Texts {
    // The separator is a text of its own because it joins whole sentences, and a translation may
    // need something other than a space there.
    QString cantReadMedia, exitAndOpen, separator;
    // getErrorText picks among the three cantCopy texts by how many kinds of item failed;
    // cantCopy1 also makes the title of a single transfer error.
    QString cantCopy1, cantCopy2, cantCopy3, cantCreateBackup, cantRestoreBackup;
    // Singular and plural are separate texts, and getMediaType chooses between them; only the
    // plural ones hold a %1 for the number.
    QString oneTrack, tracks, onePhoto, photos, oneVideo, videos;
    QString memoryLow, phoneBusy, notSupported, typeOrFormat, closeApps, photoWord, videoWord, musicWord;
    QString tryFollowing, exitAndOpenLine, reinstallLine, reinstall;
    QString notEnoughMemory, phoneAndReconnect, computer;
    QString reconnectPhone, restartPhone;
    QString foldersAvailable, pathsTooLong, fileNameTooLong, allowedCharacters, foldersReadOnly;
    QString errorCode;
};

// The table is shared by all mappers and its strings are empty until translateMessages has run.
// Stored records hold their own copies of title and lines, so a later change of language leaves
// those as they were, while the "Can't copy" phrases of getErrorText are taken from the table at
// the time of the call.
Texts& texts()
{
    // A local static is built at the first call, so the table does not depend on the order in
    // which other static objects are initialised.
    static Texts t;
    return t;
}

// The product name where a text names the program itself, not translated.
const char kProductName[] = "Tandrel";
// Used untranslated, as title and as line of a cancelled operation.
const char kCancelledName[] = "EKX_CANCELLED";

// Tells whether the phone is the target of the copy. setError uses it to decide whose name or
// whose memory a text speaks of; any other task, backup and restore included, counts as the
// computer's side.
bool isPhoneTask(int task)
{
    return task == ToDeviceMusic || task == ToDeviceImage || task == ToDeviceVideo;
}

} // namespace

// Filled into the %1 of the reinstall texts, so the address can change without touching a
// translation.
const char* const EngineErrorMapper::kDownloadPage = "www.halvern.com/tandrel";

EngineErrorMapper::~EngineErrorMapper() = default;

// Looks up every text with the translators installed at the moment of the call. It therefore
// belongs after their installation, and must run again after a change of language, as nothing else
// refreshes the table.
void EngineErrorMapper::translateMessages()
{
    qDebug() << "EngineErrorMapper::translateMessages";
    // Each text names its context itself (no helper): the translation tools
    // then file it under the context asked for here.
    Texts& t = texts();
    t.cantReadMedia = QCoreApplication::translate("Error text", "Can't read your media.");
    t.exitAndOpen = QCoreApplication::translate("Error text", "Exit Tandrel and then open it again.");
    t.separator = QCoreApplication::translate("Error text", " ", "A single space between two sentences. Do not translate.");
    t.cantCopy1 = QCoreApplication::translate("Error text", "Can't copy %1.", "%1 is a number of items, such as \"5 photos\".");
    t.cantCopy2 = QCoreApplication::translate("Error text", "Can't copy %1 and %2.", "%1 and %2 are numbers of items, such as \"5 photos\" and \"3 tracks\".");
    t.cantCopy3 = QCoreApplication::translate("Error text", "Can't copy %1, %2 and %3.", "%1, %2 and %3 are numbers of items, such as \"5 photos\".");
    t.cantCreateBackup = QCoreApplication::translate("Error text", "Can't create a backup.");
    t.cantRestoreBackup = QCoreApplication::translate("Error text", "Can't restore a backup.");
    t.oneTrack = QCoreApplication::translate("Error text", "1 track");
    t.tracks = QCoreApplication::translate("Error text", "%1 tracks", "%1 is the number of tracks, 2 or more.");
    t.onePhoto = QCoreApplication::translate("Error text", "1 photo");
    t.photos = QCoreApplication::translate("Error text", "%1 photos", "%1 is the number of photos, 2 or more.");
    t.oneVideo = QCoreApplication::translate("Error text", "1 video");
    t.videos = QCoreApplication::translate("Error text", "%1 videos", "%1 is the number of videos, 2 or more.");
    t.memoryLow = QCoreApplication::translate("Error text", "Your computer's memory is low. Please close some applications.");
    t.phoneBusy = QCoreApplication::translate("Error text", "Sorry to keep you waiting, but your phone is busy. Please try again in a little while.");
    t.notSupported = QCoreApplication::translate("Error text", "We're sorry. Your %1 doesn't support this.", "%1 is the name of the phone.");
    // The numbers follow the arguments in setError, not the order in the sentence: %1 is the
    // format and %2 the name, although %2 comes first here. A translation may move them freely but
    // has to keep the numbers.
    t.typeOrFormat = QCoreApplication::translate("Error text", "We're sorry. %2 either doesn't support %1 files or the files are broken.",
                        "%1 is a file format, such as JPEG; %2 is the name of the phone or of the program.");
    t.closeApps = QCoreApplication::translate("Error text", "Please close all %1 applications on your phone.", "%1 is \"photo\", \"video\" or \"music\".");
    t.photoWord = QCoreApplication::translate("Error text", "photo", "As in: Please close all photo applications on your phone.");
    t.videoWord = QCoreApplication::translate("Error text", "video", "As in: Please close all video applications on your phone.");
    t.musicWord = QCoreApplication::translate("Error text", "music", "As in: Please close all music applications on your phone.");
    t.tryFollowing = QCoreApplication::translate("Error text", "To continue, try the following:");
    t.exitAndOpenLine = QCoreApplication::translate("Error text", "- Exit Tandrel and then open it again");
    t.reinstallLine = QCoreApplication::translate("Error text", "- Reinstall Tandrel from %1", "%1 is the address of the download page.");
    t.reinstall = QCoreApplication::translate("Error text", "Please reinstall Tandrel from %1.", "%1 is the address of the download page.");
    // The %1 takes a sentence fragment, phoneAndReconnect or computer, so those two texts have to
    // fit grammatically into this one.
    t.notEnoughMemory = QCoreApplication::translate("Error text", "There's not enough free memory. Please free some space on your %1.",
                           "%1 is \"phone and reconnect your phone\" or \"computer\".");
    t.phoneAndReconnect = QCoreApplication::translate("Error text", "phone and reconnect your phone", "As in: Please free some space on your phone and reconnect your phone.");
    t.computer = QCoreApplication::translate("Error text", "computer", "As in: Please free some space on your computer.");
    t.reconnectPhone = QCoreApplication::translate("Error text", "- Reconnect your phone");
    t.restartPhone = QCoreApplication::translate("Error text", "- Restart your phone");
    t.foldersAvailable = QCoreApplication::translate("Error text", "Please make sure that all selected folders are available.");
    t.pathsTooLong = QCoreApplication::translate("Error text", "Please make sure that the paths to all selected folders are not too long.");
    t.fileNameTooLong = QCoreApplication::translate("Error text", "Please make sure that the file path to all selected folders is shorter than 245 characters.");
    t.allowedCharacters = QCoreApplication::translate("Error text", "Check Troubleshooting in Tandrel help to make sure you only use allowed characters in the file and folder names.");
    t.foldersReadOnly = QCoreApplication::translate("Error text", "Make sure that you haven't set the selected folders as read-only.");
    t.errorCode = QCoreApplication::translate("Error text", "Error code: %1", "%1 is the symbolic name of the error, such as EKX_FAILED.");
}

QString EngineErrorMapper::enumerationErrorText()
{
    return texts().cantReadMedia + texts().separator + texts().exitAndOpen;
}

// The text carries its leading "- ", as it is a line of the list that tryFollowing introduces.
QString EngineErrorMapper::reconnectPhoneText()
{
    return texts().reconnectPhone;
}

QString EngineErrorMapper::reinstallText()
{
    return texts().reinstall.arg(QLatin1String(kDownloadPage));
}

QString EngineErrorMapper::foldersAvailableText()
{
    return texts().foldersAvailable;
}

QString EngineErrorMapper::foldersReadOnlyText()
{
    return texts().foldersReadOnly;
}

// Gives the counted noun for a task, the same for both directions of a copy: ToDeviceMusic and
// ToLocalMusic with 3 both give "3 tracks". A count of 0 is worded like 1. The result is empty for
// a task without a noun, and getErrorText leaves such a phrase out.
QString EngineErrorMapper::getMediaType(int task, quint16 count)
{
    const Texts& t = texts();
    const bool one = count <= 1;
    switch (task) {
    case ToDeviceMusic:
    case ToLocalMusic:
        return one ? t.oneTrack : t.tracks.arg(count);
    case ToDeviceImage:
    case ToLocalImage:
        return one ? t.onePhoto : t.photos.arg(count);
    case ToDeviceVideo:
    case ToLocalVideo:
        return one ? t.oneVideo : t.videos.arg(count);
    case PT_BackupRestore:
        qWarning() << "EngineErrorMapper::getMediaType. Missing implementation for" << task;
        return QString();
    default:
        return QString();
    }
}

// Records that `count` items of one task failed with `code`. The title words this error alone, for
// example "Can't copy 5 photos."; getErrorText makes its own sentence from the summed counts when
// the first group's count is not zero. `name` reaches the user only with the unsupported type or
// format codes.
void EngineErrorMapper::addTransferError(int task, Kx::Result code, quint16 count, const QString& name)
{
    TelumaError record;
    record.task = task;
    record.mediaType = mediaTypeOfTask(task);
    record.code = code;
    record.count = count;
    record.title = texts().cantCopy1.arg(getMediaType(task, count));
    setError(record, task, code, name);
}

// For a failure to read media rather than to copy items: no count is set here, and the title is
// the general one about reading.
void EngineErrorMapper::addError(int task, Kx::Result code, const QString& name)
{
    TelumaError record;
    record.task = task;
    record.mediaType = mediaTypeOfTask(task);
    record.code = code;
    record.title = texts().cantReadMedia;
    setError(record, task, code, name);
}

void EngineErrorMapper::addBackupError(Kx::Result code)
{
    addBackupRestoreError(texts().cantCreateBackup, code);
}

void EngineErrorMapper::addRestoreError(Kx::Result code)
{
    addBackupRestoreError(texts().cantRestoreBackup, code);
}

// Neither media type nor count is set, so both keep the defaults of TelumaError; the title passed
// in is what tells a backup from a restore.
void EngineErrorMapper::addBackupRestoreError(const QString& title, Kx::Result code)
{
    TelumaError record;
    record.task = PT_BackupRestore;
    record.code = code;
    record.title = title;
    setError(record, PT_BackupRestore, code, QString());
}

// Chooses the advice for a code and appends the finished record. The record is taken by value, so
// the title and lines changed here are those of this copy. Every path that reaches the end adds at
// least one line.
void EngineErrorMapper::setError(TelumaError record, int task, Kx::Result code, const QString& name)
{
    const Texts& t = texts();
    QStringList& lines = record.lines;
    bool codeLine = false;
    switch (static_cast<int32_t>(code)) {
    // These codes are no failures to the user: returning here stores nothing, so hasErrors stays
    // false if they were the only ones.
    case Kx::KX_OK:
    case Kx::EKX_ALREADY_EXIST:
    case Kx::EKX_ALL_LISTED:
        return;
    case Kx::EKX_NOT_ENOUGH_MEMORY:
        lines << t.memoryLow;
        break;
    case Kx::EKX_CANCELLED:
        // Replaces the title the caller had set, so a cancelled record can be told by its title as
        // well as by its code.
        record.title = QLatin1String(kCancelledName);
        lines << QLatin1String(kCancelledName);
        break;
    case Kx::EKX_BUSY:
        lines << t.phoneBusy;
        break;
    case Kx::EKX_NOT_SUPPORTED:
    case Kx::EKX_NOT_SUPPORTED_DEVICE:
        lines << t.notSupported.arg(currentPhoneName());
        codeLine = true;
        break;
    case Kx::EKX_NOT_SUPPORTED_TYPE:
    case Kx::EKX_NOT_SUPPORTED_FORMAT:
        // Both values go in with one arg call, so a "%2" that happens to stand in the name is not
        // taken for a placeholder. The phone is named when it was to receive the files, the
        // program otherwise.
        lines << t.typeOrFormat.arg(name, isPhoneTask(task) ? currentPhoneName() : QLatin1String(kProductName));
        codeLine = true;
        break;
    case Kx::EKX_NO_PERMISSION:
    case Kx::EKX_FILE_BUSY: {
        // The braces around this case are needed because a later case label may not jump past an
        // initialised reference. Tasks that are neither image nor video fall to the music word.
        const QString& kind = (task == ToDeviceImage || task == ToLocalImage)   ? t.photoWord
                              : (task == ToDeviceVideo || task == ToLocalVideo) ? t.videoWord
                                                                                : t.musicWord;
        lines << t.closeApps.arg(kind);
        codeLine = true;
        break;
    }
    case Kx::EKX_CONNECTION_TO_SERVER_FAILED:
        lines << t.exitAndOpen;
        break;
    case Kx::EKX_SESSION_NOT_FOUND:
        lines << t.tryFollowing << t.exitAndOpenLine << t.reinstallLine.arg(QLatin1String(kDownloadPage));
        break;
    case Kx::EKX_API_NOT_FOUND:
    case Kx::EKX_API_FUNCTION_NOT_FOUND:
    case Kx::EKX_FUNCTION_NOT_FOUND:
        lines << reinstallText();
        codeLine = true;
        break;
    case Kx::EKX_STORAGE_FULL:
    case Kx::EKX_MEMORY_FULL:
        // The memory that ran out is the target's: ToDeviceVideo asks for space on the phone and a
        // reconnect, ToLocalVideo for space on the computer.
        lines << t.notEnoughMemory.arg(isPhoneTask(task) ? t.phoneAndReconnect : t.computer);
        codeLine = true;
        break;
    case Kx::EKX_FOLDER_NOT_FOUND:
        // In a backup or restore the user has selected no folders, so the advice is to restart the
        // phone instead.
        if (task == PT_BackupRestore)
            lines << t.tryFollowing << t.restartPhone;
        else
            lines << t.foldersAvailable;
        break;
    case Kx::EKX_FOLDER_PATH_TOO_LONG:
        lines << t.pathsTooLong;
        break;
    case Kx::EKX_FILE_NAME_TOO_LONG:
        lines << t.fileNameTooLong;
        break;
    case Kx::EKX_INVALID_FILE_NAME:
    case Kx::EKX_INVALID_FOLDER_NAME:
        lines << t.allowedCharacters;
        codeLine = true;
        break;
    case Kx::EKX_STORAGE_READ_ONLY:
        lines << t.foldersReadOnly;
        break;
    // Codes without a case of their own get general advice, and the code line below keeps them
    // distinguishable.
    default:
        lines << t.tryFollowing << t.reconnectPhone << t.restartPhone;
        codeLine = true;
        break;
    }
    // Added after the switch so that the symbolic name is the last line, whatever advice precedes
    // it.
    if (codeLine)
        lines << t.errorCode.arg(resultCodeName(static_cast<uint32_t>(code)));
    qDebug().noquote() << QStringLiteral("setError PT:%1, errorCode:%2 is mapped to %3 %4")
                              .arg(progressTaskName(task), resultCodeName(static_cast<uint32_t>(code)), record.title,
                                   lines.join(QLatin1String(" + ")));
    m_errors.append(record);
}

// Takes over a record that is already worded, without mapping its code again. One without lines is
// dropped, since it would have no advice to show.
void EngineErrorMapper::appendError(const TelumaError& error)
{
    if (!error.lines.isEmpty())
        m_errors.append(error);
}

bool EngineErrorMapper::hasErrors() const
{
    return !m_errors.isEmpty();
}

// Returns a copy, and a default record when there are no errors, so the caller needs no check
// beforehand.
TelumaError EngineErrorMapper::firstError() const
{
    return m_errors.isEmpty() ? TelumaError() : m_errors.first();
}

void EngineErrorMapper::clearErrors()
{
    m_errors.clear();
}

// Builds one message from all stored errors without removing them. With 3 photos, 2 tracks and 4
// more photos failed, from one task per kind, the groups are 7 photos and 2 tracks, giving "Can't
// copy 7 photos and 2 tracks." followed by the advice lines of the very first error.
QString EngineErrorMapper::getErrorText() const
{
    // One group per media type, in order of first appearance; the counts of
    // a group add up (without wrapping round past the largest count).
    struct Group {
        TelumaError first;
        // Wider than the count of a single error, so the sum can be formed before it is capped:
        // 40000 and 30000 make 70000, stored as 65535. Uncapped, the later cast to 16 bits would
        // turn it into 4464.
        quint32 count;
    };
    QList<Group> groups;
    for (const TelumaError& error : m_errors) {
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const Group& g) { return g.first.mediaType == error.mediaType; });
        if (it == groups.end())
            groups.append({error, error.count});
        else
            it->count = std::min<quint32>(it->count + error.count, 0xFFFF);
    }
    if (groups.isEmpty())
        return QString();

    const Texts& t = texts();
    // Advice comes from the first error alone; later errors add to the counts, but their own lines
    // are not shown.
    const TelumaError& first = groups.first().first;
    QString text;
    // The first group decides the form of the whole message. If its count is zero, its title is
    // used and the other groups are not mentioned.
    if (groups.first().count != 0) {
        QStringList phrases;
        for (const Group& g : groups) {
            // The noun comes from the task of the group's first error, the number from the whole
            // group.
            const QString phrase = getMediaType(g.first.task, static_cast<quint16>(g.count));
            if (!phrase.isEmpty())
                phrases << phrase;
        }
        if (phrases.size() == 1)
            text = t.cantCopy1.arg(phrases[0]);
        else if (phrases.size() == 2)
            text = t.cantCopy2.arg(phrases[0], phrases[1]);
        else if (phrases.size() >= 3)
            text = t.cantCopy3.arg(phrases[0], phrases[1], phrases[2]);
        else
            qWarning() << "No media type available!";
        // When no phrase was found the text stays empty, and without this check the message would
        // begin with a stray separator.
        if (!text.isEmpty())
            text += t.separator;
    } else {
        text = first.title + t.separator;
    }
    qDebug().noquote() << QStringLiteral("getErrorText %1 %2").arg(text, first.lines.join(QLatin1String(" + ")));
    // The title sentence and the first advice line share a line; each further advice line starts a
    // new one.
    return text + first.lines.join(QLatin1Char('\n'));
}

} // namespace Kx::App
