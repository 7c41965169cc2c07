/*
 * Opens, reads, seeks, writes and closes streams through a slot table that holds a logical
 * position for each open FILE*. fp_Open builds the path, claims a slot and checks the header to
 * decide whether later reads take raw bytes or go through the block decoder. For a packed stream,
 * fp_Read turns the logical position into block numbers and copies from buffers that CachedBlock
 * fills and shares among the open streams. InitFileSystem has to run before packed data can be
 * read, because it allocates those buffers. The slot table, cache and path buffer are plain
 * globals without locking.
 */
#include "FileProcess.h"

#include <lzo/lzo1x.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "Canvas.h"
#include "io/ByteReader.h"

namespace {

// One open stream. The slot owns the offsets array, which ReleaseSlot frees; the fields that
// describe blocks stay zero for a plain file.
struct TStreamSlot {
    char name[256];
    uint32_t unpackedSize;
    int32_t packed;
    uint32_t PackSize;
    uint32_t blockCount;
    uint32_t* offsets;  // blockCount + 1 file offsets
    FILE* handle;
    // Logical position in the bytes the caller sees. For a packed stream this counts unpacked
    // bytes and is unrelated to where the FILE itself stands.
    uint32_t position;
    uint64_t fileSize;  // bytes of the file itself (packed streams)
};

// Tells which block the decode buffer of the same index holds; a null handle with block -1 marks
// it empty.
struct TCacheEntry {
    FILE* handle;
    int64_t block;
};

constexpr int CACHE_ENTRIES = 3;

// Slots in use are packed at the front, from 0 to s_usedSlots - 1, so a lookup can stop at the
// count.
TStreamSlot s_slots[STREAM_SLOTS];
int s_usedSlots = 0;
TCacheEntry s_cache[CACHE_ENTRIES] = {{nullptr, -1}, {nullptr, -1}, {nullptr, -1}};
uint8_t* lzo_buffer[CACHE_ENTRIES] = {nullptr, nullptr, nullptr};
// Scratch space for one compressed block, overwritten by each block read; CachedBlock refuses a
// longer block before reading into it.
uint8_t s_packedInput[LZO_BUFFER_SIZE];
int s_nextEntry = 0;  // rotates 0, 1, 2, 0, ... for the life of the library
uint64_t s_decodes = 0;

char s_mapDir[MAP_DIR_MAX + 1] = "";
char s_path[MAP_PATH_MAX + 1] = "";
// Length of the folder part of s_path, without one trailing slash. MakeMapPath writes from here on
// and leaves the folder in front untouched.
size_t s_appendAt = 0;
char s_fileNames[MAP_FILE_KEYS][MAP_NAME_MAX + 1];
// Keys the FileList.cfg read last gave a name (the table keeps older names).
bool s_namedByLastList[MAP_FILE_KEYS];
const char* const s_fileKeys[MAP_FILE_KEYS] = {"Map", "RoadName", "RoadNode", "RSpeedIdx", "Logo"};

bool LzoReady() {
    // LZO requires lzo_init before its other calls. The static local runs it once, at the first
    // decode, and remembers a failure as well.
    static const bool ready = lzo_init() == LZO_E_OK;
    return ready;
}

TStreamSlot* FindSlot(FILE* stream) {
    if (!stream) return nullptr;
    for (int i = 0; i < s_usedSlots; ++i)
        if (s_slots[i].handle == stream) return &s_slots[i];
    return nullptr;
}

// Cache entries are keyed by FILE*, and the C library may give a later fopen the same address. An
// entry left behind could then serve the old file's block for the new one.
void ForgetCachedBlocks(FILE* stream) {
    for (auto& entry : s_cache) {
        if (entry.handle == stream) {
            entry.handle = nullptr;
            entry.block = -1;
        }
    }
}

void ReleaseSlot(TStreamSlot* slot) {
    std::free(slot->offsets);
    const int index = int(slot - s_slots);
    const int last = s_usedSlots - 1;
    // The last slot moves into the gap to keep the table dense, so a TStreamSlot pointer held
    // across a release may refer to another stream. Clearing the old place leaves one owner of the
    // moved offsets array.
    if (index != last) s_slots[index] = s_slots[last];
    std::memset(&s_slots[last], 0, sizeof s_slots[last]);
    --s_usedSlots;
}

// Reads the container header of a freshly opened stream. Returns false when the file
// claims to be a container but its header cannot be trusted; plain files pass.
bool SniffContainer(TStreamSlot* slot, uint64_t fileSize) {
    if (fileSize <= PACK_SNIFF_SIZE) return true;
    uint8_t head[PACK_HEADER_SIZE];
    // The slot is not marked packed yet, so fp_Read delivers raw file bytes here. A stream that
    // can't be read, such as one opened for appending, passes as plain.
    if (fp_Read(head, PACK_SNIFF_SIZE, slot->handle) != PACK_SNIFF_SIZE) return true;
    uint32_t one = 0, zero = 1;
    ReadLE32(head, PACK_SNIFF_SIZE, 36, &one);
    ReadLE32(head, PACK_SNIFF_SIZE, 48, &zero);
    if (std::memcmp(head, "Zorb", 4) != 0 || one != 1 || zero != 0) return true;
    // From here on the file is a container: every field it needs must be present and sane.
    if (fp_Read(head + PACK_SNIFF_SIZE, PACK_HEADER_SIZE - PACK_SNIFF_SIZE, slot->handle) !=
        PACK_HEADER_SIZE - PACK_SNIFF_SIZE) {
        DebugPrint("fp_Open: '%s' packed header is short!\n", slot->name);
        return false;
    }
    uint32_t unpacked = 0, packSize = 0, blocks = 0;
    ReadLE32(head, sizeof head, 28, &unpacked);
    ReadLE32(head, sizeof head, 52, &packSize);
    ReadLE32(head, sizeof head, 56, &blocks);
    if (packSize == 0 || packSize > LZO_BUFFER_SIZE) {
        DebugPrint("fp_Open: '%s' block size %u not supported!\n", slot->name, packSize);
        return false;
    }
    // Computed in 64 bits so that a huge block count can't wrap. Three blocks need four offsets,
    // 16 bytes, so the file must have at least 60 + 16 = 76 bytes.
    const uint64_t tableBytes = (uint64_t(blocks) + 1) * 4;
    if (PACK_HEADER_SIZE + tableBytes > fileSize || uint64_t(blocks) * packSize < unpacked) {
        DebugPrint("fp_Open: '%s' block count %u does not fit the file!\n", slot->name, blocks);
        return false;
    }
    auto* offsets = static_cast<uint32_t*>(std::malloc(size_t(tableBytes)));
    if (!offsets) return false;
    auto* raw = reinterpret_cast<uint8_t*>(offsets);
    if (std::fread(raw, 1, size_t(tableBytes), slot->handle) != tableBytes) {
        std::free(offsets);
        return false;
    }
    // Converted in place: entry k is read before it is overwritten.
    for (uint64_t k = 0; k <= blocks; ++k) {
        uint32_t value = 0;
        ReadLE32(raw, size_t(tableBytes), size_t(4 * k), &value);
        offsets[k] = value;
    }
    // Ownership of the table passes to the slot only after every check has passed; the failure
    // paths above leave the slot plain and free what they allocated.
    slot->offsets = offsets;
    slot->packed = 1;
    slot->PackSize = packSize;
    slot->blockCount = blocks;
    slot->unpackedSize = unpacked;
    slot->fileSize = fileSize;
    return true;
}

// Makes block `b` of a packed stream available; its decoded bytes, or null.
const uint8_t* CachedBlock(TStreamSlot* slot, uint32_t b) {
    for (int i = 0; i < CACHE_ENTRIES; ++i)
        if (s_cache[i].handle == slot->handle && s_cache[i].block == int64_t(b)) return lzo_buffer[i];
    // A miss takes the next buffer in rotation, and hits don't change that order. A returned
    // pointer therefore holds its data only until the rotation comes back to its buffer, so
    // callers copy at once.
    const int entry = s_nextEntry;
    uint8_t* out = lzo_buffer[entry];
    if (!out || b >= slot->blockCount) return nullptr;
    // The extra last offset marks the end of the final block, so b + 1 is a valid index for each b
    // below blockCount.
    const uint32_t from = slot->offsets[b], to = slot->offsets[b + 1];
    // Rejects offsets that run backwards, exceed the input buffer or point past the end of the
    // file. Returning here, or on a failed read, leaves the cache entry valid because its buffer
    // hasn't been touched.
    if (to < from || to - from > LZO_BUFFER_SIZE || to > slot->fileSize) return nullptr;
    const uint32_t packedLength = to - from;
    if (std::fseek(slot->handle, long(from), SEEK_SET) != 0 ||
        std::fread(s_packedInput, 1, packedLength, slot->handle) != packedLength)
        return nullptr;
    // The block must decode to exactly its share of the unpacked size.
    const uint64_t start = uint64_t(b) * slot->PackSize;
    // Only the last block may be shorter. With 2500 unpacked bytes and a PackSize of 1000, block 2
    // starts at 2000 and must decode to 500 bytes.
    const uint32_t expected =
        uint32_t(slot->unpackedSize - start < slot->PackSize ? slot->unpackedSize - start : slot->PackSize);
    uint32_t decoded = 0;
    // Counted before the result is known, so failed attempts are included and cache hits are not.
    ++s_decodes;
    const int rc = DecompressBlock(s_packedInput, packedLength, out, LZO_BUFFER_SIZE, &decoded);
    if (rc != 0 || decoded > slot->PackSize || decoded != expected) {
        if (rc != 0 || decoded > slot->PackSize) AssertFail(__FILE__, __LINE__, "tmpPackSize <= PackSize");
        // The decoder may already have overwritten this buffer, so its former block must no longer
        // be found. The rotation doesn't advance, and the next miss uses the same buffer.
        s_cache[entry].handle = nullptr;
        s_cache[entry].block = -1;
        return nullptr;
    }
    s_cache[entry].handle = slot->handle;
    s_cache[entry].block = b;
    s_nextEntry = (entry + 1) % CACHE_ENTRIES;
    return out;
}

}  // namespace

