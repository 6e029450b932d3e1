/*
 * serve_assets.h - the page that datx serve hands out, built into the binary
 */
#ifndef DATX_SERVE_ASSETS_H
#define DATX_SERVE_ASSETS_H

#include <string_view>
#include <vector>

namespace datx {

struct Asset {
    const char *path; // "/page.js"
    std::string_view body;
};

/* Every file of tools/datx/serve that the page uses. */
const std::vector<Asset> &assets();

} // namespace datx

#endif
