#include "results/grid_font.h"

#include <cstdlib>
#include <limits>

#include <QCheckBox>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>

#include "results/result_grid_view.h"
#include "results/settings_file.h"

namespace gravlin {

namespace {

// The grid's font by its name in the settings. "Terminal", the grid's font
// where the program began, is no font here: the system's fixed-width font
// stands in for it. Other names the system lacks get a fixed-pitch font
// that resembles them.
QFont gridFontNamed(const std::string &name)
{
    const QString family = QString::fromStdString(name);
    if (family.compare(QStringLiteral("Terminal"), Qt::CaseInsensitive) == 0) {
        QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        const QFontMetrics metrics(fixed);
        if (metrics.horizontalAdvance(QStringLiteral("iiii")) != metrics.horizontalAdvance(QStringLiteral("WWWW"))) {
            // A desktop whose theme names no fixed-width font.
            fixed.setFamilies({QStringLiteral("monospace")});
            fixed.setStyleHint(QFont::TypeWriter);
        }
        return fixed;
    }
    QFont font(family);
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

// The family's style that draws a font's weight and slant: the font
// dialog opens on a font's style by its name, and a family whose regular
// face is called "Book" (or "Medium", ...) has no style called "Normal",
// where the dialog fell back to its first style, which may be "Bold". A
// family without a slanted face gets its upright style of the nearest
// weight: the grid draws that face slanted.
QString styleDrawing(const QString &family, const QFont &font)
{
    // Weights run from 1 to 1000: any weight is nearer than the other slant.
    constexpr int kOtherSlant = 1000;
    QString best;
    int bestDistance = std::numeric_limits<int>::max();
    for (const QString &style : QFontDatabase::styles(family)) {
        // Oblique slants as italic does (QFontDatabase::italic() tells
        // italic only).
        const QFont face = QFontDatabase::font(family, style, font.pointSize());
        const int distance =
            std::abs(face.weight() - font.weight()) + (face.italic() != font.italic() ? kOtherSlant : 0);
        if (distance < bestDistance) {
            best = style;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace

QFont GridFont::read(const ListSettings &settings)
{
    QFont font = gridFontNamed(settings.fontName);
    font.setPointSize(settings.fontSize > 0 ? settings.fontSize : ListSettings{}.fontSize);
    font.setBold(settings.fontBold);
    font.setItalic(settings.fontItalic);
    m_settingsName = settings.fontName;
    m_settingsFamily = QFontInfo(font).family();
    return font;
}

void GridFont::write(const QFont &font, ListSettings &settings) const
{
    settings.fontName = QFontInfo(font).family() == m_settingsFamily ? m_settingsName : font.family().toStdString();
    settings.fontSize = font.pointSize() > 0 ? font.pointSize() : ListSettings{}.fontSize;
    settings.fontBold = font.bold();
    settings.fontItalic = font.italic();
}

std::optional<QFont> GridFont::choose(const QFont &shownFont, QWidget *parent)
{
    // The dialog is opened on the font the grid really shows: a family the
    // system lacks or an alias ("monospace") is not in the dialog's list.
    QFont shown = shownFont;
    shown.setFamilies({QFontInfo(shown).family()});
    shown.setStyleName(styleDrawing(shown.families().constFirst(), shown));
    QFontDialog dialog(shown, parent);
    dialog.setOption(QFontDialog::DontUseNativeDialog);
    // Face, style and size only: the effects (the group of check boxes,
    // whatever its title in the user's language) are not offered. The
    // sample beside them takes no height of its own, so it keeps theirs.
    QGroupBox *effects = nullptr;
    QGroupBox *sample = nullptr;
    for (QGroupBox *box : dialog.findChildren<QGroupBox *>()) {
        if (box->findChild<QCheckBox *>())
            effects = box;
        else if (box->findChild<QLineEdit *>())
            sample = box;
    }
    if (effects) {
        if (sample)
            sample->setMinimumHeight(effects->sizeHint().height());
        effects->hide();
    }
    // What the dialog shows before the user changes anything: the face that
    // draws the grid's font, or the nearest one the family has.
    const QFont opened = dialog.currentFont();
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    QFont font = dialog.selectedFont();
    // OK without a change keeps the grid's font as it is, bold and italic
    // included: the style's own weight may differ a little from the one
    // asked for, and a family may have no face of the grid's slant.
    if (font.families() == opened.families() && font.styleName() == opened.styleName()
        && font.pointSize() == opened.pointSize())
        return std::nullopt;
    // The grid's font is what the settings keep: family, size, bold, italic.
    font.setStyleName(QString());
    font.setUnderline(false);
    font.setStrikeOut(false);
    return font;
}

void GridFont::apply(ResultGridView &grid, const QFont &font)
{
    grid.setFont(font);
    grid.verticalHeader()->setMinimumSectionSize(1);
    grid.verticalHeader()->setDefaultSectionSize(QFontMetrics(font).height() + 2);
}

} // namespace gravlin
