#pragma once
// What the proof viewer page lists for a picture: every interval the proof database holds for
// it within a period, as rich-text lines.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <string>
#include <utility>
#include <vector>

namespace tavrel {

struct ProofRow;

// Period 0 today, 1 this week, 2 this month, 3 all: the bounds as UTC ISO 8601 texts with a
// trailing Z, as the proofs' times are stored. `now` is local time.
std::pair<std::string, std::string> proofPeriodBounds(int period, const QDateTime& now);

// One rich-text line per row, in row order.
QStringList proofLines(const std::vector<ProofRow>& rows);

// The page's request: hashes the picture as every screen would show it (RGB and 4:2:2), finds the
// stored hash ids and returns the lines of their proofs within the period. An unreadable picture
// logs "Image load error...." and gives no lines.
QStringList proofPageLines(const QString& fileUrl, int period, const QDateTime& now);

} // namespace tavrel
