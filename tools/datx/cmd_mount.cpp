// cmd_mount.cpp - datx mount: an archive as a read-only folder, through FUSE
// ----------------------------------------------------------------------------
// The tree is built once from the index (mount_tree.h) and the kernel is told
// that nothing in it ever changes, so it keeps names, attributes, listings and
// file pages cached; what reaches this process is the first lookup of each
// name, each listing once, and the first read of each file. Items decode on
// their first read into a bounded cache (mount_cache.h), on the threads of
// FUSE's multi-threaded loop, so readers of different items do not wait on
// each other.

#define FUSE_USE_VERSION 314

#include "commands.h"
#include "mount_cache.h"
#include "mount_tree.h"
#include "os.h"

#include <fuse_lowlevel.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <syslog.h>
#include <thread>
#include <unistd.h>

namespace datx {
namespace {

struct MountArgs {
    ArchiveArgs archive;
    std::string mountpoint;
    bool foreground = false;
    mount::Content content;
    std::size_t cacheSize = std::size_t{256} << 20;
    std::vector<std::string> options;
    std::string log;
};

// Where complaints go once the mount runs: standard error, or the system log in the background
// when no --log file was named (the background has no terminal).
class Log {
  public:
    void toSyslog() {
        openlog("datx mount", LOG_PID, LOG_USER);
        syslog_ = true;
    }
    void line(const std::string &what) {
        const std::lock_guard lock(mutex_);
        if (syslog_) {
            syslog(LOG_ERR, "%s", what.c_str());
        } else {
            std::fprintf(stderr, "datx: mount: %s\n", what.c_str());
            std::fflush(stderr);
        }
    }

  private:
    std::mutex mutex_;
    bool syslog_ = false;
};

struct Mounted {
    Mounted(datlib::Archive a, const mount::Content &c, mount::Tree t, std::size_t cacheSize,
            const struct stat &st)
        : archive(std::move(a)), content(c), tree(std::move(t)), cache(cacheSize), times(st) {}
    datlib::Archive archive;
    mount::Content content;
    mount::Tree tree;
    mount::ItemCache cache;
    struct stat times;
    Log log;
    uint64_t bytes = 0; // of all files
    // Where every file fits in the cache at once, nothing read is ever dropped, so the kernel
    // may open files alone (no request, and its pages kept); else each open file holds its item.
    bool allFit = false;
    bool skipOpen = false;    // set at init, where the kernel says it can
    bool skipOpendir = false; // listings never change: the kernel opens folders alone too
};

// An open file: the item, once its first read has it.
struct Handle {
    std::mutex mutex;
    std::shared_ptr<const mount::Loaded> item;
};

// The kernel's root is inode 1; the tree's root is node 0.
uint32_t nodeOf(fuse_ino_t ino) {
    return static_cast<uint32_t>(ino - FUSE_ROOT_ID);
}
fuse_ino_t inoOf(uint32_t node) {
    return node + FUSE_ROOT_ID;
}

Mounted &mounted(fuse_req_t req) {
    return *static_cast<Mounted *>(fuse_req_userdata(req));
}

bool known(const Mounted &m, fuse_ino_t ino) {
    return ino >= FUSE_ROOT_ID && ino - FUSE_ROOT_ID < m.tree.size();
}

void fillAttr(const Mounted &m, uint32_t id, struct stat &st) {
    const mount::Node &n = m.tree.node(id);
    st = {};
    st.st_ino = inoOf(id);
    st.st_mode = n.folder() ? S_IFDIR | 0555 : S_IFREG | 0444;
    st.st_nlink = n.folder() ? 2 + n.folderCount : 1;
    st.st_size = static_cast<off_t>(n.size);
    st.st_blocks = static_cast<blkcnt_t>((n.size + 511) / 512);
    st.st_blksize = 65536;
    st.st_uid = m.times.st_uid;
    st.st_gid = m.times.st_gid;
    st.st_atim = m.times.st_atim;
    st.st_mtim = m.times.st_mtim;
    st.st_ctim = m.times.st_ctim;
}

// Nothing in the tree ever changes while it is mounted: the kernel may keep what it learns.
constexpr double kForever = 365.0 * 24 * 3600;

void opLookup(fuse_req_t req, fuse_ino_t parent, const char *name) {
    Mounted &m = mounted(req);
    if (!known(m, parent) || !m.tree.node(nodeOf(parent)).folder()) {
        fuse_reply_err(req, ENOTDIR);
        return;
    }
    const auto child = m.tree.lookup(nodeOf(parent), name);
    fuse_entry_param e{};
    e.attr_timeout = kForever;
    e.entry_timeout = kForever;
    if (!child) { // remembered too: the same miss is not asked again
        fuse_reply_entry(req, &e);
        return;
    }
    e.ino = inoOf(*child);
    fillAttr(m, *child, e.attr);
    fuse_reply_entry(req, &e);
}

void opGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *) {
    Mounted &m = mounted(req);
    if (!known(m, ino)) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    struct stat st;
    fillAttr(m, nodeOf(ino), st);
    fuse_reply_attr(req, &st, kForever);
}

void opOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi) {
    Mounted &m = mounted(req);
    if (!known(m, ino)) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    if (m.tree.node(nodeOf(ino)).folder()) {
        fuse_reply_err(req, EISDIR);
        return;
    }
    if ((fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC)) {
        fuse_reply_err(req, EROFS);
        return;
    }
    if (m.skipOpen) { // the kernel opens files alone from now on
        fuse_reply_err(req, ENOSYS);
        return;
    }
    fi->fh = reinterpret_cast<uint64_t>(new Handle);
    fi->keep_cache = 1;
    fuse_reply_open(req, fi);
}

