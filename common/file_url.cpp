/*
 * Builds a file: URL straight from path bytes, never decoding them to text.
 */
#include "common/file_url.h"

#include <QByteArray>

namespace gravlin {

QUrl fileUrl(const std::string &path)
{
    const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
    return QUrl::fromEncoded(QByteArrayLiteral("file://") + bytes.toPercentEncoding("/"), QUrl::StrictMode);
}

} // namespace gravlin
