// serve_site.cpp - datx serve: the archive as a page in the browser, served from this machine
// ----------------------------------------------------------------------------
// Read-only by construction: every route is a GET that reads the archive, and items are
// addressed by their place in the table, never by a name that could reach the file system.
// The page (serve/page.*) is built into the binary and builds its DOM from text alone, so a
// hostile name stays text; the Content-Security-Policy forbids anything but this origin's
// own script, and the Host check keeps another site's page from reaching the server through
// a name that resolves here (DNS rebinding).

#include "item_kind.h"
#include "os.h"
#include "serve.h"
#include "serve_assets.h"
#include "serve_picture.h"

#include "datlib/pattern.hpp"
#include "datlib/verify.hpp"
#include "datlib/wav.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

extern char **environ;

namespace datx {
namespace {

// What the scan learns of an item, for the gallery, the players and the previews.
enum class Kind : char {
    Image = 'i',   // a BMP that the bitmap loader converts
    Refused = 'b', // a BMP that it refuses
    Sound = 's',   // "ADPC": played as a WAV file
    Wav = 'w',     // a stored WAV file
    Text = 't',
    Binary = 'x',
    Failed = 'f', // does not read
};

struct ItemInfo {
    Kind kind = Kind::Binary;
    int64_t width = 0, height = 0;
    unsigned bits = 0;
};

std::string htmlEscaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string json(std::string_view text) {
    return nlohmann::json(text).dump();
}

// The last part of a name, as a browser should save it (UTF-8).
std::string baseName(const datlib::Entry &e, bool asExtracted) {
    const std::string shown = datlib::showName(
        asExtracted && e.codec == datlib::kCodecAdpcm ? datlib::soundFileName(e.name) : e.name);
    const auto cut = shown.find_last_of("\\/");
    return cut == std::string::npos ? shown : shown.substr(cut + 1);
}

// Content-Disposition for a download: a plain ASCII name, and the real one percent-encoded.
std::string attachment(const std::string &utf8Name) {
    std::string plain, encoded;
    static const char hex[] = "0123456789ABCDEF";
    for (const char ch : utf8Name) {
        const auto c = static_cast<unsigned char>(ch);
        const bool safe = std::isalnum(c) || c == '.' || c == '-' || c == '_';
        plain += safe ? ch : '_';
        if (safe) {
            encoded += ch;
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    if (plain.empty() || plain == "." || plain == "..") plain = "item";
    return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}

bool isLoopback(const std::string &address) {
    if (address == "localhost" || address == "::1") return true;
    in_addr v4{};
    return inet_pton(AF_INET, address.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

bool isWildcard(const std::string &address) {
    return address == "0.0.0.0" || address == "::" || address == "*";
}

bool isIpLiteral(std::string_view host) {
    std::string h(host);
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    in_addr v4{};
    in6_addr v6{};
    return inet_pton(AF_INET, h.c_str(), &v4) == 1 || inet_pton(AF_INET6, h.c_str(), &v6) == 1;
}

std::string lower(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The address as a URL's host: an IPv6 literal in brackets.
std::string urlHost(const std::string &address) {
    if (isWildcard(address)) return "127.0.0.1";
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

// Sends 'body' as it is, kept alive by 'owner' until it has gone out. A reply of known length
// leaves the library's compression out, which would otherwise brotli-compress text and JSON for
// any browser that asks: seconds for the listing of a large archive, and nothing gained on
// this machine's own loopback.
void reply(httplib::Response &res, std::string_view body, const std::string &type,
           std::shared_ptr<const void> owner = nullptr) {
    // The library answers a provider of no bytes with no length, and the browser waits on.
    if (body.empty()) return res.set_content(std::string(), type);
    res.set_content_provider(
        body.size(), type,
        [body, owner](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
            return sink.write(body.data() + offset, std::min(length, body.size() - offset));
        });
}

void reply(httplib::Response &res, std::string body, const std::string &type) {
    auto owned = std::make_shared<const std::string>(std::move(body));
    reply(res, *owned, type, owned);
}

void reply(httplib::Response &res, datlib::Bytes bytes, const std::string &type) {
    reply(res, std::string(bytes.begin(), bytes.end()), type);
}

class Site {
  public:
    Site(datlib::Archive archive, std::string bind, unsigned jobs)
        : archive_(std::move(archive)), bind_(std::move(bind)), jobs_(jobs),
          info_(archive_.entries().size()) {
        listing_ = makeListing();
    }
    ~Site() { stopScan(); }

    void startScan() {
        scanner_ = std::thread([this] { scan(); });
    }
    void stopScan() {
        stop_ = true;
        if (scanner_.joinable()) scanner_.join();
    }

    // The Host header names this server: its address with its port (a name only for loopback).
    bool hostAllowed(const std::string &host) const {
        const std::string h = lower(host);
        const std::string suffix = ":" + std::to_string(port_);
        if (!h.ends_with(suffix)) return false;
        const std::string name = h.substr(0, h.size() - suffix.size());
        if (name == lower(urlHost(bind_))) return true;
        if (isLoopback(bind_) && (name == "localhost" || name == "127.0.0.1" || name == "[::1]"))
            return true;
        return isWildcard(bind_) && isIpLiteral(name);
    }

    void setPort(int port) { port_ = port; }

    void routes(httplib::Server &server) {
        server.set_default_headers({
            {"Content-Security-Policy",
             "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; "
             "media-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'none'; "
             "form-action 'none'; frame-ancestors 'none'"},
            {"X-Content-Type-Options", "nosniff"},
            {"Referrer-Policy", "no-referrer"},
            {"Cross-Origin-Resource-Policy", "same-origin"},
        });
        server.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
            const std::string host = req.get_header_value("Host");
            if (hostAllowed(host)) return httplib::Server::HandlerResponse::Unhandled;
            errorPage(res, 403, "Refused",
                      "the Host header '" + datlib::showPath(host) +
                          "' is not the address this server serves");
            return httplib::Server::HandlerResponse::Handled;
        });
        server.set_error_handler([](const httplib::Request &req, httplib::Response &res) {
            if (res.body.empty())
                errorPage(res, res.status, "Not here",
                          datlib::showPath(req.path) + ": no such page (status " +
                              std::to_string(res.status) + ")");
        });
        for (const Asset &a : assets()) {
            const std::string path = a.path == std::string("/page.html") ? "/" : a.path;
            server.Get(path, [a](const httplib::Request &, httplib::Response &res) {
                reply(res, a.body, contentTypeOf(a.path));
            });
        }
        // Browsers ask for an icon the page does not have; no answer is an empty one.
        server.Get("/favicon.ico",
                   [](const httplib::Request &, httplib::Response &res) { res.status = 204; });
        server.Get("/api/entries", [this](const httplib::Request &, httplib::Response &res) {
            reply(res, std::string_view(listing_), "application/json");
        });
        server.Get("/api/scan", [this](const httplib::Request &, httplib::Response &res) {
            reply(res, scanJson(), "application/json");
            res.set_header("Cache-Control", "no-store");
        });
        server.Get("/api/select", [this](const httplib::Request &req, httplib::Response &res) {
            reply(res, selectJson(req), "application/json");
        });
        server.Get(R"(/item/(\d+))", [this](const httplib::Request &req, httplib::Response &res) {
            item(req, res, false);
        });
        server.Get(R"(/stored/(\d+))", [this](const httplib::Request &req, httplib::Response &res) {
            item(req, res, true);
        });
        server.Get(R"(/png/(\d+))",
                   [this](const httplib::Request &req, httplib::Response &res) { png(req, res); });
        server.Get(R"(/head/(\d+))",
                   [this](const httplib::Request &req, httplib::Response &res) { head(req, res); });
    }

  private:
    static std::string contentTypeOf(std::string_view path) {
        if (path.ends_with(".html")) return "text/html; charset=utf-8";
        if (path.ends_with(".css")) return "text/css; charset=utf-8";
        if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
        if (path.ends_with(".png")) return "image/png";
        return "application/octet-stream";
    }

    static void errorPage(httplib::Response &res, int status, const std::string &title,
                          const std::string &message) {
        res.status = status;
        // Small, and held in the body where the error handler sees that a page is there.
        res.set_content("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" +
                            htmlEscaped(title) + "</title></head><body><h1>" + htmlEscaped(title) +
                            "</h1><p>" + htmlEscaped(message) + "</p></body></html>\n",
                        "text/html; charset=utf-8");
    }

    // The entry that /ROUTE/N names, or null with an error page.
    const datlib::Entry *entryOf(const httplib::Request &req, httplib::Response &res) const {
        const std::string digits = req.matches[1];
        std::size_t i = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), i);
        const auto entries = archive_.entries();
        if (ec != std::errc() || end != digits.data() + digits.size() || i >= entries.size()) {
            errorPage(res, 404, "No such item",
                      "item " + digits + ": the archive holds " + std::to_string(entries.size()) +
                          " items, numbered from 0");
            return nullptr;
        }
        return &entries[i];
    }

    static void itemError(httplib::Response &res, const datlib::Entry &e, const std::string &why) {
        errorPage(res, 500, "Cannot read " + datlib::showName(e.name),
                  datlib::showName(e.name) + ": " + why);
    }

    // An item as extract writes it ("ADPC" as a WAV file), or its stored bytes.
    void item(const httplib::Request &req, httplib::Response &res, bool stored) const {
        const datlib::Entry *e = entryOf(req, res);
        if (e == nullptr) return;
        auto bytes = stored ? archive_.readStored(*e) : archive_.read(*e);
        if (!bytes) return itemError(res, *e, causeOf(bytes.error()));
        std::string type = "application/octet-stream";
        if (!stored) {
            if (e->codec == datlib::kCodecAdpcm)
                *bytes = datlib::wavImage(*bytes, datlib::kDefaultRate);
            if (e->codec == datlib::kCodecAdpcm || datlib::looksLikeWav(*bytes))
                type = "audio/wav";
            else if (datlib::bmpInfo(*bytes))
                type = "image/bmp";
            else if (looksLikeText(*bytes))
                type = "text/plain; charset=windows-1252";
        }
        if (req.has_param("download"))
            res.set_header("Content-Disposition", attachment(baseName(*e, !stored)));
        reply(res, std::move(*bytes), type);
    }

    // A BMP item as the host draws the DIB that the bitmap loader makes of it.
    void png(const httplib::Request &req, httplib::Response &res) const {
        const datlib::Entry *e = entryOf(req, res);
        if (e == nullptr) return;
        auto dib = archive_.dib(*e);
        if (!dib) return itemError(res, *e, causeOf(dib.error()));
        const Picture picture = drawDib(*dib);
        if (!picture.refusal.empty()) return itemError(res, *e, "not drawn: " + picture.refusal);
        auto file = pngImage(picture);
        if (file.empty()) return itemError(res, *e, "the PNG file could not be made");
        reply(res, std::move(file), "image/png");
    }

    // The first bytes of an item as the host gets it, for the preview.
    void head(const httplib::Request &req, httplib::Response &res) const {
        const datlib::Entry *e = entryOf(req, res);
        if (e == nullptr) return;
        auto bytes = archive_.read(*e);
        if (!bytes) return itemError(res, *e, causeOf(bytes.error()));
        const std::size_t n = std::min<std::size_t>(bytes->size(), 4096);
        bytes->resize(n);
        reply(res, std::move(*bytes), "application/octet-stream");
    }

    std::string makeListing() const {
        const auto entries = archive_.entries();
        std::vector<std::size_t> byName(entries.size());
        for (std::size_t i = 0; i < byName.size(); ++i)
            byName[i] = i;
        // The order of datx list --sort=name, which JavaScript cannot collate alike.
        std::stable_sort(byName.begin(), byName.end(), [&](std::size_t a, std::size_t b) {
            return datlib::compareNames(entries[a].name, entries[b].name) < 0;
        });
        std::vector<std::size_t> rank(entries.size());
        for (std::size_t r = 0; r < byName.size(); ++r)
            rank[byName[r]] = r;
        uint64_t packed = 0, unpacked = 0;
        for (const auto &e : entries) {
            packed += e.packedSize;
            unpacked += e.unpackedSize;
        }
        std::string out =
            "{\"archive\":" + json(datlib::showPath(datlib::pathToUtf8(archive_.indexPath()))) +
            ",\"data\":" + json(datlib::showPath(datlib::pathToUtf8(archive_.dataPath()))) +
            ",\"dataSize\":" + std::to_string(archive_.dataSize()) +
            ",\"packedSize\":" + std::to_string(packed) +
            ",\"unpackedSize\":" + std::to_string(unpacked);
        const auto column = [&](const char *key, auto cell) {
            out += ",\"";
            out += key;
            out += "\":[";
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (i) out += ',';
                out += cell(i);
            }
            out += ']';
        };
        column("name", [&](std::size_t i) { return json(datlib::showName(entries[i].name)); });
        column("codec", [&](std::size_t i) { return json(datlib::codecLabel(entries[i].codec)); });
        column("packed", [&](std::size_t i) { return std::to_string(entries[i].packedSize); });
        column("unpacked", [&](std::size_t i) { return std::to_string(entries[i].unpackedSize); });
        column("offset", [&](std::size_t i) { return std::to_string(entries[i].offset); });
        column("nameRank", [&](std::size_t i) { return std::to_string(rank[i]); });
        out += "}";
        return out;
    }

    // The entries that the arguments select, read as datx list reads its own (an item's name,
    // else a folder, else a glob), in index order; and what selected nothing, in its words.
    std::string selectJson(const httplib::Request &req) const {
        std::vector<std::string> typed, stored;
        std::string problems;
        const auto problem = [&](const std::string &what) {
            problems += (problems.empty() ? "" : ",") + json(what);
        };
        for (std::size_t k = 0; k < req.get_param_value_count("p"); ++k) {
            std::string text = req.get_param_value("p", k);
            auto converted = datlib::readShownName(text);
            if (!converted) {
                problem(causeOf(converted.error())); // it quotes the text
                continue;
            }
            typed.push_back(std::move(text));
            stored.push_back(std::move(*converted));
        }
        std::string out = "{\"indices\":[";
        if (!stored.empty()) {
            const datlib::SelectionResult r = datlib::Selection(stored).select(archive_.entries());
            for (std::size_t k = 0; k < r.arguments.size(); ++k) {
                const datlib::ArgumentMatch &m = r.arguments[k];
                if (m.how != datlib::ArgumentMatch::How::None) continue;
                std::string what = datlib::showPath(typed[k]) + ": no item matches";
                if (!m.suggestion.empty())
                    what += "; did you mean '" + datlib::showName(m.suggestion) + "'?";
                problem(what);
            }
            for (std::size_t i = 0; i < r.entries.size(); ++i)
                out += (i ? "," : "") + std::to_string(r.entries[i]);
        }
        return out + "],\"problems\":[" + problems + "]}";
    }

    ItemInfo examine(const datlib::Entry &e) const {
        ItemInfo info;
        if (e.codec == datlib::kCodecAdpcm) {
            info.kind = Kind::Sound;
            return info;
        }
        auto bytes = archive_.read(e);
        if (!bytes) return {Kind::Failed}; // verify reports why
        if (auto bmp = datlib::bmpInfo(*bytes)) {
            info.width = bmp->width;
            info.height = bmp->height < 0 ? -bmp->height : bmp->height;
            info.bits = bmp->bits;
            info.kind = archive_.dib(e) ? Kind::Image : Kind::Refused;
        } else if (datlib::looksLikeWav(*bytes)) {
            info.kind = Kind::Wav;
        } else {
            info.kind = looksLikeText(*bytes) ? Kind::Text : Kind::Binary;
        }
        return info;
    }

    // Every item examined on 'jobs_' threads for the page, then verify's checks; what they
    // found is read once 'done_' is set.
    void scan() {
        const auto entries = archive_.entries();
        std::atomic<std::size_t> next{0};
        const auto work = [&] {
            for (std::size_t i; !stop_ && (i = next++) < entries.size();) {
                try {
                    info_[i] = examine(entries[i]);
                } catch (const std::bad_alloc &) {
                    info_[i] = {Kind::Failed}; // not examined; the page offers no preview
                }
                ++examined_;
            }
        };
        std::vector<std::thread> workers;
        for (unsigned t = 1; t < std::max(1u, jobs_); ++t)
            workers.emplace_back(work);
        work();
        for (auto &w : workers)
            w.join();
        if (stop_) return;
        try {
            report_ =
                datlib::verifyArchive(archive_, jobs_, [this](std::size_t checked, std::size_t) {
                    verified_ = checked;
                    return !stop_;
                });
        } catch (const std::bad_alloc &) {
            verifyFailure_ = "verify ran out of memory";
        }
        done_ = true;
    }

    static std::string findingsJson(const std::vector<datlib::Finding> &list) {
        std::string out = "[";
        for (const datlib::Finding &f : list) {
            if (out.size() > 1) out += ',';
            out += "{\"entry\":" +
                   (f.entry == datlib::kWholeArchive ? "null" : std::to_string(f.entry)) +
                   ",\"check\":" + json(f.check) + ",\"message\":" + json(f.message) + "}";
        }
        return out + "]";
    }

    // verify's last line, as datx verify prints it.
    std::string summary() const {
        const std::size_t total = info_.size(), n = report_.faults.size();
        const std::size_t notes = report_.notes.size(), unchecked = report_.unchecked.size();
        std::string out =
            datlib::showPath(datlib::pathToUtf8(archive_.indexPath())) + ": " +
            std::to_string(total) + (total == 1 ? " entry, " : " entries, ") +
            (n == 0 ? "no faults" : std::to_string(n) + (n == 1 ? " fault" : " faults"));
        if (notes) out += ", " + std::to_string(notes) + (notes == 1 ? " note" : " notes");
        if (unchecked) out += ", " + std::to_string(unchecked) + " not checked";
        if (!verifyFailure_.empty()) out += " (" + verifyFailure_ + ")";
        return out;
    }

    std::string scanJson() const {
        const std::size_t total = info_.size();
        if (!done_)
            return "{\"done\":false,\"examined\":" + std::to_string(examined_.load()) +
                   ",\"verified\":" + std::to_string(verified_.load()) +
                   ",\"total\":" + std::to_string(total) + "}";
        std::string kinds, images = "[";
        for (std::size_t i = 0; i < total; ++i) {
            const ItemInfo &info = info_[i];
            kinds += static_cast<char>(info.kind);
            if (info.kind == Kind::Image || info.kind == Kind::Refused) {
                if (images.size() > 1) images += ',';
                images += "[" + std::to_string(i) + "," + std::to_string(info.width) + "," +
                          std::to_string(info.height) + "," + std::to_string(info.bits) + "]";
            }
        }
        return "{\"done\":true,\"total\":" + std::to_string(total) + ",\"kinds\":" + json(kinds) +
               ",\"images\":" + images + "],\"faults\":" + findingsJson(report_.faults) +
               ",\"notes\":" + findingsJson(report_.notes) +
               ",\"ok\":" + (report_.ok() && verifyFailure_.empty() ? "true" : "false") +
               ",\"summary\":" + json(summary()) + "}";
    }

    datlib::Archive archive_;
    std::string bind_;
    unsigned jobs_;
    int port_ = 0;
    std::string listing_;
    std::vector<ItemInfo> info_;
    datlib::VerifyReport report_;
    std::string verifyFailure_;
    std::atomic<std::size_t> examined_{0}, verified_{0};
    std::atomic<bool> done_{false}, stop_{false};
    std::thread scanner_;
};

// Starts the desktop's browser on 'url' without waiting for it.
bool openBrowser(const std::string &url) {
    char program[] = "xdg-open";
    std::string arg = url;
    char *argv[] = {program, arg.data(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return false;
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return true;
}

} // namespace

int runServe(const ServeArgs &args) {
    Reporter report("serve");
    auto archive = openArchive(args.archive, report);
    if (!archive) return report.status();

    // Ctrl-C and SIGTERM are taken by a thread of their own, which stops the server; every
    // thread started from here on inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGUSR1); // the server ended on its own: the waiter's wake-up
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN); // a browser that goes away mid-reply is no reason to end

    Site site(std::move(*archive), args.bind, args.jobs);
    httplib::Server server;
    site.routes(server);
    // The library's default adds SO_REUSEPORT, which would let a second server share a port
    // that one already serves; SO_REUSEADDR alone still allows a restart on the same port.
    server.set_socket_options([](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    errno = 0;
    const int port = args.port == 0 ? server.bind_to_any_port(args.bind)
                                    : (server.bind_to_port(args.bind, args.port) ? args.port : -1);
    if (port < 0) {
        const int err = errno;
        report.fail("cannot listen on " + datlib::showPath(args.bind) +
                    (args.port != 0 ? " port " + std::to_string(args.port) : std::string()) + ": " +
                    (err != 0 ? os::errorText(err) : "no address of this machine"));
        return report.status();
    }
    site.setPort(port);
    site.startScan();
    const std::string url = "http://" + urlHost(args.bind) + ":" + std::to_string(port) + "/";
    if (!isLoopback(args.bind))
        report.warn("listening on " + args.bind +
                    ", not on this machine's loopback address: anyone who can reach it can "
                    "read the whole archive");
    std::printf("serving %s at %s (read-only; Ctrl-C stops it)\n",
                datlib::showPath(args.archive.index).c_str(), url.c_str());
    std::fflush(stdout);
    if (args.open && !openBrowser(url)) report.warn("could not start xdg-open for " + url);

    std::thread waiter([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        server.stop();
    });
    server.listen_after_bind();
    pthread_kill(waiter.native_handle(), SIGUSR1); // harmless once it has returned
    waiter.join();
    site.stopScan();
    return report.status();
}

} // namespace datx
