// mount_tree.cpp - the tree of folders and files that an archive's entries make
// ----------------------------------------------------------------------------

#include "mount_tree.h"

#include "datlib/safe_path.hpp"
#include "datlib/wav.hpp"

#include <algorithm>
#include <unordered_map>

namespace datx::mount {
namespace {

// Maps an archive's entries to files in folders: what each is called, how large it is, which bytes
// it gives and where it sits. The functions for name, size and bytes branch on the same Content
// choices and have to agree, since sizes are recorded while the tree is built and bytes are
// fetched separately. Tree::build() leaves out refused and clashing names, adds nodes whose names
// and keys share one text buffer, then sorts the children into one array. lookup() searches a
// folder's slice of that array by key.
bool isSound(const datlib::Entry &entry, const Content &content) {
    return entry.codec == datlib::kCodecAdpcm && !content.raw;
}

// The parts of the first 'count' of a path, '/' between them.
std::string partsText(const datlib::SafePath &path, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += (i ? "/" : "") + path.parts[i];
    return out;
}

// Past this many, the one warning about unsafe names counts the rest.
constexpr std::size_t kNamedRefusals = 50;

} // namespace

std::string itemFileName(const datlib::Entry &entry, const Content &content) {
    return isSound(entry, content) ? datlib::soundFileName(entry.name) : entry.name;
}

uint64_t itemFileSize(const datlib::Entry &entry, const Content &content) {
    // The size comes from the entry alone, without reading the item. The cases stand in the same
    // order as in itemFileBytes(), raw first, because it overrides the others.
    if (content.raw) return entry.packedSize;
    if (content.lzss && entry.codec == datlib::kCodecLzss) return entry.unpackedSize;
    if (isSound(entry, content)) return datlib::wavFileSize(entry.unpackedSize);
    return datlib::readSize(entry);
}

datlib::Result<datlib::Bytes> itemFileBytes(const datlib::Archive &archive,
                                            const datlib::Entry &entry, const Content &content) {
    if (content.raw) return archive.readStored(entry);
    if (content.lzss && entry.codec == datlib::kCodecLzss)
        return archive.readStored(entry).and_then([&](const datlib::Bytes &stored) {
            // The decoder is given only bytes, so its error gets the data file's path and the
            // item's name here.
            return datlib::lzss::decode(stored, entry.unpackedSize).or_else([&](datlib::Error e) {
                return datlib::Result<datlib::Bytes>(
                    datlib::withContext(std::move(e), archive.dataPath(), entry.name));
            });
        });
    auto bytes = archive.read(entry);
    // For a sound the bytes read are bare samples, which get their WAV header here. A failed read
    // skips this and is returned as it is.
    if (bytes && isSound(entry, content)) return datlib::wavImage(*bytes, content.rate);
    return bytes;
}

Tree Tree::build(std::span<const datlib::Entry> entries, const Content &content,
                 std::vector<std::string> &warnings) {
    // Stays parallel to entries, refused names included, so that one index serves entries, paths
    // and clashes alike.
    std::vector<datlib::SafePath> paths;
    paths.reserve(entries.size());
    for (const datlib::Entry &e : entries)
        paths.push_back(datlib::safePath(itemFileName(e, content)));
    const std::vector<datlib::Clash> clashes = datlib::findClashes(paths);

    Tree tree;
    tree.nodes_.reserve(entries.size() + 1);
    tree.nodes_.emplace_back(); // the root: no name, its own parent
    // A folder's child by its key while the tree grows: "PARENT/KEY".
    std::unordered_map<std::string, uint32_t> made;
    made.reserve(entries.size() * 2);
    // Appends a node and returns its id. Names are stored as offsets because text_ may move as it
    // grows: with 10 bytes there already, a 6-byte name gets nameAt 10 and its key keyAt 16.
    const auto add = [&](uint32_t parent, const std::string &name, const std::string &key,
                         uint32_t entry) {
        Node n;
        n.parent = parent;
        n.entry = entry;
        n.nameAt = static_cast<uint32_t>(tree.text_.size());
        n.nameSize = static_cast<uint16_t>(name.size());
        tree.text_ += name;
        n.keyAt = static_cast<uint32_t>(tree.text_.size());
        n.keySize = static_cast<uint16_t>(key.size());
        tree.text_ += key;
        tree.nodes_.push_back(n);
        return static_cast<uint32_t>(tree.nodes_.size() - 1);
    };

    std::string refused;
    std::size_t refusedCount = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const datlib::SafePath &p = paths[i];
        if (!p.refusal.empty()) {
            // Counting goes on after the names stop: 53 refusals list 50 names and end with "and 3
            // more".
            if (++refusedCount <= kNamedRefusals)
                refused += (refused.empty() ? "" : ", ") + datlib::showName(entries[i].name) +
                           " (" + p.refusal + ")";
            continue;
        }
        if (const datlib::Clash &c = clashes[i]; c.kind != datlib::Clash::Kind::None) {
            const std::string where = partsText(paths[c.with], c.depth);
            warnings.push_back(
                datlib::showName(entries[i].name) + ": left out: " +
                (c.kind == datlib::Clash::Kind::SameFile ? "its file " : "its path ") + where +
                " is " + datlib::showName(entries[c.with].name) + "'s, which comes first");
            continue;
        }
        uint32_t folder = kRoot;
        // The last part is the file itself, so only the parts before it are folders: "a/b/c.txt"
        // walks a, then b.
        for (std::size_t d = 0; d + 1 < p.parts.size(); ++d) {
            // The parent's id keeps folders of the same name apart when they lie in different
            // places. Folders match by key, so the first item to need one gives it its spelling.
            std::string at = std::to_string(folder) + '/' + p.keys[d];
            const auto it = made.find(at);
            if (it != made.end()) {
                folder = it->second;
            } else {
                const uint32_t made_ = add(folder, p.parts[d], p.keys[d], kNoEntry);
                made.emplace(std::move(at), made_);
                folder = made_;
            }
        }
        const uint32_t file = add(folder, p.parts.back(), p.keys.back(), static_cast<uint32_t>(i));
        // Set through the id after add() has returned, since adding a node may move the whole
        // vector.
        tree.nodes_[file].size = itemFileSize(entries[i], content);
    }
    if (refusedCount > 0) {
        if (refusedCount > kNamedRefusals)
            refused += ", and " + std::to_string(refusedCount - kNamedRefusals) + " more";
        // Goes in front of the clash warnings that the loop has already added.
        warnings.insert(warnings.begin(), std::to_string(refusedCount) +
                                              (refusedCount == 1 ? " item" : " items") +
                                              " left out, whose names extract refuses: " + refused);
    }

