#pragma once

#include <optional>
#include <string>

#include <QFont>
#include <QString>

class QWidget;

namespace gravlin {

struct ListSettings;
class ResultGridView;

/// The result grid's font: made from what the settings file keeps of it,
/// written back there, and chosen by the user in the font dialog.
class GridFont {
public:
    /// The font the settings name, in their size, bold and italic. The name
    /// and the family it stands for here are kept for write().
    QFont read(const ListSettings &settings);
    /// Puts @p font into the settings: family, size, bold, italic. While the
    /// grid keeps the family the settings' name stood for, the name is
    /// written back as it was read.
    void write(const QFont &font, ListSettings &settings) const;

    /// The font dialog (face, style and size), opened on the font @p shown
    /// draws; the font chosen, or nothing when cancelled or when OK changed
    /// nothing.
    static std::optional<QFont> choose(const QFont &shown, QWidget *parent);

    /// Draws the grid in @p font, each row as tall as its text.
    static void apply(ResultGridView &grid, const QFont &font);

private:
    /// The font name read from the settings and the family it stands for
    /// here ("Terminal" stands for the system's fixed-width font): while the
    /// grid keeps that family, the name is written back as it was read.
    std::string m_settingsName;
    QString m_settingsFamily;
};

} // namespace gravlin