std::shared_ptr<const mount::Loaded> itemOf(Mounted &m, uint32_t id) {
    const uint32_t entry = m.tree.node(id).entry;
    return m.cache.get(entry, [&] {
        const datlib::Entry &e = m.archive.entries()[entry];
        auto bytes = mount::itemFileBytes(m.archive, e, m.content);
        if (bytes) return mount::Loaded{std::move(*bytes), {}};
        // Said once: the failure is kept in the cache like an item.
        mount::Loaded failed{{}, causeOf(bytes.error())};
        m.log.line(datlib::showName(e.name) + ": " + failed.error);
        return failed;
    });
}

void opRead(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info *fi) {
    Mounted &m = mounted(req);
    std::shared_ptr<const mount::Loaded> item;
    if (fi->fh == 0) { // opened by the kernel alone
        item = itemOf(m, nodeOf(ino));
    } else {
        auto &h = *reinterpret_cast<Handle *>(fi->fh);
        const std::lock_guard lock(h.mutex);
        if (!h.item) h.item = itemOf(m, nodeOf(ino));
        item = h.item;
    }
    if (!item->error.empty()) {
        fuse_reply_err(req, EIO);
        return;
    }
    const std::size_t total = item->bytes.size();
    const std::size_t at = std::min<std::size_t>(static_cast<std::size_t>(off), total);
    fuse_reply_buf(req, reinterpret_cast<const char *>(item->bytes.data()) + at,
                   std::min(size, total - at));
}

void opInit(void *userdata, fuse_conn_info *conn) {
    Mounted &m = *static_cast<Mounted *>(userdata);
    m.skipOpen = m.allFit && (conn->capable & FUSE_CAP_NO_OPEN_SUPPORT);
    m.skipOpendir = conn->capable & FUSE_CAP_NO_OPENDIR_SUPPORT;
}

void opRelease(fuse_req_t req, fuse_ino_t, fuse_file_info *fi) {
    delete reinterpret_cast<Handle *>(fi->fh);
    fuse_reply_err(req, 0);
}

void opOpendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi) {
    Mounted &m = mounted(req);
    if (!known(m, ino)) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    if (!m.tree.node(nodeOf(ino)).folder()) {
        fuse_reply_err(req, ENOTDIR);
        return;
    }
    if (m.skipOpendir) { // and keeps listings, as it would with the flags below
        fuse_reply_err(req, ENOSYS);
        return;
    }
    fi->cache_readdir = 1;
    fi->keep_cache = 1;
    fuse_reply_open(req, fi);
}

// Listings of folders up to this size carry each entry's attributes, which saves a lookup (a
// round trip) per entry that the client then opens or stats, as ls -l, cp, diff and file
// managers do; each costs the kernel an inode, which in a folder of thousands that is only
// listed (find, ls) costs more than it saves.
constexpr std::size_t kListedWithAttributes = 256;

