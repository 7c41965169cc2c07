/*
 * Builds sound containers, fonts and text files and damages a fresh copy for each case. The
 * containers and fonts start from the real encoders and are then patched at known offsets, while
 * the text kinds are written out directly. MalformedCorpus joins the four lists. A case is
 * identified by kind and defect together, since "empty" and "binary-noise" occur in two kinds.
 */
#include "MalformedCorpus.h"

#include "BitmapFont.h"
#include "ColorIni.h"
#include "FileList.h"

namespace mapfolder {

Bytes CorpusContent() {
    // Three full blocks and a tail of 1000 bytes, 13288 in all, so the last block is a short one.
    Bytes content(kCorpusBlockSize * 3 + 1000);
    uint32_t v = 12345;
    for (size_t i = 0; i < content.size(); ++i) {
        v = v * 1103515245u + 12345u;
        // Every seventh byte comes from the generator and the rest form runs of 64 steps, so the
        // data is neither constant nor pure noise. The fixed seed makes it the same on every run.
        content[i] = uint8_t(i % 7 == 0 ? v >> 16 : i / 64);
    }
    return content;
}

namespace {

std::vector<CorpusFile> Containers() {
    const Bytes good = PackContainer(CorpusContent(), kCorpusBlockSize);
    const size_t table = kPackOffsetsAt;
    const uint32_t blocks = GetU32(good, kPackBlockCountAt);
    std::vector<CorpusFile> out;
    auto add = [&](const std::string& defect, Bytes bytes) {
        out.push_back({CorpusKind::Container, defect, std::move(bytes)});
    };
    auto patched = [&](size_t at, uint32_t value) {
        Bytes b = good;
        PutU32(b, at, value);
        return b;
    };
    add("header-cut-before-block-count", Bytes(good.begin(), good.begin() + 56));
    // At four bytes an entry, this many offsets take 2^32 bytes, which wraps to 0 in 32-bit
    // arithmetic.
    add("block-count-beyond-file", patched(kPackBlockCountAt, 0x40000000));
    add("block-count-below-size", patched(kPackBlockCountAt, blocks - 1));
    add("block-size-zero", patched(kPackBlockSizeAt, 0));
    add("block-size-above-buffer", patched(kPackBlockSizeAt, 0x10000));
    // Entry 1 is both the end of block 0 and the start of block 1; here it lies one byte before
    // block 0 starts.
    add("offsets-reversed", patched(table + 4, GetU32(good, table) - 1));
    // The table has one entry more than there are blocks, and this last one marks the end of the
    // final block.
    add("offset-beyond-file", patched(table + 4 * blocks, uint32_t(good.size() + 100)));
    {
        Bytes b = good;
        // The file grows by more than the block does, so the false length of 0xC001 still lies
        // inside the file and only the length is wrong.
        b.resize(b.size() + 0xC100, 0);
        PutU32(b, table + 4 * blocks, GetU32(b, table + 4 * (blocks - 1)) + 0xC001);
        add("block-longer-than-buffer", b);
    }
    {
        Bytes b = good;
        const uint32_t from = GetU32(b, table + 4), to = GetU32(b, table + 8);
        // The offsets stay as they were, so the damage shows only when block 1 is decoded.
        for (uint32_t i = from; i < to; ++i) b[i] ^= 0xA5;
        add("block-bytes-garbled", b);
    }
    {
        // Block 1 replaced by one that decodes to fewer bytes than a block holds.
        const Bytes content = CorpusContent();
        // Keeps the header and the whole offset table, then packs the blocks again behind them and
        // rewrites each entry.
        Bytes b(good.begin(), good.begin() + table + 4 * (blocks + 1));
        for (uint32_t k = 0; k < blocks; ++k) {
            PutU32(b, table + 4 * k, uint32_t(b.size()));
            const size_t start = size_t(k) * kCorpusBlockSize;
            size_t size = std::min<size_t>(kCorpusBlockSize, content.size() - start);
            // Block 1 is packed from 2048 bytes instead of 4096, while the header still describes
            // full blocks.
            if (k == 1) size /= 2;
            const Bytes packed = CompressBlock(content.data() + start, size);
            b.insert(b.end(), packed.begin(), packed.end());
        }
        PutU32(b, table + 4 * blocks, uint32_t(b.size()));
        add("block-decodes-short", b);
    }
    {
        // Block 0 decodes to twice the block size.
        Bytes twice(kCorpusBlockSize * 2, 0x33);
        const Bytes packed = CompressBlock(twice.data(), twice.size());
        Bytes b(good.begin(), good.begin() + table + 4 * (blocks + 1));
        PutU32(b, table, uint32_t(b.size()));
        b.insert(b.end(), packed.begin(), packed.end());
        // The new block 0 may be shorter than the old one. The unsigned difference then wraps, and
        // adding it still moves the later offsets back: 100 bytes shorter gives 2^32 - 100.
        const uint32_t shift = uint32_t(b.size()) - GetU32(good, table + 4);
        for (uint32_t k = 1; k <= blocks; ++k) PutU32(b, table + 4 * k, GetU32(good, table + 4 * k) + shift);
        b.insert(b.end(), good.begin() + GetU32(good, table + 4), good.end());
        add("block-decodes-long", b);
    }
    add("file-cut-in-last-block", Bytes(good.begin(), good.end() - 10));
    return out;
}

std::vector<CorpusFile> Fonts() {
    FontSpec spec;
    spec.cellWidth = 4;
    spec.height = 3;
    spec.tables = true;
    spec.glyphs = {GlyphFromRows({"##..", "#..#", "####"}), GlyphFromRows({"#.#", "###", "#.#"})};
    // This file is 22 bytes: 8 of header, 2 widths, 8 of offsets and 2 for each glyph. The patches
    // below rely on that layout.
    const Bytes good = EncodeFont(spec);
    spec.tables = false;
    const Bytes plain = EncodeFont(spec);
    std::vector<CorpusFile> out;
    auto add = [&](const std::string& defect, Bytes bytes) {
        out.push_back({CorpusKind::Font, defect, std::move(bytes)});
    };
    {
        Bytes b = good;
        b[3] = 2;
        add("two-bits-per-pixel", b);
    }
    {
        Bytes b = good;
        PutU16(b, 0, 0);
        add("no-glyphs", b);
    }
    add("header-only", Bytes(good.begin(), good.begin() + 8));
    add("shorter-than-header", Bytes(good.begin(), good.begin() + 5));
    {
        Bytes b = good;
        // Tables for 400 glyphs would need 2000 bytes.
        PutU16(b, 0, 400);
        add("tables-past-data", b);
    }
    {
        Bytes b = good;
        // Skips the header, both widths and the first offset to reach the offset of glyph 1.
        PutU32(b, 8 + 2 + 4, 5000);
        add("offset-past-data", b);
    }
    {
        Bytes b = good;
        // Glyph 0 now claims 255 x 3 pixels, which is 96 bytes where 4 are left.
        b[8] = 255;
        add("width-beyond-glyph-image", b);
    }
    // Uses the font without tables, where glyph positions follow from the cell size alone, so the
    // last glyph lacks its second byte.
    add("glyphs-cut-short", Bytes(plain.begin(), plain.end() - 1));
    return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::vector<CorpusFile> FileLists() {
    std::vector<CorpusFile> out;
    auto add = [&](const std::string& defect, Bytes bytes) {
        out.push_back({CorpusKind::FileList, defect, std::move(bytes)});
    };
    add("empty", {});
    add("no-equals-sign", Scramble(Text("Map Map.dat\r\nRoadName RoadName.dat\r\n")));
    add("key-too-long", Scramble(Text(std::string(300, 'K') + "Map=Map.dat\r\n")));
    // A reader that descrambles this turns readable text into garbage.
    add("not-scrambled", Text("Map=Map.dat\r\nLogo=Logo.img\r\n"));
    {
        Bytes noise(777);
        // The factor 37 is odd, so each run of 256 bytes holds every byte value once, zero and
        // line ends included.
        for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 37 + 11);
        add("binary-noise", noise);
    }
    add("equals-at-end", Scramble(Text("Map=")));
    return out;
}

std::vector<CorpusFile> ColorInis() {
    std::vector<CorpusFile> out;
    auto add = [&](const std::string& defect, std::string text) {
        out.push_back({CorpusKind::ColorIni, defect, Text(text)});
    };
    add("empty", "");
    add("number-overflows", "FreeWay=99999999999999999999999999,7,8\r\r\n");
    add("name-too-long", std::string(400, 'N') + "=1,2,3\r\r\n");
    add("many-commas", "Water=1,2,3,4,5,6,,,,\r\r\n");
    add("equals-without-value", "Shape=");
    // The length is given because the text starts with a zero byte, at which a plain literal would
    // end.
    add("binary-noise", std::string("\0\xff=\x80,\x01\n\0=\xfe", 10));
    return out;
}

}  // namespace

std::vector<CorpusFile> MalformedCorpus() {
    std::vector<CorpusFile> all = Containers();
    for (auto part : {Fonts(), FileLists(), ColorInis()}) all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace mapfolder
