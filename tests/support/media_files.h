#pragma once
// Media files for the media player's tests: pictures and short videos of one solid colour, and
// the two kinds of file it must skip (a corrupt picture and a link to nothing).

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <string>

#include <unistd.h>

namespace tavrel::test {

inline bool writeSolidPicture(const QString& path, QRgb colour, int width = 64, int height = 36)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(colour);
    return picture.save(path);
}

enum class VideoCoding { MotionJpegAvi, H264Mp4, MotionJpegMultipart };

// A video made by GStreamer from one of its test patterns ("ball" moves, so every frame differs,
// though a part of the picture only while the ball crosses it): Motion-JPEG in AVI, H.264 in MP4,
// or JPEG pictures in a multipart stream (frames without timestamps); `colour` as GStreamer writes
// it, 0xAARRGGBB; `more`: further properties of the test source, such as "horizontal-speed=4" (the
// picture scrolls, so every part of it changes with each frame). False where gst-launch-1.0 (or its
// encoder) is missing or fails.
inline bool writeTestVideo(const QString& path, const char* pattern, const char* colour, int frames, int width,
                           int height, const QStringList& more = {},
                           VideoCoding coding = VideoCoding::MotionJpegAvi)
{
    const QString launcher = QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0"));
    if (launcher.isEmpty())
        return false;
    QStringList arguments{"-q", "videotestsrc", QStringLiteral("num-buffers=%1").arg(frames),
                          QStringLiteral("pattern=%1").arg(pattern), QStringLiteral("foreground-color=%1").arg(colour)};
    arguments << more;
    arguments << QStringList{"!", QStringLiteral("video/x-raw,width=%1,height=%2,framerate=30/1").arg(width).arg(height),
                             "!"};
    if (coding == VideoCoding::H264Mp4)
        arguments << QStringList{"videoconvert", "!", "openh264enc", "!", "h264parse", "!", "mp4mux"};
    else if (coding == VideoCoding::MotionJpegMultipart)
        arguments << QStringList{"jpegenc", "!", "multipartmux"};
    else
        arguments << QStringList{"jpegenc", "!", "avimux"};
    arguments << QStringList{"!", "filesink", "location=" + path};
    QProcess gst;
    gst.start(launcher, arguments);
    return gst.waitForFinished(120000) && gst.exitStatus() == QProcess::NormalExit && gst.exitCode() == 0;
}

inline bool writeSolidVideo(const QString& path, const char* colour, int frames = 60, int width = 160, int height = 90)
{
    return writeTestVideo(path, "solid-color", colour, frames, width, height);
}

// A video whose frames carry no timestamps (JPEG pictures in a multipart stream): a player shows
// them as fast as it decodes them, so it ends at once.
inline bool writeUntimedVideo(const QString& path, const char* colour, int frames, int width = 160, int height = 90)
{
    return writeTestVideo(path, "solid-color", colour, frames, width, height, {}, VideoCoding::MotionJpegMultipart);
}

// A file named like a picture that holds none, and a link to a file that is not there.
inline bool writeUnplayable(const QString& corruptPath, const QString& missingPath)
{
    QFile corrupt(corruptPath);
    if (!corrupt.open(QIODevice::WriteOnly))
        return false;
    corrupt.write("\x89PNG\r\n\x1a\nnot a picture");
    corrupt.close();
    return ::symlink((missingPath + ".gone").toLocal8Bit().constData(), missingPath.toLocal8Bit().constData()) == 0;
}

// Adds to a settings text the built-in player in the renderer window (placed by `placement`, the
// renderer block's sizing members), the media block `media`, and a third input that captures the
// player's window by its title.
inline void addMediaPlayer(std::string& settings, const std::string& placement, const std::string& media)
{
    settings.insert(settings.rfind('}'),
                    ",\n\"renderer\": {\"useRenderer\": true, \"filename\": \"Media Player\", " + placement + "},\n"
                    "\"media\": {" + media + "},\n"
                    "\"inputs\": [{\"input\": 0}, {\"input\": 1}, {\"input\": 3, \"useWindowCapture\": true, "
                    "\"match\": 1, \"title\": \"Tavrel Media Player\"}]\n");
}

} // namespace tavrel::test
