/*
 * item_kind.h - what an item holds, as datx info describes it
 */
#ifndef DATX_ITEM_KIND_H
#define DATX_ITEM_KIND_H

#include "datlib/archive.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace datx {

/* The name of a BMP header, with its size and whether the bitmap loader refuses it. */
std::string bmpHeaderKind(const datlib::BmpInfo &bmp);

/* True when the bytes read as text (printable, tabs, line ends, any byte above 0x7F). */
bool looksLikeText(std::span<const uint8_t> bytes);

} // namespace datx

#endif
