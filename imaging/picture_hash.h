#pragma once

#include <cstdint>
#include <memory>

#include <QImage>

#include "selection/similar_images.h"

namespace gravlin::imaging {

// The perceptual hash of a picture: its brightness reduced to 32 × 32
// (transparent parts over white), the discrete cosine transform of that, and
// of its 8 × 8 lowest frequencies one bit each, set where the coefficient is
// above their median. Scaling, re-encoding, a changed pixel and a small crop
// move few bits; a turn by 90° moves about half.

/// Side of the reduced picture, and of the block of low frequencies kept.
inline constexpr int kReducedSide = 32;
inline constexpr int kLowSide = 8;

/// The number of this hash (PictureHasher::method): the content cache keeps
/// it with each hash. It changes whenever the hash of a picture would.
inline constexpr uint32_t kDctHashMethod = 1;

/// Hashes a picture already decoded; a picture where no coefficient but the
/// mean stands out of the noise is flat. @return false when it is empty
bool hashImage(const QImage &image, PictureHash &out);

/// Decodes a picture from memory by its content (not its name), turned by its
/// EXIF orientation, and hashes it; its pixel size is the size shown.
/// Large pictures are decoded at a reduced size where the format allows.
bool hashPictureBytes(const uint8_t *data, std::size_t length, PictureHash &out);

/// The program's PictureHasher: the extensions of the formats Qt's image
/// plug-ins read here (JPEG, PNG, GIF, BMP, WebP, TIFF; no vector formats).
std::shared_ptr<const PictureHasher> qtPictureHasher();

} // namespace gravlin::imaging
