// One enumeration of a generated iTunes library of 50,000 tracks and 200
// playlists (about 60 MB): the file is opened and read once, then the
// tracks and the members of every playlist are taken from what was read.
// Two peers do the same reading work in the same run, taking turns: one
// `xmllint --stream --noout` pass over the file, and a bare QXmlStreamReader
// pass that reads the file into memory as the library reader does and
// visits every token of it (the least this reader can do). "s" is the time
// of one enumeration, "x_xmllint" and "x_stream" its ratios to the peers,
// "x_parse" its ratio to one read of the file alone (about 1: the file is
// read once per enumeration, not once per playlist). Memory: the
// high-water mark of resident memory (VmHWM, reset before each run through
// clear_refs) of an enumeration and of the bare pass, in MB, and the
// enumeration's peak over the file's size ("x_file_peak"; the target is
// under 4). The file is removed at the end.
#include "KxBenchFolder.h"
#include "KxBenchMemory.h"
#include "KxiTunesLibraryFile.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <QXmlStreamReader>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace {

using namespace Kx::ITunes;

constexpr int kTracks = 50000;
constexpr int kPlaylists = 200;
constexpr int kItemsPerPlaylist = 400;

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// The high-water mark of this process's resident memory in bytes.
double PeakBytes() { return static_cast<double>(KxBench::StatusKiB(KxBench::Self(), "VmHWM")) * 1024.0; }

void WriteLibrary(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        std::abort();
    QByteArray out;
    out.reserve(1 << 20);
    const auto flush = [&] {
        if (f.write(out) != out.size())
            std::abort();
        out.clear();
    };
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>Major Version</key><integer>1</integer>\n"
           "\t<key>Application Version</key><string>9.2.1</string>\n"
           "\t<key>Music Folder</key><string>file://localhost/home/ann/Music/iTunes/iTunes%20Media/</string>\n"
           "\t<key>Tracks</key>\n\t<dict>\n";
    for (int i = 1; i <= kTracks; ++i) {
        const QByteArray id = QByteArray::number(i);
        const QByteArray artist = "Artist " + QByteArray::number(i % 997);
        const QByteArray album = "Album " + QByteArray::number(i % 4001);
        out += "\t\t<key>" + id + "</key>\n\t\t<dict>\n"
               "\t\t\t<key>Track ID</key><integer>" + id + "</integer>\n"
               "\t\t\t<key>Name</key><string>Song number " + id + " with a title of ordinary length</string>\n"
               "\t\t\t<key>Artist</key><string>" + artist + "</string>\n"
               "\t\t\t<key>Album Artist</key><string>" + artist + "</string>\n"
               "\t\t\t<key>Composer</key><string>Composer " + QByteArray::number(i % 313) + "</string>\n"
               "\t\t\t<key>Album</key><string>" + album + "</string>\n"
               "\t\t\t<key>Genre</key><string>Jazz</string>\n"
               "\t\t\t<key>Kind</key><string>MPEG audio file</string>\n"
               "\t\t\t<key>Size</key><integer>" + QByteArray::number(3000000 + i) + "</integer>\n"
               "\t\t\t<key>Total Time</key><integer>" + QByteArray::number(180000 + i) + "</integer>\n"
               "\t\t\t<key>Disc Number</key><integer>1</integer>\n"
               "\t\t\t<key>Track Number</key><integer>" + QByteArray::number(i % 20 + 1) + "</integer>\n"
               "\t\t\t<key>Track Count</key><integer>20</integer>\n"
               "\t\t\t<key>Year</key><integer>" + QByteArray::number(1950 + i % 70) + "</integer>\n"
               "\t\t\t<key>Date Modified</key><date>2010-06-16T18:10:55Z</date>\n"
               "\t\t\t<key>Date Added</key><date>2010-06-16T18:08:31Z</date>\n"
               "\t\t\t<key>Bit Rate</key><integer>256</integer>\n"
               "\t\t\t<key>Sample Rate</key><integer>44100</integer>\n"
               "\t\t\t<key>Comments</key><string>A comment on track " + id + "</string>\n"
               "\t\t\t<key>Play Count</key><integer>3</integer>\n"
               "\t\t\t<key>Rating</key><integer>80</integer>\n"
               "\t\t\t<key>Persistent ID</key><string>" + QByteArray::number(0x1000000000000000ull + i, 16).toUpper() + "</string>\n"
               "\t\t\t<key>Location</key><string>file://localhost/home/ann/Music/iTunes/iTunes%20Media/Music/"
               + artist.toPercentEncoding() + "/" + album.toPercentEncoding() + "/" + id + "%20Song.mp3</string>\n"
               "\t\t</dict>\n";
        if (out.size() > (1 << 20))
            flush();
    }
    out += "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n"
           "\t\t<dict><key>Name</key><string>Library</string><key>Master</key><true/>"
           "<key>Playlist Persistent ID</key><string>0000000000000001</string></dict>\n";
    for (int p = 0; p < kPlaylists; ++p) {
        out += "\t\t<dict>\n\t\t\t<key>Name</key><string>Playlist " + QByteArray::number(p) + "</string>\n"
               "\t\t\t<key>Playlist ID</key><integer>" + QByteArray::number(90000 + p) + "</integer>\n"
               "\t\t\t<key>Playlist Persistent ID</key><string>"
               + QByteArray::number(0x8000000000000000ull + static_cast<uint64_t>(p), 16).toUpper() + "</string>\n"
               "\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n";
        for (int k = 0; k < kItemsPerPlaylist; ++k)
            out += "\t\t\t\t<dict>\n\t\t\t\t\t<key>Track ID</key><integer>"
                   + QByteArray::number((p * 7919 + k * 104729) % kTracks + 1) + "</integer>\n\t\t\t\t</dict>\n";
        out += "\t\t\t</array>\n\t\t</dict>\n";
        if (out.size() > (1 << 20))
            flush();
    }
    out += "\t</array>\n</dict>\n</plist>\n";
    flush();
}

