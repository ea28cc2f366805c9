#pragma once

class QFileDialog;
class QWidget;

namespace gravlin {

/// A file dialog of the program's own (not the desktop's), whose list never
/// opens the files it shows: the stock one reads the start of every file to
/// pick its icon, which blocks for ever on a named pipe or a file of /proc.
QFileDialog *newFileDialog(QWidget *parent);
/// The same dialog asking for a folder, and showing folders only.
QFileDialog *newFolderDialog(QWidget *parent);

} // namespace gravlin
