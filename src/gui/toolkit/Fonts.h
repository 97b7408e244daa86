#pragma once
// The fixed-pitch font of messages whose lines are aligned in columns, and of
// the input line.
#include <QFont>
#include <QString>
#include <QStringList>

namespace rz {

// The first installed family of Consolas, DejaVu Sans Mono, Liberation Mono
// and Noto Mono; empty when none of them is installed. Never a family that is
// not fixed-pitch: the system's own monospace choice may not be one.
QString PickFixedFontFamily(const QStringList &installed);
// The family chosen once for this process from QFontDatabase::families().
QString FixedFontName();
// FixedFontName() at the given point size; the style hint's fixed-pitch
// family when none of the preferred ones is installed.
QFont FixedFont(int pointSize = 10);
// The system's font for window captions and icon labels at a point size.
QFont IconFont(int pointSize);

} // namespace rz
