/*
 * serve.h - datx serve: the command's arguments, and the server where it is built
 */
#ifndef DATX_SERVE_H
#define DATX_SERVE_H

#include "common.h"
#include "parallel.h"

#include <string>

namespace datx {

struct ServeArgs {
    ArchiveArgs archive;
    int port = 0;
    std::string bind = "127.0.0.1";
    bool open = false;
    unsigned jobs = defaultJobs();
};

#ifdef DATX_SERVE
/* Serves the archive until SIGINT or SIGTERM; the exit status. */
int runServe(const ServeArgs &args);
#endif

} // namespace datx

#endif