// One enumeration of everything: one parse, the tracks, every playlist's
// members. Answers the number of member paths found.
qsizetype Enumerate(const QString& path)
{
    LibraryDocument doc;
    if (Kx::Failed(OpenLibraryFileAt(path, &doc)))
        std::abort();
    LibraryContent content;
    ReadLibraryContent(std::move(doc), &content);
    if (content.tracks.size() != static_cast<size_t>(kTracks) || content.playlists.size() != kPlaylists)
        std::abort();
    qsizetype members = 0;
    for (const Playlist& playlist : content.playlists)
        members += PlaylistMemberPaths(content, playlist).size();
    return members;
}

// The bare pass: the file's bytes in memory, then every token read through
// a device, keeping nothing. Answers the number of tokens.
qsizetype BareStream(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        std::abort();
    QBuffer device;
    device.setData(file.readAll());
    file.close();
    if (!device.open(QIODevice::ReadOnly))
        std::abort();
    QXmlStreamReader reader(&device);
    qsizetype tokens = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        ++tokens;
    }
    if (reader.hasError())
        std::abort();
    return tokens;
}

void XmllintStream(const QString& path)
{
    if (QProcess::execute(QStringLiteral("xmllint"), {QStringLiteral("--stream"), QStringLiteral("--noout"), path}) != 0)
        std::abort();
}

void BM_ITunesEnumeration(benchmark::State& state)
{
    KxBenchFolder folder("kx-itunes-bench");
    const QString path = QString::fromStdString(folder.path) + QStringLiteral("/iTunes Music Library.xml");
    WriteLibrary(path);
    double mine = 0, peer = 0, parse = 0, bare = 0, minePeak = 0, barePeak = 0;
    const std::function<void()> runs[] = {
        [&] {
            KxBench::ResetPeak(KxBench::Self());
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(Enumerate(path));
            mine += Seconds(start);
            minePeak = std::max(minePeak, PeakBytes());
        },
        [&] {
            KxBench::ResetPeak(KxBench::Self());
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(BareStream(path));
            bare += Seconds(start);
            barePeak = std::max(barePeak, PeakBytes());
        },
        [&] {
            const auto start = std::chrono::steady_clock::now();
            XmllintStream(path);
            peer += Seconds(start);
        },
        [&] {
            const auto start = std::chrono::steady_clock::now();
            {
                LibraryDocument doc; // its release is timed too, as in Enumerate
                if (Kx::Failed(OpenLibraryFileAt(path, &doc)))
                    std::abort();
            }
            parse += Seconds(start);
        },
    };
    size_t first = 0;
    for (auto _ : state) {
        // Each takes its turn to go first.
        for (size_t i = 0; i < std::size(runs); ++i)
            runs[(first + i) % std::size(runs)]();
        first = (first + 1) % std::size(runs);
    }
    const double n = static_cast<double>(state.iterations());
    const double fileBytes = static_cast<double>(QFile(path).size());
    state.counters["MB"] = fileBytes / 1e6;
    state.counters["peak_MB"] = minePeak / 1e6;
    state.counters["stream_peak_MB"] = barePeak / 1e6;
    state.counters["x_file_peak"] = fileBytes > 0 ? minePeak / fileBytes : 0;
    state.counters["stream_s"] = bare / n;
    state.counters["x_stream"] = bare > 0 ? mine / bare : 0;
    state.counters["s"] = mine / n;
    state.counters["xmllint_s"] = peer / n;
    state.counters["x_xmllint"] = peer > 0 ? mine / peer : 0;
    state.counters["x_parse"] = parse > 0 ? mine / parse : 0;
}

} // namespace

BENCHMARK(BM_ITunesEnumeration)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();