// A listing from offset 'off': 0 and 1 are "." and "..", then each child in key order.
void list(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, bool plus) {
    Mounted &m = mounted(req);
    const uint32_t id = nodeOf(ino);
    const std::span<const uint32_t> kids = m.tree.children(id);
    const bool attributes = kids.size() <= kListedWithAttributes;
    std::vector<char> buf(size);
    std::size_t used = 0;
    std::string name;
    for (auto i = static_cast<std::size_t>(off); i < kids.size() + 2; ++i) {
        const uint32_t node = i == 0 ? id : i == 1 ? m.tree.node(id).parent : kids[i - 2];
        name = i == 0 ? "." : i == 1 ? ".." : m.tree.name(node);
        fuse_entry_param e{};
        fillAttr(m, node, e.attr);
        if (attributes) { // else the entry is a name, inode number and type alone
            e.ino = inoOf(node);
            e.attr_timeout = e.entry_timeout = kForever;
        }
        const auto next = static_cast<off_t>(i + 1);
        const std::size_t need = plus ? fuse_add_direntry_plus(req, buf.data() + used, size - used,
                                                               name.c_str(), &e, next)
                                      : fuse_add_direntry(req, buf.data() + used, size - used,
                                                          name.c_str(), &e.attr, next);
        if (need > size - used) break;
        used += need;
    }
    fuse_reply_buf(req, buf.data(), used);
}

void opReaddir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info *) {
    list(req, ino, size, off, false);
}

void opReaddirplus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info *) {
    list(req, ino, size, off, true);
}

// The value of one of the item's attributes, or nullopt for a name it has none of.
std::optional<std::string> attribute(const Mounted &m, uint32_t id, std::string_view name) {
    const mount::Node &n = m.tree.node(id);
    if (n.folder()) return std::nullopt;
    const datlib::Entry &e = m.archive.entries()[n.entry];
    if (name == "user.datlib.codec") return datlib::codecText(e.codec);
    if (name == "user.datlib.packed_size") return std::to_string(e.packedSize);
    if (name == "user.datlib.offset") return std::to_string(e.offset);
    return std::nullopt;
}

// A value as getxattr and listxattr answer: its size when asked for 0 bytes.
void replyValue(fuse_req_t req, const std::string &value, size_t size) {
    if (size == 0)
        fuse_reply_xattr(req, value.size());
    else if (size < value.size())
        fuse_reply_err(req, ERANGE);
    else
        fuse_reply_buf(req, value.data(), value.size());
}

void opGetxattr(fuse_req_t req, fuse_ino_t ino, const char *name, size_t size) {
    Mounted &m = mounted(req);
    const auto value = known(m, ino) ? attribute(m, nodeOf(ino), name) : std::nullopt;
    if (!value)
        fuse_reply_err(req, ENODATA);
    else
        replyValue(req, *value, size);
}

void opListxattr(fuse_req_t req, fuse_ino_t ino, size_t size) {
    Mounted &m = mounted(req);
    static constexpr char kList[] = "user.datlib.codec\0user.datlib.packed_size\0"
                                    "user.datlib.offset";
    static const std::string kNames(kList, sizeof kList); // each name ends in a NUL
    const bool file = known(m, ino) && !m.tree.node(nodeOf(ino)).folder();
    replyValue(req, file ? kNames : std::string(), size);
}

void opStatfs(fuse_req_t req, fuse_ino_t) {
    Mounted &m = mounted(req);
    struct statvfs st {};
    st.f_bsize = st.f_frsize = 512;
    st.f_blocks = (m.bytes + 511) / 512;
    st.f_files = m.tree.size();
    st.f_namemax = 255;
    fuse_reply_statfs(req, &st);
}

// The mount is read-only (the kernel refuses most changes before they come here).
void refuse(fuse_req_t req) {
    fuse_reply_err(req, EROFS);
}

