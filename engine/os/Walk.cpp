// The walk of a folder tree, the same on every system over what
// os/WalkParts.h asks of each.
#include <utility>

#include "KPaths.h"
#include "os/WalkParts.h"

namespace kpaths {

std::vector<Walked> WalkFolder(const std::string &folder, bool (*keep)(const std::string &name)) {
    std::vector<Walked> out;
    walk::Native native;
    if (!walk::Start(folder, native, out)) return out;
    // The folders being walked, the deepest last: each with its entries and
    // the lengths of its path as the user is told it and as the system takes
    // it. No recursion, so no depth exhausts the stack.
    struct Level {
        std::vector<walk::Entry> entries;
        size_t next = 0;
        size_t pathLength = 0, nativeLength = 0;
    };
    std::vector<Level> levels;
    std::string path = folder.empty() ? std::string(".") : folder;
    const auto enter = [&](bool top) {
        Level level;
        level.pathLength = path.size();
        level.nativeLength = native.size();
        Walked failure;
        failure.kind = Walked::unreadable;
        if (walk::List(native, top, level.entries, failure)) {
            levels.push_back(std::move(level));
        } else {
            failure.path = path;
            out.push_back(std::move(failure));
        }
    };
    enter(true);
    while (!levels.empty()) {
        Level &level = levels.back();
        if (level.next == level.entries.size()) {
            levels.pop_back();
            continue;
        }
        const walk::Entry &entry = level.entries[level.next++];
        const std::string shown = walk::Shown(entry.name);
        path.resize(level.pathLength);
        walk::AddShown(path, shown);
        native.resize(level.nativeLength);
        walk::AddNative(native, entry.name);
        switch (entry.kind) {
            case walk::Entry::folder:
                enter(false);  // level and entry are not to be used past here
                break;
            case walk::Entry::linkToFolder:
                out.push_back({path, Walked::skippedLink, {}});
                break;
            case walk::Entry::file:
                // A file the system cannot reach by its path is still reported.
                if (keep(shown))
                    out.push_back({path, walk::Reachable(native) ? Walked::file : Walked::unreachable, {}});
                break;
        }
    }
    return out;
}

}  // namespace kpaths