// Splits the name at separators and compares whole parts: "a/../b" is refused, while "..a" passes
// because its part is three characters long. An empty name passes.
int IsMapFolderName(const char* name) {
    if (!name || name[0] == '/' || name[0] == '\\') return 0;
    // Either separator counts: map folders are made on systems that use both.
    for (const char* part = name; *part;) {
        size_t n = std::strcspn(part, "/\\");
        if (n == 2 && part[0] == '.' && part[1] == '.') return 0;
        part += n;
        if (*part) ++part;
    }
    return 1;
}

// A null or empty folder keeps the one set earlier. A path that is too long is refused before
// anything changes, so open streams survive that failure but not a successful call.
int InitFileSystem(const char* mapDir) {
    if (mapDir && *mapDir) {
        const size_t length = std::strlen(mapDir);
        if (length > MAP_DIR_MAX) {
            DebugPrint("InitFileSystem: map folder path of %zu characters refused (at most %d)\n", length, MAP_DIR_MAX);
            return 0;
        }
        std::memcpy(s_mapDir, mapDir, length + 1);
        std::memcpy(s_path, mapDir, length + 1);
        s_appendAt = length;
        // MakeMapPath supplies the separator itself. "/maps/" has length 6 and gives an append
        // position of 5, so "Logo" becomes "/maps/Logo".
        if (s_appendAt > 0 && s_path[s_appendAt - 1] == '/') --s_appendAt;
    }
    fp_CloseAll();
    for (auto& entry : s_cache) {
        entry.handle = nullptr;
        entry.block = -1;
    }
    for (int i = 0; i < CACHE_ENTRIES; ++i) {
        // Buffers from an earlier call are reused, so a repeated call doesn't leak them, and after
        // a failed malloc it retries just the missing ones.
        if (lzo_buffer[i]) continue;
        lzo_buffer[i] = static_cast<uint8_t*>(std::malloc(LZO_BUFFER_SIZE));
        if (!lzo_buffer[i]) {
            DebugPrint("lzo_buffer[%d] = malloc(%d) failed\n", i, LZO_BUFFER_SIZE);
            return 0;
        }
    }
    return 1;
}

