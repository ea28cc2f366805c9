/*
 * Turns a picture, decoded or still as file bytes, into 64 bits that can be compared with those of
 * another. Bytes are decoded first and then take the same path as a decoded picture: shrink,
 * brightness, cosine sums along the rows, then down the columns, one bit per sum. A failure
 * returns false before anything is written to the result. The hasher object adds a filter by name;
 * its extension list is filled when it is made and only read afterwards.
 */
#include "imaging/picture_hash.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

namespace gravlin::imaging {

namespace {

// A side beyond this is decoded at a reduced size (JPEG decodes it so at
// a fraction of the cost); the hash needs only 32 pixels of it.
constexpr int kDecodedSide = 256;
// Below this the largest low frequency is noise of the encoding: the
// picture is taken as flat. A pattern of amplitude a grey levels gives about
// 256 a here.
constexpr double kFlatBelow = 64.0;

// cos((2x + 1) u π / 64) for the kLowSide lowest frequencies u.
const std::array<std::array<double, kReducedSide>, kLowSide> &cosines()
{
    // Built at the first call and shared from then on; the initialiser of a local static runs once
    // even when several threads meet here.
    static const auto table = [] {
        std::array<std::array<double, kReducedSide>, kLowSide> t{};
        for (int u = 0; u < kLowSide; ++u)
            for (int x = 0; x < kReducedSide; ++x)
                t[u][x] = std::cos((2 * x + 1) * u * std::numbers::pi / (2 * kReducedSide));
        return t;
    }();
    return table;
}

} // namespace

bool hashImage(const QImage &image, PictureHash &out)
{
    if (image.isNull())
        return false;
    const QImage reduced = image.scaled(kReducedSide, kReducedSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                               .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (reduced.isNull())
        return false;
    // Brightness (Rec. 601), what is transparent over white.
    std::array<std::array<double, kReducedSide>, kReducedSide> grey{};
    for (int y = 0; y < kReducedSide; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(reduced.constScanLine(y));
        for (int x = 0; x < kReducedSide; ++x) {
            const QRgb p = line[x];
            const int white = 255 - qAlpha(p);
            // The channels are premultiplied, so adding the missing alpha lays them over white:
            // black at alpha 128 gives 0 + 127 = 127. Straight alpha would need a multiplication
            // first.
            grey[y][x] = 0.299 * (qRed(p) + white) + 0.587 * (qGreen(p) + white) + 0.114 * (qBlue(p) + white);
        }
    }
    const auto &c = cosines();
    std::array<std::array<double, kLowSide>, kReducedSide> rows{};
    // Rows first, then columns: 8192 + 2048 products instead of 65536 for the 64 sums taken
    // directly. The sums are not normalised, and kFlatBelow is measured on that same scale.
    for (int y = 0; y < kReducedSide; ++y)
        for (int u = 0; u < kLowSide; ++u) {
            double sum = 0;
            for (int x = 0; x < kReducedSide; ++x)
                sum += grey[y][x] * c[u][x];
            rows[y][u] = sum;
        }
    std::array<double, kLowSide * kLowSide> low{};
    for (int v = 0; v < kLowSide; ++v)
        for (int u = 0; u < kLowSide; ++u) {
            double sum = 0;
            for (int y = 0; y < kReducedSide; ++y)
                sum += rows[y][u] * c[v][y];
            low[v * kLowSide + u] = sum;
        }
    double strongest = 0;
    // Starts at 1 because entry 0 is the sum of all brightness, about 255 * 1024 = 261120 for a
    // white picture, and would hide that it is flat.
    for (std::size_t k = 1; k < low.size(); ++k)
        strongest = std::max(strongest, std::abs(low[k]));
    out.flat = strongest < kFlatBelow;
    std::array<double, kLowSide * kLowSide> sorted = low;
    // nth_element reorders its input, hence the copy: bit k must stay with frequency k. Entry 32
    // of 64 is the upper median, so the strict comparison below sets at most 31 bits. A flat
    // picture gets bits too; only the flag tells them apart.
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double median = sorted[sorted.size() / 2];
    uint64_t bits = 0;
    for (std::size_t k = 0; k < low.size(); ++k) {
        if (low[k] > median)
            bits |= uint64_t{1} << k;
    }
    out.bits = bits;
    out.width = image.width();
    out.height = image.height();
    return true;
}

bool hashPictureBytes(const uint8_t *data, std::size_t length, PictureHash &out)
{
    // Wraps the caller's memory without copying it, so the data must stay valid until the reader
    // has finished.
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(length));
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty())
        return false;
    // 4000 × 3000 is decoded as 256 × 192. A strip of 10000 × 20 would come out 256 × 0, which
    // expandedTo lifts to 256 × 1.
    if (std::max(stored.width(), stored.height()) > kDecodedSide && reader.supportsOption(QImageIOHandler::ScaledSize))
        reader.setScaledSize(stored.scaled(kDecodedSide, kDecodedSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    const QImage image = reader.read();
    if (image.isNull())
        return false;
    if (!hashImage(image, out))
        return false;
    // The size shown: the stored one, turned where the orientation turns it.
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    // Replaces the size hashImage took from the picture as decoded, which may be reduced. The flag
    // is also part of the 270° turn: a stored 4000 × 3000 turned either way is reported as 3000 ×
    // 4000.
    out.width = turned ? stored.height() : stored.width();
    out.height = turned ? stored.width() : stored.height();
    return true;
}

namespace {

class QtPictureHasher final : public PictureHasher {
public:
    QtPictureHasher()
    {
        // Each extension with the format whose plug-in reads it.
        static const std::pair<const char *, const char *> kExtensions[] = {
            {"jpg", "jpeg"}, {"jpeg", "jpeg"}, {"jpe", "jpeg"}, {"jfif", "jpeg"}, {"png", "png"},
            {"gif", "gif"},  {"bmp", "bmp"},   {"webp", "webp"}, {"tif", "tiff"}, {"tiff", "tiff"},
        };
        const QList<QByteArray> formats = QImageReader::supportedImageFormats();
        for (const auto &[extension, format] : kExtensions) {
            // An extension whose format has no plug-in here is left out, so such files are not
            // taken for pictures at all.
            if (formats.contains(QByteArray(format)))
                m_extensions.emplace_back(extension);
        }
    }

    bool isPictureName(std::string_view name) const override
    {
        const std::size_t dot = name.rfind('.');
        // No dot, or nothing after the last one, means no extension; "a.b.JPG" is looked up as
        // "jpg".
        if (dot == std::string_view::npos || dot + 1 >= name.size())
            return false;
        std::string extension(name.substr(dot + 1));
        for (char &ch : extension) {
            if (ch >= 'A' && ch <= 'Z')
                ch = static_cast<char>(ch - 'A' + 'a');
        }
        return std::find(m_extensions.begin(), m_extensions.end(), extension) != m_extensions.end();
    }

    uint32_t method() const override { return kDctHashMethod; }

    bool hash(const uint8_t *data, std::size_t length, PictureHash &out) const override
    {
        return hashPictureBytes(data, length, out);
    }

private:
    std::vector<std::string> m_extensions;
};

} // namespace

std::shared_ptr<const PictureHasher> qtPictureHasher()
{
    return std::make_shared<QtPictureHasher>();
}

} // namespace gravlin::imaging
