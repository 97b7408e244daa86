/*
 * Chooses the fonts of the toolkit's dialogs: FixedFont() uses the family that FixedFontName()
 * looks up once and keeps, and falls back on the system's fixed font, while IconFont() resizes the
 * system's general font.
 */
#include "toolkit/Fonts.h"

#include <QFontDatabase>

namespace rz {

// The outer loop runs over the preferences, so their order decides and not that of the installed
// list. The installed spelling of the name is returned.
QString PickFixedFontFamily(const QStringList &installed) {
    static const char *const preferred[] = {"Consolas", "DejaVu Sans Mono", "Liberation Mono", "Noto Mono"};
    for (const char *family : preferred)
        for (const QString &name : installed)
            if (name.compare(QLatin1String(family), Qt::CaseInsensitive) == 0) return name;
    return {};
}

QString FixedFontName() {
    static const QString name = PickFixedFontFamily(QFontDatabase::families());
    return name;
}

QFont FixedFont(int pointSize) {
    QString family = FixedFontName();
    if (family.isEmpty()) {
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPointSize(pointSize);
        return font;
    }
    QFont font(family, pointSize);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    return font;
}

QFont IconFont(int pointSize) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(pointSize);
    return font;
}

} // namespace rz
