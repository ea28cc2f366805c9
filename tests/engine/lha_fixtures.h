#pragma once

// Builds small LZH archives byte by byte for tests: stored (-lh0-) entries
// with level-0, -1 or -2 headers and any extended headers, so that odd and
// hostile archives can be made without an archiver. The CRC here is a plain
// bitwise one, independent of the library's table-driven CRC.

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace gravlin::test {

/// Incompressible test data, the same for the same seed.
inline std::string randomBytes(std::size_t n, uint32_t seed)
{
    std::mt19937 random(seed);
    std::string bytes(n, '\0');
    for (char &c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

/// Text of repeated words (Japanese among them): compressible test data.
inline std::string someText(std::size_t n, uint32_t seed)
{
    static const char *const words[] = {"archive ", "file ", "same ", "name ", "size ", "date ", "folder\n",
                                        "重複 ", "ファイル ", "削除\n", "0123 ", "lzh "};
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < n)
        text += words[random() % 12];
    text.resize(n);
    return text;
}

inline uint16_t plainCrc16(const std::string &bytes)
{
    uint16_t crc = 0;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

inline void appendLe(std::string &out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

/// One entry to build. The data is stored as it is unless method and packed
/// are set.
struct FixtureEntry {
    std::string name = {};          ///< name bytes (level 0: the whole path)
    std::string dir = {};           ///< directory bytes (ext 0x02, levels 1/2)
    std::string data = {};          ///< original bytes
    std::string method = "-lh0-";
    std::string packed = {};        ///< packed bytes when the method is not -lh0-
    bool usePacked = false;
    std::optional<uint16_t> crc = {};  ///< data CRC; computed when empty
    uint32_t time = 0x2A4D5A6B;     ///< DOS time (levels 0/1) or Unix time (level 2)
    uint8_t os = 'W';
    std::vector<std::string> extensions = {};  ///< extra ext headers: type byte + payload
    bool headerCrc = true;          ///< level 2: write ext 0x00
    std::size_t sizeShortBy = 0;    ///< level 2: the size field counts this many bytes too few
};

inline std::string packedOf(const FixtureEntry &e)
{
    return e.usePacked ? e.packed : e.data;
}

inline uint16_t crcOf(const FixtureEntry &e)
{
    return e.crc ? *e.crc : plainCrc16(e.data);
}

inline std::string level0Entry(const FixtureEntry &e)
{
    const std::string packed = packedOf(e);
    std::string h;
    h.push_back(0);
    h.push_back(0);
    h += e.method;
    appendLe(h, packed.size(), 4);
    appendLe(h, e.data.size(), 4);
    appendLe(h, e.time, 4);
    h.push_back(0x20);
    h.push_back(0);
    h.push_back(static_cast<char>(e.name.size()));
    h += e.name;
    appendLe(h, crcOf(e), 2);
    h[0] = static_cast<char>(h.size() - 2);
    unsigned sum = 0;
    for (std::size_t i = 2; i < h.size(); ++i)
        sum += static_cast<unsigned char>(h[i]);
    h[1] = static_cast<char>(sum & 0xFF);
    return h + packed;
}

inline std::string extension(uint8_t type, const std::string &payload)
{
    std::string ext;
    ext.push_back(static_cast<char>(type));
    ext += payload;
    return ext;
}

inline std::string level1Entry(const FixtureEntry &e)
{
    const std::string packed = packedOf(e);
    std::vector<std::string> exts = e.extensions;
    if (!e.dir.empty())
        exts.push_back(extension(0x02, e.dir));
    std::string extBytes;
    for (std::size_t i = 0; i < exts.size(); ++i) {
        extBytes += exts[i];
        appendLe(extBytes, i + 1 < exts.size() ? exts[i + 1].size() + 2 : 0, 2);
    }
    std::string h;
    h.push_back(0);
    h.push_back(0);
    h += e.method;
    appendLe(h, extBytes.size() + packed.size(), 4);
    appendLe(h, e.data.size(), 4);
    appendLe(h, e.time, 4);
    h.push_back(0x20);
    h.push_back(1);
    h.push_back(static_cast<char>(e.name.size()));
    h += e.name;
    appendLe(h, crcOf(e), 2);
    h.push_back(static_cast<char>(e.os));
    appendLe(h, exts.empty() ? 0 : exts[0].size() + 2, 2);
    h[0] = static_cast<char>(h.size() - 2);
    unsigned sum = 0;
    for (std::size_t i = 2; i < h.size(); ++i)
        sum += static_cast<unsigned char>(h[i]);
    h[1] = static_cast<char>(sum & 0xFF);
    return h + extBytes + packed;
}

inline std::string level2Entry(const FixtureEntry &e)
{
    const std::string packed = packedOf(e);
    std::vector<std::string> exts;
    if (e.headerCrc)
        exts.push_back(extension(0x00, std::string(2, '\0')));
    exts.push_back(extension(0x01, e.name));
    if (!e.dir.empty())
        exts.push_back(extension(0x02, e.dir));
    for (const std::string &x : e.extensions)
        exts.push_back(x);
    std::string h;
    h.push_back(0);
    h.push_back(0);
    h += e.method;
    appendLe(h, packed.size(), 4);
    appendLe(h, e.data.size(), 4);
    appendLe(h, e.time, 4);
    h.push_back(0x20);
    h.push_back(2);
    appendLe(h, crcOf(e), 2);
    h.push_back(static_cast<char>(e.os));
    appendLe(h, exts[0].size() + 2, 2);
    for (std::size_t i = 0; i < exts.size(); ++i) {
        h += exts[i];
        appendLe(h, i + 1 < exts.size() ? exts[i + 1].size() + 2 : 0, 2);
    }
    if ((h.size() & 0xFF) == 0)
        h.push_back(0);
    const std::size_t declared = h.size() - e.sizeShortBy;
    h[0] = static_cast<char>(declared & 0xFF);
    h[1] = static_cast<char>(declared >> 8);
    if (e.headerCrc) {
        const uint16_t crc = plainCrc16(h);
        h[27] = static_cast<char>(crc & 0xFF);
        h[28] = static_cast<char>(crc >> 8);
    }
    return h + packed;
}

/// Entries one after another, then the end byte.
inline std::string archiveOf(const std::vector<std::string> &entries)
{
    std::string bytes;
    for (const std::string &e : entries)
        bytes += e;
    bytes.push_back('\0');
    return bytes;
}

/// The stub of a DOS program as self-extracting archives begin with: the
/// "MZ" header with its zero bytes, the DOS message, zeros up to 256 bytes.
inline std::string programStub()
{
    std::string stub("MZ\x90\x00\x03\x00\x00\x00\x04\x00\x00\x00\xFF\xFF\x00\x00", 16);
    stub += "This program cannot be run in DOS mode.\r\r\n$";
    stub.resize(256, '\0');
    return stub;
}

/// The start of an Amiga program (a hunk file: HUNK_HEADER 00 00 03 F3, so
/// its first byte is 0x00) as Amiga self-extracting archives begin.
inline std::string amigaProgramStub()
{
    std::string stub("\x00\x00\x03\xF3\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00"
                     "\x00\x00\x00\x00\x00\x00\x00\x10\x00\x00\x03\xE9\x00\x00\x00\x10"
                     "\x4E\x75\x4E\x71",
                     36);
    stub += "LhA self-extracting archive";
    stub.resize(96, '\0');
    stub += std::string("\x00\x00\x03\xF2", 4);
    return stub;
}

/// A PMarc self-extractor's program: "-pms-" where a header's method would
/// be, and no header.
inline std::string pmarcProgramStub()
{
    std::string stub("\x1A\x00-pms-\xC3\x2A\x01", 10);
    stub += "PMarc self-extractor\r\n$";
    stub.resize(64, '\0');
    return stub;
}

/// Bytes a self-extractor may carry before its first header.
struct Stub {
    std::string what;
    std::string bytes;
    bool peersRead;   ///< lhasa and jlha find the header after it (no method string in it)
};

/// No stub, a short one, programs of DOS, the Amiga and PMarc, and one of
/// bytes that look like headers but are none: method strings, a level-0
/// header whose checksum fails and a level-2 header without its header CRC
/// (lhasa takes the first "-lh?-" it meets, so the peers do not read past
/// this one).
inline std::vector<Stub> selfExtractorStubs()
{
    std::string badSum = level0Entry({.name = "fake.txt", .data = "no entry"});
    badSum[1] = static_cast<char>(badSum[1] ^ 0x55);
    const std::string unchecked = level2Entry({.name = "unchecked.txt", .data = "no entry", .headerCrc = false});
    return {
        {"no stub", "", true},
        {"short stub", "MZ", true},
        {"program stub", programStub(), true},
        {"Amiga program stub", amigaProgramStub(), true},
        {"PMarc program stub", pmarcProgramStub(), true},
        {"stub of header-like bytes", "MZ LHa's SFX -lh5- -lhd- " + badSum + unchecked + "end of stub", false},
    };
}

} // namespace gravlin::test