    // Each folder's children side by side, in key order, for lookups by binary search.
    std::vector<uint32_t> order(tree.nodes_.size() - 1);
    // Starts at 1 because the root is its own parent and would be listed as its own child.
    for (uint32_t id = 1; id < tree.nodes_.size(); ++id)
        order[id - 1] = id;
    // The order of keys must be the one lookup() compares by, or its binary search would miss
    // names.
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const Node &na = tree.nodes_[a], &nb = tree.nodes_[b];
        return na.parent != nb.parent ? na.parent < nb.parent : tree.key(a) < tree.key(b);
    });
    tree.children_ = std::move(order);
    for (uint32_t i = 0; i < tree.children_.size(); ++i) {
        const uint32_t child = tree.children_[i];
        Node &parent = tree.nodes_[tree.nodes_[child].parent];
        // Siblings are adjacent after the sort, so the first one met marks where the folder's
        // slice starts and the count gives its length.
        if (parent.childCount++ == 0) parent.firstChild = i;
        if (tree.nodes_[child].folder()) ++parent.folderCount;
    }
    return tree;
}

// The view points into text_, so it must not outlive the tree. The id is not checked against the
// number of nodes.
std::string_view Tree::name(uint32_t id) const {
    return std::string_view(text_).substr(nodes_[id].nameAt, nodes_[id].nameSize);
}

std::string_view Tree::key(uint32_t id) const {
    return std::string_view(text_).substr(nodes_[id].keyAt, nodes_[id].keySize);
}

std::span<const uint32_t> Tree::children(uint32_t folder) const {
    const Node &n = nodes_[folder];
    return std::span<const uint32_t>(children_).subspan(n.firstChild, n.childCount);
}

std::optional<uint32_t> Tree::lookup(uint32_t folder, std::string_view utf8) const {
    auto cp1252 = datlib::utf8ToCp1252(utf8);
    // Names are kept in code page 1252, so one that cannot be converted matches nothing.
    if (!cp1252) return std::nullopt;
    const std::string wanted = datlib::clashKey(*cp1252);
    const std::span<const uint32_t> kids = children(folder);
    const auto it =
        std::lower_bound(kids.begin(), kids.end(), wanted,
                         [&](uint32_t id, const std::string &k) { return key(id) < k; });
    // lower_bound() gives the first key not less than the wanted one, which may be a different
    // name.
    if (it == kids.end() || key(*it) != wanted) return std::nullopt;
    return *it;
}

std::size_t Tree::heapBytes() const {
    // Capacities are counted, not sizes, because the spare room is allocated as well.
    return nodes_.capacity() * sizeof(Node) + children_.capacity() * sizeof(uint32_t) +
           text_.capacity();
}

} // namespace datx::mount
