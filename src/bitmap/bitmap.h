/*
 * bitmap.h - BMP file image to packed DIB (internal routines beside datLoadBitmap)
 */
#ifndef DATLIB_BITMAP_BITMAP_H
#define DATLIB_BITMAP_BITMAP_H

#ifndef DATLIB_INTERNAL
#error "internal header: not for library users"
#endif

extern "C" {

/*
 * bmpToDib() converts the BMP file image in the memory-manager block
 * 'fileImage' into a new packed DIB, choosing the 8-bit or the general path.
 * 'fileImage' is neither changed nor freed. Returns null when it is not a
 * BMP, has a header of another size, is shorter than its headers say, or
 * memory runs out.
 */
void *bmpToDib(const void *fileImage);

/* The general path: any bit depth, 40-byte and 12-byte (core) headers. */
void *bmpToDibGeneral(const void *fileImage);

/* The 8-bit path: 40-byte headers only; copies the block behind the file header. */
void *bmpToDib8Bit(const void *fileImage);

} // extern "C"

#endif
