// Pictures stored inside the executable, and cells cut from sprite sheets.
#pragma once

#include <QImage>

#include <memory>

// An image owned by whoever received it.
using Image = std::unique_ptr<QImage>;

// The PNG resource `id` for the screens the program shows on: where one of
// them has a device pixel ratio above 1, the picture drawn in twice the
// pixels (:/png/<id>@2x.png), with that ratio set, so that it is painted at
// the same logical size as the 1x one; null if there is none. Data that
// cannot be decoded gives an unusable image of size 0 x 0.
Image LoadPngResource(unsigned id);
// The same for a given device pixel ratio: the 2x picture above 1.
Image LoadPngResource(unsigned id, qreal devicePixelRatio);

// An independent copy of the rectangle (x, y, width, height) of `sheet`, in
// the sheet's pixel format and device pixel ratio; the rectangle is in
// logical pixels (the 1x picture's), so a 2x sheet gives the same cell in
// twice the pixels. Null for an empty rectangle, one reaching outside the
// sheet, or an unusable sheet.
Image CutCell(const QImage* sheet, int x, int y, int width, int height);