fuse_lowlevel_ops operations() {
    fuse_lowlevel_ops ops{};
    ops.init = opInit;
    ops.lookup = opLookup;
    ops.getattr = opGetattr;
    ops.open = opOpen;
    ops.read = opRead;
    ops.release = opRelease;
    ops.opendir = opOpendir;
    ops.readdir = opReaddir;
    ops.readdirplus = opReaddirplus;
    ops.getxattr = opGetxattr;
    ops.listxattr = opListxattr;
    ops.statfs = opStatfs;
    ops.setattr = [](fuse_req_t r, fuse_ino_t, struct stat *, int, fuse_file_info *) { refuse(r); };
    ops.mknod = [](fuse_req_t r, fuse_ino_t, const char *, mode_t, dev_t) { refuse(r); };
    ops.mkdir = [](fuse_req_t r, fuse_ino_t, const char *, mode_t) { refuse(r); };
    ops.unlink = [](fuse_req_t r, fuse_ino_t, const char *) { refuse(r); };
    ops.rmdir = [](fuse_req_t r, fuse_ino_t, const char *) { refuse(r); };
    ops.symlink = [](fuse_req_t r, const char *, fuse_ino_t, const char *) { refuse(r); };
    ops.rename = [](fuse_req_t r, fuse_ino_t, const char *, fuse_ino_t, const char *, unsigned) {
        refuse(r);
    };
    ops.link = [](fuse_req_t r, fuse_ino_t, fuse_ino_t, const char *) { refuse(r); };
    ops.write = [](fuse_req_t r, fuse_ino_t, const char *, size_t, off_t, fuse_file_info *) {
        refuse(r);
    };
    ops.create = [](fuse_req_t r, fuse_ino_t, const char *, mode_t, fuse_file_info *) {
        refuse(r);
    };
    ops.setxattr = [](fuse_req_t r, fuse_ino_t, const char *, const char *, size_t, int) {
        refuse(r);
    };
    ops.removexattr = [](fuse_req_t r, fuse_ino_t, const char *) { refuse(r); };
    return ops;
}

// A value inside one -o option: libfuse splits options at commas that no '\' escapes.
std::string optionValue(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == ',' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

int runMount(const MountArgs &args) {
    Reporter report("mount");
    std::error_code ec;
    const std::filesystem::path point =
        std::filesystem::canonical(datlib::pathFromUtf8(args.mountpoint), ec);
    if (ec || !std::filesystem::is_directory(point, ec)) {
        report.fail(args.mountpoint + ": " +
                    (ec ? os::errorText(ec.value()) : std::string("not a folder")));
        return report.status();
    }
    auto archive = openArchive(args.archive, report);
    if (!archive) return report.status();
    struct stat times {};
    if (::stat(archive->indexPath().c_str(), &times) != 0) {
        report.fail(datlib::pathToUtf8(archive->indexPath()) + ": " + os::errorText(errno));
        return report.status();
    }
    std::vector<std::string> warnings;
    mount::Tree tree = mount::Tree::build(archive->entries(), args.content, warnings);
    for (const std::string &w : warnings)
        report.warn(w);

    // The log file, if any, is opened while the current folder is still the caller's.
    FILE *logFile = nullptr;
    if (!args.foreground && !args.log.empty()) {
        logFile = std::fopen(args.log.c_str(), "a");
        if (logFile == nullptr) {
            report.fail(args.log + ": " + os::errorText(errno));
            return report.status();
        }
    }

    auto m = std::make_unique<Mounted>(std::move(*archive), args.content, std::move(tree),
                                       args.cacheSize, times);
    for (uint32_t id = 0; id < m->tree.size(); ++id)
        m->bytes += m->tree.node(id).size;
    m->allFit = m->bytes <= args.cacheSize;
    // What building the tree took beside it goes back to the system before the mount runs.
    malloc_trim(0);
    std::vector<std::string> argv = {"datx", "-o",
                                     "ro,default_permissions,subtype=datx,fsname=" +
                                         optionValue(datlib::pathToUtf8(m->archive.indexPath()))};
    for (const std::string &o : args.options) {
        argv.push_back("-o");
        argv.push_back(o);
    }
    std::vector<char *> cargv;
    for (std::string &a : argv)
        cargv.push_back(a.data());
    fuse_args fargs = FUSE_ARGS_INIT(static_cast<int>(cargv.size()), cargv.data());
    const fuse_lowlevel_ops ops = operations();
    fuse_session *se = fuse_session_new(&fargs, &ops, sizeof ops, m.get());
    fuse_opt_free_args(&fargs);
    if (se == nullptr) {
        report.fail("the FUSE options were refused (the line above says why)");
        return report.status();
    }
    if (fuse_set_signal_handlers(se) != 0) {
        fuse_session_destroy(se);
        report.fail("could not set the signal handlers");
        return report.status();
    }
    if (fuse_session_mount(se, point.c_str()) != 0) {
        fuse_remove_signal_handlers(se);
        fuse_session_destroy(se);
        report.fail(datlib::pathToUtf8(point) + ": could not mount there" +
                    (access("/dev/fuse", F_OK) != 0 ? " (no /dev/fuse)" : ""));
        return report.status();
    }
    std::fflush(stdout);
    std::fflush(stderr);
    if (!args.foreground) {
        // The parent returns once the child has its session: the mount is there by then.
        fuse_daemonize(0);
        if (logFile != nullptr) {
            dup2(fileno(logFile), STDERR_FILENO);
            std::fclose(logFile);
        } else {
            m->log.toSyslog();
        }
    }
    fuse_loop_config *config = fuse_loop_cfg_create();
    fuse_loop_cfg_set_max_threads(config, std::max(16u, std::thread::hardware_concurrency()));
    const int loop = fuse_session_loop_mt(se, config);
    fuse_loop_cfg_destroy(config);
    fuse_session_unmount(se);
    fuse_remove_signal_handlers(se);
    fuse_session_destroy(se);
    if (loop < 0) report.fail(datlib::pathToUtf8(point) + ": " + os::errorText(-loop));
    return report.status();
}

} // namespace

