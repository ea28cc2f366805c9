#pragma once

#include <string>

#include <QUrl>

namespace gravlin {

/// The file: URL of a path given as the file system's bytes. Every byte
/// outside the letters, digits, "-._~" and "/" is percent-encoded, so a
/// byte that is no UTF-8 keeps its value in the encoded URL (what the
/// desktop's opener is handed): the URL names exactly this file.
/// (QUrl::fromLocalFile with QFile::decodeName would put U+FFFD in its place.)
/// @param path  an absolute path; a folder may end in "/"
QUrl fileUrl(const std::string &path);

} // namespace gravlin
