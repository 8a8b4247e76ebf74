#pragma once
// Media fixtures made at test time by the reference tools (ImageMagick's
// convert and identify, ffmpeg), which the set-up script installs, and the
// comparisons the picture suites share. Tools run from an argument vector,
// never through a shell.

#include "KxTestFiles.h"

#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace KxTest {

// Runs a tool; its standard output, or "" with a test failure when it did
// not end with 0.
inline std::string RunTool(const std::string& program, const std::vector<std::string>& arguments)
{
    QStringList args;
    for (const std::string& a : arguments)
        args << QString::fromStdString(a);
    QProcess process;
    process.start(QString::fromStdString(program), args);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << program << " failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return process.readAllStandardOutput().toStdString();
}

inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A w x h gradient picture in the format the file name's ending says, at
// `dpi` dots per inch when it is not 0.
inline std::string MakePicture(const std::string& folder, const std::string& name, int w, int h, double dpi = 0)
{
    const std::string path = folder + "/" + name;
    std::vector<std::string> args{"-size", std::to_string(w) + "x" + std::to_string(h), "gradient:red-blue"};
    if (dpi > 0) {
        args.insert(args.end(), {"-units", "PixelsPerInch", "-density", std::to_string(dpi)});
    }
    args.push_back(path);
    RunTool("convert", args);
    return path;
}

// A one-second 640 x 480 test clip at 29.97 frames per second (or as long
// as `seconds`) in the container the file name's ending chooses.
inline std::string MakeClip(const std::string& folder, const std::string& name, double seconds = 1.0)
{
    const std::string path = folder + "/" + name;
    RunTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x480:rate=30000/1001", "-t",
                       std::to_string(seconds), "-pix_fmt", "yuv420p", path});
    return path;
}

// A clip with only an audio stream.
inline std::string MakeAudioOnly(const std::string& folder, const std::string& name)
{
    const std::string path = folder + "/" + name;
    RunTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", path});
    return path;
}

// What ffmpeg itself takes as the frame at 0.5 s, decoded losslessly.
inline QImage ReferenceFrame(const std::string& clip, const std::string& folder)
{
    const std::string out = folder + "/reference.png";
    RunTool("ffmpeg", {"-v", "error", "-y", "-ss", "0.5", "-i", clip, "-frames:v", "1", out});
    return QImage(QString::fromStdString(out));
}

// The mean absolute difference of the RGB channels (0-255); a large value
// for pictures of different sizes.
inline double MeanPixelDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 1e9;
    const QImage x = a.convertToFormat(QImage::Format_RGB888);
    const QImage y = b.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uint8_t* p = x.constScanLine(row);
        const uint8_t* q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 3; ++i)
            sum += std::abs(int(p[i]) - int(q[i]));
    }
    return sum / (double(x.width()) * x.height() * 3);
}

inline QImage ImageOf(const std::vector<uint8_t>& bytes)
{
    QImage image;
    image.loadFromData(bytes.data(), static_cast<int>(bytes.size()));
    return image;
}

inline void AppendPngChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data)
{
    for (int s = 24; s >= 0; s -= 8)
        png.push_back(static_cast<uint8_t>(data.size() >> s));
    std::vector<uint8_t> chunk(type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : chunk) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    png.insert(png.end(), chunk.begin(), chunk.end());
    for (int s = 24; s >= 0; s -= 8)
        png.push_back(static_cast<uint8_t>(crc >> s));
}

// A PNG whose header claims w x h, followed by a few bytes of broken
// picture data: valid up to its first data chunk.
inline std::vector<uint8_t> PngHeaderOnly(uint32_t w, uint32_t h)
{
    std::vector<uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> header;
    for (uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8)
            header.push_back(static_cast<uint8_t>(v >> s));
    header.insert(header.end(), {8, 2, 0, 0, 0});
    AppendPngChunk(png, "IHDR", header);
    AppendPngChunk(png, "IDAT", {0x78, 0x9c, 1, 2, 3, 4});
    AppendPngChunk(png, "IEND", {});
    return png;
}

} // namespace KxTest
