/*
 * bitmap.h - BMP file image to packed DIB (the conversion behind datLoadBitmap)
 */
#ifndef DATLIB_CODECS_BITMAP_H
#define DATLIB_CODECS_BITMAP_H

#ifndef DATLIB_INTERNAL
#error "internal header: not for library users"
#endif

#include <cstdint>
#include <span>

namespace datlib {

/* Which conversion to run: the one bmpToDib() chooses by header, or one path alone. */
enum class DibPath { Any, General, EightBit };

/*
 * bmpDibSizeOf() is the size of the packed DIB that 'path' makes of the BMP
 * file image 'image', or 0 when it refuses the image. Any: a 40-byte header
 * with a bit count of 8 takes the 8-bit path, everything else (core headers
 * of every depth included) the general one. An image is refused when it is
 * not a BMP, has a header of another size, is shorter than its headers say,
 * or would give a DIB that holds less than its own header implies (header,
 * colour table, and whole rows of bits or biSizeImage bytes when compressed).
 *
 * General: any bit depth, 40-byte and 12-byte (core) headers. The DIB holds
 * the header, the colour table (12 mask bytes at 16 and 32 bits, none at 24)
 * and the bits from bfOffBits to bfSize. Refuses a core header whose colours
 * do not fit the 16-bit table size (bit counts 14 and 15).
 *
 * EightBit: 40-byte headers only; the DIB is the whole image behind the file
 * header. Refuses an image shorter than the two headers (54 bytes).
 */
uint32_t bmpDibSizeOf(std::span<const uint8_t> image, DibPath path);

/*
 * bmpWriteDib() writes that DIB into 'dib', which must be exactly
 * bmpDibSizeOf() bytes. False, with nothing written, when the image is
 * refused or 'dib' has another size. 'image' is only read.
 */
bool bmpWriteDib(std::span<const uint8_t> image, DibPath path, std::span<uint8_t> dib);

} // namespace datlib

#endif
