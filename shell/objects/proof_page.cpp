/*
 * Builds the proof viewer's listing for one picture. proofPageLines loads the image from a path or
 * file URL, hashes it as its rgb and yuv601 records, turns each hash into a stored hash id through
 * findMediaForHash, and reads that id's proof rows between the UTC bounds proofPeriodBounds gives
 * for the period. selectRows reads through the proof manager's open database when there is one,
 * else through a database it opens itself. proofLines then renders each row as one rich-text line
 * with its start, duration and any nonzero counters.
 */
#include "shell/objects/proof_page.h"

#include "engine/pixels/frame_images.h"
#include "engine/pixels/yuv.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/message_hub.h"
#include "proof/frame_hash.h"
#include "proof/frame_proof_record.h"
#include "proof/image_variants.h"
#include "proof/proof_database.h"
#include "proof/proof_manager.h"
#include "proof/proof_tables.h"

#include <QFileInfo>
#include <QImage>
#include <QLocale>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace tavrel {

namespace {

QString utcText(const QDateTime& local)
{
    // Converting to UTC first makes the ISO text carry the trailing Z the stored proof times use,
    // so the bounds compare with them as plain strings.
    return local.toUTC().toString(Qt::ISODate);
}

QString countPart(const char* label, std::int32_t count)
{
    // The label is shown in red and the count is right-aligned in a field of 5, e.g. 3 becomes "
    // 3".
    return QStringLiteral("&nbsp; &nbsp; &nbsp; <font color=\"red\">%1: %2</font>")
        .arg(QLatin1String(label))
        .arg(count, 5);
}

// The page hands a file URL; a plain path is taken as it is.
QString localPath(const QString& fileUrl)
{
    // Only text starting with "file:" is decoded as a URL; anything else is used unchanged as a
    // path.
    if (fileUrl.startsWith(QLatin1String("file:")))
        return QUrl(fileUrl).toLocalFile();
    return fileUrl;
}

std::vector<ProofRow> selectRows(const std::string& hashId, const std::string& from, const std::string& to)
{
    ProofManager& manager = ProofManager::instance();
    // The manager's database is open only while proof of play runs; it is used as is.
    if (ProofDatabase* db = manager.database())
        return db->selectProofs(hashId, from, to);
    // Proof of play is off: the page still reads what earlier runs stored.
    ProofDatabase db;
    // If the fallback database cannot be opened, no rows are returned and the page shows an empty
    // list.
    if (!db.open())
        return {};
    return db.selectProofs(hashId, from, to);
}

} // namespace

std::pair<std::string, std::string> proofPeriodBounds(int period, const QDateTime& now)
{
    const QDate today = now.date();
    const QTime dayStart(0, 0, 0);
    const QTime dayEnd(23, 59, 59);
    QDateTime from;
    QDateTime to;
    switch (period) {
    case 0:
        from = QDateTime(today, dayStart, Qt::LocalTime);
        to = QDateTime(today, dayEnd, Qt::LocalTime);
        break;
    case 1:
        // dayOfWeek counts Monday as 1, so on a Wednesday (3) this steps back 2 days to Monday.
        from = QDateTime(today.addDays(1 - today.dayOfWeek()), dayStart, Qt::LocalTime);
        to = QDateTime(today.addDays(6), dayEnd, Qt::LocalTime);
        break;
    case 2:
        from = QDateTime(QDate(today.year(), today.month(), 1), dayStart, Qt::LocalTime);
        to = QDateTime(QDate(today.year(), today.month(), today.daysInMonth()), dayEnd, Qt::LocalTime);
        break;
    // Period 3, and any other value, takes a fixed wide span.
    default:
        from = QDateTime(QDate(2000, 1, 1), dayStart, Qt::LocalTime);
        to = QDateTime(QDate(2100, 1, 1), dayStart, Qt::LocalTime);
        break;
    }
    // A local day becomes a UTC span: in a zone two hours ahead, today's 00:00:00 is 22:00:00Z on
    // the previous date.
    return {utcText(from).toStdString(), utcText(to).toStdString()};
}

QStringList proofLines(const std::vector<ProofRow>& rows)
{
    QStringList lines;
    const QLocale c = QLocale::c();
    for (const ProofRow& row : rows) {
        const QDateTime start = QDateTime::fromString(QString::fromStdString(row.start), Qt::ISODateWithMs);
        const QDateTime end = QDateTime::fromString(QString::fromStdString(row.end), Qt::ISODateWithMs);
        // A start or end that does not parse gives an invalid time; secsTo then yields 0 and the
        // line shows no duration.
        const qint64 duration = start.secsTo(end);
        // The C locale keeps month names the same on every system.
        QString line = QStringLiteral(" &nbsp; <img style=\"vertical-align: top\" width=\"18\" src=\"eye.svg\"/> &nbsp; ") +
                       c.toString(start, QStringLiteral("MMM dd hh:mm:ss"));
        if (duration > 0)
            line += QStringLiteral("&nbsp; &nbsp; &nbsp;  <img style=\"vertical-align: top\" height=\"18\" "
                                   "src=\"time.svg\"/> &nbsp; Time <b>%1</b>s")
                        .arg(duration, 3);
        if (row.missing != 0)
            line += countPart("Missing", row.missing);
        if (row.errors != 0)
            line += countPart("Errors", row.errors);
        if (row.hamming != 0)
            line += countPart("Hamming", row.hamming);
        // "(no errors)" appears only when all three counters are zero.
        if (row.missing == 0 && row.errors == 0 && row.hamming == 0)
            line += QStringLiteral("&nbsp; &nbsp; &nbsp; (no errors)");
        lines << line;
    }
    return lines;
}

QStringList proofPageLines(const QString& fileUrl, int period, const QDateTime& now)
{
    // Made absolute so a relative path resolves against the working directory.
    const QString path = QFileInfo(localPath(fileUrl)).absoluteFilePath();
    QImage image;
    if (!image.load(path) || image.isNull()) {
        log("Image load error....", LogLevel::Plain, 0);
        return {};
    }
    ImageVariantRecords records = hashImageVariants(image);
    FrameProofRecord& first = records.rgb;
    FrameProofRecord& second = records.yuv601;
    const std::string h1 = FrameProofRecord::hashText(first);
    const std::string h2 = FrameProofRecord::hashText(second);
    const auto [from, to] = proofPeriodBounds(period, now);
    std::vector<ProofRow> rows = selectRows(findMediaForHash(h1, first), from, to);
    // When both variants hash to the same text the second lookup is skipped, so no row is listed
    // twice. Otherwise the rows are merged and ordered by their ISO start texts; the stable sort
    // keeps rgb rows ahead of yuv601 rows with the same start.
    if (h2 != h1) {
        std::vector<ProofRow> more = selectRows(findMediaForHash(h2, second), from, to);
        rows.insert(rows.end(), more.begin(), more.end());
        std::stable_sort(rows.begin(), rows.end(),
                         [](const ProofRow& a, const ProofRow& b) { return a.start < b.start; });
    }
    return proofLines(rows);
}

} // namespace tavrel
