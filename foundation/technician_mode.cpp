/*
 * Gates risky console commands behind a phrase. checkConsolePhrase compares a console text with
 * the phrase, which is read once from QSettings. On a match it logs a framed banner and sets the
 * shared technicianMode flag, which requireTechnicianMode reads before each guarded command.
 */
#include "foundation/technician_mode.h"

#include "foundation/message_hub.h"

#include <QSettings>
#include <QString>

namespace tavrel {

std::atomic<std::int32_t> technicianMode{0};

namespace {

constexpr std::size_t kBannerWidth = 85;
constexpr std::size_t kBorder = 10;
// 75 columns of text sit between two 10-star borders, so every framed line is exactly 85
// characters wide.
constexpr std::size_t kInner = kBannerWidth - 2 * kBorder;

std::string framed(const std::string& inner)
{
    const std::string border(kBorder, '*');
    // Longer text is cut and shorter text is padded with spaces, so the right border always lands
    // in the same column.
    std::string middle = inner.substr(0, kInner);
    middle.resize(kInner, ' ');
    return border + middle + border;
}

std::string centred(const std::string& text)
{
    // Only left padding is added here. For example, 'TECHNICIAN MODE' (15 chars) gets (75-15)/2 =
    // 30 spaces, and framed pads the remaining 30.
    const std::size_t left = text.size() < kInner ? (kInner - text.size()) / 2 : 0;
    return framed(std::string(left, ' ') + text);
}

} // namespace

const std::string& technicianPhrase()
{
    // The static is initialised on first use only, so a later change of the setting takes effect
    // only in a new process.
    static const std::string phrase = [] {
        const QString stored = QSettings().value(QStringLiteral("technicianPhrase")).toString();
        return stored.isEmpty() ? std::string("KEEN SET") : stored.toStdString();
    }();
    return phrase;
}

bool isTechnicianPhrase(const std::string& text)
{
    return text == technicianPhrase();
}

void logTechnicianBanner()
{
    // The title stands where the phrase would: the phrase itself never reaches the log.
    const std::string lines[12] = {
        std::string(kBannerWidth, '*'),
        centred("TECHNICIAN MODE"),
        framed(""),
        framed(""),
        framed("     Please take care..."),
        framed(""),
        centred("This mode is intended for advanced users only"),
        framed(""),
        framed(""),
        framed(""),
        framed(""),
        std::string(kBannerWidth, '*'),
    };
    for (int i = 0; i < 12; ++i)
        log(lines[i], static_cast<LogLevel>(i), 0);
}

bool checkConsolePhrase(const std::string& text)
{
    if (!isTechnicianPhrase(text))
        return false;
    logTechnicianBanner();
    // The flag is set after the banner is logged; a repeated match logs the banner again and
    // leaves the flag on.
    technicianMode = 1;
    return true;
}

bool requireTechnicianMode()
{
    if (technicianMode.load() != 0)
        return true;
    logLines({"This command requires elevation", "It is intended to be used by technicians and advanced users only."},
             LogLevel::Warning, 0);
    return false;
}

} // namespace tavrel