void CloseFileSystem() {
    for (auto& buffer : lzo_buffer) {
        std::free(buffer);
        buffer = nullptr;
    }
    // Each fp_Close also clears the stream's cache entries, so none still describes a freed
    // buffer.
    fp_CloseAll();
}

const char* GetMapDir() { return s_mapDir; }

const char* MakeMapPath(const char* name) {
    if (!name) return nullptr;
    const bool rooted = name[0] == '/';
    // Length without the terminator, for which s_path has one extra byte. A name with a leading
    // slash brings its own separator.
    const size_t need = s_appendAt + (rooted ? 0 : 1) + std::strlen(name);
    if (need > MAP_PATH_MAX) return nullptr;
    char* p = s_path + s_appendAt;
    if (!rooted) *p++ = '/';
    std::memcpy(p, name, std::strlen(name) + 1);
    return s_path;
}

const char* GetMapFileName(int index) {
    if (index < 0 || index >= MAP_FILE_KEYS) return "";
    return s_fileNames[index];
}

int FileListNamed(int index) {
    if (index < 0 || index >= MAP_FILE_KEYS) return 0;
    return s_namedByLastList[index] && s_fileNames[index][0] ? 1 : 0;
}

// Parses key=value lines byte by byte. Names are stored as their lines are read, so a refused line
// ends the load but leaves those before it in place; a repeated key keeps its last value.
int LoadFileList() {
    for (bool& named : s_namedByLastList) named = false;
    FILE* file = fp_Open("FileList.cfg", "rb");
    if (!file) return 0;
    const int64_t size = fp_GetSize(file);
    if (size < 1) {
        fp_Close(&file);
        return 0;
    }
    char key[MAP_NAME_MAX + 1];
    char value[MAP_NAME_MAX + 1];
    size_t keyLength = 0, valueLength = 0;
    auto next = [&](uint8_t* byte) {
        if (fp_Read(byte, 1, file) != 1) return false;
        *byte ^= FILELIST_SCRAMBLE;
        return true;
    };
    while (fp_Tell(file) < size) {
        uint8_t byte;
        if (!next(&byte)) break;
        if (byte != '=') {
            // Characters beyond 127 are dropped, which leaves room for the terminator. Text after
            // the last '=' line that has no '=' of its own is ignored.
            if (keyLength < MAP_NAME_MAX) key[keyLength++] = char(byte);
            continue;
        }
        // The value runs to the line feed or the end of the file, so the last line needs no line
        // feed. A further '=' belongs to the value, and carriage returns are skipped.
        while (fp_Tell(file) < size) {
            if (!next(&byte) || byte == '\n') break;
            if (byte == '\r') continue;
            if (valueLength < MAP_NAME_MAX) value[valueLength++] = char(byte);
        }
        key[keyLength] = 0;
        value[valueLength] = 0;
        if (!IsMapFolderName(value)) {
            DebugPrint("LoadFileList: '%s' names a file outside the map folder!\n", value);
            fp_Close(&file);
            return 0;
        }
        for (int i = 0; i < MAP_FILE_KEYS; ++i)
            if (std::strcmp(key, s_fileKeys[i]) == 0) {
                std::memcpy(s_fileNames[i], value, valueLength + 1);
                s_namedByLastList[i] = true;
            }
        keyLength = valueLength = 0;
    }
    fp_Close(&file);
    return 1;
}