Command addMountCommand(CLI::App &root) {
    auto args = std::make_shared<MountArgs>();
    CLI::App *cmd = root.add_subcommand("mount", kMountSummary);
    cmd->footer(
        "The folder shows the tree that 'datx extract' writes: a '\\' in a name makes folders,\n"
        "\"ADPC\" sound is NAME.wav (at --rate), every other item is the bytes the host gets\n"
        "(--raw: the stored bytes). Names open in any case; listings show them as stored.\n"
        "Items whose names extract refuses, and the later of two items that would be one file,\n"
        "are left out with a warning. Each file has its exact size and the archive file's\n"
        "times, and the attributes user.datlib.codec, user.datlib.packed_size and\n"
        "user.datlib.offset (getfattr -d). Every change fails (read-only file system). An item\n"
        "that does not decode fails to read (input/output error), and its cause is logged.\n\n"
        "The command returns once the folder is mounted and serves it in the background\n"
        "(complaints to --log FILE, else the system log) until 'fusermount3 -u MOUNTPOINT', or\n"
        "SIGTERM or SIGINT (Ctrl-C with --foreground), which unmount it. While mounted, the\n"
        "archive is held open as any reader holds it: 'datx add', 'rm', 'rename', 'repack' and\n"
        "a host's own (unshared) opens of its files are refused until it is unmounted.\n\n"
        "Example:\n  datx mount game.idx /mnt/game && ls /mnt/game && fusermount3 -u /mnt/game");
    addArchiveArgs(*cmd, args->archive);
    cmd->add_option("MOUNTPOINT", args->mountpoint, "The folder to mount on")
        ->type_name("DIR")
        ->required();
    cmd->add_flag("-f,--foreground", args->foreground,
                  "Serve in this process (complaints on standard error) until unmounted");
    CLI::Option *raw =
        cmd->add_flag("--raw", args->content.raw, "Files hold every item's stored bytes");
    cmd->add_flag("--lzss", args->content.lzss, "Decode \"LZSS\" items (the host gets them stored)")
        ->excludes(raw);
    addRateOption(*cmd, args->content.rate, "Sample rate written into WAV files [default: 22050]");
    cmd->add_option("--cache-size", args->cacheSize,
                    "The most decoded bytes kept (256M, 1G, ...) [default: 256M]")
        ->type_name("SIZE")
        ->transform(CLI::AsSizeValue(false).description("")); // the units are in the text
    cmd->add_option("-o", args->options,
                    "Options for FUSE, comma-separated (allow_other, ...); may repeat")
        ->type_name("OPTIONS")
        ->allow_extra_args(false);
    cmd->add_option("--log", args->log, "In the background, write complaints to this file")
        ->type_name("FILE");
    return guardedCommand(cmd, [args] { return runMount(*args); });
}

} // namespace datx
