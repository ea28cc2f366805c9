/*
 * Decodes one entry by letting liblhasa pull packed bytes through a callback while the decoded
 * output is pushed to the caller's sink in blocks. The callback can only signal an end of data, so
 * a failed source read is remembered in the shared input state and told apart after the loop. The
 * CRC is compared last, so the sink has already received the data when a mismatch is reported.
 */
#include "archiver/lib/entry_decoder.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include <lha_decoder.h>


namespace gravlin::lha {

namespace {

struct DecoderDeleter {
    void operator()(LHADecoder *decoder) const { lha_decoder_free(decoder); }
};
using DecoderPtr = std::unique_ptr<LHADecoder, DecoderDeleter>;

// Feeds the decoder the entry's packed bytes and nothing beyond them.
struct PackedInput {
    ByteSource *source;
    uint64_t next;
    uint64_t left;
    bool failed = false;
};

// Returning 0 means end of input to the decoder. A failure is sticky: later calls also return 0
// without touching the source again.
size_t readPacked(void *buffer, size_t length, void *data)
{
    auto *input = static_cast<PackedInput *>(data);
    if (input->left == 0 || input->failed)
        return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(length, input->left));
    if (!input->source->read(input->next, buffer, n)) {
        input->failed = true;
        return 0;
    }
    input->next += n;
    input->left -= n;
    return n;
}

LHADecoderType *decoderFor(const EntryHeader &entry)
{
    // Directories get no decoder whatever their method; the length check keeps the copy and its
    // terminator within the six bytes.
    if (entry.method.size() != 5 || entry.isDirectory())
        return nullptr;
    char name[6];
    entry.method.copy(name, 5);
    name[5] = '\0';
    return lha_decoder_for_name(name);
}

} // namespace

bool canDecode(const EntryHeader &entry)
{
    return decoderFor(entry) != nullptr;
}

Status decodeEntry(ByteSource &source, const EntryHeader &entry, const DataSink &sink)
{
    LHADecoderType *type = decoderFor(entry);
    if (!type)
        return Status::failure(Code::Unsupported, "unsupported compression method " + entry.method);
    if (!source.contains(entry.dataOffset, entry.packedSize))
        return Status::failure(Code::Damaged, "damaged archive: entry data cut off");
    if (entry.originalSize > SIZE_MAX)
        return Status::failure(Code::TooLarge, "entry too large");

    // The decoder keeps a pointer to input, which is declared first so that it is destroyed after
    // the decoder.
    PackedInput input{&source, entry.dataOffset, entry.packedSize};
    DecoderPtr decoder(lha_decoder_new(type, readPacked, &input, static_cast<size_t>(entry.originalSize)));
    if (!decoder)
        return Status::failure(Code::NoMemory, "out of memory");

    std::vector<uint8_t> buffer(64 * 1024);
    uint64_t done = 0;
    // Every call either yields bytes or ends the loop, and the total is
    // bounded by the declared size.
    while (done < entry.originalSize) {
        // The last request is cut to what remains: with full reads, 150000 bytes arrive as 65536,
        // 65536 and 18928.
        const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(buffer.size(), entry.originalSize - done));
        const std::size_t got = lha_decoder_read(decoder.get(), buffer.data(), want);
        if (got == 0)
            break;
        if (!sink(buffer.data(), got))
            return Status::failure(Code::WriteFailed, "write failed");
        done += got;
    }
    // Checked before the size, since a failed read also ends the output early and would otherwise
    // be reported as damage.
    if (input.failed)
        return Status::failure(Code::CannotOpen, "the archive cannot be read");
    if (done < entry.originalSize)
        return Status::failure(Code::Damaged, "damaged archive: the packed data ends early");
    // liblhasa keeps the CRC of what it decoded as it goes.
    if (lha_decoder_get_crc(decoder.get()) != entry.crc)
        return Status::failure(Code::CrcError, "CRC error");
    return Status::success();
}

} // namespace gravlin::lha