FILE* fp_Open(const char* name, const char* mode) {
    // An empty name would open the map folder itself.
    if (!name || !*name || !mode) {
        DebugPrint("fp_Open: no file name!\n");
        return nullptr;
    }
    const char* path = MakeMapPath(name);
    // The text-mode letter means nothing here; line ends are written as given.
    char cmode[8];
    size_t m = 0;
    // "rt" becomes "r"; at most seven letters are kept.
    for (const char* c = mode; *c && m + 1 < sizeof cmode; ++c)
        if (*c != 't') cmode[m++] = *c;
    cmode[m] = 0;
    FILE* file = path ? std::fopen(path, cmode) : nullptr;
    if (!file) {
        DebugPrint("fp_Open: open '%s'(%s) failed!\n", path ? path : name, mode);
        return nullptr;
    }
    if (s_usedSlots >= STREAM_SLOTS) {
        std::fclose(file);
        return nullptr;
    }
    // The slot must be registered before the size and header checks, since fp_GetSize and fp_Read
    // find the stream through the table.
    TStreamSlot* slot = &s_slots[s_usedSlots++];
    std::memset(slot, 0, sizeof *slot);
    std::snprintf(slot->name, sizeof slot->name, "%s", name);
    slot->handle = file;
    const int64_t size = fp_GetSize(file);
    if (size < 0 || !SniffContainer(slot, uint64_t(size))) {
        ReleaseSlot(slot);
        std::fclose(file);
        return nullptr;
    }
    // The header check has moved both the file and the logical position, so reading has to restart
    // at 0, which in a container is the first unpacked byte.
    fp_Seek(file, 0, SEEK_SET);
    return file;
}

