#pragma once
// Media pictures as a screen would show them: read by content, fitted to the screen in one of the
// three fittings, and compared with a captured frame on a coarse grid.

#include <QImage>
#include <QString>

#include <cstdint>
#include <string>

namespace tavrel {

// The picture at path, by its extension first and then by its content; null (with the reader's
// error text) when neither reads it.
QImage readPicture(const std::string& path, QString* error = nullptr);

// The picture as 24-bit RGB of w x h: 0 scaled ignoring the aspect ratio, 1 scaled to fit inside
// and centred on black, 2 scaled to cover and centred (cropped). smoothPaint turns antialiasing
// and smooth transformation on for the centring.
QImage fitPicture(const QImage& picture, std::int32_t w, std::int32_t h, std::int32_t mode, bool smoothPaint);

struct CellDifference {
    std::int32_t maxDiff = 0;   // largest |dR| + |dG| + |dB| of a cell
    std::int32_t bitErrors = 0; // cells differing by more than 32
    std::int32_t distance = 0;  // sum over the cells
};

// Whether a compared picture is taken for the frame: fewer than 8 differing cells.
inline bool cellsMatch(const CellDifference& d)
{
    return d.bitErrors < 8;
}

// Both images shrunk to a quarter, then to 6 x 6 cells, compared cell by cell.
CellDifference compareCells(const QImage& a, const QImage& b);

} // namespace tavrel
