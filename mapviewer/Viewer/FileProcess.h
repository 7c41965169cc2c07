// File layer of the map viewer: names resolved against the map folder, a table of
// open streams with their own positions, and transparent reading of packed
// containers (blocks of LZO1X decoded through a small cache). Single-threaded.
#pragma once

#include <cstdint>
#include <cstdio>

enum {
    STREAM_SLOTS = 50,
    MAP_DIR_MAX = 127,   // characters of the map folder
    MAP_PATH_MAX = 255,  // characters of a resolved path
    LZO_BUFFER_SIZE = 0xC000,
    PACK_HEADER_SIZE = 60,  // fixed part of a packed container before its offset table
    PACK_SNIFF_SIZE = 52,   // a packed container is longer than this
    MAP_FILE_KEYS = 5,
    MAP_NAME_MAX = 127,
};

// Indices of the names listed by FileList.cfg.
enum { MAPFILE_MAP = 0, MAPFILE_ROADNAME = 1, MAPFILE_ROADNODE = 2, MAPFILE_RSPEEDIDX = 3, MAPFILE_LOGO = 4 };

// Every byte of FileList.cfg is stored XOR this value; map folders made for this
// viewer use the same byte.
constexpr uint8_t FILELIST_SCRAMBLE = 0x5A;

int InitFileSystem(const char* mapDir);
void CloseFileSystem();
const char* GetMapDir();
// The full path of a map-folder name, valid until the next call; null when the
// result would not fit.
const char* MakeMapPath(const char* name);
// 1 for a name that stays inside the map folder: relative, no ".." part.
int IsMapFolderName(const char* name);
// Reads FileList.cfg; 0 when it is missing or names a file outside the folder.
int LoadFileList();
const char* GetMapFileName(int index);
// 1 when the FileList.cfg read last gave the key at index a name that is not empty: a file read
// without naming the map (random bytes, a packed list cut short) keeps LoadFileList's 1.
int FileListNamed(int index);

FILE* fp_Open(const char* name, const char* mode);
// Closes the stream and sets the variable to null; -1 when the close itself failed
// (buffered data not written), else 0.
int fp_Close(FILE** stream);
void fp_CloseAll();
int fp_Read(void* buffer, int length, FILE* stream);
int fp_Write(const void* data, int length, FILE* stream);
// Writes the formatted text (at most 511 bytes); its length, or -1 when the write failed.
int fp_Printf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
int fp_Seek(FILE* stream, int64_t offset, int origin);
int64_t fp_Tell(FILE* stream);
int64_t fp_GetSize(FILE* stream);

// Decodes one LZO1X block into at most `capacity` bytes; 0 when it decoded cleanly,
// with the decoded length in *decoded.
int DecompressBlock(const uint8_t* source, uint32_t sourceLength, uint8_t* destination, uint32_t capacity,
                    uint32_t* decoded);

// Number of packed blocks decoded since the library was loaded (a developer's aid
// for watching the block cache).
uint64_t fp_GetDecodeCount();