int fp_Close(FILE** stream) {
    if (!stream || !*stream) return 0;
    // The handle is copied because the caller's variable is cleared before fclose, so it doesn't
    // keep a dangling pointer even when closing fails.
    FILE* file = *stream;
    if (TStreamSlot* slot = FindSlot(file)) ReleaseSlot(slot);
    ForgetCachedBlocks(file);
    *stream = nullptr;
    return std::fclose(file) == 0 ? 0 : -1;
}

void fp_CloseAll() {
    while (s_usedSlots > 0) {
        // Taking the last slot each time means no slot has to be moved, and each close lowers the
        // count that ends the loop.
        FILE* file = s_slots[s_usedSlots - 1].handle;
        fp_Close(&file);
    }
}

// Delivers the full length or fails with -1; there are no short reads. After a failure the logical
// position is unchanged, though the buffer may hold part of the data.
int fp_Read(void* buffer, int length, FILE* stream) {
    TStreamSlot* slot = FindSlot(stream);
    if (!buffer || length <= 0 || !slot) {
        DebugPrint("fp_Read: invalid params %p %x %p!\n", buffer, unsigned(length), static_cast<void*>(stream));
        return -1;
    }
    if (!slot->packed) {
        if (std::fread(buffer, 1, size_t(length), stream) != size_t(length)) {
            // The logical position stays, so the file goes back to it as well.
            std::fseek(stream, long(slot->position), SEEK_SET);
            DebugPrint("fp_Read: invalid reading!\n");
            return -1;
        }
        slot->position += uint32_t(length);
        return length;
    }
    // The sum is made in 64 bits so that a position near the 32-bit limit can't wrap past the
    // check.
    if (uint64_t(slot->position) + uint64_t(length) > slot->unpackedSize) {
        DebugPrint("fp_Read: invalid reading!\n");
        return -1;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    // With a PackSize of 1000, position 2500 and length 1200, reading starts in block 2 at offset
    // 500, takes 500 bytes there and then 700 from the start of block 3.
    uint32_t block = slot->position / slot->PackSize;
    uint32_t offset = slot->position % slot->PackSize;
    uint32_t wanted = uint32_t(length);
    while (wanted > 0) {
        const uint8_t* data = CachedBlock(slot, block);
        if (!data) {
            DebugPrint("fp_Read: invalid reading!\n");
            return -1;
        }
        const uint32_t take = slot->PackSize - offset < wanted ? slot->PackSize - offset : wanted;
        std::memcpy(out, data + offset, take);
        out += take;
        wanted -= take;
        offset = 0;
        ++block;
    }
    // Moved only once every block has been copied, so a block that fails midway leaves the
    // position where it was.
    slot->position += uint32_t(length);
    return length;
}

int fp_Write(const void* data, int length, FILE* stream) {
    TStreamSlot* slot = FindSlot(stream);
    // Packed streams are read-only here, and a length of zero counts as an error.
    if (!data || length <= 0 || !slot || slot->packed) {
        DebugPrint("fp_Write: invalid params!\n");
        return -1;
    }
    if (std::fwrite(data, 1, size_t(length), stream) != size_t(length)) {
        DebugPrint("fp_Write: invalid writing!\n");
        return -1;
    }
    slot->position += uint32_t(length);
    return length;
}

int fp_Printf(FILE* stream, const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return -1;
    // vsnprintf returns the untruncated length, which may exceed the buffer; strlen gives what is
    // really there. Empty text returns 0 early because fp_Write would refuse it.
    const size_t length = std::strlen(buffer);
    if (length == 0) return 0;
    return fp_Write(buffer, int(length), stream);
}

int fp_Seek(FILE* stream, int64_t offset, int origin) {
    TStreamSlot* slot = FindSlot(stream);
    if (!slot) return -1;
    // Brings the file back to the logical position first, so a target refused below leaves the two
    // in agreement.
    if (!slot->packed) std::fseek(stream, long(slot->position), SEEK_SET);
    int64_t target;
    switch (origin) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = int64_t(slot->position) + offset; break;
    case SEEK_END: target = fp_GetSize(stream) + offset; break;
    default: return -1;
    }
    if (slot->packed) {
        // The end itself is a valid target: 2500 is accepted for 2500 unpacked bytes, 2501 is not.
        // A plain file may be positioned beyond its end, up to the 32-bit limit.
        if (target < 0 || target > int64_t(slot->unpackedSize)) {
            DebugPrint("fp_Seek: out of range %lld in %u!\n", static_cast<long long>(target), slot->unpackedSize);
            return -1;
        }
    } else if (target < 0 || target > int64_t(UINT32_MAX) || std::fseek(stream, long(target), SEEK_SET) != 0) {
        DebugPrint("fp_Seek: failed!!\n");
        return -1;
    }
    slot->position = uint32_t(target);
    return 0;
}

