/*
 * mount_tree.h - the folder tree that datx mount serves, built from an archive's entries
 * ----------------------------------------------------------------------------
 * The tree is the one extract writes: '\' makes folders, parts in UTF-8, sound
 * as NAME.wav, names that extract refuses left out, and of two names that land
 * on one file (or a file where a folder must be) the first in index order. It
 * is built once at mount time and only read after, from any thread, so that
 * every lookup and listing is a search in memory.
 */
#ifndef DATX_MOUNT_TREE_H
#define DATX_MOUNT_TREE_H

#include "datlib/archive.hpp"
#include "datlib/wav.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace datx::mount {

/* What each file holds, which its name and size follow. */
struct Content {
    bool raw = false;  // the stored bytes
    bool lzss = false; // "LZSS" items decoded
    uint32_t rate = datlib::kDefaultRate;
};

/* The name extract gives an item's file: sound is NAME.wav (unless it ends in .wav already). */
std::string itemFileName(const datlib::Entry &entry, const Content &content);

/* The exact size of an item's file, known from its entry alone. */
uint64_t itemFileSize(const datlib::Entry &entry, const Content &content);

/* Sound wrapped as extract writes it; every other content as it came. */
datlib::Result<datlib::Bytes> itemFileBytes(const datlib::Archive &archive,
                                            const datlib::Entry &entry, const Content &content);

inline constexpr uint32_t kNoEntry = UINT32_MAX;

struct Node {
    uint32_t parent = 0;       // the root is its own parent
    uint32_t entry = kNoEntry; // index in entries(); kNoEntry for a folder
    uint32_t nameAt = 0;       // the stored spelling (UTF-8) in the tree's text
    uint32_t keyAt = 0;        // the part as names compare (clashKey()) in the tree's text
    uint16_t nameSize = 0;     //
    uint16_t keySize = 0;      //
    uint32_t firstChild = 0;   // folders: their children in Tree::children(), by key
    uint32_t childCount = 0;   //
    uint32_t folderCount = 0;  // folders: how many children are folders
    uint64_t size = 0;         // files: their exact size
    bool folder() const { return entry == kNoEntry; }
};

class Tree {
  public:
    /*
     * The tree of 'entries'. 'warnings' gets one line naming every item left out for its
     * name, and one line per item left out because an earlier one holds its path.
     */
    static Tree build(std::span<const datlib::Entry> entries, const Content &content,
                      std::vector<std::string> &warnings);

    static constexpr uint32_t kRoot = 0;

    std::size_t size() const { return nodes_.size(); }
    const Node &node(uint32_t id) const { return nodes_[id]; }
    std::string_view name(uint32_t id) const;
    std::span<const uint32_t> children(uint32_t folder) const;

    /*
     * The child of 'folder' that a UTF-8 name finds, compared as the library compares names
     * (either case, trailing dots and spaces dropped); nullopt when there is none.
     */
    std::optional<uint32_t> lookup(uint32_t folder, std::string_view utf8) const;

    /* The bytes the tree holds beside its nodes' own, for the memory figure. */
    std::size_t heapBytes() const;

  private:
    std::vector<Node> nodes_;
    std::vector<uint32_t> children_;
    std::string text_;

    std::string_view key(uint32_t id) const;
};

} // namespace datx::mount

#endif
