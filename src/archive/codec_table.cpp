// codec_table.cpp - CodecId words and their display names

#include "archive/archive.h"

namespace {

struct CodecSlot {
    uint32_t code;
    const char *name;
};

// Slot 7 closes the table: code 0, no name.
constexpr CodecSlot kCodecTable[8] = {
    {datlib::kCodecStored, ""},
    {datlib::kCodecLzss, "LZSS"},
    {datlib::kCodecPkzip, "PKZip"},
    {datlib::kCodecAdpcm, "ADPCM"},
    {datlib::kCodecImaAdpcm, "IMA ADPCM"},
    {datlib::kCodecMp3, "MP3"},
    {datlib::kCodecQtpv, "QT-PV"},
    {0, nullptr},
};

} // namespace

extern "C" const char *codecNameFromId(uint32_t id) {
    for (const CodecSlot &slot : kCodecTable)
        if (slot.code == id) return slot.name;
    return "";
}

extern "C" const char *codecNameFromIndex(int32_t slot) {
    if (slot < 0 || slot > 7) return "";
    return kCodecTable[slot].name;
}
