#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <QObject>
#include <QStringList>

#include "results/settings_file.h"

namespace gravlin {

class FileListModel;
class ResultGridView;

/// The widths of the result grid's columns: those the settings give (a
/// fitting one measured in the grid's font), the name column fitted to the
/// widest of the names shown until the user sets a width, the content
/// column's width kept while the column is away, and the rest of the grid's
/// width for the path column, also as the grid is resized and as the user
/// lets go of a column border.
class GridColumns : public QObject {
    Q_OBJECT

public:
    /// The names measured for the name column are this many of the widest
    /// by character count (longestNames).
    static constexpr std::size_t kNamesMeasured = 32;

    GridColumns(ResultGridView &grid, const FileListModel &model);

    bool eventFilter(QObject *watched, QEvent *event) override;

    /// Gives the columns the widths of the settings. Called once the grid
    /// has its font, as the fitting widths are measured in it.
    void read(const ListSettings &settings);
    /// Puts the widths into the settings; a name column that still fits its
    /// names is fitted again next time.
    void write(ListSettings &settings) const;

    /// Whether the name column fits its names: they are to be measured
    /// while the list is filled.
    bool fitsNames() const { return m_nameFits; }
    /// The widest names of the list shown (longestNames); the name column is
    /// fitted to them from now on.
    void namesMeasured(const std::vector<std::string> &widest);

    /// Before the model shows the list anew: the content column's width is
    /// kept while the column is away.
    void keepContentWidth();
    /// Gives the content column, when the model shows it, its width (the
    /// fitting one when it first shows).
    void showContentColumn();

    /// Fits the name column while its width is not the user's, and gives the
    /// path column the rest of the grid's width (less the content column's,
    /// when it shows).
    void spread();

private:
    /// Fits the name column to the widest of m_widestNames, within its
    /// share of the grid, while the width is not the user's: none in the
    /// settings file, and not changed since it was last fitted.
    void fitNameColumn();
    /// Whether the name column's width is still the fitted one.
    bool nameColumnFits() const;

    ResultGridView &m_grid;
    const FileListModel &m_model;
    /// The content column's width while it is not shown (kFittingWidth:
    /// measured when it first shows).
    int m_contentWidth = kFittingWidth;
    /// Whether the name column fits its names (no width of the user's), the
    /// width it was last given, and the names it is measured by.
    bool m_nameFits = false;
    int m_fittedNameWidth = 0;
    QStringList m_widestNames;
};

} // namespace gravlin
