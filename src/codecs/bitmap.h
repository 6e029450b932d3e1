/*
 * bitmap.h - BMP file image to packed DIB (the conversion behind datLoadBitmap)
 */
#ifndef DATLIB_CODECS_BITMAP_H
#define DATLIB_CODECS_BITMAP_H

#ifndef DATLIB_INTERNAL
#error "internal header: not for library users"
#endif

#include <cstdint>

namespace datlib {

/*
 * bmpToDib() converts the BMP file image in the memory-manager block
 * 'fileImage' into a new packed DIB: a 40-byte header with a bit count of 8
 * takes the 8-bit path, everything else (core headers of every depth
 * included) the general one. 'fileImage' is neither changed nor freed; its
 * size comes from memSize_rel. Returns null when it is not a BMP, has a
 * header of another size, is shorter than its headers say, would give a DIB
 * that holds less than its own header implies (header, colour table, and
 * whole rows of bits or biSizeImage bytes when compressed), or memory runs
 * out.
 */
void *bmpToDib(const void *fileImage);

/*
 * bmpDibSize() is the size of the DIB that bmpToDib() makes of 'fileImage',
 * or 0 when it refuses the image, found without taking a block: so a null
 * from bmpToDib() can be told apart as a refusal or a failed allocation.
 */
uint32_t bmpDibSize(const void *fileImage);

/*
 * The general path: any bit depth, 40-byte and 12-byte (core) headers. The
 * DIB holds the header, the colour table (12 mask bytes at 16 and 32 bits,
 * none at 24) and the bits from bfOffBits to bfSize. Refuses a core header
 * whose colours do not fit the 16-bit table size (bit counts 14 and 15).
 */
void *bmpToDibGeneral(const void *fileImage);

/*
 * The 8-bit path: 40-byte headers only; copies the whole block behind the
 * file header. Null for a block shorter than the two headers (54 bytes).
 */
void *bmpToDib8Bit(const void *fileImage);

} // namespace datlib

#endif