int64_t fp_Tell(FILE* stream) {
    TStreamSlot* slot = FindSlot(stream);
    return slot ? int64_t(slot->position) : -1;
}

int64_t fp_GetSize(FILE* stream) {
    TStreamSlot* slot = FindSlot(stream);
    if (!slot) return -1;
    // Callers see the unpacked size, which matches the positions used by fp_Seek and fp_Tell.
    if (slot->packed) return slot->unpackedSize;
    const long here = std::ftell(stream);
    if (here < 0 || std::fseek(stream, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(stream);
    // Measuring moves the file to its end, so it is put back for the next read or write.
    std::fseek(stream, here, SEEK_SET);
    return end;
}

int DecompressBlock(const uint8_t* source, uint32_t sourceLength, uint8_t* destination, uint32_t capacity,
                    uint32_t* decoded) {
    if (!source || !destination || !decoded || !LzoReady()) return -1;
    // Goes in as the room available and comes back as the bytes produced. It is passed on after a
    // decoder error too, but the early return above leaves *decoded untouched.
    lzo_uint length = capacity;
    const int rc = lzo1x_decompress_safe(source, sourceLength, destination, &length, nullptr);
    *decoded = uint32_t(length);
    return rc == LZO_E_OK ? 0 : (rc == 0 ? -1 : rc);
}

uint64_t fp_GetDecodeCount() { return s_decodes; }
